#pragma once
// Shared pieces of the database tests: an engine with one session, a scratch
// folder, a one-field table ("Amount", an Integer), appends and reads that go
// through the shared table object and its data file (the cursor comes later),
// and a second process of this test executable that plays a part named in its
// environment.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/database/DataTable.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/engine/EngineInstance.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/core/tables/DataFile.h"
#include "engine/core/tables/FieldTypes.h"
#include "engine/core/tables/TableHeaders.h"
#include "tests/support/TestSupport.h"

extern char** environ;

namespace quarry::dbtest {

constexpr uint16_t AmountOffset = 25;  // has-value byte, then 4 bytes

inline TNewTableParams AmountTable() {
    TNewTableParams params;
    TFieldDefinition amount = EmptyFieldDefinition();
    amount.FieldNum = 1;
    amount.FieldName.Set("Amount");
    amount.DataType = ftInteger;
    amount.Offset = AmountOffset;
    SetFieldDataSize(amount);
    params.FieldDefinitions.push_back(amount);
    params.NewIndexPageSize = 1024;
    return params;
}

// The code of the engine error that action raises, 0 when it raises none.
template <typename F>
uint16_t ErrorOf(F&& action) {
    try {
        action();
    } catch (const EQuarryEngineError& e) {
        return e.ErrorCode;
    }
    return 0;
}

// Appends one record holding value: under the table's write lock (which runs
// change detection), then flushed with the data header, as a cursor's append is.
inline int32_t AppendValue(TDataTable& table, int32_t value, bool writeLock = true, bool flush = true) {
    if (writeLock) table.WriteLockTable();
    TDataFile& data = table.DataFile();
    const int32_t number = data.IOBlocksUsed() + 1;
    TRecord* record = nullptr;
    EXPECT_TRUE(table.GetRecord(nullptr, number, false, 0, record));
    record->SetStatus(rsActive);
    record->SetOriginalNumber(number);
    record->SetID(data.GetNextRecordID());
    record->Buffer()[AmountOffset] = 1;
    std::memcpy(record->Buffer() + AmountOffset + 1, &value, 4);
    data.IncRecordCount();
    table.PutRecord(record);
    if (flush) table.FlushBuffers(false, true, false, false, false);
    if (writeLock) table.WriteUnlockTable();
    return number;
}

inline int32_t ReadValue(TDataTable& table, int32_t number) {
    TRecord* record = nullptr;
    EXPECT_TRUE(table.GetRecord(nullptr, number, false, 0, record));
    int32_t value = 0;
    std::memcpy(&value, record->Buffer() + AmountOffset + 1, 4);
    table.PutRecord(record);
    return value;
}

inline std::vector<std::string> FolderListing(const std::string& folder) {
    std::vector<std::string> names;
    auto listing = testsupport::RunCommand("ls -a " + testsupport::ShellQuote(folder) + " </dev/null");
    std::istringstream lines(listing.output);
    for (std::string line; std::getline(lines, line);)
        if (line != "." && line != "..") names.push_back(line);
    return names;
}

inline bool WaitForFile(const std::string& path, int milliseconds = 20000) {
    for (int waited = 0; waited < milliseconds; waited += 5) {
        if (::access(path.c_str(), F_OK) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A second process: this test executable with --gtest_filter on the child
// test, its part and arguments in the environment. Killed when it goes.
class TChildProcess {
public:
    TChildProcess(const std::string& childTest, const std::vector<std::string>& settings) {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            // The child runs the test it is asked for, not a share of the tests.
            const std::string entry = *e;
            if (entry.starts_with("GTEST_SHARD_INDEX=") || entry.starts_with("GTEST_TOTAL_SHARDS=") ||
                entry.starts_with("GTEST_SHARD_STATUS_FILE="))
                continue;
            env.push_back(entry);
        }
        for (const std::string& s : settings) env.push_back(s);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string self = testsupport::SelfExecutable();
        std::string filter = "--gtest_filter=" + childTest;
        std::string disabled = "--gtest_also_run_disabled_tests";
        char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        if (::posix_spawn(&FPid, self.c_str(), &actions, nullptr, argv, envp.data()) != 0) FPid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~TChildProcess() { Kill(); }
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    bool Started() const { return FPid > 0; }
    void Kill() {
        if (FPid <= 0) return;
        ::kill(FPid, SIGKILL);
        Wait();
    }
    // The exit status (-1 when it died of a signal or the wait failed), within
    // the time limit; a child that overstays is killed.
    int Wait(int milliseconds = 60000) {
        if (FPid <= 0) return FStatus;
        for (int waited = 0;; waited += 5) {
            int status = 0;
            const pid_t done = ::waitpid(FPid, &status, WNOHANG);
            if (done == FPid) {
                FStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                FPid = -1;
                return FStatus;
            }
            if (done < 0 || waited >= milliseconds) {
                ::kill(FPid, SIGKILL);
                ::waitpid(FPid, &status, 0);
                FPid = -1;
                return FStatus = -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
    pid_t FPid = -1;
    int FStatus = -1;
};

class TDatabaseTest : public ::testing::Test {
protected:
    TDatabaseTest() {
        instance.Engine().Initialize("quarry.lck");
        session = instance.Engine().StartDataSession();
        session->SetLockRetries(2);
        session->SetLockWait(5);
    }

    TDataEngine& Engine() { return instance.Engine(); }
    TDataDirectory& OpenFolder(TDataSession* owner = nullptr) {
        return (owner ? owner : session)->OpenDataDirectory("Ledger", dir.Path(), false);
    }
    // Makes a table in the folder and closes it again.
    void MakeTable(const std::string& name, TDataSession* owner = nullptr) {
        TDataDirectory& folder = OpenFolder(owner);
        TDataTable& table = folder.CreateDataTable(name, AmountTable(), false);
        folder.CloseDataTable(table, {});
        (owner ? owner : session)->CloseDataDirectory(folder);
    }

    TQuarryEngineInstance instance;
    testsupport::TempDir dir;
    TDataSession* session = nullptr;
};

}  // namespace quarry::dbtest
