/*
 * Turns numeric codes into text for people and logs: error codes into messages and constant names,
 * request codes into names, table version bytes into version numbers. One constant table, kErrors,
 * holds for an error its code, constant name, message template and the list of context values that
 * fill the template. FindErrorEntry searches that table, and both FormatErrorString and
 * TranslateErrorConstant go through it, so they agree on which codes are known. The table must
 * stay in ascending code order for the search to work. Input that is not recognised gives a
 * fallback text or an empty string, not a failure.
 */
#include "engine/core/engine/EngineErrors.h"

#include "engine/core/engine/DataEngine.h"
#include "engine/core/remote/RequestCodes.h"

#include <algorithm>
#include <iterator>

namespace quarry {

namespace {

using A = TErrorArg;

// Placeholder sequences shared by the messages.
constexpr TErrorArg kArgsTable[] = {A::Table};
// The count at the end of an entry must equal the length of the sequence it names. A larger count
// would let FormatErrorString read past the array; a smaller one would leave the last "%s"
// standing in the message.
constexpr TErrorArg kArgsDatabase[] = {A::Database};
// The order is that of the placeholders in the text, not free to change: 9729 reads "index '%s' of
// the table '%s'", so the index comes first. Swapped, the message would still be built, with the
// two names exchanged.
constexpr TErrorArg kArgsIndexTable[] = {A::Index, A::Table};
// The field is inserted as text in these messages. Code 9985 speaks of a field number or name, and
// a number has to be placed in the context's FieldName to appear there.
constexpr TErrorArg kArgsFieldTable[] = {A::Field, A::Table};
// Shared by 10023 and 12292, whose texts both name the field, then the index, then the table. A
// message with another word order needs a sequence of its own.
constexpr TErrorArg kArgsFieldIndexTable[] = {A::Field, A::Index, A::Table};
// Mixes names and numbers for the filter error 10051: the first two values fill "%s", the line and
// column fill "%u".
constexpr TErrorArg kArgsTableMessageLineColumn[] = {A::Table, A::Message, A::Line, A::Column};
constexpr TErrorArg kArgsSessionID[] = {A::SessionID};
// The number comes first because the text of 11047 gives the system error before the file name. It
// is the one value that is passed to FormatErrorString as a parameter and not in the context.
constexpr TErrorArg kArgsOSErrorNumberTable[] = {A::OSErrorNumber, A::Table};
// Filled from the context's RemoteName, so whoever reports a remote error has to set that field
// and not a database or table name.
constexpr TErrorArg kArgsServer[] = {A::Server};
constexpr TErrorArg kArgsMessageServer[] = {A::Message, A::Server};
constexpr TErrorArg kArgsUserDatabaseServer[] = {A::User, A::Database, A::Server};
constexpr TErrorArg kArgsUserServer[] = {A::User, A::Server};
constexpr TErrorArg kArgsDatabaseServer[] = {A::Database, A::Server};
constexpr TErrorArg kArgsProcedureServer[] = {A::Procedure, A::Server};
constexpr TErrorArg kArgsUserProcedureServer[] = {A::User, A::Procedure, A::Server};
constexpr TErrorArg kArgsEventServer[] = {A::Event, A::Server};
// The message part is the detail text of the failed import, export, stream or trigger. It stands
// last, so it is also what gets cut first when the whole text is too long.
constexpr TErrorArg kArgsTableMessage[] = {A::Table, A::Message};
constexpr TErrorArg kArgsDatabaseMessage[] = {A::Database, A::Message};
// For SQL parsing errors, which belong to no single table; the position is therefore given without
// a table name, unlike in the filter error.
constexpr TErrorArg kArgsMessageLineColumn[] = {A::Message, A::Line, A::Column};
constexpr TErrorArg kArgsMessage[] = {A::Message};

// Sorted by code.
constexpr TErrorEntry kErrors[] = {
    {8705, "QUARRY_BOF",
     "Beginning of table '%s' unexpectedly encountered", kArgsTable, 1},
    {8706, "QUARRY_EOF",
     "End of table '%s' unexpectedly encountered", kArgsTable, 1},
    {8708, "QUARRY_KEYORRECDELETED",
     "Record has been changed or deleted by another user, session, or table cursor in the table '%s'", kArgsTable, 1},
    {8709, "QUARRY_NOCURRREC",
     "No current record in the table '%s'", kArgsTable, 1},
    {8710, "QUARRY_RECNOTFOUND",
     "Record not found in the table '%s'", kArgsTable, 1},
    {8711, "QUARRY_ENDOFBLOB",
     "End of BLOB field in the table '%s' reached prematurely", kArgsTable, 1},
    {8961, "QUARRY_HEADERCORRUPT",
     "Header information corrupt in the table '%s'", kArgsTable, 1},
    {8962, "QUARRY_FILECORRUPT",
     "Data record buffers corrupt in the table '%s'", kArgsTable, 1},
    {8963, "QUARRY_MEMOCORRUPT",
     "BLOB block buffers corrupt in the table '%s'", kArgsTable, 1},
    {8965, "QUARRY_INDEXCORRUPT",
     "Index page buffers corrupt in the table '%s'", kArgsTable, 1},
    {9217, "QUARRY_READERR",
     "Error reading from the table or backup file '%s'", kArgsTable, 1},
    {9218, "QUARRY_WRITEERR",
     "Error writing to the table or backup file '%s'", kArgsTable, 1},
    {9477, "QUARRY_RECTOOBIG",
     "Maximum record size exceeded in the table '%s'", kArgsTable, 1},
    {9479, "QUARRY_TABLEFULL",
     "The table '%s' is full and cannot contain any more data", kArgsTable, 1},
    {9480, "QUARRY_DATABASEFULL",
     "The database '%s' is full and cannot contain any more tables", kArgsDatabase, 1},
    {9482, "QUARRY_INTERNALLIMIT",
     "Too many filters defined for the table '%s'", kArgsTable, 1},
    {9487, "QUARRY_INDEXLIMIT",
     "Maximum or minimum limits on the index page size, the number of indexes, or the number of fields in an index exceeded in the table '%s'", kArgsTable, 1},
    {9492, "QUARRY_FLDLIMIT",
     "Maximum or minimum limits on number of fields exceeded in the table '%s'", kArgsTable, 1},
    {9494, "QUARRY_OPENBLOBLIMIT",
     "Too many BLOBs opened in the table '%s'", kArgsTable, 1},
    {9498, "QUARRY_BLOBLIMIT",
     "Too many BLOB fields or invalid BLOB block size specified for the table '%s'", kArgsTable, 1},
    {9729, "QUARRY_KEYVIOL",
     "Duplicate key found in the index '%s' of the table '%s'", kArgsIndexTable, 2},
    {9730, "QUARRY_MINVALERR",
     "The value for the field '%s' in the table '%s' is below the minimum allowable value", kArgsFieldTable, 2},
    {9731, "QUARRY_MAXVALERR",
     "The value for the field '%s' in the table '%s' is above the maximum allowable value", kArgsFieldTable, 2},
    {9732, "QUARRY_REQDERR",
     "A value must be provided for the field '%s' in the table '%s'", kArgsFieldTable, 2},
    {9985, "QUARRY_OUTOFRANGE",
     "Invalid field number or name '%s' specified for the table '%s'", kArgsFieldTable, 2},
    {9993, "QUARRY_PRIMARYKEYREDEFINE",
     "A primary index is already defined for the table '%s' and cannot be added again", kArgsTable, 1},
    {9998, "QUARRY_INVALIDBLOBOFFSET",
     "Invalid BLOB offset into the table '%s' specified", kArgsTable, 1},
    {10000, "QUARRY_INVALIDFLDTYPE",
     "Invalid field definition specified for the field '%s' in the table '%s'", kArgsFieldTable, 2},
    {10006, "QUARRY_INVALIDVCHKSTRUCT",
     "Invalid default expression or min/max constraint specified for the field '%s' in the table '%s'", kArgsFieldTable, 2},
    {10010, "QUARRY_INDEXNAMEREQUIRED",
     "The secondary index name is missing or not specified for the table '%s'", kArgsTable, 1},
    {10015, "QUARRY_INVALIDPASSWORD",
     "Password provided for the table '%s' is invalid", kArgsTable, 1},
    {10022, "QUARRY_INVALIDINDEXNAME",
     "Invalid secondary index name '%s' specified for the table '%s'", kArgsIndexTable, 2},
    {10023, "QUARRY_INVALIDIDXDESC",
     "Invalid field number '%s' specified in the index '%s' for the table '%s'", kArgsFieldIndexTable, 3},
    {10026, "QUARRY_INVALIDKEY",
     "Invalid key size specified in the index '%s' for the table '%s'", kArgsIndexTable, 2},
    {10027, "QUARRY_INDEXEXISTS",
     "The secondary index '%s' already exists for the table '%s'", kArgsIndexTable, 2},
    {10029, "QUARRY_INVALIDBLOBLEN",
     "Invalid BLOB length in the table '%s'", kArgsTable, 1},
    {10030, "QUARRY_INVALIDBLOBHANDLE",
     "Invalid BLOB handle for the table '%s' specified", kArgsTable, 1},
    {10031, "QUARRY_TABLEOPEN",
     "The table '%s' is already in use", kArgsTable, 1},
    {10038, "QUARRY_INVALIDFIELDNAME",
     "Invalid or duplicate field name '%s' specified for the table '%s'", kArgsFieldTable, 2},
    {10050, "QUARRY_NOSUCHFILTER",
     "Invalid filter handle specified for the table '%s'", kArgsTable, 1},
    {10051, "QUARRY_INVALIDFILTER",
     "Filter error for the table '%s' - %s at line %u, column %u", kArgsTableMessageLineColumn, 4},
    {10221, "QUARRY_LOCKREADLOCK",
     "Cannot read lock the lock file for the database '%s'", kArgsDatabase, 1},
    {10222, "QUARRY_LOCKREADUNLOCK",
     "Cannot read unlock the lock file for the database '%s'", kArgsDatabase, 1},
    {10223, "QUARRY_LOCKWRITELOCK",
     "Cannot write lock the lock file for the database '%s'", kArgsDatabase, 1},
    {10224, "QUARRY_LOCKWRITEUNLOCK",
     "Cannot write unlock the lock file for the database '%s'", kArgsDatabase, 1},
    {10225, "QUARRY_READLOCK",
     "Cannot read lock the table '%s'", kArgsTable, 1},
    {10226, "QUARRY_READUNLOCK",
     "Cannot read unlock the table '%s'", kArgsTable, 1},
    {10227, "QUARRY_WRITELOCK",
     "Cannot write lock the table '%s'", kArgsTable, 1},
    {10228, "QUARRY_WRITEUNLOCK",
     "Cannot write unlock the table '%s'", kArgsTable, 1},
    {10229, "QUARRY_TRANSLOCK",
     "Transaction cannot lock the database '%s'", kArgsDatabase, 1},
    {10230, "QUARRY_TRANSUNLOCK",
     "Transaction cannot unlock the database '%s'", kArgsDatabase, 1},
    {10241, "QUARRY_LOCKED",
     "Cannot lock the table '%s'", kArgsTable, 1},
    {10242, "QUARRY_UNLOCKFAILED",
     "Cannot unlock the table or record in the table '%s'", kArgsTable, 1},
    {10243, "",
     "Cannot lock the session (ID: %u)", kArgsSessionID, 1},
    {10253, "QUARRY_NEEDEXCLACCESS",
     "The table '%s' must be opened exclusively", kArgsTable, 1},
    {10258, "QUARRY_RECLOCKFAILED",
     "Cannot lock record in the table '%s'", kArgsTable, 1},
    {10498, "QUARRY_NOTSUFFTABLERIGHTS",
     "Insufficient rights to the table '%s', a password is required", kArgsTable, 1},
    {10753, "QUARRY_NOTABLOB",
     "Invalid BLOB field '%s' specified for the table '%s'", kArgsFieldTable, 2},
    {11010, "QUARRY_OSENOENT",
     "Table or backup file '%s' does not exist", kArgsTable, 1},
    {11012, "QUARRY_OSEMFILE",
     "Too many operating system files open while attempting to open the table '%s'", kArgsTable, 1},
    {11013, "QUARRY_OSEACCES",
     "Access denied to table or backup file '%s'", kArgsTable, 1},
    {11014, "QUARRY_OSEBADF",
     "Invalid operating system file handle for the table '%s'", kArgsTable, 1},
    {11016, "QUARRY_OSENOMEM",
     "There is insufficient operating system memory available for the current operation", nullptr, 0},
    {11023, "QUARRY_OSENODEV",
     "Access denied to logical operating system device for the table '%s'", kArgsTable, 1},
    {11025, "QUARRY_OSENOTSAM",
     "The table or backup file '%s' has been moved", kArgsTable, 1},
    {11047, "QUARRY_OSUNKNOWN",
     "An unknown operating system error %u occurred with the table or backup file '%s'", kArgsOSErrorNumberTable, 2},
    {11276, "QUARRY_REMOTECOMMLOST",
     "The connection to the database server at '%s' has been lost", kArgsServer, 1},
    {11277, "QUARRY_REMOTEENCRYPTREQ",
     "The database server at '%s' requires an encrypted connection", kArgsServer, 1},
    {11279, "QUARRY_REMOTEUNKNOWN",
     "An unknown error ('%s') occurred with the connection to the database server at '%s', please check the server log", kArgsMessageServer, 2},
    {11280, "QUARRY_REMOTECONNECT",
     "A connection to the database server at '%s' cannot be established", kArgsServer, 1},
    {11281, "QUARRY_REMOTENOLOGIN",
     "A connection to the database server at '%s' cannot be established, the server is not accepting new logins", kArgsServer, 1},
    {11282, "QUARRY_REMOTEMAXCONNECT",
     "A connection to the database server at '%s' cannot be established, the maximum number of server or user connections has been reached", kArgsServer, 1},
    {11283, "QUARRY_REMOTEADDRESSBLOCK",
     "A connection to the database server at '%s' cannot be established, the client address is blocked", kArgsServer, 1},
    {11285, "QUARRY_REMOTECALLBACKERR",
     "A server callback error occurred for the database server at '%s'", kArgsServer, 1},
    {11286, "QUARRY_REMOTEVERSION",
     "A call to the database server at '%s' failed, the client engine version does not match the server", kArgsServer, 1},
    {11287, "QUARRY_REMOTEINVLOGIN",
     "A connection to the database server at '%s' cannot be established, the login information provided is invalid", kArgsServer, 1},
    {11288, "QUARRY_REMOTENOTAUTH",
     "The user '%s' is not authorized to perform this operation with the database '%s' on the database server at '%s'", kArgsUserDatabaseServer, 3},
    {11289, "QUARRY_REMOTENOTADMIN",
     "The user '%s' is not authorized to perform administration functions on the database server at '%s'", kArgsUserServer, 2},
    {11290, "QUARRY_REMOTEINVUSER",
     "The user name is either invalid or blank", nullptr, 0},
    {11291, "QUARRY_REMOTENOUSER",
     "The user '%s' does not exist on the database server at '%s'", kArgsUserServer, 2},
    {11292, "QUARRY_REMOTEDUPUSER",
     "The user '%s' already exists on the database server at '%s'", kArgsUserServer, 2},
    {11293, "QUARRY_REMOTEINVDB",
     "The database name or directory is either invalid or blank", nullptr, 0},
    {11294, "QUARRY_REMOTENODB",
     "The database '%s' does not exist on the database server at '%s'", kArgsDatabaseServer, 2},
    {11295, "QUARRY_REMOTEDUPDB",
     "The database '%s' already exists on the database server at '%s'", kArgsDatabaseServer, 2},
    {11296, "QUARRY_REMOTEINVDBUSER",
     "The database user name is either invalid or blank", nullptr, 0},
    {11297, "QUARRY_REMOTENODBUSER",
     "The database user '%s' does not exist for the database '%s' on the database server at '%s'", kArgsUserDatabaseServer, 3},
    {11298, "QUARRY_REMOTEDUPDBUSER",
     "The database user '%s' already exists for the database '%s' on the database server at '%s'", kArgsUserDatabaseServer, 3},
    {11299, "",
     "The procedure name is either invalid or blank", nullptr, 0},
    {11300, "",
     "The procedure '%s' does not exist on the database server at '%s'", kArgsProcedureServer, 2},
    {11301, "",
     "The procedure '%s' already exists on the database server at '%s'", kArgsProcedureServer, 2},
    {11302, "",
     "The procedure user name is either invalid or blank", nullptr, 0},
    {11303, "",
     "The procedure user '%s' does not exist for the database '%s' on the database server at '%s'", kArgsUserProcedureServer, 3},
    {11304, "",
     "The procedure user '%s' already exists for the database '%s' on the database server at '%s'", kArgsUserProcedureServer, 3},
    {11305, "",
     "The event name is either invalid or blank", nullptr, 0},
    {11306, "",
     "The event '%s' does not exist on the database server at '%s'", kArgsEventServer, 2},
    {11307, "",
     "The event '%s' already exists on the database server at '%s'", kArgsEventServer, 2},
    {11308, "QUARRY_REMOTEINVREQUEST",
     "An invalid or unknown request was made to the database server at '%s'", kArgsServer, 1},
    {11309, "QUARRY_IMPORTERROR",
     "An error occurred during the import into the table '%s' - %s", kArgsTableMessage, 2},
    {11310, "QUARRY_EXPORTERROR",
     "An error occurred during the export from the table '%s' - %s", kArgsTableMessage, 2},
    {11312, "QUARRY_LOADSTREAMERROR",
     "An error occurred during the loading of a stream into the table '%s' - %s", kArgsTableMessage, 2},
    {11313, "QUARRY_SAVESTREAMERROR",
     "An error occurred during the saving of the table '%s' to a stream - %s", kArgsTableMessage, 2},
    {11314, "QUARRY_TRIGGERERROR",
     "An error occurred during a trigger on the table '%s' - %s", kArgsTableMessage, 2},
    {11315, "",
     "An error occurred during a transaction trigger on the database '%s' - %s", kArgsDatabaseMessage, 2},
    {11316, "",
     "An error occurred during an SQL trigger on the database '%s' - %s", kArgsDatabaseMessage, 2},
    {11949, "QUARRY_SQLPARSE",
     "SQL parsing error - %s at line %u, column %u", kArgsMessageLineColumn, 3},
    {11950, "QUARRY_SQLEXEC",
     "SQL execution error - %s", kArgsMessage, 1},
    {12035, "QUARRY_OLDVERSION",
     "The table '%s' is not the correct version", kArgsTable, 1},
    {12036, "QUARRY_BADSIGNATURE",
     "The table or backup file '%s' is not valid", kArgsTable, 1},
    {12292, "QUARRY_SEARCHCOLREQD",
     "Invalid field '%s' specified for the index '%s' in the table '%s'", kArgsFieldIndexTable, 3},
    {13060, "QUARRY_TABLEEXISTS",
     "The table '%s' already exists", kArgsTable, 1},
    {15001, "QUARRY_COMPRESS",
     "Error compressing data", nullptr, 0},
    {15002, "QUARRY_UNCOMPRESS",
     "Error uncompressing data", nullptr, 0},
    {15878, "QUARRY_CANNOTLOADLDDRV",
     "The locale support for the table '%s' is not available or installed", kArgsTable, 1},
};

// Indexed directly by a table's version byte: 0 is "1.00", 3 is "1.08", 6 is "4.00". Positions
// must not move, and CurrentTableVersion must not exceed the last index, 6, because ValidVersion
// checks against that constant and not against the length of this array. A new version needs its
// text added at the end together with the new constant.
constexpr const char* kVersionTexts[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00"};

}  // namespace

// Given by FormatErrorString for a code without an entry. It has no placeholders, so neither the
// code nor any context value shows in it.
const char* const UnknownErrorMessage = "An unknown error occurred";

// Returns the entry of a code, or null when there is none. The pointer refers to the constant
// table itself, so it stays valid for the whole run and must not be freed.
const TErrorEntry* FindErrorEntry(uint16_t code) {
    // A binary search, which is right only while kErrors ascends by code. An entry added out of
    // order could make itself or its neighbours impossible to find, with no error at build time.
    auto it = std::lower_bound(std::begin(kErrors), std::end(kErrors), code,
                               [](const TErrorEntry& e, uint16_t c) { return e.Code < c; });
    // The search stops at the first code not below the wanted one, so a hit still has to be
    // confirmed: 8707 lands on 8708 and is rejected. A code above 15878 lands on the end, which
    // must be tested before it is dereferenced.
    return (it != std::end(kErrors) && it->Code == code) ? &*it : nullptr;
}

// Copies the template character by character and puts a context value in place of each
// placeholder. With index "ByName" and table "orders", 9729 gives "Duplicate key found in the
// index 'ByName' of the table 'orders'". Inserted values are not scanned again, so a "%s" inside a
// table name stays as it is. A name left empty in the context shows as a pair of quotes with
// nothing between them.
std::string FormatErrorString(uint16_t code, const TErrorContext& context, int32_t osErrorNumber) {
    const TErrorEntry* entry = FindErrorEntry(code);
    if (entry == nullptr) return UnknownErrorMessage;
    std::string text;
    // Position in Args of the value for the next placeholder; it advances only when one is
    // replaced.
    unsigned next = 0;
    for (const char* p = entry->Message; *p != 0; ++p) {
        // Reading p[1] stays inside the string, since p[0] is not the terminator. The test against
        // ArgCount comes before Args is touched, which matters for entries such as 11016, where
        // Args is null and the count is 0.
        if (p[0] == '%' && (p[1] == 's' || p[1] == 'u') && next < entry->ArgCount) {
            // The kind in Args alone picks the value; whether the text says "%s" or "%u" makes no
            // difference. There is no default case, so a new TErrorArg without a case here would
            // make its placeholder vanish from the message.
            switch (entry->Args[next++]) {
                case TErrorArg::Table: text += context.TableName; break;
                case TErrorArg::Field: text += context.FieldName; break;
                case TErrorArg::Index: text += context.IndexName; break;
                case TErrorArg::Database: text += context.DatabaseName; break;
                case TErrorArg::Server: text += context.RemoteName; break;
                case TErrorArg::User: text += context.UserName; break;
                case TErrorArg::Procedure: text += context.ProcedureName; break;
                case TErrorArg::Event: text += context.EventName; break;
                case TErrorArg::Message: text += context.Message; break;
                case TErrorArg::Line: text += std::to_string(uint32_t(context.Line)); break;
                case TErrorArg::Column: text += std::to_string(uint32_t(context.Column)); break;
                case TErrorArg::SessionID: text += std::to_string(uint32_t(context.SessionID)); break;
                // Shown as unsigned, matching the "%u" in the text: a parameter of -1 would appear
                // as 4294967295.
                case TErrorArg::OSErrorNumber: text += std::to_string(uint32_t(osErrorNumber)); break;
            }
            // Steps onto the letter after the percent sign, and the loop then steps past it.
            // Without this the letter would be copied after the value, as in 'orderss' for the
            // table "orders".
            ++p;
        } else {
            // Ordinary characters land here, and so does a percent sign that starts no placeholder
            // or one beyond ArgCount; these are kept unchanged.
            text += *p;
        }
    }
    // The limit is applied after substitution, so it covers the inserted names as well. Long names
    // push the end of the sentence out, which in remote errors is usually the server name.
    if (text.size() > MaxErrorStringLength) text.resize(MaxErrorStringLength);
    return text;
}

// Gives the constant's name for an error code, or an empty string. The two codes tested first are
// handled here because their names do not occur in kErrors.
std::string TranslateErrorConstant(uint16_t value) {
    if (value == QUARRY_NONE) return "QUARRY_NONE";
    if (value == QUARRY_REMOTECALLBACK) return "QUARRY_REMOTECALLBACK";
    const TErrorEntry* entry = FindErrorEntry(value);
    // Empty has two meanings: the code is unknown, or its entry carries no constant name, as with
    // 10243 or 11299. A caller that must tell them apart should ask FindErrorEntry.
    return entry ? entry->ConstantName : "";
}

// The counterpart for remote request codes. They are looked up by FindRemoteRequest and not in
// kErrors, so an error code must not be passed here, nor a request code to TranslateErrorConstant.
std::string TranslateRequestConstant(uint16_t value) {
    const TRequestInfo* request = FindRemoteRequest(value);
    return request ? request->Name : "";
}

// The byte is unsigned and versions count from 0, so the upper bound is the only one to test.
bool ValidVersion(uint8_t versionByte) { return versionByte <= CurrentTableVersion; }

// The check has to come before the array access, because a byte read from a damaged or newer file
// can be as high as 255. Such a byte gives an empty string, which callers can show or test.
std::string VersionToStr(uint8_t versionByte) {
    return ValidVersion(versionByte) ? kVersionTexts[versionByte] : "";
}

}  // namespace quarry
