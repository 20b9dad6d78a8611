#pragma once
// One SQL script run through either kind of session: a local session on a
// folder of its own, or a remote session of the test's server on its "Main"
// database. Each step gives its outcome as a text ("affected=1", "rows=...",
// "error=11949") so that both kinds can be held against one table.
//
// A SELECT's rows are read through its result cursor: the local cursor the
// statement gives, or for the remote kind the client's cursor on the server's
// result cursor, its values read from the record images as the server sent
// them (BLOBs through their own requests).
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/engine/ParameterBlobs.h"
#include "engine/cursor/remote/RemoteCursor.h"
#include "engine/expr/ExpValues.h"
#include "engine/server/tests/ServerFixture.h"
#include "engine/sql/statement/SqlQueryStatement.h"
#include "engine/sql/tests/SqlResultRows.h"

namespace quarry::server::testing {

// Parameter definitions and one record buffer, filled value by value.
class TSqlParams {
public:
    TSqlParams& Integer(int32_t value, bool hasValue = true) { return Add(ftInteger, 0, 4, &value, hasValue); }
    TSqlParams& Text(const std::string& value, uint16_t size = 31) {
        std::vector<uint8_t> bytes(size, 0);
        std::memcpy(bytes.data(), value.data(), std::min<size_t>(value.size(), size - 1u));
        return Add(ftString, 0, size, bytes.data(), true);
    }
    TSqlParams& Memo(const std::string& value) {
        uint8_t bytes[8] = {};
        TBlobParameterReference reference{int32_t(value.size()), NoHandle};
        if (!value.empty()) reference.Handle = FCopies.Add(value);
        EncodeBlobParameterReference(reference, bytes);
        return Add(ftBlob, fstMemo, 8, bytes, true);
    }
    std::vector<const TFieldDefinition*> Pointers() const {
        std::vector<const TFieldDefinition*> p;
        for (const auto& d : FDefinitions) p.push_back(&d);
        return p;
    }
    uint16_t Count() const { return uint16_t(FDefinitions.size()); }
    const std::vector<uint8_t>& Buffer() const { return FBuffer; }

private:
    TSqlParams& Add(uint8_t type, uint8_t subType, uint16_t size, const void* value, bool hasValue) {
        TFieldDefinition d = EmptyFieldDefinition();
        d.DataType = type;
        d.SubType = subType;
        d.DataSize = size;
        d.Offset = uint16_t(FBuffer.size());
        FBuffer.push_back(hasValue ? 1 : 0);
        const auto* bytes = static_cast<const uint8_t*>(value);
        FBuffer.insert(FBuffer.end(), bytes, bytes + size);
        FDefinitions.push_back(d);
        return *this;
    }
    std::vector<TFieldDefinition> FDefinitions;
    std::vector<uint8_t> FBuffer;
    TParameterBlobCopies FCopies;
};

inline std::string Joined(const std::vector<std::string>& parts, const char* separator = ";") {
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i) text += (i ? separator : "") + parts[i];
    return text;
}

template <typename F>
std::string OutcomeOf(F&& step) {
    try {
        return step();
    } catch (const EQuarryEngineError& e) {
        return "error=" + std::to_string(e.ErrorCode);
    }
}

// A database of one session kind and a local reader of its folder.
class TSqlSide {
public:
    // database: the session's open database; folder: where its files lie;
    // saveTarget: how the session names that database for a saved result;
    // filePrefix: what goes before a file name the session names (a local
    // session takes a bare name in the process's folder, a server in the
    // database's).
    TSqlSide(TDataEngine& engine, TDataDirectory& database, const std::string& folder, const std::string& saveTarget,
             const std::string& filePrefix = "")
        : FEngine(engine), FDatabase(database), FFolder(folder), FSaveTarget(saveTarget), FFilePrefix(filePrefix) {}

    std::string File(const std::string& name) const { return FFilePrefix + name; }
    ~TSqlSide() {
        if (FReader) FEngine.CloseDataSession(FReader);
    }

    TDataDirectory& Database() const { return FDatabase; }

    // A statement that changes data: its rows affected.
    std::string Run(const std::string& text, const TSqlParams& params = {}) {
        return OutcomeOf([&] {
            TSqlQueryStatement statement(FDatabase);
            statement.SetMaxNumOfRows(-1);
            statement.PrepareStatement(text);
            Execute(statement, params);
            return "affected=" + std::to_string(statement.RowsAffected());
        });
    }

