#pragma once
// Shared by the statement handle and preparation tests: an engine with one
// session and a scratch database (also the session's private folder, so
// canned result tables land there), two tables made through SQL, and
// helpers that prepare a text or give the error it raised.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/database/DataTable.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineInstance.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/sql/prepare/DataQuery.h"
#include "engine/sql/statement/SqlQueryStatement.h"
#include "engine/sql/statement/SqlScript.h"
#include "tests/support/TestSupport.h"

namespace quarry::sqltest {

struct Failure {
    uint16_t Code = 0;
    std::string Message;
    int32_t Line = 0, Column = 0;
};

template <typename F>
std::optional<Failure> FailureOf(F&& action) {
    try {
        action();
    } catch (const EQuarryEngineError& e) {
        return Failure{e.ErrorCode, e.ErrorMessage, e.ErrorLine, e.ErrorColumn};
    }
    return std::nullopt;
}

class TSqlStatementTest : public ::testing::Test {
protected:
    TSqlStatementTest() {
        instance.Engine().Initialize("quarry.lck");
        session = instance.Engine().StartDataSession();
        session->SetLockRetries(50);
        session->SetLockWait(5);
        session->SetPrivateDirectory(dir.Path());
        folder = &session->OpenDataDirectory("Ledger", dir.Path(), false);
    }

    // accounts: a primary key on id and a secondary index on name;
    // payees: no key of its own.
    void MakeFixtureTables() {
        Run("CREATE TABLE accounts (id INTEGER, name VARCHAR(30), balance MONEY, opened DATE, notes MEMO, "
            "PRIMARY KEY (id))");
        Run("CREATE INDEX ByName ON accounts (name)");
        Run("CREATE TABLE payees (id INTEGER, account INTEGER, payee CHAR(20))");
    }

    std::unique_ptr<TSqlQueryStatement> Prepare(const std::string& text, bool wantLive = true,
                                                int32_t line = 1, int32_t column = 1) {
        auto handle = std::make_unique<TSqlQueryStatement>(*folder);
        handle->SetWantLiveResult(wantLive);
        handle->SetMaxNumOfRows(-1);
        handle->PrepareStatement(text, line, column);
        return handle;
    }

    void Execute(TSqlQueryStatement& handle) {
        TDataCursor* result = nullptr;
        std::string plan;
        handle.ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan);
    }

    void Run(const std::string& text) {
        auto handle = Prepare(text);
        Execute(*handle);
    }

    std::optional<Failure> PrepareFailure(const std::string& text) {
        return FailureOf([&] { Prepare(text); });
    }

    TQuarryEngineInstance instance;
    testsupport::TempDir dir;
    TDataSession* session = nullptr;
    TDataDirectory* folder = nullptr;
};

}  // namespace quarry::sqltest
