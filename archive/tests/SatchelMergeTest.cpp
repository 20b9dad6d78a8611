// Merging one archive into another under every overwrite mode, and what a
// cancel, a kill or a merge with itself leaves.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <map>

#include "ArchiveTestHelpers.h"
#include "archive/ArchiveFileSystem.h"
#include "archive/Satchel.h"
#include "tests/support/TestSupport.h"

using namespace archive;
using namespace archivetest;
using testsupport::HaveProgram;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

// Gives noon local time on the date. struct tm counts years from 1900 and months from 0, so
// Day(2021, 6, 1) fills in 121, 5 and 1. With tm_isdst at -1, mktime works out daylight saving
// itself.
time_t Day(int year, int month, int day) {
    struct tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    return mktime(&tm);
}

// What an entry holds and its modification time, which decides the omIfNewer and omIfOlder cases.
struct Entry {
    std::string text;
    time_t when;
};

// Stores all entries in one transaction. The map hands them over in bytewise name order, which
// fixes their order in the archive, and the merge test relies on it. An empty stub path stands for
// an archive without a stub.
void Write(const std::string& zip, const std::map<std::string, Entry>& entries, const std::string& stub = "") {
    TSatchel a;
    a.FileName = zip;
    a.SFXStub = stub;
    a.OpenArchive(fmCreate);
    a.BeginUpdate();
    for (const auto& [name, e] : entries) a.AddFromString(name, e.text, faArchive, e.when);
    a.EndUpdate();
    a.CloseArchive();
}

// Lists and extracts by StoredPath plus FileName, so entries in subfolders keep their full name as
// key. Two entries of one name would fall together in the map; the listing made by Python would
// show both.
std::map<std::string, std::string> ReadAll(const std::string& zip) {
    TSatchel a;
    a.FileName = zip;
    a.OpenArchive(fmOpenRead);
    std::map<std::string, std::string> out;
    TSCArchiveItem f;
    for (bool ok = a.FindFirst("*.*", f, kDefaultSearchAttr, ""); ok; ok = a.FindNext(f)) {
        std::string text;
        a.ExtractToString(f.StoredPath + f.FileName, text);
        out[f.StoredPath + f.FileName] = text;
    }
    a.CloseArchive();
    return out;
}

// Python's zipfile reads the same names and contents (one run for all archives).
void ExpectPythonReads(const std::vector<std::pair<std::string, std::map<std::string, std::string>>>& archives) {
    // Without Python the check is left out and the test goes on.
    if (!HaveProgram("python3") || archives.empty()) return;
    std::string args, want;
    for (const auto& [zip, expected] : archives) {
        // args and want grow in the same loop, so the order of archives agrees. Within an archive
        // the map order equals that of Python's sorted(), as the names are plain ASCII.
        args += " " + Q(zip);
        want += "#" + zip + "\n";
        for (const auto& [name, text] : expected) want += name + "=" + text + "\n";
    }
    // The time limit and the empty standard input keep the command from waiting for ever. A failed
    // assert in the script ends it with a non-zero code.
    std::string listing = RunOk("timeout 60 python3 -c " +
                                Q("import zipfile,sys\n"
                                  "for a in sys.argv[1:]:\n"
                                  "  print('#'+a)\n"
                                  "  z=zipfile.ZipFile(a)\n"
                                  "  assert z.testzip() is None\n"
                                  "  for i in sorted(z.namelist()): print(i+'='+z.read(i).decode())\n") +
                                args + " </dev/null");
    EXPECT_EQ(listing, want);
}

// a.txt is only here; the other three names are in kSource too, each with a different relation of
// dates, so that every mode has something to decide.
const std::map<std::string, Entry> kTarget = {
    {"a.txt", {"target a", Day(2020, 1, 1)}},
    {"both.txt", {"target both", Day(2021, 6, 1)}},
    {"same.txt", {"target same", Day(2021, 6, 1)}},
    {"old.txt", {"target old", Day(2022, 1, 1)}},
};
const std::map<std::string, Entry> kSource = {
    {"b.txt", {"source b", Day(2020, 1, 1)}},
    {"sub/c.txt", {"source c", Day(2020, 1, 1)}},
    {"both.txt", {"source both", Day(2022, 1, 1)}},  // newer
    {"same.txt", {"source same", Day(2021, 6, 1)}},  // the same time
    {"old.txt", {"source old", Day(2020, 1, 1)}},    // older
};

}  // namespace

