/*
 * Runs one set of cursor operations against two backends, so that a case written once can compare
 * their results. TLocalKind passes calls on to its cursor, while TRemoteKind sends requests and
 * stores the cursor state from the replies in FInfo, whose bookmark, Bof and Eof go out with later
 * requests. Keys and filters for the server are made on the shape table, so its structure and
 * index must keep step with the server's. The test class at the end supplies the folders;
 * StartWithRights comes first, because it starts the server, adds the user and opens the shapes
 * folder.
 */
#pragma once
// One cursor interface over two kinds of session, for cases that must give
// the same results locally and through a server on loopback: TLocalKind
// drives a TDataCursor of a local session, TRemoteKind a TRemoteCursor of a
// remote session against the in-process server of TServerTest. Both keep a
// "shape" cursor (for the remote kind a local table of the same structure)
// that builds and reads record images and keys, so a case reads the same
// either way.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/remote/RemoteConnection.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "engine/cursor/filters/Filter.h"
#include "engine/cursor/remote/RemoteCursor.h"
#include "engine/cursor/tests/CursorFixture.h"
#include "engine/expr/ExpPacking.h"
#include "engine/server/tests/ServerFixture.h"

namespace quarry::server::testing {

using TRecord = std::vector<uint8_t>;

// A navigation result with the record it read.
struct TRead {
    // 0 when a record was read; another value ends a run of reads, as at the end of the table.
    uint16_t Result = 0;
    // Left empty by ReadBlock, which hands its records back in a separate list.
    TRecord Record;
};

// Create, Alter, Rename and DeleteTable go by table name through a cursor of their own and need
// the table closed. The other operations work on the cursor that Open made, so Open has to come
// before them.
class TCursorKind {
public:
    virtual ~TCursorKind() = default;
    virtual const char* Name() const = 0;
    // The table is made closed; Open opens it shared.
    virtual void Create(const std::string& table, std::vector<TFieldDefinition> fields,
                        std::vector<TIndexDefinition> secondary, TIndexDefinition primary) = 0;
    // The closed table gets a new structure (fields name the old fields they take the values of).
    virtual void Alter(const std::string& table, std::vector<TFieldDefinition> fields,
                       std::vector<TIndexDefinition> secondary, TIndexDefinition primary) = 0;
    virtual void Open(const std::string& table) = 0;
    virtual void Close() = 0;
    // The cursor that builds and reads images and keys, open on the same structure and index.
    virtual TDataCursor& Shape() = 0;

    virtual void SetIndex(const std::string& name) = 0;
    // First and Last only move and read nothing; the Next after First reads the first record.
    virtual void First() = 0;
    virtual void Last() = 0;
    // With lock, held is the record as last read: a record changed since is refused.
    virtual TRead Current(bool lock = false, const TRecord* held = nullptr) = 0;
    // Up to count reads; the last tells why the reading ended.
    virtual std::vector<TRead> Next(int32_t count = 1) = 0;
    virtual std::vector<TRead> Prior(int32_t count = 1) = 0;
    // For the remote kind, this and RecordNumber repeat the last stored reply and ask the server
    // nothing, so they are as old as that reply.
    virtual int32_t RecordCount() = 0;
    virtual int32_t RecordNumber() = 0;
    // Record images come by value, so whatever the engine writes into one leaves the caller's copy
    // as it was.
    virtual void Append(TRecord record) = 0;
    virtual void Modify(TRecord record) = 0;
    virtual void Delete(TRecord record) = 0;
    virtual void Cancel() = 0;
    // A key of the current index from the values of a record image.
    virtual bool Find(const TRecord& values, int32_t fieldCount, bool softSeek, TRecord* found = nullptr) = 0;
    virtual bool Locate(const std::vector<uint16_t>& fields, const TRecord& values, bool caseInsensitive,
                        uint16_t partialLength, TRecord* found = nullptr) = 0;
    // Keys from the values of record images; no end record leaves the range open at its end.
    virtual void SetRange(const TRecord& begin, int32_t beginCount, const TRecord* end, int32_t endCount) = 0;
    virtual void ResetRange() = 0;
    // Returns the handle that the three calls below take; the filter comes into effect with
    // ActivateFilter.
    virtual int32_t AddFilter(const std::string& expression) = 0;
    virtual void ActivateFilter(int32_t handle) = 0;
    virtual void DeactivateFilter(int32_t handle) = 0;
    virtual void DropFilter(int32_t handle) = 0;
    virtual void LockTable() = 0;
    virtual void UnlockTable() = 0;
    virtual void UnlockRecord(int32_t recordNumber) = 0;
    virtual bool LockSemaphore(int32_t number) = 0;
    virtual bool UnlockSemaphore(int32_t number) = 0;
    // A record appended with the whole contents of one BLOB field.
    virtual void AppendWithBlob(TRecord record, uint16_t field, const std::vector<uint8_t>& contents) = 0;
    virtual std::vector<uint8_t> ReadBlob(uint16_t field, TRecord record) = 0;
    virtual int32_t BlobSize(uint16_t field, TRecord record) = 0;
    // Empty, AddIndex and DeleteIndex close and reopen the cursor, so the position and the current
    // index are lost, and a case has to call SetIndex again.
    virtual void Empty() = 0;
    virtual void AddIndex(const TIndexDefinition& index) = 0;
    virtual void DeleteIndex(const std::string& name) = 0;
    // Record blocks: first, next, prior, last; records and bookmarks.
    virtual TRead ReadBlock(char which, int32_t count, std::vector<TRecord>& records) = 0;
    virtual std::vector<std::string> TextStopWords() = 0;
    // Ends with a newly opened cursor; the position, range and filters of the old one are gone.
    virtual bool Verify() = 0;
    virtual void Rename(const std::string& table, const std::string& newName) = 0;
    virtual void DeleteTable(const std::string& table) = 0;
};

// ---- local --------------------------------------------------------------------

class TLocalKind final : public TCursorKind {
public:
    explicit TLocalKind(TDataDirectory& folder) : FFolder(folder) {}
    const char* Name() const override { return "local"; }

