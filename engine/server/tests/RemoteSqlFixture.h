#pragma once
// One SQL script run through either kind of session: a local session on a
// folder of its own, or a remote session of the test's server on its "Main"
// database. Each step gives its outcome as a text ("affected=1", "rows=...",
// "error=11949") so that both kinds can be held against one table.
//
// A SELECT's rows are read where the statement ran: its result is saved as a
// table of the statement's database and that table read by a local cursor
// on the database's folder (the server's folder for the remote kind).
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/engine/ParameterBlobs.h"
#include "engine/server/tests/ServerFixture.h"
#include "engine/sql/SqlQueryStatement.h"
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
            const int32_t count = statement.IsRemote() ? statement.RemoteResult().State.RecordCount
                                                       : (result ? result->RecordCount() : -1);
            const std::string saved = "saved" + std::to_string(++FSaved);
            statement.SaveResultToTable(FSaveTarget, saved, false);
            return std::string(statement.IsLiveResult() ? "live " : "canned ") + "count=" + std::to_string(count) +
                   " rows=" + Joined(TableRows(saved));
        });
    }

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
    int FSaved = 0;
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
