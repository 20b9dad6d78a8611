// Reads arbitrary bytes as a register backup and runs the whole restore over
// them: the archive's checks, the extraction into the staging folder, the
// verify of every staged table, then the exchange into a data folder that
// holds a register of its own. A refused restore (ERestoreRefused) is an
// allowed outcome and must leave the data folder's tables as they were and no
// staging folder behind; a completed one must leave only tables that open and
// pass the verify. An encrypted entry is offered one password, then the
// prompt is cancelled, so no input asks for more than one answer per entry.
// The work per input is bounded by the input: libFuzzer's length limit, and
// a deflated entry expands at most about a thousandfold.
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "app/rules/DataBackup.h"
#include "app/rules/DataFolder.h"
#include "engine/components/QuarryEngine.h"
#include "engine/components/QuarrySession.h"
#include "platform/os/FileSystem.h"

namespace {

using namespace penwick;

// The table password of the seed backups (app/tests' seed writer uses it too).
constexpr const char* kTablePassword = "restore-fuzz";

struct TFuzzState {
    std::string Root, DataFolder, Pristine, ArchiveName;

    TFuzzState() {
        char folder[] = "/tmp/restore-fuzz-XXXXXX";
        if (::mkdtemp(folder) == nullptr) std::abort();
        Root = folder;
        DataFolder = Root + "/data";
        Pristine = Root + "/pristine";
        ArchiveName = Root + "/input.zip";
        quarry::TQuarrySession& session = *quarry::DefaultSession();
        session.SetPrivateDir(Root);
        session.SetLockRetryCount(2);
        session.SetLockWaitTime(1);
        if (!os::ForceFolders(Pristine) || !PrepareDataFolder(session, Pristine, kTablePassword)) std::abort();
    }
};

TFuzzState* gState = nullptr;

void RemoveScratch() {
    if (gState != nullptr) os::RemoveFolderTree(gState->Root);
}

TFuzzState& State() {
    if (gState == nullptr) {
        gState = new TFuzzState;
        std::atexit(RemoveScratch);
    }
    return *gState;
}

void Fail(const std::string& what) {
    std::fprintf(stderr, "restore chain fuzz: %s\n", what.c_str());
    std::abort();
}

std::string ReadAll(const std::string& path) {
    std::string text;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[65536];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

void WriteAll(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())) Fail(path);
    std::fclose(f);
}

// The table files of a folder and their contents.
std::map<std::string, std::string> TableFiles(const std::string& folder) {
    std::map<std::string, std::string> files;
    std::vector<os::TFolderEntry> entries;
    os::FileSystem().ListFolder(folder, entries);
    for (const os::TFolderEntry& entry : entries)
        if (IsTableFileName(entry.Name)) files[entry.Name] = ReadAll(folder + "/" + entry.Name);
    return files;
}

// A data folder holding the pristine register, afresh for every input.
void ResetDataFolder(const TFuzzState& state) {
    os::RemoveFolderTree(state.DataFolder);
    if (!os::ForceFolders(state.DataFolder)) Fail("the data folder cannot be made");
    for (const auto& [name, bytes] : TableFiles(state.Pristine)) WriteAll(state.DataFolder + "/" + name, bytes);
}

std::vector<std::string> TableNames(const std::map<std::string, std::string>& files) {
    std::vector<std::string> tables;
    for (const auto& [name, bytes] : files) {
        const size_t dot = name.rfind('.');
        std::string extension = name.substr(dot);
        for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (extension == ".dat") tables.push_back(name.substr(0, dot));
    }
    return tables;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TFuzzState& state = State();
    quarry::TQuarrySession& session = *quarry::DefaultSession();
    ResetDataFolder(state);
    const auto before = TableFiles(state.DataFolder);
    WriteAll(state.ArchiveName, std::string(reinterpret_cast<const char*>(data), size));

    bool completed = false;
    try {
        const auto answer = [](std::string& password, bool wrong) {
            if (wrong) return false;
            password = kTablePassword;
            return true;
        };
        const TPreparedRestore prepared = PrepareRestore(state.ArchiveName, state.DataFolder, session, {}, answer);
        CompleteRestore(prepared);
        completed = true;
    } catch (const ERestoreRefused&) {
    }
    std::string staging = RestoreSideFolder(state.DataFolder, ".restoring");
    if (!staging.empty() && staging.back() == '/') staging.pop_back();
    os::TFileStat stat;
    if (!os::FileSystem().Stat(staging, stat, false) || stat.Kind != os::TFileKind::Missing)
        Fail("a staging folder was left behind");

    const auto after = TableFiles(state.DataFolder);
    if (!completed) {
        if (after != before) Fail("a refused restore changed the data folder's tables");
        return 0;
    }
    try {
        VerifyStagedTables(session, state.DataFolder, TableNames(after), "");
    } catch (const ERestoreRefused& e) {
        Fail(std::string("a completed restore left a table that fails: ") + e.what());
    }
    return 0;
}