    void Create(const std::string& table, std::vector<TFieldDefinition> fields,
                std::vector<TIndexDefinition> secondary, TIndexDefinition primary) override {
        TDataCursor cursor(FFolder);
        cursor.SetTableName(table);
        cursor.SetExclusive(true);
        std::array<TIndexDefinition, 32> indexes{};
        // The engine gets all 32 slots, so the unused ones hold the empty definition and not plain
        // zeros. Slot 0 is the primary index and the secondary ones start at 1. The count passed
        // below leaves the primary out: two secondary indexes fill slots 0 to 2 and are passed as
        // 2.
        for (auto& d : indexes) d = EmptyIndexDefinition();
        indexes[0] = primary;
        for (size_t i = 0; i < secondary.size(); ++i) indexes[i + 1] = secondary[i];
        TCreateTableParams params;
        cursor.CreateTable(params, std::move(fields), uint8_t(secondary.size()), indexes);
    }
    void Alter(const std::string& table, std::vector<TFieldDefinition> fields,
               std::vector<TIndexDefinition> secondary, TIndexDefinition primary) override {
        TDataCursor cursor(FFolder);
        cursor.SetTableName(table);
        cursor.SetExclusive(true);
        std::array<TIndexDefinition, 32> indexes{};
        for (auto& d : indexes) d = EmptyIndexDefinition();
        indexes[0] = primary;
        for (size_t i = 0; i < secondary.size(); ++i) indexes[i + 1] = secondary[i];
        // Set after the loop, so that the full-text slot holds its own kind of empty definition
        // whatever the loops put there.
        indexes[FullTextIndexPos] = EmptyFullTextIndexDefinition();
        TDataCursor::TAlterTableParams params;
        params.SuppressBackups = true;
        cursor.AlterTable(params, std::move(fields), uint8_t(secondary.size()), indexes);
    }
    void Open(const std::string& table) override {
        FCursor = std::make_unique<TDataCursor>(FFolder);
        FCursor->SetTableName(table);
        FCursor->OpenCursor();
    }
    void Close() override { FCursor.reset(); }
    // Here the working cursor is its own shape, so a move or a change of index through Shape()
    // moves the case's cursor as well. In the remote kind the two are apart.
    TDataCursor& Shape() override { return *FCursor; }