    // A SELECT: its row count and its rows.
    std::string Select(const std::string& text, bool live, const TSqlParams& params = {}) {
        return OutcomeOf([&] {
            TSqlQueryStatement statement(FDatabase);
            statement.SetWantLiveResult(live);
            statement.SetMaxNumOfRows(-1);
            statement.PrepareStatement(text);
            TDataCursor* result = Execute(statement, params);
            int32_t count = -1;
            std::vector<std::string> rows;
            if (statement.IsRemote()) {
                count = statement.RemoteResult().State.RecordCount;
                rows = RemoteRows(statement);
            } else if (result) {
                count = result->RecordCount();
                rows = sqltest::CursorRows(*result);
            }
            return std::string(statement.IsLiveResult() ? "live " : "canned ") + "count=" + std::to_string(count) +
                   " rows=" + Joined(rows);
        });
    }

    // A SELECT's result saved as a table of the database, and that table's rows.
    std::string SaveSelect(const std::string& text, const std::string& table) {
        return OutcomeOf([&] {
            TSqlQueryStatement statement(FDatabase);
            statement.SetMaxNumOfRows(-1);
            statement.PrepareStatement(text);
            Execute(statement, {});
            statement.SaveResultToTable(FSaveTarget, table, false);
            return "saved rows=" + Joined(TableRows(table));
        });
    }

    // A live SELECT whose first row gets a new value in an integer field,
    // written through the result cursor; the rows affected of a write are 1.
    std::string WriteFirstLive(const std::string& text, const std::string& fieldName, int32_t value) {
        return OutcomeOf([&] {
            TSqlQueryStatement statement(FDatabase);
            statement.SetWantLiveResult(true);
            statement.SetMaxNumOfRows(-1);
            statement.PrepareStatement(text);
            TDataCursor* result = Execute(statement, {});
            if (!statement.IsLiveResult()) return std::string("canned");
            if (!statement.IsRemote()) {
                std::vector<uint8_t> record(size_t(result->RecordSize()), 0);
                result->SetToBegin();
                if (result->GetNextRecord(record.data()) != 0) return std::string("empty");
                result->GetCurrentRecord(record.data(), true);
                SetInteger(ResultFields(*result), fieldName, record, value);
                result->ModifyRecord(record.data(), {.UnlockIt = true, .RefreshFilter = true});
                return std::string("written");
            }
            TRemoteCursor& cursor = *statement.RemoteResultCursor();
            const TRemoteCursorInfo begin = cursor.SetToBegin();
            std::vector<TRemoteRecord> got = cursor.GetRecords(true, begin.Bookmark, begin.Bof, begin.Eof, 1);
            if (got.empty() || got.front().ResultCode != 0) return std::string("empty");
            TRemoteRecord locked = cursor.GetCurrentRecord(got.front().Cursor.Bookmark, got.front().Cursor.Bof,
                                                           got.front().Cursor.Eof, got.front().Record, true);
            SetInteger(RemoteFields(statement), fieldName, locked.Record, value);
            cursor.ModifyRecord(locked.Cursor.Bookmark, locked.Cursor.Bof, locked.Cursor.Eof, locked.Record, true,
                                true, {});
            return std::string("written");
        });
    }

    // The fields of a remote result as its description gave them.
    static const std::vector<TFieldDefinition>& RemoteFields(const TSqlQueryStatement& statement) {
        const TRemoteResultSet& result = statement.RemoteResult();
        return result.HasFields ? result.Fields : result.Table.Fields;
    }

    // The visible rows of a remote result in its order, two records a request.
    static std::vector<std::string> RemoteRows(TSqlQueryStatement& statement) {
        TRemoteCursor* cursor = statement.RemoteResultCursor();
        if (!cursor) throw std::runtime_error("no result cursor");
        const std::vector<TFieldDefinition>& fields = RemoteFields(statement);
        TRemoteCursorInfo at = cursor->SetToBegin();
        std::vector<std::string> rows;
        for (;;) {
            const std::vector<TRemoteRecord> got = cursor->GetRecords(true, at.Bookmark, at.Bof, at.Eof, 2);
            for (const TRemoteRecord& read : got) {
                if (read.ResultCode != 0) return rows;
                at = read.Cursor;
                if (read.Record.empty() || read.Record[0] != rsActive) continue;
                std::string row;
                bool first = true;
                for (const TFieldDefinition& field : fields) {
                    if (field.Hidden) continue;
                    row += (first ? "" : "|") + RemoteValue(*cursor, field, read.Record);
                    first = false;
                }
                rows.push_back(row);
            }
            if (got.empty()) return rows;
        }
    }

