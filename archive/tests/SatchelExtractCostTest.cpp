// What extraction costs and checks: the password test whatever the damage
// option says, flushes only where asked and once per run, buffers made once.
#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "archive/ArchiveFileSystem.h"
#include "archive/Satchel.h"
#include "platform/os/FaultFileSystem.h"
#include "tests/support/TestSupport.h"

using namespace archive;
using namespace archivetest;
using testsupport::TempDir;

namespace {

// The same seed gives the same text on each run, and the small alphabet keeps it compressible.
std::string Text(size_t n, uint32_t seed) {
    std::string s(n, ' ');
    uint32_t x = seed;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = "abcdefghij klmnop,;\n"[(x >> 16) % 20];
    }
    return s;
}

// Password and method are set before the archive is opened and filled. Seeds start at 1 and differ
// by entry, so no two entries are built from the same seed.
void WriteTexts(const std::string& zip, int count, size_t size, const std::string& password = "",
                TSCCryptoAlgorithm method = caPkzipClassic) {
    TSatchel a;
    a.FileName = zip;
    a.SetPassword(password);
    a.EncryptionMethod = method;
    a.OpenArchive(fmCreate);
    a.BeginUpdate();
    for (int i = 0; i < count; ++i) a.AddFromString("f" + std::to_string(i) + ".txt", Text(size, i + 1));
    a.EndUpdate();
    a.CloseArchive();
}

}  // namespace

TEST(SatchelExtractCost, PasswordTestChecksTheHeaderWhateverTheDamageOption) {
    TempDir t;
    for (TSCCryptoAlgorithm method : {caPkzipClassic, caAES_256}) {
        const std::string zip = t.File("p" + std::to_string(method) + ".zip");
        WriteTexts(zip, 1, 5000, "right", method);
        for (bool corrupt : {false, true}) {
            TSatchel a;
            a.FileName = zip;
            a.ExtractCorruptedFiles = corrupt;
            a.SetPassword("right");  // the archive's own password never stands in for the one tested
            a.OpenArchive(fmOpenRead);
            bool asked = false;
            // Skipping lets the call finish even if it does ask, and the flag then exposes it. The
            // answer must come from the password passed in, also when that is empty.
            a.OnPassword = [&](TSCBaseArchiver&, const std::string&, std::string&, bool& skip) {
                asked = true;
                skip = true;
            };
            const struct {
                const char* password;
                bool valid;
            } cases[] = {{"right", true}, {"wrong", false}, {"", false}, {"Right", false}};
            for (const auto& c : cases)
                EXPECT_EQ(a.IsFilePasswordValid("f0.txt", c.password), c.valid)
                    << "method " << method << " corrupt " << corrupt << " password '" << c.password << "'";
            EXPECT_FALSE(asked);
            a.CloseArchive();
        }
    }
}

TEST(SatchelExtractCost, ExtractionFlushesOnlyWhereAskedAndOncePerRun) {
    TempDir t;
    const std::string zip = t.File("many.zip");
    WriteTexts(zip, 40, 300);
    // Installed after the archive has been written, so the counters concern what follows.
    os::TFaultFileSystemScope fs;
    struct Case {
        bool flushOption;
        bool removable;
        bool expectFlush;
    };
    // Of the four combinations, only the option set together with a removable target may flush.
    for (const Case c : {Case{true, false, false}, Case{false, false, false}, Case{true, true, true},
                         Case{false, true, false}}) {
        fs->SetRemovable(t.Path(), c.removable);
        // The two flags become digits, giving out10, out00, out11 and out01, so no case finds the
        // files of another.
        const std::string dest = t.File("out" + std::to_string(c.flushOption) + std::to_string(c.removable));
        ForceDirectories(dest);
        TSatchel a;
        a.FileName = zip;
        a.Options.FlushBuffers = c.flushOption;
        a.OpenArchive(fmOpenRead);
        a.BaseDir = dest;
        // Taken after the folder is made and the archive opened, so the difference covers the
        // extraction alone. The three kinds are added up because a flush may use any of them.
        const int syncsBefore = fs->Calls(os::TFaultOp::Sync) + fs->Calls(os::TFaultOp::SyncFolder) +
                                fs->Calls(os::TFaultOp::SyncFileSystem);
        a.ExtractFiles("*.*", kDefaultSearchAttr, "");
        const int syncs = fs->Calls(os::TFaultOp::Sync) + fs->Calls(os::TFaultOp::SyncFolder) +
                          fs->Calls(os::TFaultOp::SyncFileSystem) - syncsBefore;
        a.CloseArchive();
        EXPECT_EQ(ListFolder(dest).size(), 40u);
        if (c.expectFlush) {
            EXPECT_GE(syncs, 1) << "flush " << c.flushOption << " removable " << c.removable;
            // Flushing file by file would need at least 40 calls for the 40 entries.
            EXPECT_LE(syncs, 2) << "flushed file by file";
        } else {
            EXPECT_EQ(syncs, 0) << "flush " << c.flushOption << " removable " << c.removable;
        }
    }
}

TEST(SatchelExtractCost, DeflateBuffersAreMadeOncePerArchive) {
    TempDir t;
    const std::string zip = t.File("buffers.zip");
    WriteTexts(zip, 30, 2000);
    TSatchel a;
    a.FileName = zip;
    a.OpenArchive(fmOpenRead);
    TNullStream sink;
    a.ExtractToStream("f0.txt", sink);  // the first read makes the buffers
    AllocationWatch watch;
    a.TestFiles("*.*", kDefaultSearchAttr, "");
    // Buffers made anew for each of the 30 entries would go far beyond this limit.
    EXPECT_LE(watch.LargeAllocations(), 2);  // not two per entry
    a.CloseArchive();
    // The same for writing: compressing 30 entries makes its buffers once.
    TSatchel w;
    w.FileName = t.File("w.zip");
    w.OpenArchive(fmCreate);
    w.BeginUpdate();
    for (int i = 0; i < 30; ++i) w.AddFromString("g" + std::to_string(i) + ".txt", Text(2000, i + 7));
    // Starts after the entries have been added, so the texts built for them do not count and only
    // the work of EndUpdate is watched.
    AllocationWatch writing;
    w.EndUpdate();
    EXPECT_LE(writing.LargeAllocations(), 4);
    w.CloseArchive();
}