    void SetIndex(const std::string& name) override { FCursor->SetIndexName(name); }
    void First() override { FCursor->SetToBegin(); }
    void Last() override { FCursor->SetToEnd(); }
    TRead Current(bool lock, const TRecord* held) override {
        TRead read;
        // The buffer goes in as the record the caller holds and comes out as the record read;
        // without a held one it starts as zeros of the record's length.
        read.Record = held ? *held : TRecord(size_t(FCursor->RecordSize()), 0);
        read.Result = FCursor->GetCurrentRecord(read.Record.data(), lock);
        return read;
    }
    std::vector<TRead> Next(int32_t count) override { return Reads(true, count); }
    std::vector<TRead> Prior(int32_t count) override { return Reads(false, count); }
    int32_t RecordCount() override { return FCursor->RecordCount(); }
    int32_t RecordNumber() override { return FCursor->RecordNumber(); }
    void Append(TRecord record) override {
        FCursor->AppendRecord(record.data(), {.RefreshFilter = true, .SetRecordHash = true});
    }
    void Modify(TRecord record) override {
        // The write also gives up the record lock, so another change needs a new locking read.
        FCursor->ModifyRecord(record.data(), {.UnlockIt = true, .RefreshFilter = true});
    }
    void Delete(TRecord record) override { FCursor->DeleteRecord(record.data(), true); }
    void Cancel() override { FCursor->CancelRecord(); }
    bool Find(const TRecord& values, int32_t fieldCount, bool softSeek, TRecord* found) override {
        std::vector<uint8_t> key(MaxKeyBufferSize, 0);
        // The key is built for the current index, and a buffer of MaxKeyBufferSize leaves room for
        // whichever index that is.
        FCursor->GetKeyValues(values.data(), key.data());
        if (found) found->assign(size_t(FCursor->RecordSize()), 0);
        // The leading true says that a built key is passed; with false the cursor takes a record
        // image instead. With softSeek a miss stops at the next key: among Alice, Bob, Carol and
        // Dave, "Bz" stops on Carol.
        return FCursor->Find(true, key.data(), fieldCount, softSeek, 0, found ? found->data() : nullptr);
    }
    bool Locate(const std::vector<uint16_t>& fields, const TRecord& values, bool caseInsensitive,
                uint16_t partialLength, TRecord* found) override {
        std::array<uint16_t, 128> list{};
        // The list has a fixed 128 places and std::copy checks no bounds, so fields may hold at
        // most 128 numbers. The count passed below tells how many are in use.
        std::copy(fields.begin(), fields.end(), list.begin());
        if (found) found->assign(size_t(FCursor->RecordSize()), 0);
        return FCursor->Locate(uint16_t(fields.size()), list, values.data(), caseInsensitive, partialLength,
                               found ? found->data() : nullptr);
    }
    void SetRange(const TRecord& begin, int32_t beginCount, const TRecord* end, int32_t endCount) override {
        std::vector<uint8_t> beginKey(MaxKeyBufferSize, 0), endKey(MaxKeyBufferSize, 0);
        FCursor->GetKeyValues(begin.data(), beginKey.data());
        if (end) FCursor->GetKeyValues(end->data(), endKey.data());
        // Without an end record a null pointer goes in, not the zeroed endKey, which would count
        // as a key of its own.
        FCursor->SetRange(true, beginKey.data(), beginCount, end ? endKey.data() : nullptr, endCount);
    }
    void ResetRange() override { FCursor->ResetRange(); }
    int32_t AddFilter(const std::string& expression) override {
        int32_t handle = 0;
        FCursor->AddFilter(nullptr, expression, nullptr, false, nullptr, false, false, false, false, handle);
        return handle;
    }
    void ActivateFilter(int32_t handle) override { FCursor->ActivateFilter(handle); }
    void DeactivateFilter(int32_t handle) override { FCursor->DeactivateFilter(handle); }
    void DropFilter(int32_t handle) override { FCursor->DropFilter(handle); }
    void LockTable() override { FCursor->LockTable(); }
    void UnlockTable() override { FCursor->UnlockTable(); }
    void UnlockRecord(int32_t recordNumber) override { FCursor->UnlockRecord(recordNumber); }
    bool LockSemaphore(int32_t number) override { return FCursor->LockSemaphore(number); }
    bool UnlockSemaphore(int32_t number) override { return FCursor->UnlockSemaphore(number); }
    void AppendWithBlob(TRecord record, uint16_t field, const std::vector<uint8_t>& contents) override {
        int32_t size = 0;
        // The order matters: OpenBlob prepares the field in this record image, PutBlob fills in
        // the contents through the same image, and AppendRecord then stores the record. The mode
        // is 2 here, for writing, and 1 in the reading methods below.
        FCursor->OpenBlob(field, record.data(), 2, false, false, size);
        FCursor->PutBlob(field, record.data(), 0, contents.data(), int32_t(contents.size()), false);
        FCursor->AppendRecord(record.data(), {.RefreshFilter = true, .SetRecordHash = true});
    }
    std::vector<uint8_t> ReadBlob(uint16_t field, TRecord record) override {
        int32_t size = 0;
        FCursor->OpenBlob(field, record.data(), 1, false, false, size);
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        int32_t got = 0;
        // An empty BLOB skips the read, so got stays 0 and the result is empty. Otherwise the
        // result is cut to got, in case fewer bytes arrive than size announced.
        if (size > 0) FCursor->GetBlob(field, record.data(), 0, bytes.data(), size, got, false);
        FCursor->FreeBlob(field, record.data(), false, false);
        bytes.resize(size_t(got));
        return bytes;
    }
    int32_t BlobSize(uint16_t field, TRecord record) override {
        int32_t size = 0;
        // The open alone reports the size; the free after it releases what the open took.
        FCursor->OpenBlob(field, record.data(), 1, false, false, size);
        FCursor->FreeBlob(field, record.data(), false, false);
        return size;
    }
    void Empty() override { Exclusively([](TDataCursor& c) { c.EmptyTable(); }); }
    void AddIndex(const TIndexDefinition& index) override {
        Exclusively([&](TDataCursor& c) { c.AddSecondaryIndex(index, false, false, false); });
    }
    void DeleteIndex(const std::string& name) override {
        Exclusively([&](TDataCursor& c) { c.DeleteIndex(name); });
    }
    TRead ReadBlock(char which, int32_t count, std::vector<TRecord>& records) override {
        const size_t size = size_t(FCursor->RecordSize());
        std::vector<uint8_t> buffer(size * size_t(count)), bookmarks(size_t(MaxKeyBufferSize) * size_t(count));
        TRead read;
        // Goes in as the number of records wanted and comes back as the number read, so the
        // buffers are sized by count while the loop below runs to n. With records of 40 bytes,
        // record 1 is bytes 40 to 79.
        int32_t n = count;
        // A letter other than f, n and p reads the last block.
        switch (which) {
            case 'f': read.Result = FCursor->ReadFirstRecordBlock(n, buffer.data(), bookmarks.data()); break;
            case 'n': read.Result = FCursor->ReadNextRecordBlock(n, buffer.data(), bookmarks.data()); break;
            case 'p': read.Result = FCursor->ReadPriorRecordBlock(n, buffer.data(), bookmarks.data()); break;
            default: read.Result = FCursor->ReadLastRecordBlock(n, buffer.data(), bookmarks.data()); break;
        }
        records.clear();
        for (int32_t i = 0; i < n; ++i)
            records.emplace_back(buffer.begin() + long(size) * i, buffer.begin() + long(size) * (i + 1));
        return read;
    }
    std::vector<std::string> TextStopWords() override { return FCursor->TextStopWords(); }
    bool Verify() override {
        // The name is copied before Close destroys the cursor that holds it. Closing is needed
        // because the check opens the table exclusively, and this kind's own shared cursor would
        // stand in its way.
        const std::string table = FCursor->TableName();
        Close();
        TDataCursor cursor(FFolder);
        cursor.SetTableName(table);
        cursor.SetExclusive(true);
        TDataCursor::TRepairOptions options;
        options.VerifyOnly = true;
        const bool sound = cursor.RepairTable(options);
        Open(table);
        return sound;
    }
    void Rename(const std::string& table, const std::string& newName) override {
        TDataCursor cursor(FFolder);
        cursor.SetTableName(table);
        cursor.SetExclusive(true);
        cursor.RenameTable(newName);
    }
    void DeleteTable(const std::string& table) override {
        TDataCursor cursor(FFolder);
        cursor.SetTableName(table);
        cursor.SetExclusive(true);
        cursor.DeleteTable();
    }

private:
    // The read that failed is kept as the last element, so the caller sees why the run ended: with
    // two records left and a count of 5, the result has three entries, the third with a nonzero
    // Result.
    std::vector<TRead> Reads(bool forward, int32_t count) {
        std::vector<TRead> reads;
        for (int32_t i = 0; i < count; ++i) {
            TRead read;
            read.Record.assign(size_t(FCursor->RecordSize()), 0);
            read.Result = forward ? FCursor->GetNextRecord(read.Record.data()) : FCursor->GetPriorRecord(read.Record.data());
            reads.push_back(read);
            if (read.Result != 0) break;
        }
        return reads;
    }
    // Operations that need the table to themselves: the shared cursor closes
    // for them and opens again on its index.
    template <typename F>
    void Exclusively(F&& operation) {
        // The cursor comes back on the table's first index.
        FCursor->CloseCursor(false);
        // Shared or exclusive use is settled when the table opens, so the flag is changed while
        // the cursor is closed.
        FCursor->SetExclusive(true);
        FCursor->OpenCursor();
        try {
            operation(*FCursor);
        } catch (...) {
            // The shared cursor comes back before the error goes on, so a case that expects a
            // refusal can keep using this kind.
            FCursor->CloseCursor(false);
            FCursor->SetExclusive(false);
            FCursor->OpenCursor();
            throw;
        }
        FCursor->CloseCursor(false);
        FCursor->SetExclusive(false);
        FCursor->OpenCursor();
    }