    // The rows of a table of the folder, read by a local cursor.
    // The rows of a table of the folder, read by a local cursor.
    std::vector<std::string> TableRows(const std::string& table) {
        if (!FReader) {
            FReader = FEngine.StartDataSession();
            FReaderDatabase = &FReader->OpenDataDirectory("Reader", FFolder, false);
        }
        TDataCursor cursor(*FReaderDatabase);
        cursor.SetTableName(table);
        cursor.OpenCursor();
        std::vector<std::string> rows = sqltest::CursorRows(cursor);
        cursor.CloseCursor(true);
        return rows;
    }

private:
    static std::vector<TFieldDefinition> ResultFields(TDataCursor& cursor) {
        std::vector<TFieldDefinition> fields;
        for (uint16_t pos = 1; pos <= cursor.FieldCount(); ++pos) fields.push_back(cursor.FieldDefinition(pos));
        return fields;
    }
    static void SetInteger(const std::vector<TFieldDefinition>& fields, const std::string& name,
                           std::vector<uint8_t>& record, int32_t value) {
        for (const TFieldDefinition& field : fields) {
            if (field.FieldName.Get() != name) continue;
            if (size_t(field.Offset) + 5 > record.size()) throw std::runtime_error("field past the record");
            record[field.Offset] = 1;
            std::memcpy(record.data() + field.Offset + 1, &value, 4);
            return;
        }
        throw std::runtime_error("no field " + name);
    }
    // A value of a record image as the local rows write it.
    static std::string RemoteValue(TRemoteCursor& cursor, const TFieldDefinition& field,
                                   const std::vector<uint8_t>& record) {
        if (size_t(field.Offset) >= record.size() || record[field.Offset] == 0) return "NULL";
        const uint8_t* value = record.data() + field.Offset + 1;
        const size_t room = record.size() - field.Offset - 1;
        char text[64];
        switch (field.DataType) {
            case ftString:
                return std::string(reinterpret_cast<const char*>(value), strnlen(reinterpret_cast<const char*>(value),
                                                                                std::min<size_t>(field.DataSize, room)));
            case ftBlob: {
                const TRemoteBlob blob = cursor.OpenBlob(field.FieldNum, record, 1, false, false);
                cursor.FreeBlob(field.FieldNum, blob.Record, false);
                return std::string(blob.Contents.begin(), blob.Contents.end());
            }
            case ftFloat: {
                double number = 0;
                std::memcpy(&number, value, sizeof number);
                std::snprintf(text, sizeof text, "%.4f", number);
                return std::string(text) == "-0.0000" ? "0.0000" : text;
            }
            case ftBoolean: {
                uint16_t flag = 0;
                std::memcpy(&flag, value, sizeof flag);
                return flag ? "1" : "0";
            }
            case ftDate:
            case ftTime: {
                int32_t day = 0;
                std::memcpy(&day, value, sizeof day);
                return std::to_string(day);
            }
            default: return std::to_string(LargeIntegerValue(field.DataType, value));
        }
    }

    TDataCursor* Execute(TSqlQueryStatement& statement, const TSqlParams& params) {
        TDataCursor* result = nullptr;
        std::string plan;
        auto pointers = params.Pointers();
        statement.ExecuteStatement(result, params.Count(), pointers.data(), params.Buffer().data(),
                                   params.Buffer().size(), false, plan);
        return result;
    }

    TDataEngine& FEngine;
    TDataDirectory& FDatabase;
    std::string FFolder, FSaveTarget, FFilePrefix;
    TDataSession* FReader = nullptr;
    TDataDirectory* FReaderDatabase = nullptr;
};

// The server of TServerTest with bob, who holds every right on Main, and the
// two session kinds on fresh folders.
class TRemoteSqlTest : public TServerTest {
protected:
    void StartWithBob() {
        std::filesystem::create_directories(dir.File("main"));
        std::filesystem::create_directories(dir.File("local"));
        Start();
        TConfiguration& c = server->ServerConfiguration();
        c.AddUser("bob", "bob-pw", "", false, 4);
        c.AddDatabaseUser("Main", "bob", 0x7FF);
    }
    // A remote session of bob (logged in) and its Main database.
    TDataDirectory& RemoteMain(const std::string& user = "bob", const std::string& password = "bob-pw") {
        TDataSession& session = Client(user, password);
        session.Remote().Login();
        return session.OpenDataDirectory("Main", "", false);
    }
    TDataDirectory& LocalMain() { return LocalOn(dir.File("local")); }
    // A local session of this process on a folder.
    TDataDirectory& LocalOn(const std::string& folder) {
        TDataSession* session = Engine().StartDataSession();
        clients.push_back(session);
        session->SetPrivateDirectory(folder);
        return session->OpenDataDirectory("Main", folder, false);
    }
};

}  // namespace quarry::server::testing
