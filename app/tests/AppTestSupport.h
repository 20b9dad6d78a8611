#pragma once
// Shared by the register library's tests: a scratch PENWICK_HOME for the
// test's lifetime, and an engine with one local session whose private folder
// is scratch too.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineInstance.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/cursor/DataCursor.h"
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

class TEngineTest : public ::testing::Test {
protected:
    TEngineTest() {
        instance.Engine().Initialize("quarry.lck");
        session = instance.Engine().StartDataSession();
        session->SetLockRetries(50);
        session->SetLockWait(5);
        session->SetPrivateDirectory(scratch.Path());
    }

    quarry::TDataDirectory& Open(const std::string& folder) {
        return session->OpenDataDirectory("PW", folder, false);
    }

    // Every finding of the engine's verify of a table ("" when it is sound).
    std::string VerifyFindings(quarry::TDataDirectory& db, const std::string& table) {
        quarry::TDataCursor cursor(db);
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

    quarry::TQuarryEngineInstance instance;
    testsupport::TempDir scratch;
    quarry::TDataSession* session = nullptr;
};

}  // namespace penwick::apptest