    // Held by reference, so the folder must outlive this object.
    TDataDirectory& FFolder;
    // Null while the table is closed.
    std::unique_ptr<TDataCursor> FCursor;
};

// ---- remote -------------------------------------------------------------------

// The client half of a remote cursor: what the server reported last is the
// position sent with the next request.
class TRemoteKind final : public TCursorKind, public TRemoteCursorCallbacks {
public:
    // database: the remote session's open database; shapes: a local folder
    // where the shape tables of the same structure live.
    TRemoteKind(TDataDirectory& database, TDataDirectory& shapes) : FDatabase(database), FShapes(shapes) {}
    // Frees the server's cursor through the session's connection, so the database must outlive
    // this object.
    ~TRemoteKind() override { Close(); }
    const char* Name() const override { return "remote"; }

    TRemoteConnection& Connection() { return FDatabase.DataSession().Remote(); }
    // Replies to calls made directly on this cursor do not reach FInfo, so a case that moves it
    // this way leaves the stored position behind.
    TRemoteCursor& Remote() { return *FCursor; }

    void Create(const std::string& table, std::vector<TFieldDefinition> fields,
                std::vector<TIndexDefinition> secondary, TIndexDefinition primary) override {
        // The local kind makes the shape table from the same definitions, so that a later Open
        // finds a table of that name in both places.
        TLocalKind shape(FShapes);
        shape.Create(table, fields, secondary, primary);
        // The record size is 0 because this cursor carries a table command and opens no table.
        TRemoteCursor cursor(Connection(), *this, 0, 4);
        cursor.CreateCursor(FDatabase.RemoteID());
        TRemoteCreateTable t;
        t.TableName = table;
        t.IndexPageSize = 4096;
        t.BlobBlockSize = 512;
        t.UserMajorVersion = 1;
        t.TextIndex.HasStopWords = false;
        // Definitions travel as their memory image, so client and server must agree on the layout
        // of these structures.
        for (const TFieldDefinition& f : fields) t.FieldDefinitions.push_back(Bytes(f));
        t.IndexDefinitions.push_back(Bytes(primary));
        for (const TIndexDefinition& d : secondary) t.IndexDefinitions.push_back(Bytes(d));
        t.TextIndexDefinition = Bytes(EmptyIndexDefinition());
        try {
            cursor.CreateTable(t);
        } catch (...) {
            // The error would skip the FreeCursor below, so the server's cursor is freed here
            // first.
            cursor.FreeCursor();
            throw;
        }
        cursor.FreeCursor();
    }

    void Alter(const std::string& table, std::vector<TFieldDefinition> fields,
               std::vector<TIndexDefinition> secondary, TIndexDefinition primary) override {
        TRemoteCursor cursor(Connection(), *this, 0, 4);
        cursor.CreateCursor(FDatabase.RemoteID());
        TRemoteCreateTable t;
        t.TableName = table;
        t.IndexPageSize = 4096;
        t.BlobBlockSize = 512;
        t.UserMajorVersion = 1;
        t.LastAutoIncValue = uint32_t(-1);  // keeps the table's counter
        t.TextIndex.HasStopWords = false;
        for (const TFieldDefinition& f : fields) t.FieldDefinitions.push_back(Bytes(f));
        t.IndexDefinitions.push_back(Bytes(primary));
        for (const TIndexDefinition& d : secondary) t.IndexDefinitions.push_back(Bytes(d));
        // As in the local kind, an altered table gets the full-text form of the empty definition,
        // where a created one gets the general form.
        t.TextIndexDefinition = Bytes(EmptyFullTextIndexDefinition());
        try {
            cursor.AlterTable(t, true, false, false);
        } catch (...) {
            cursor.FreeCursor();
            throw;
        }
        cursor.FreeCursor();
        // The shape follows only after the server has accepted the change; a refused one leaves
        // the shape matching the old structure.
        TLocalKind(FShapes).Alter(table, fields, secondary, primary);
    }
    void Open(const std::string& table) override {
        FShape = std::make_unique<TDataCursor>(FShapes);
        FShape->SetTableName(table);
        FShape->OpenCursor();
        // The shape opens first because the remote cursor needs its record length.
        FCursor = std::make_unique<TRemoteCursor>(Connection(), *this, FShape->RecordSize(), 4);
        FCursor->CreateCursor(FDatabase.RemoteID());
        uint8_t indexPos = 0;
        // The server sends the table's structure with the first open of the
        // table in its session: this kind keeps one cursor, so every open.
        FInfo = FCursor->OpenCursor(table, false, false, true, [&](TRemoteConnection& c) { ReadStaticInfo(c); },
                                    indexPos);
        // Kept for the reopening in Exclusively and Verify and for the work on the shape table.
        FTable = table;
    }
    void Close() override {
        // Close may come before an Open or a second time from the destructor, hence the check. The
        // server's cursor is closed and freed before the client object goes, since that object
        // sends the requests.
        if (FCursor) {
            FCursor->CloseCursor();
            FCursor->FreeCursor();
        }
        FCursor.reset();
        FShape.reset();
    }
    TDataCursor& Shape() override { return *FShape; }

