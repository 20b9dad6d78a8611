#pragma once
// Shared by the register library's tests: a scratch PENWICK_HOME for the
// test's lifetime, and the default engine and session components of the
// components' own fixture (short lock waits, a scratch private folder, freed
// at the end of each test) with databases and further sessions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/QuarryDatabase.h"
#include "engine/components/QuarryEngine.h"
#include "engine/components/QuarrySession.h"
#include "engine/components/tests/ComponentsFixture.h"
#include "engine/core/database/DataDirectory.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "tests/support/TestSupport.h"

namespace penwick::apptest {

// PENWICK_HOME points at a fresh folder while the object lives.
class THomeFolder {
public:
    THomeFolder() {
        const char* old = std::getenv("PENWICK_HOME");
        hadOld_ = old != nullptr;
        if (old) old_ = old;
        setenv("PENWICK_HOME", dir_.Path().c_str(), 1);
    }
    ~THomeFolder() {
        if (hadOld_) setenv("PENWICK_HOME", old_.c_str(), 1);
        else unsetenv("PENWICK_HOME");
    }
    const std::string& Path() const { return dir_.Path(); }

private:
    testsupport::TempDir dir_;
    std::string old_;
    bool hadOld_ = false;
};

class TEngineTest : public quarry::componenttest::ComponentsTest {
protected:
    TEngineTest() : session(quarry::DefaultSession()) {}
    ~TEngineTest() override {
        databases.clear();
        sessions.clear();
    }

    // A connected database component on the folder, of the default session
    // unless another session is named.
    quarry::TQuarryDatabase& Open(const std::string& folder, const std::string& sessionName = "") {
        auto db = std::make_unique<quarry::TQuarryDatabase>();
        if (!sessionName.empty()) db->SetSessionName(sessionName);
        db->SetDatabaseName("PW" + std::to_string(databases.size() + 1));
        db->SetDirectory(folder);
        db->Open();
        databases.push_back(std::move(db));
        return *databases.back();
    }

    // A second session component (as another program's), active.
    quarry::TQuarrySession& OtherSession(const std::string& name) {
        auto s = std::make_unique<quarry::TQuarrySession>();
        s->SetSessionName(name);
        s->SetPrivateDir(dir.Path());
        s->SetLockRetryCount(2);
        s->SetLockWaitTime(1);
        s->Open();
        sessions.push_back(std::move(s));
        return *sessions.back();
    }

    // An exclusive cursor on the table, as another program holding it open.
    std::unique_ptr<quarry::TDataCursor> HoldExclusively(quarry::TQuarryDatabase& db, const std::string& table) {
        auto holder = std::make_unique<quarry::TDataCursor>(*db.Handle());
        holder->SetTableName(table);
        holder->SetExclusive(true);
        holder->OpenCursor();
        return holder;
    }

    // Every finding of the engine's verify of a table ("" when it is sound).
    std::string VerifyFindings(quarry::TQuarryDatabase& db, const std::string& table) {
        quarry::TDataCursor cursor(*db.Handle());
        cursor.SetTableName(table);
        cursor.SetExclusive(true);
        std::string log;
        cursor.SetLogCallback(&log, [](void* data, const std::string& line) {
            *static_cast<std::string*>(data) += line + "\n";
            return true;
        });
        quarry::TDataCursor::TRepairOptions options;
        options.VerifyOnly = true;
        options.SendLog = true;
        const bool sound = cursor.RepairTable(options);
        return sound ? std::string() : "unsound: " + log;
    }

    quarry::TQuarrySession* session;
    std::vector<std::unique_ptr<quarry::TQuarrySession>> sessions;
    std::vector<std::unique_ptr<quarry::TQuarryDatabase>> databases;
};

}  // namespace penwick::apptest