// Merges the same source into a fresh copy of the target for each mode. The result always has six
// names: a.txt from the target, b.txt and sub/c.txt from the source, and three that both have,
// where the mode picks the content.
TEST(SatchelMerge, EveryOverwriteModeGivesTheUnionOthersRead) {
    const struct {
        TSCOverwriteMode mode;
        std::vector<std::string> fromSource;  // names both have that the source's entry wins
    } cases[] = {
        {omAlways, {"both.txt", "same.txt", "old.txt"}},
        {omNever, {}},
        {omIfNewer, {"both.txt"}},
        {omIfOlder, {"old.txt"}},
        {omPrompt, {"both.txt"}},  // the handler confirms that one only
    };
    TempDir t;
    const std::string source = t.File("source.zip");
    Write(source, kSource);
    std::vector<std::pair<std::string, std::map<std::string, std::string>>> merged;
    for (const auto& c : cases) {
        // The numeric value of the mode makes the name unique, so the archives all remain for the
        // common Python run at the end.
        const std::string target = t.File("target" + std::to_string(c.mode) + ".zip");
        Write(target, kTarget);
        TSatchel a;
        a.FileName = target;
        a.OpenArchive();
        a.Options.OverwriteMode = c.mode;
        std::vector<std::string> asked;
        // Both arguments have the form archive path, slash, entry name. Saying no for old.txt and
        // same.txt must leave the target's entries in place.
        a.OnConfirmOverwrite = [&](TSCBaseArchiver&, const std::string& src, std::string& dest, bool& confirm) {
            asked.push_back(src + " -> " + dest);
            confirm = src == source + "/both.txt";
        };
        std::vector<double> progress;
        // Every report must carry poMerge, and the last one has to be 100.
        a.OnOverallProgress = [&](TSCBaseArchiver&, double p, TSCProcessOperation op, TSCProgressPhase, bool&) {
            EXPECT_EQ(op, poMerge);
            progress.push_back(p);
        };
        a.MergeWith(source);
        EXPECT_FALSE(progress.empty());
        EXPECT_EQ(progress.back(), 100);
        a.CloseArchive();
        if (c.mode == omPrompt) {
            // Only the three shared names are a conflict; b.txt and sub/c.txt are added without a
            // question. both.txt comes first because the source was written in name order.
            EXPECT_EQ(asked.size(), 3u);
            EXPECT_EQ(asked.at(0), source + "/both.txt -> " + target + "/both.txt");
        }
        // Starts with the target's texts, then lets the source add its own names and replace those
        // listed in fromSource. With omIfNewer that changes both.txt to "source both", while
        // same.txt and old.txt keep the target's text.
        std::map<std::string, std::string> expected;
        for (const auto& [name, e] : kTarget) expected[name] = e.text;
        for (const auto& [name, e] : kSource) {
            const bool both = kTarget.count(name) != 0;
            if (!both || std::find(c.fromSource.begin(), c.fromSource.end(), name) != c.fromSource.end())
                expected[name] = e.text;
        }
        EXPECT_EQ(ReadAll(target), expected) << "mode " << c.mode;
        if (HaveProgram("unzip")) RunOk("timeout 60 unzip -tq " + Q(target) + " </dev/null");
        merged.emplace_back(target, expected);
    }
    ExpectPythonReads(merged);
}

TEST(SatchelMerge, SourceWithStubAndTargetWithStub) {
    TempDir t;
    const std::string stub = t.File("stub.bin");
    // The source's entries now lie behind 20000 bytes that are not part of the zip data, and the
    // merge has to find them there.
    WriteFileBytes(stub, std::vector<uint8_t>(20000, 0x5A));
    const std::string source = t.File("source.zip"), target = t.File("target.zip");
    Write(source, kSource, stub);
    Write(target, kTarget);
    TSatchel a;
    a.FileName = target;
    a.OpenArchive();
    a.MergeWith(source);
    a.CloseArchive();
    std::map<std::string, std::string> got = ReadAll(target);
    // Four entries of the target and five of the source, less the three names they share, make
    // six.
    EXPECT_EQ(got.size(), 6u);
    EXPECT_EQ(got.at("sub/c.txt"), "source c");
    if (HaveProgram("unzip")) RunOk("timeout 60 unzip -tq " + Q(target) + " </dev/null");
}