    void SetIndex(const std::string& name) override {
        // The shape moves to the index too, since the keys built with GetKeyValues and the KeySize
        // sent to the server follow the shape's current index.
        FShape->SetIndexName(name);
        FInfoIndex = name;
        Take(FCursor->SetIndexName(Bm(), FInfo.Bof, FInfo.Eof, name));
    }
    void First() override { Take(FCursor->SetToBegin()); }
    void Last() override { Take(FCursor->SetToEnd()); }
    TRead Current(bool lock, const TRecord* held) override {
        // The request carries the position that the last reply gave. The reply brings a new one
        // along with the record, and it is stored whatever the result code is.
        TRemoteRecord got = FCursor->GetCurrentRecord(Bm(), FInfo.Bof, FInfo.Eof, held ? *held : TRecord(Size(), 0), lock);
        Take(got.Cursor);
        return {got.ResultCode, got.Record};
    }
    std::vector<TRead> Next(int32_t count) override { return Reads(true, count); }
    std::vector<TRead> Prior(int32_t count) override { return Reads(false, count); }
    int32_t RecordCount() override { return FInfo.RecordCount; }
    int32_t RecordNumber() override { return FInfo.SequenceNumber; }
    void Append(TRecord record) override { Take(FCursor->AppendRecord(Bm(), FInfo.Bof, FInfo.Eof, record, true, {})); }
    void Modify(TRecord record) override {
        Take(FCursor->ModifyRecord(Bm(), FInfo.Bof, FInfo.Eof, record, true, true, {}));
    }
    void Delete(TRecord record) override { Take(FCursor->DeleteRecord(Bm(), FInfo.Bof, FInfo.Eof, record, true)); }
    // Cancel, UnlockTable and UnlockRecord store no new state, so FInfo stays as it was.
    void Cancel() override { FCursor->CancelRecord(); }
    bool Find(const TRecord& values, int32_t fieldCount, bool softSeek, TRecord* found) override {
        std::vector<uint8_t> key(MaxKeyBufferSize, 0);
        FShape->GetKeyValues(values.data(), key.data());
        // The key goes out as raw bytes with its length, so the shape must be on the same index as
        // the server's cursor. The last argument asks for the record only when the caller wants
        // it.
        TRemoteFound got = FCursor->Find(Bm(), FInfo.Bof, FInfo.Eof, key.data(), FShape->KeySize(), fieldCount,
                                         softSeek, 0, found != nullptr);
        Take(got.Cursor);
        if (found) *found = got.Record;
        return got.Found;
    }
    bool Locate(const std::vector<uint16_t>& fields, const TRecord& values, bool caseInsensitive,
                uint16_t partialLength, TRecord* found) override {
        std::array<uint16_t, 128> list{};
        std::copy(fields.begin(), fields.end(), list.begin());
        TRemoteFound got = FCursor->Locate(Bm(), FInfo.Bof, FInfo.Eof, uint16_t(fields.size()), list, values,
                                           caseInsensitive, partialLength, found != nullptr);
        Take(got.Cursor);
        if (found) *found = got.Record;
        return got.Found;
    }
    void SetRange(const TRecord& begin, int32_t beginCount, const TRecord* end, int32_t endCount) override {
        std::vector<uint8_t> beginKey(MaxKeyBufferSize, 0), endKey(MaxKeyBufferSize, 0);
        FShape->GetKeyValues(begin.data(), beginKey.data());
        if (end) FShape->GetKeyValues(end->data(), endKey.data());
        // One key size serves both ends, since both keys belong to the same index.
        Take(FCursor->SetRange(Bm(), FInfo.Bof, FInfo.Eof, beginKey.data(), beginCount,
                               end ? endKey.data() : nullptr, endCount, FShape->KeySize()));
    }
    void ResetRange() override { Take(FCursor->ResetRange(Bm(), FInfo.Bof, FInfo.Eof)); }
    int32_t AddFilter(const std::string& expression) override {
        // The client parses and checks the expression against its table's
        // fields; the server gets the tree.
        int32_t local = 0;
        FShape->AddFilter(nullptr, expression, nullptr, false, nullptr, false, false, false, false, local);
        std::vector<uint8_t> packed;
        // The tokens belong to the shape's filter, so they are packed before it is dropped; the
        // shape itself never filters. The handle returned below is the server's and means nothing
        // to the shape.
        PackExpression(FShape->FindFilter(local)->FilterTokens(), packed);
        FShape->DropFilter(local);
        uint8_t level = 0;
        return int32_t(FCursor->AddExpressionFilter(packed, true, false, false, level));
    }
    void ActivateFilter(int32_t handle) override {
        double time = 0;
        Take(FCursor->ActivateFilter(Bm(), FInfo.Bof, FInfo.Eof, uint32_t(handle), time));
    }
    void DeactivateFilter(int32_t handle) override {
        Take(FCursor->DeactivateFilter(Bm(), FInfo.Bof, FInfo.Eof, uint32_t(handle)));
    }
    void DropFilter(int32_t handle) override { Take(FCursor->DropFilter(Bm(), FInfo.Bof, FInfo.Eof, uint32_t(handle))); }
    void LockTable() override { Take(FCursor->LockTable()); }
    void UnlockTable() override { FCursor->UnlockTable(); }
    void UnlockRecord(int32_t recordNumber) override { FCursor->UnlockRecord(Bm(), FInfo.Bof, FInfo.Eof, recordNumber); }
    bool LockSemaphore(int32_t number) override { return FCursor->LockSemaphore(number); }
    bool UnlockSemaphore(int32_t number) override { return FCursor->UnlockSemaphore(number); }
    void AppendWithBlob(TRecord record, uint16_t field, const std::vector<uint8_t>& contents) override {
        // The reply holds the record with a negative handle in its BLOB field, and the contents
        // then travel with the append under the positive ID. A field value of -7, for example,
        // gives RemoteID 7. The append must send blob.Record, since the record passed in lacks
        // that handle.
        TRemoteBlob blob = FCursor->OpenBlob(field, record, 2, false, false);
        int32_t value = 0;
        bool blank = true;
        FShape->GetField(field, blob.Record.data(), reinterpret_cast<uint8_t*>(&value), blank);
        TRemoteBlobChange change;
        change.RemoteID = -value;
        change.Contents = contents;
        Take(FCursor->AppendRecord(Bm(), FInfo.Bof, FInfo.Eof, blob.Record, true, {change}));
    }
    std::vector<uint8_t> ReadBlob(uint16_t field, TRecord record) override {
        TRemoteBlob blob = FCursor->OpenBlob(field, record, 1, false, false);
        // The free takes blob.Record, the image that the open returned, and not the one passed in.
        // The contents came with the open, so no further read is needed.
        FCursor->FreeBlob(field, blob.Record, false);
        return blob.Contents;
    }
    int32_t BlobSize(uint16_t field, TRecord record) override {
        TRemoteBlob blob = FCursor->OpenBlob(field, record, 1, false, false);
        // Asks the server for the size instead of counting the contents, which puts that request
        // itself to the test.
        const int32_t size = FCursor->GetBlobSize(field, blob.Record, false);
        FCursor->FreeBlob(field, blob.Record, false);
        return size;
    }
    void Empty() override {
        Exclusively([&] { Take(FCursor->EmptyTable()); });
    }
    void AddIndex(const TIndexDefinition& index) override {
        Exclusively([&] { Take(FCursor->AddIndex(false, Bm(), FInfo.Bof, FInfo.Eof, Bytes(index), false, false)); });
        // Exclusively has just reopened the shape, and that shared cursor has to go before the one
        // below can open the table exclusively. For the same reason c is closed before Reshape.
        FShape.reset();  // the shape follows
        TDataCursor c(FShapes);
        c.SetTableName(FTable);
        c.SetExclusive(true);
        c.OpenCursor();
        c.AddSecondaryIndex(index, false, false, false);
        c.CloseCursor(false);
        Reshape();
    }
    void DeleteIndex(const std::string& name) override {
        Exclusively([&] { Take(FCursor->DeleteIndex(Bm(), FInfo.Bof, FInfo.Eof, name)); });
        // Same order as in AddIndex. Exclusively has cleared FInfoIndex, so Reshape does not ask
        // for the index just deleted.
        FShape.reset();
        TDataCursor c(FShapes);
        c.SetTableName(FTable);
        c.SetExclusive(true);
        c.OpenCursor();
        c.DeleteIndex(name);
        c.CloseCursor(false);
        Reshape();
    }
    TRead ReadBlock(char which, int32_t count, std::vector<TRecord>& records) override {
        // Each direction is a request of its own; a letter other than f, n and p means the last
        // block, as in the local kind.
        const uint16_t code = which == 'f' ? 1290 : which == 'n' ? 1270 : which == 'p' ? 1280 : 1300;
        // No position is passed in here, but the state in the reply still becomes the one that
        // later requests send.
        TRemoteRecordBlock block = FCursor->ReadRecordBlock(code, count);
        Take(block.Cursor);
        records.clear();
        for (int32_t i = 0; i < block.Count; ++i)
            records.emplace_back(block.Records.begin() + long(Size()) * i, block.Records.begin() + long(Size()) * (i + 1));
        return {block.ResultCode, {}};
    }
    std::vector<std::string> TextStopWords() override { return FCursor->GetTextIndexParams().StopWords; }
    bool Verify() override {
        // Frees the shared cursor on the server ahead of the check. FTable stays set, so the table
        // can still be named and opened again below.
        Close();
        TRemoteCursor cursor(Connection(), *this, 0, 4);
        cursor.CreateCursor(FDatabase.RemoteID());
        TRemoteRepairFlags flags;
        flags.VerifyOnly = true;
        const bool sound = cursor.RepairTable(FTable, flags) != 0;
        cursor.FreeCursor();
        Open(FTable);
        return sound;
    }
    void Rename(const std::string& table, const std::string& newName) override {
        TRemoteCursor cursor(Connection(), *this, 0, 4);
        cursor.CreateCursor(FDatabase.RemoteID());
        try {
            cursor.RenameTable(table, newName);
        } catch (...) {
            cursor.FreeCursor();
            throw;
        }
        cursor.FreeCursor();
        // The server goes first, so a refused rename leaves the shape under the old name, still
        // matching.
        TLocalKind(FShapes).Rename(table, newName);
    }
    void DeleteTable(const std::string& table) override {
        TRemoteCursor cursor(Connection(), *this, 0, 4);
        cursor.CreateCursor(FDatabase.RemoteID());
        try {
            cursor.DeleteTable(table);
        } catch (...) {
            cursor.FreeCursor();
            throw;
        }
        cursor.FreeCursor();
        TLocalKind(FShapes).DeleteTable(table);
    }

