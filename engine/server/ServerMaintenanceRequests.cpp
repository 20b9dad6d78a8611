// The cursor requests that create, change and maintain tables, move whole
// tables in and out as streams or delimited text, and add and drop indexes.
#include <algorithm>
#include <array>
#include <cstring>

#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/core/routines/PathRoutines.h"
#include "engine/core/tables/TableHeaders.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "engine/server/DatabaseServer.h"
#include "engine/server/ServerPaths.h"
#include "engine/server/ServerCursorRequests.h"
#include "engine/server/ServerSessions.h"
#include "engine/server/ServerThread.h"
#include "platform/rtl/ScopeGuard.h"

namespace quarry::server {

namespace {
// The most stop words one request may send; the count is tested before the first word is read.
constexpr int32_t MaxStopWords = 65536;
// Client versions from which a request carries extra items. Items are read in sequence, so reading
// one that an older client did not send would take the bytes of whatever follows; each such read
// is tied to its version.
constexpr int64_t StreamModeVersion = 41700;
constexpr int64_t CopyDataVersion = 43500;
constexpr int64_t IndexDataLostVersion = 42500;
}  // namespace

// ---- items of the structure requests --------------------------------------------

TCursorRequests::TTextParams TCursorRequests::UnpackTextParams() {
    // Items come in the order stop word count, words, space characters, include characters. A
    // count of -1 means no list was sent, while 0 is a list that happens to be empty; the callers
    // treat the two differently.
    TTextParams params;
    const int32_t count = Items().Value<int32_t>();
    params.HasStopWords = count != -1;
    if (params.HasStopWords) {
        // Since -1 was handled above, a negative count here is malformed.
        if (count < 0 || count > MaxStopWords) Invalid();
        for (int32_t i = 0; i < count; ++i) params.StopWords.push_back(Items().UnpackString(255));
    }
    params.SpaceChars = StrToCharSet(Items().UnpackString(255));
    params.IncludeChars = StrToCharSet(Items().UnpackString(255));
    return params;
}

std::vector<TFieldDefinition> TCursorRequests::UnpackFieldList() {
    const uint16_t fieldCount = Items().Value<uint16_t>();
    // Tested before the vector is sized, so a bad count allocates nothing.
    if (fieldCount > MaxFieldCount) Invalid();
    std::vector<TFieldDefinition> fields(fieldCount);
    for (TFieldDefinition& field : fields) {
        std::memset(&field, 0, sizeof field);
        Items().Unpack(&field, sizeof field);
        // The definition is copied from the request byte for byte, so the value the client sent
        // for this field is dropped here and does not reach the engine.
        field.ExpressionTokens = 0;
    }
    return fields;
}

// Reads the field list, the count of secondary indexes, the index definitions and last the full
// text definition. The order is that of the request, and CreateTable and AlterTable both call this
// after their other items.
TCursorRequests::TStructure TCursorRequests::UnpackStructure() {
    TStructure structure;
    structure.Fields = UnpackFieldList();
    structure.SecondaryCount = Items().Value<uint8_t>();
    if (structure.SecondaryCount > MaxSecondaryIndexes) Invalid();
    // Slots the request does not fill must read as zeros, because the whole array is handed to the
    // cursor.
    for (TIndexDefinition& index : structure.Indexes) std::memset(&index, 0, sizeof index);
    // The loop includes SecondaryCount itself: position 0 is sent in addition to the counted
    // indexes. A count of 2 reads positions 0, 1 and 2, and the full text definition then goes to
    // its own fixed position.
    for (uint8_t pos = 0; pos <= structure.SecondaryCount; ++pos)
        Items().Unpack(&structure.Indexes[pos], sizeof(TIndexDefinition));
    Items().Unpack(&structure.Indexes[FullTextIndexPos], sizeof(TIndexDefinition));
    return structure;
}

// ---- what a client may name on the server -------------------------------------------

void TCursorRequests::Refuse(TDataCursor& cursor, const std::string& message) {
    // Raises the "not authorized" error with the user, database and server named. Callers go
    // straight on to use the refused name after this call, so it must not return to them.
    TErrorContext context;
    context.UserName = FSession.FUserName;
    context.DatabaseName = cursor.DataDirectory().Name();
    context.RemoteName = FThread.Server().Name();
    context.Message = message;
    cursor.DataEngine().RaiseError(QUARRY_REMOTENOTAUTH, context);
}

std::string TCursorRequests::ConfinedFile(TDataCursor& cursor, const std::string& fileName) {
    // A file of the cursor's own database folder: a plain name or a path inside
    // it, never a way out of it.
    std::string folder = cursor.DataDirectory().Directory();
    // The closing slash makes the prefix test below stop at a folder boundary: with "/data/sales/"
    // a name such as "/data/sales2/x.txt" does not match.
    if (!folder.empty() && folder.back() != '/') folder += '/';
    std::string name = fileName;
    std::replace(name.begin(), name.end(), '\\', '/');
    if (!name.empty() && name.front() == '/') {
        // An absolute name is accepted only when it begins with the folder's own text, which is
        // then cut off so that the rest is checked like a relative name.
        if (folder.empty() || name.compare(0, folder.size(), folder) != 0) Refuse(cursor, "file outside the database");
        name = name.substr(folder.size());
    }
    bool fits = !name.empty() && !folder.empty();
    // Walks the name part by part. "out/a.txt" gives "out" and "a.txt" and passes; "out//a.txt"
    // and "../a.txt" fail. The bound is <= so that a name ending in a slash yields a last empty
    // part and fails too.
    for (size_t at = 0; fits && at <= name.size();) {
        const size_t end = std::min(name.find('/', at), name.size());
        const std::string part = name.substr(at, end - at);
        if (part.empty() || part == "." || part == "..") fits = false;
        at = end + 1;
    }
    if (!fits) Refuse(cursor, "file outside the database");
    // The name may still lead out through a link inside the folder.
    try {
        return ConfineClientPath(FThread.Server(), cursor.DataDirectory(), folder + name);
    } catch (const EQuarryEngineError&) {
        // The engine error of the path test is replaced by the same refusal as above, so the
        // client gets one answer for every way a name can fail here.
        Refuse(cursor, "file outside the database");
    }
}

// Returns the folder of the target database, or an empty string for the cursor's own database,
// which CopyTable takes as nothing to open. Other names need both a configuration entry for this
// user and the drCreate right.
std::string TCursorRequests::CopyTarget(TDataCursor& cursor, const std::string& databaseName) {
    // The cursor's own database, or a database of the configuration that the
    // user may create tables in; never a folder the client names.
    if (databaseName.empty() || CompareConfigNames(databaseName, cursor.DataDirectory().Name()) == 0) return {};
    TConfiguration& configuration = FThread.Server().ServerConfiguration();
    std::string folder;
    // An in-memory database and a name that the configuration does not give this user end in the
    // same "no database" error. On success the check has filled in the folder.
    if (IsMemoryDatabaseName(databaseName) ||
        !configuration.CheckForDatabase(FSession.FUserName, databaseName, folder)) {
        TErrorContext context;
        context.DatabaseName = databaseName;
        context.RemoteName = FThread.Server().Name();
        cursor.DataEngine().RaiseError(QUARRY_REMOTENODB, context);
    }
    // CopyTable asks for drCreate on the cursor it copies from; this asks for it on the database
    // it copies to.
    if (!(configuration.GetDatabaseRights(FSession.FUserName, databaseName) & drCreate)) {
        TErrorContext context;
        context.UserName = FSession.FUserName;
        context.DatabaseName = databaseName;
        context.RemoteName = FThread.Server().Name();
        cursor.DataEngine().RaiseError(QUARRY_REMOTENOTAUTH, context);
    }
    return folder;
}

// Points the cursor at the table the request names and asks for exclusive, writable use. The name
// is the first item of each request that calls this, so it has to run before other items are read.
void TCursorRequests::NamedTable(TDataCursor& cursor) {
    cursor.SetTableName(Items().UnpackString(255));
    cursor.SetExclusive(true);
    cursor.SetReadOnly(false);
}

// ---- create and alter -------------------------------------------------------------

void TCursorRequests::CreateTable() {
    // Creates the table in one step and applies the full text settings in a second one, because
    // TCreateTableParams is not given them. All items are unpacked before the session or the disk
    // is changed.
    TDataCursor& cursor = Cursor(drCreate);
    NamedTable(cursor);
    cursor.SetTemporary(Items().Bool());
    TCreateTableParams params;
    params.NewLocaleID = Items().Value<int32_t>();
    params.NewUserMajorVersion = Items().Value<uint16_t>();
    params.NewUserMinorVersion = Items().Value<uint16_t>();
    params.NewEncrypted = Items().Bool();
    params.NewPassword = Items().UnpackString(255);
    params.NewDescription = Items().UnpackString(255);
    params.NewIndexPageSize = Items().Value<int32_t>();
    params.NewBlobBlockSize = Items().Value<int32_t>();
    params.NewLastAutoIncID = Items().Value<int32_t>();
    const TTextParams text = UnpackTextParams();
    params.OverwriteExisting = Items().Bool();
    TStructure structure = UnpackStructure();
    // The password serves the creation only, as a local creation does.
    TDataSession& session = cursor.DataSession();
    // Only a password the session did not already hold is added, and only that one is removed
    // again; otherwise the request would take away a password the session had before.
    const bool addPassword = params.NewEncrypted && !session.CheckForPassword(params.NewPassword);
    if (addPassword) session.AddPassword(params.NewPassword);
    // Runs on an error as well, and after the cursor is closed below, so the password is still in
    // the session while the new table is reopened. The local copy is overwritten with zeros.
    rtl::TFinally forget{[&] {
        if (addPassword) session.DeletePassword(params.NewPassword);
        std::fill(params.NewPassword.begin(), params.NewPassword.end(), '\0');
    }};
    cursor.CreateTable(params, std::move(structure.Fields), structure.SecondaryCount, structure.Indexes);
    const TCharSet none{};
    // When the client sent no list and two empty sets, the table keeps what it was created with
    // and is not opened at all.
    if (text.HasStopWords || !(text.SpaceChars == none) || !(text.IncludeChars == none)) {
        cursor.OpenCursor();
        rtl::TFinally close{[&] { cursor.CloseCursor(false); }};
        // SetTextIndexParams takes all three settings together, so the ones not sent are filled
        // from the table. If only include characters came, the words and space characters are read
        // back from the cursor and set unchanged.
        const std::vector<std::string> words = text.HasStopWords ? text.StopWords : cursor.TextStopWords();
        const TCharSet space = !(text.SpaceChars == none) ? text.SpaceChars : cursor.TextSpaceChars();
        const TCharSet include = !(text.IncludeChars == none) ? text.IncludeChars : cursor.TextIncludeChars();
        cursor.SetTextIndexParams(&words, space, include);
    }
    Empty();
}

// Unlike CreateTable, this passes the full text settings along with the other parameters, so the
// engine gets one single call.
void TCursorRequests::AlterTable() {
    TDataCursor& cursor = Cursor(drAlter);
    NamedTable(cursor);
    TDataCursor::TAlterTableParams params;
    params.NewLocaleID = Items().Value<int32_t>();
    params.NewUserMajorVersion = Items().Value<uint16_t>();
    params.NewUserMinorVersion = Items().Value<uint16_t>();
    params.NewEncrypted = Items().Bool();
    params.NewPassword = Items().UnpackString(255);
    params.NewDescription = Items().UnpackString(255);
    params.NewIndexPageSize = Items().Value<int32_t>();
    params.NewBlobBlockSize = Items().Value<int32_t>();
    params.NewLastAutoIncID = Items().Value<int32_t>();
    const TTextParams text = UnpackTextParams();
    // Null stands for "no list sent", which differs from a pointer to an empty list. The pointer
    // leads into the local text, which must therefore live until AlterTable has returned.
    params.NewTextIndexStopWords = text.HasStopWords ? &text.StopWords : nullptr;
    params.NewTextIndexSpaceChars = text.SpaceChars;
    params.NewTextIndexIncludeChars = text.IncludeChars;
    params.SuppressBackups = Items().Bool();
    const bool sendProgress = Items().Bool();
    const bool sendDataLost = Items().Bool();
    TStructure structure = UnpackStructure();
    if (sendProgress) Reporting(cursor).SetProgressCallback(&FThread, ProgressCallback);
    if (sendDataLost) Reporting(cursor).SetDataLostCallback(&FThread, DataLostCallback);
    params.SendProgress = sendProgress;
    params.SendDataLost = sendDataLost;
    // Clears this copy of the password whether the change succeeds or raises.
    rtl::TFinally forget{[&] { std::fill(params.NewPassword.begin(), params.NewPassword.end(), '\0'); }};
    cursor.AlterTable(params, std::move(structure.Fields), structure.SecondaryCount, structure.Indexes);
    Empty();
}

// ---- maintenance ----------------------------------------------------------------

void TCursorRequests::RepairTable() {
    // The five option flags are read in the order the request carries them. With VerifyOnly or
    // without, the outcome goes back as a reply of its own instead of the empty one the
    // neighbouring requests send.
    TDataCursor& cursor = Cursor(drMaintain);
    NamedTable(cursor);
    TDataCursor::TRepairOptions options;
    options.VerifyOnly = Items().Bool();
    options.FixBlobSignatures = Items().Bool();
    options.SendProgress = Items().Bool();
    options.SendLog = Items().Bool();
    options.ForceIndexRebuild = Items().Bool();
    // Repair and upgrade use the stepped progress callback; alter, optimize and copy use the plain
    // one.
    if (options.SendProgress) Reporting(cursor).SetSteppedProgressCallback(&FThread, SteppedProgressCallback);
    if (options.SendLog) Reporting(cursor).SetLogCallback(&FThread, LogCallback);
    const bool sound = cursor.RepairTable(options);
    FThread.BeginPack();
    FThread.PackBool(sound);
    FThread.EndPack();
}

void TCursorRequests::UpgradeTable() {
    TDataCursor& cursor = Cursor(drMaintain);
    NamedTable(cursor);
    const bool sendProgress = Items().Bool();
    const bool sendLog = Items().Bool();
    if (sendProgress) Reporting(cursor).SetSteppedProgressCallback(&FThread, SteppedProgressCallback);
    if (sendLog) Reporting(cursor).SetLogCallback(&FThread, LogCallback);
    cursor.UpgradeTable(sendProgress, sendLog);
    Empty();
}

// No table name is read here: the request empties the table the cursor already stands for, and
// answers through State because the cursor stays in use.
void TCursorRequests::EmptyTable() {
    TDataCursor& cursor = Cursor(drDelete);
    cursor.EmptyTable();
    State(cursor);
}

void TCursorRequests::DeleteTable() {
    TDataCursor& cursor = Cursor(drDrop);
    NamedTable(cursor);
    cursor.DeleteTable();
    Empty();
}

void TCursorRequests::RenameTable() {
    TDataCursor& cursor = Cursor(drRename);
    NamedTable(cursor);
    const std::string newName = Items().UnpackString(255);
    // A new name is a name in the same folder, never a path.
    if (newName.find_first_of("/\\") != std::string::npos) Refuse(cursor, "table outside the database");
    cursor.RenameTable(newName);
    Empty();
}

void TCursorRequests::OptimizeTable() {
    TDataCursor& cursor = Cursor(drMaintain);
    NamedTable(cursor);
    const std::string indexName = Items().UnpackString(255);
    const bool suppressBackups = Items().Bool();
    const bool sendProgress = Items().Bool();
    if (sendProgress) Reporting(cursor).SetProgressCallback(&FThread, ProgressCallback);
    cursor.OptimizeTable(indexName, suppressBackups, sendProgress);
    Empty();
}

// Copies the cursor's table to a new name in its own database or in another configured one. The
// table name is tested and the target's rights are checked before any folder is opened.
void TCursorRequests::CopyTable() {
    TDataCursor& cursor = Cursor(drCreate);
    const std::string database = Items().UnpackString(255);
    const std::string tableName = Items().UnpackString(255);
    const bool copyIndexes = Items().Bool();
    const bool sendProgress = Items().Bool();
    // The last item, sent by clients from version 43500 on; for older ones the copy includes the
    // data.
    const bool copyData = FThread.ClientVersion() >= CopyDataVersion ? Items().Bool() : true;
    // Set in both cases: without progress the callback and its owner become null, so one left from
    // an earlier request is not called.
    Reporting(cursor).SetProgressCallback(sendProgress ? &FThread : nullptr, sendProgress ? ProgressCallback : nullptr);
    if (tableName.find_first_of("/\\") != std::string::npos) Refuse(cursor, "table outside the database");
    const std::string folder = CopyTarget(cursor, database);
    // The session opens folders by their configured names only: the target is
    // opened here under its name, and the copy takes that open database.
    TDataSession& core = FSession.DataSession();
    // Null when the target is the cursor's own database, which leaves nothing to open and nothing
    // to close.
    TDataDirectory* target = folder.empty() ? nullptr : &core.OpenDataDirectory(database, folder, false, false, true);
    // Closes the target on each way out, including an error raised by the copy.
    struct TTarget {
        TDataSession& Session;
        TDataDirectory* Database;
        ~TTarget() {
            if (Database) Session.CloseDataDirectory(*Database);
        }
    } hold{core, target};
    cursor.CopyTable(folder, tableName, copyIndexes, sendProgress, copyData);
    State(cursor);
}

// ---- streams and delimited text ---------------------------------------------------

void TCursorRequests::TextExchange(bool import) {
    // Import writes rows and so asks for drInsert; export asks for no particular right. Both read
    // the same items in the same order, which is why they share one method.
    TDataCursor& cursor = import ? Cursor(drInsert) : Cursor();
    Position(cursor);
    // The name is confined before the other items are read, so a refused file ends the request
    // before a callback is set or a file is opened.
    const std::string fileName = ConfinedFile(cursor, Items().UnpackString(1024));
    const char delimiter = Items().Value<char>();
    const std::vector<TFieldDefinition> fields = UnpackFieldList();
    const std::string dateFormat = Items().UnpackString(255);
    const std::string timeFormat = Items().UnpackString(255);
    const char decimalSeparator = Items().Value<char>();
    const bool headers = Items().Bool();
    const bool sendProgress = Items().Bool();
    if (sendProgress) Reporting(cursor).SetProgressCallback(&FThread, ProgressCallback);
    // The cast loses nothing, since UnpackFieldList read the count as a 16-bit value.
    if (import)
        cursor.ImportTable(fileName, delimiter, uint16_t(fields.size()), fields, dateFormat, timeFormat,
                           decimalSeparator, headers, sendProgress);
    else
        cursor.ExportTable(fileName, delimiter, uint16_t(fields.size()), fields, dateFormat, timeFormat,
                           decimalSeparator, headers, sendProgress);
    State(cursor);
}

void TCursorRequests::LoadFromStream() {
    TDataCursor& cursor = Cursor(drInsert);
    Position(cursor);
    const uint32_t size = Items().Value<uint32_t>();
    const std::vector<uint8_t> stream = Items().Bytes(size);
    // Fewer bytes than announced means a cut request, and a partial stream must not be loaded.
    if (stream.size() != size) Invalid();
    const bool newer = FThread.ClientVersion() >= StreamModeVersion;
    // Older clients send neither the mode nor the error flag; for them the mode is 0 and only the
    // progress flag is read.
    const uint8_t mode = newer ? Items().Value<uint8_t>() : 0;
    const bool sendProgress = Items().Bool();
    // The test of the version comes first, so that for an older client the && skips the read
    // altogether.
    const bool sendErrors = newer && Items().Bool();
    if (sendProgress) Reporting(cursor).SetProgressCallback(&FThread, ProgressCallback);
    // Cache errors are reported only for mode 2 and only when the client asked for them.
    if (mode == 2 && sendErrors) Reporting(cursor).SetCacheErrorCallback(&FThread, CacheErrorCallback);
    cursor.LoadFromStream(stream.data(), stream.size(), mode, sendProgress, sendErrors);
    State(cursor);
}

void TCursorRequests::SaveToStream() {
    TDataCursor& cursor = Cursor();
    Position(cursor);
    const uint8_t mode = FThread.ClientVersion() >= StreamModeVersion ? Items().Value<uint8_t>() : 0;
    const bool sendProgress = Items().Bool();
    if (sendProgress) Reporting(cursor).SetProgressCallback(&FThread, ProgressCallback);
    // The stream is built whole in memory before the reply begins, because its length goes out
    // ahead of its bytes. The cursor's state follows, packed after the save so that it shows the
    // cursor as the save left it.
    std::vector<uint8_t> stream;
    cursor.SaveToStream(stream, mode, sendProgress);
    FThread.BeginPack();
    FThread.PackValue<uint32_t>(uint32_t(stream.size()));
    FThread.Pack(stream.data(), uint32_t(stream.size()));
    PackState(cursor);
    FThread.EndPack();
}

// ---- indexes ----------------------------------------------------------------------

void TCursorRequests::AddIndex(bool primary) {
    // Serves both kinds of index; the flag only picks the cursor call at the end. The definition
    // is unpacked as a raw block of its full size.
    TDataCursor& cursor = Cursor(drCreate);
    Position(cursor);
    TIndexDefinition index;
    std::memset(&index, 0, sizeof index);
    Items().Unpack(&index, sizeof index);
    const bool sendProgress = Items().Bool();
    // As with the stream flags, the item is read only if the client's version sends it; older
    // clients get no data-lost reports.
    const bool sendDataLost = FThread.ClientVersion() >= IndexDataLostVersion && Items().Bool();
    Reporting(cursor).SetProgressCallback(sendProgress ? &FThread : nullptr, sendProgress ? ProgressCallback : nullptr);
    // Like the progress callback, this is cleared when not wanted rather than left as it was.
    Reporting(cursor).SetDataLostCallback(sendDataLost ? &FThread : nullptr, sendDataLost ? DataLostCallback : nullptr);
    if (primary)
        cursor.AddPrimaryIndex(index, false, sendProgress, sendDataLost);
    else
        cursor.AddSecondaryIndex(index, false, sendProgress, sendDataLost);
    State(cursor);
}

void TCursorRequests::DeleteIndex() {
    TDataCursor& cursor = Cursor(drDrop);
    Position(cursor);
    cursor.DeleteIndex(Items().UnpackString(255));
    State(cursor);
}

void TCursorRequests::DeleteAllIndexes() {
    TDataCursor& cursor = Cursor(drDrop);
    Position(cursor);
    cursor.DeleteAllIndexes();
    State(cursor);
}

// Sends the settings in the order UnpackTextParams reads them: count, words, space characters,
// include characters. The count is never -1 here, as the table's actual list is sent, with 0 for
// an empty one.
void TCursorRequests::TextIndexParams() {
    TDataCursor& cursor = Cursor();
    const std::vector<std::string> words = cursor.TextStopWords();
    FThread.BeginPack();
    FThread.PackValue<int32_t>(int32_t(words.size()));
    for (const std::string& word : words) FThread.PackString(word);
    FThread.PackString(CharSetToStr(cursor.TextSpaceChars()));
    FThread.PackString(CharSetToStr(cursor.TextIncludeChars()));
    FThread.EndPack();
}

}  // namespace quarry::server