TEST(SatchelMerge, CancelOrSelfMergeLeavesTheTargetAsItWas) {
    TempDir t;
    const std::string source = t.File("source.zip"), target = t.File("target.zip");
    Write(source, kSource);
    Write(target, kTarget);
    const std::vector<uint8_t> before = ReadFileBytes(target);
    {
        TSatchel a;
        a.FileName = target;
        a.OpenArchive();
        // The flag stays false until the first ppProcess report, so the merge is stopped after its
        // work has begun rather than at the start.
        a.OnFileProgress = [](TSCBaseArchiver&, const std::string&, double, TSCProcessOperation, TSCProgressPhase ph,
                              bool& cancel) { cancel = ph == ppProcess; };
        EXPECT_THROW(a.MergeWith(source), EArchiveNotWritten);
        // The open object has to go back to its old directory as well, not just the file on disk.
        EXPECT_EQ(a.FileCount(), 4);
        a.CloseArchive();
    }
    EXPECT_EQ(ReadFileBytes(target), before);
    // The same file under another name is refused too.
    ASSERT_EQ(::symlink(target.c_str(), t.File("alias.zip").c_str()), 0);
    TSatchel a;
    a.FileName = target;
    a.OpenArchive();
    EXPECT_THROW(a.MergeWith(target), EArchiveError);
    EXPECT_THROW(a.MergeWith(t.File("alias.zip")), EArchiveError);
    a.CloseArchive();
    EXPECT_EQ(ReadFileBytes(target), before);
    // The three are source.zip, target.zip and alias.zip.
    EXPECT_EQ(ListFolder(t.Path()).size(), 3u) << "no temporary file left";
}

// The child half of the kill test: merges and kills itself half-way.
TEST(SatchelMerge, DISABLED_KilledChild) {
    // The paths come from the parent's environment. Run by hand without them, the test skips
    // instead of killing the process.
    const char* target = std::getenv("SATCHEL_MERGE_TARGET");
    const char* source = std::getenv("SATCHEL_MERGE_SOURCE");
    if (!target || !source) GTEST_SKIP();
    TSatchel a;
    a.FileName = target;
    a.OpenArchive();
    int blocks = 0;
    a.OnOverallProgress = [&](TSCBaseArchiver&, double, TSCProcessOperation, TSCProgressPhase ph, bool&) {
        // SIGKILL cannot be caught, so no destructor or cleanup runs, just as in a real crash.
        // Waiting for the third report makes sure that data was already being processed.
        if (ph == ppProcess && ++blocks == 3) ::kill(::getpid(), SIGKILL);
    };
    a.MergeWith(source);
    ::kill(::getpid(), SIGKILL);
}

TEST(SatchelMerge, KilledHalfWayLeavesTheTargetUnchanged) {
    TempDir t;
    const std::string source = t.File("source.zip"), target = t.File("target.zip");
    {
        TSatchel a;
        a.FileName = source;
        // The source is written here and not through Write, because it needs its own compression
        // mode and 5 << 20 = 5242880 bytes, enough work for the child to reach its third progress
        // report.
        a.SetCompressionMode(0);
        a.OpenArchive(fmCreate);
        std::vector<uint8_t> big(5 << 20);
        uint32_t x = 9;
        // A generator with a fixed start gives the same bytes in each run. The unsigned product
        // wraps at 32 bits, and the top byte is taken.
        for (auto& b : big) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
        a.AddFromBuffer("big.bin", big.data(), static_cast<int32_t>(big.size()));
        a.CloseArchive();
    }
    Write(target, kTarget);
    const std::vector<uint8_t> before = ReadFileBytes(target);
    // The child runs outside ctest's sharding, or it might run no test at all.
    const std::string cmd = "env -u GTEST_SHARD_INDEX -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_STATUS_FILE "
                            "SATCHEL_MERGE_TARGET=" + Q(target) + " SATCHEL_MERGE_SOURCE=" + Q(source) + " timeout 60 " +
                            Q(testsupport::SelfExecutable()) +
                            " --gtest_also_run_disabled_tests --gtest_filter=SatchelMerge.DISABLED_KilledChild"
                            " </dev/null >/dev/null 2>&1";
    // A child that skipped would return 0, so this also shows that the variables arrived. The
    // child kills itself after a finished merge too; that the kill came before the change took
    // effect is shown by the bytes compared next.
    EXPECT_NE(std::system(cmd.c_str()), 0);
    EXPECT_EQ(ReadFileBytes(target), before);
    if (HaveProgram("unzip")) RunOk("timeout 60 unzip -tq " + Q(target) + " </dev/null");
}