    // What the static information of the last first open said.
    bool StaticReadOnly = false;
    // Set again at every open, including the two that Exclusively makes.
    int32_t StaticFieldCount = 0;

private:
    template <typename T>
    static std::vector<uint8_t> Bytes(const T& value) {
        // Copies the object as it lies in memory, padding included, so it suits plain structures
        // without pointers.
        const auto* p = reinterpret_cast<const uint8_t*>(&value);
        return {p, p + sizeof value};
    }
    size_t Size() const { return size_t(FShape->RecordSize()); }
    // The reference points into FInfo and shows the new bookmark after the next Take. Using it
    // inside a Take call works, because the request is finished before FInfo is replaced.
    const std::vector<uint8_t>& Bm() const { return FInfo.Bookmark; }
    void Take(const TRemoteCursorInfo& info) { FInfo = info; }
    void ReadStaticInfo(TRemoteConnection& c) {
        // The items have to be unpacked in the order sent, the unwanted ones included, or the
        // reads after them would start at the wrong place.
        StaticReadOnly = c.UnpackBool();
        c.UnpackBool();
        TDataHeader header{};
        c.Unpack(&header, sizeof header);
        c.UnpackString();
        // Bounds the loop below. A failed ASSERT_LE returns from the function, which gtest allows
        // only where the return type is void.
        ASSERT_LE(header.FieldCount, MaxFieldCount);
        StaticFieldCount = header.FieldCount;
        TFieldDefinition field{};
        for (uint16_t i = 0; i < header.FieldCount; ++i) c.Unpack(&field, sizeof field);
        TIndexHeader indexHeader{};
        c.Unpack(&indexHeader, sizeof indexHeader);
        ASSERT_LE(indexHeader.IndexCount, MaxSecondaryIndexes);
        TIndexDefinition index{};
        // The primary index comes on top of the counted secondary ones, hence <=: an IndexCount of
        // 2 means three definitions here. One more follows after the loop.
        for (uint8_t i = 0; i <= indexHeader.IndexCount; ++i) c.Unpack(&index, sizeof index);
        c.Unpack(&index, sizeof index);
        TBlobHeader blobHeader{};
        c.Unpack(&blobHeader, sizeof blobHeader);
        // Images built on the shape are sent to the server's table, so the two must agree on the
        // record length.
        EXPECT_EQ(int32_t(header.RecordLength), FShape->RecordSize());
    }
    std::vector<TRead> Reads(bool forward, int32_t count) {
        std::vector<TRead> reads;
        // The whole batch comes from one call that starts at the stored position; an empty batch
        // leaves that position as it was.
        for (TRemoteRecord& got : FCursor->GetRecords(forward, Bm(), FInfo.Bof, FInfo.Eof, count)) {
            reads.push_back({got.ResultCode, got.Record});
            Take(got.Cursor);  // the position of the last record read, where the server stands
        }
        return reads;
    }
    // The server's cursor reopened exclusive for the operation, then shared again.
    template <typename F>
    void Exclusively(F&& operation) {
        // The cursor comes back on the table's first index, and so does the shape.
        FCursor->CloseCursor();
        // Cleared so that Reshape does not put the shape on an index that the server's cursor has
        // left.
        FInfoIndex.clear();
        uint8_t pos = 0;
        auto reopen = [&](bool exclusive) {
            FInfo = FCursor->OpenCursor(FTable, exclusive, false, true,
                                        [&](TRemoteConnection& c) { ReadStaticInfo(c); }, pos);
        };
        reopen(true);
        try {
            operation();
        } catch (...) {
            // As in the local kind, the shared cursor is back before the error goes on.
            FCursor->CloseCursor();
            reopen(false);
            throw;
        }
        FCursor->CloseCursor();
        reopen(false);
        Reshape();
    }
    void Reshape() {
        // The assignment destroys the old cursor before the new one opens the table.
        FShape = std::make_unique<TDataCursor>(FShapes);
        FShape->SetTableName(FTable);
        FShape->OpenCursor();
        if (!FInfoIndex.empty()) FShape->SetIndexName(FInfoIndex);
    }

    TDataDirectory& FDatabase;
    TDataDirectory& FShapes;
    std::unique_ptr<TDataCursor> FShape;
    std::unique_ptr<TRemoteCursor> FCursor;
    // The state last stored from the server: bookmark, Bof, Eof, record count and sequence number.
    // Opening the cursor and Take are what replace it.
    TRemoteCursorInfo FInfo;
    std::string FTable, FInfoIndex;
};

// ---- the server side ------------------------------------------------------------

// A server whose user carl holds every right on Main, with helpers that open
// Main for a remote session and a local one on the server's own folder.
class TRemoteCursorServerTest : public TServerTest {
protected:
    // Member initialisers run before this body, so shapeSession is already started; here it joins
    // the sessions in the base class's list.
    TRemoteCursorServerTest() { clients.push_back(shapeSession); }

    // payees (ID automatic, Name of 20 characters), primary key ID and an
    // index ByName; the names appended in order.
    static void CreatePayees(TDataDirectory& folder, const std::vector<std::string>& names = {}) {
        {
            // The inner block ends the exclusive cursor before the shared one below opens the
            // table.
            TDataCursor c(folder);
            c.SetTableName("payees");
            c.SetExclusive(true);
            std::array<TIndexDefinition, 32> indexes{};
            for (auto& d : indexes) d = EmptyIndexDefinition();
            indexes[0] = cursortest::Index("", {1}, true);
            indexes[1] = cursortest::Index("ByName", {2});
            c.CreateTable({},
                          {cursortest::Field(1, "ID", ftInteger, 0, fstAutoInc),
                           cursortest::Field(2, "Name", ftString, 20)},
                          1, indexes);
        }
        if (names.empty()) return;
        TDataCursor c(folder);
        c.SetTableName("payees");
        c.OpenCursor();
        // The automatic IDs follow the order of the list: with Carol, Alice, Bob and Dave, Bob
        // gets 3 and Dave 4.
        for (const std::string& name : names) AppendPayee(c, name);
    }
    static void PutPayeeName(TDataCursor& c, std::vector<uint8_t>& record, const std::string& name) {
        // 21 zero bytes for at most 20 characters always leave a terminator; a longer name is cut
        // to 20.
        char text[21] = {};
        name.copy(text, 20);
        c.PutField(2, record.data(), reinterpret_cast<const uint8_t*>(text));
    }
    static void AppendPayee(TDataCursor& c, const std::string& name) {
        std::vector<uint8_t> record(size_t(c.RecordSize()), 0);
        // The image is prepared before the name goes in. ID is left alone, since the field numbers
        // itself.
        c.InitRecord(record.data());
        PutPayeeName(c, record, name);
        c.AppendRecord(record.data(), {.RefreshFilter = true, .SetRecordHash = true});
    }
    // The names in the cursor's order.
    static std::vector<std::string> PayeeNames(TDataCursor& c) {
        std::vector<std::string> names;
        std::vector<uint8_t> record(size_t(c.RecordSize()), 0);
        // The walk leaves the cursor at the end, so a caller that needs a position has to set it
        // again. An active filter limits the names returned.
        c.SetToBegin();
        while (c.GetNextRecord(record.data()) == 0) {
            char text[21] = {};
            bool blank = true;
            c.GetField(2, record.data(), reinterpret_cast<uint8_t*>(text), blank);
            names.emplace_back(text);
        }
        return names;
    }

    void StartWithRights(uint32_t rights = AllDatabaseRights) {
        // The server is started before its configuration is touched. RemoteMain logs in by default
        // with the user added here.
        Start();
        TConfiguration& c = server->ServerConfiguration();
        c.AddUser("carl", "carl-pw", "", false, 4);
        c.AddDatabaseUser("Main", "carl", rights);
        shapes = &shapeSession->OpenDataDirectory("Shapes", shapeDir.Path(), false);
    }

    // Main opened in a remote session (logged in as user).
    // sealed: the connection enciphered and compressed at level 6.
    TDataDirectory& RemoteMain(const std::string& user = "carl", const std::string& password = "carl-pw",
                               bool sealed = false) {
        TDataSession& client = Client(user, password);
        client.Remote().SetTimeOut(10);
        if (sealed) {
            client.Remote().SetIsEncrypted(true);
            client.Remote().SetCompression(6);
        }
        client.SetLockRetries(2);
        client.SetLockWait(5);
        client.Remote().Login();
        client.Remote().SetSessionParams();  // lock waits as short as the local session's
        try {
            return client.OpenDataDirectory("Main", "", false);
        } catch (const EQuarryEngineError& e) {
            // Only this error leads to the fallback below; others go on to the case.
            if (e.ErrorCode != QUARRY_REMOTEINVREQUEST) throw;
        }
        // A server without the open request: the test opens Main in the
        // server's session itself, as that request would, and the client's
        // database takes the handle.
        TDataDirectory& mine = client.OpenDataDirectory("Main", "", false, true);
        // OpenMainFor looks up the server's session by this client's RemoteID, so the login must
        // come before it.
        mine.SetRemote(uint32_t(OpenMainFor(client.Remote().RemoteID(), user)), false);
        return mine;
    }

    // Main opened in the server's session of that ID with the user's rights; its handle there.
    int32_t OpenMainFor(uint32_t sessionID, const std::string& user) {
        std::shared_ptr<TBaseSession> found = server->Sessions().Find(sessionID, true, 300, 10, false);
        auto session = std::dynamic_pointer_cast<TServerSession>(found);
        // ASSERT_TRUE cannot be used in a function that returns a value, so the check is followed
        // by a return of its own, with 0 for no handle.
        EXPECT_TRUE(session);
        if (!session) return 0;
        TConfiguration& c = server->ServerConfiguration();
        std::string folder;
        EXPECT_TRUE(c.CheckForDatabase(user, "Main", folder));
        TDataDirectory& opened = session->DataSession().OpenDataDirectory("Main", folder, false, false, true);
        // The opened folder takes its rights from the configuration, so the session is held to
        // what StartWithRights granted.
        opened.SetServerRights(c.GetDatabaseRights(user, "Main"));
        // Pairs with the Find above, so that the session is free again for the client's own
        // requests.
        session->Unlock();
        return opened.Handle();
    }

    // Main opened by a local session of this process on the server's folder.
    TDataDirectory& LocalMain() {
        // Each call starts a session of its own, so cursors from two calls meet as those of two
        // users.
        TDataSession* s = Engine().StartDataSession();
        clients.push_back(s);
        s->SetLockRetries(2);
        s->SetLockWait(5);
        return s->OpenDataDirectory("Main", dir.File("main"), false);
    }

    testsupport::TempDir shapeDir;
    TDataSession* shapeSession = Engine().StartDataSession();
    // Null until StartWithRights opens the folder.
    TDataDirectory* shapes = nullptr;
};

}  // namespace quarry::server::testing
