// Damaged archives: cut short, directories lost or sharing data, and the repair.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "AllocationCounter.h"
#include "ArchiveTestHelpers.h"
#include "archive/ArchiveFileSystem.h"
#include "archive/ArchiveStreams.h"
#include "archive/Satchel.h"
#include "tests/support/TestSupport.h"

using namespace archive;
using namespace archivetest;
using testsupport::HaveProgram;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

// A linear congruential generator makes the text, so a seed gives the same text on each run. The
// index comes from bits 16 and up because the low bits of such a generator repeat after short
// periods. With 20 different characters the text still compresses.
std::string Text(size_t n, uint32_t seed) {
    std::string s(n, ' ');
    uint32_t x = seed;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = "abcdefghij klmnop,;\n"[(x >> 16) % 20];
    }
    return s;
}

// Takes the top byte of each generator step, which gives bytes over the full range that deflate
// can hardly shrink.
std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed;
    for (auto& b : v) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
    return v;
}

// Writes an archive of the named texts; returns each entry's local header
// offset and the offset where its data ends.
struct Span {
    // dataEnd is exclusive: an archive cut to exactly dataEnd bytes still holds the whole entry.
    int64_t header = 0, dataEnd = 0;
};
std::vector<Span> WriteArchive(const std::string& zip, const std::map<std::string, std::string>& files,
                               TZip64Mode zip64 = zmDisabled) {
    TSatchel a;
    a.FileName = zip;
    a.Zip64Mode = zip64;
    a.OpenArchive(fmCreate);
    a.BeginUpdate();
    // The map yields names in sorted order, so callers can pair spans[i] with the i-th name of
    // their map, whatever order they wrote it in.
    for (const auto& [name, text] : files) a.AddFromString(name, text);
    a.EndUpdate();
    std::vector<Span> spans;
    for (int i = 0; i < a.DMHandle()->CDir.Count(); ++i) {
        const TDirItem& it = a.DMHandle()->CDir.ItemsPtr(i);
        // The file is read while the archive is still open, so this relies on EndUpdate having
        // written the entries.
        std::vector<uint8_t> b = ReadFileBytes(zip);
        TSCZipLocalHeader lh = DecodeLocalHeader(&b[static_cast<size_t>(it.LocalHeaderOffset())]);
        int64_t start = it.LocalHeaderOffset();
        // A local header is 30 fixed bytes followed by name and extra field. Their lengths come
        // from the local header itself, since its extra field may differ from the one in the
        // directory. With a 5-character name and no extra field, data starts 35 bytes after the
        // header.
        spans.push_back({start, start + 30 + lh.nameLength + lh.extraLength + it.CompressedSize()});
    }
    a.CloseArchive();
    return spans;
}

// openNative has a meaning only while opened is false. The failed list holds names as reported,
// which can include the path of the archive itself.
struct ExtractRun {
    bool opened = false, rebuilt = false;
    int openNative = 0;
    std::vector<std::string> failed;
};

ExtractRun ExtractAllIgnoringFailures(const std::string& zip, const std::string& dest) {
    ExtractRun r;
    TSatchel a;
    a.FileName = zip;
    try {
        a.OpenArchive(fmOpenRead);
    } catch (const ESCException& e) {
        r.openNative = e.NativeError;
        return r;
    }
    r.opened = true;
    r.rebuilt = a.DirectoryRebuilt();
    a.BaseDir = dest;
    a.OnProcessFileFailure = [&](TSCBaseArchiver&, const std::string& f, TSCProcessOperation, int32_t, int32_t,
                                 const std::string&, TSCAction& act) {
        r.failed.push_back(f);
        // Ignoring the failure lets the run go on to the next entry, so one pass collects the
        // failures of the whole archive.
        act = fxaIgnore;
    };
    a.ExtractFiles("*.*", kDefaultSearchAttr, "");
    a.CloseArchive();
    return r;
}

// Gives -1 when the action completes without an exception. Exceptions of other types pass through
// to the test.
template <typename F>
int32_t NativeErrorOf(F&& action) {
    try {
        action();
    } catch (const ESCException& e) {
        return e.NativeError;
    }
    return -1;
}

}  // namespace

TEST(SatchelDamage, CutArchiveNeverExtractsShortWithoutAFailure) {
    TempDir t;
    const std::map<std::string, std::string> files = {
        {"a.txt", Text(20000, 1)}, {"b.txt", Text(30000, 2)}, {"c.txt", Text(25000, 3)}, {"d.txt", Text(15000, 4)}};
    std::string zip = t.File("full.zip");
    std::vector<Span> spans = WriteArchive(zip, files);
    std::vector<uint8_t> whole = ReadFileBytes(zip);
    std::vector<std::string> names;
    for (const auto& f : files) names.push_back(f.first);
    const int points = 60;
    for (int k = 1; k < points; ++k) {
        // Cuts fall at 1/60 to 59/60 of the file, so each one loses at least the end record and
        // the directory has to be rebuilt from local headers.
        const int64_t cut = static_cast<int64_t>(whole.size()) * k / points;
        const std::string path = t.File("cut.zip");
        WriteFileBytes(path, std::vector<uint8_t>(whole.begin(), whole.begin() + cut));
        // A fresh folder for each cut, so a file extracted in an earlier round cannot pass for one
        // of this round.
        const std::string dest = t.File("out" + std::to_string(k));
        ForceDirectories(dest);
        ExtractRun r = ExtractAllIgnoringFailures(path, dest);
        if (!r.opened) {
            EXPECT_EQ(r.openNative, 35) << "cut at " << cut;  // not even one local header left
            // Opening may fail only when the first entry's 30 fixed header bytes are incomplete.
            EXPECT_LT(cut, spans[0].header + 30);
            continue;
        }
        EXPECT_TRUE(r.rebuilt) << "cut at " << cut;
        size_t expectFailures = 0;
        for (size_t i = 0; i < names.size(); ++i) {
            const Span& s = spans[i];
            const bool exists = FileExists(dest + "/" + names[i]);
            if (cut >= s.dataEnd) {
                ASSERT_TRUE(exists) << names[i] << " cut at " << cut;
                EXPECT_EQ(testsupport::ReadFileBytes(dest + "/" + names[i]),
                          std::vector<uint8_t>(files.at(names[i]).begin(), files.at(names[i]).end()));
            } else {
                EXPECT_FALSE(exists) << names[i] << " cut at " << cut;  // never written short
                // An entry whose fixed header survived is known and must be reported; one cut
                // before that leaves nothing to report. With a cut inside the data of c.txt, a.txt
                // and b.txt come out whole, c.txt fails and d.txt goes unmentioned, so two
                // failures are expected, c.txt and the archive.
                if (cut >= s.header + 30) ++expectFailures;
            }
        }
        // One more: the archive itself, once, since its directory was rebuilt.
        EXPECT_EQ(r.failed.size(), expectFailures + 1) << "cut at " << cut;
        EXPECT_EQ(std::count(r.failed.begin(), r.failed.end(), path), 1) << "cut at " << cut;
    }
}

// Cut exactly behind an entry's data: what is left reads whole, and yet the
// extraction and the test each say once that the archive is damaged; without
// damaged archives allowed nothing is rebuilt, from a file or a stream.
TEST(SatchelDamage, ARebuiltDirectoryIsReportedOnceByExtractionAndTest) {
    TempDir t;
    const std::map<std::string, std::string> files = {{"a.txt", Text(3000, 11)}, {"b.txt", Text(4000, 12)}};
    const std::string zip = t.File("cut.zip");
    std::vector<Span> spans = WriteArchive(zip, files);
    std::vector<uint8_t> b = ReadFileBytes(zip);
    // Keeps a.txt to its last byte and drops b.txt together with the directory.
    b.resize(static_cast<size_t>(spans[0].dataEnd));
    WriteFileBytes(zip, b);
    struct Report {
        std::string Name;
        TSCProcessOperation Operation;
        int32_t Native;
    };
    std::vector<Report> reports;
    TSatchel a;
    a.FileName = zip;
    a.OpenArchive(fmOpenRead);
    ASSERT_TRUE(a.DirectoryRebuilt());
    a.BaseDir = t.File("out");
    ForceDirectories(a.BaseDir);
    a.OnProcessFileFailure = [&](TSCBaseArchiver&, const std::string& f, TSCProcessOperation op, int32_t native,
                                 int32_t, const std::string&, TSCAction& act) {
        reports.push_back({f, op, native});
        act = fxaIgnore;
    };
    a.ExtractFiles("*.*", kDefaultSearchAttr, "");
    a.TestFiles();
    a.CloseArchive();
    // One report for each of the two runs. The entry itself is whole, so both reports name the
    // archive and not a.txt.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].Operation, poExtract);
    EXPECT_EQ(reports[1].Operation, poTest);
    for (const Report& r : reports) {
        EXPECT_EQ(r.Name, zip);
        EXPECT_EQ(r.Native, kNativeDamagedOnOpen);
    }
    EXPECT_EQ(ReadFileBytes(t.File("out") + "/a.txt"),
              std::vector<uint8_t>(files.at("a.txt").begin(), files.at("a.txt").end()));

    TSatchel strict;
    strict.FileName = zip;
    strict.OpenCorruptedArchives = false;
    EXPECT_EQ(NativeErrorOf([&] { strict.OpenArchive(fmOpenRead); }), kNativeDamagedOnOpen);
    // The stream holds the same cut bytes as the file. It is declared before the archive that
    // reads it, so it is destroyed after it.
    TMemoryStream stream(b);
    TSatchel onStream;
    onStream.OpenCorruptedArchives = false;
    EXPECT_EQ(NativeErrorOf([&] { onStream.OpenArchive(stream, false); }), kNativeDamagedOnOpen);
}

TEST(SatchelDamage, LostDirectoryOfZip64EntriesIsRebuilt) {
    TempDir t;
    const std::map<std::string, std::string> files = {
        {"one.txt", Text(5000, 5)}, {"two.txt", Text(7000, 6)}, {"three.txt", Text(100, 7)}};
    std::string zip = t.File("z64.zip");
    std::vector<Span> spans = WriteArchive(zip, files, zmAlways);
    std::vector<uint8_t> b = ReadFileBytes(zip);
    // The names sort as one, three, two, so the last span belongs to two.txt although three.txt is
    // listed last above.
    b.resize(static_cast<size_t>(spans.back().dataEnd));  // the directory and end records are gone
    WriteFileBytes(zip, b);
    std::string dest = t.File("out");
    ForceDirectories(dest);
    ExtractRun r = ExtractAllIgnoringFailures(zip, dest);
    ASSERT_TRUE(r.opened);
    EXPECT_TRUE(r.rebuilt);
    EXPECT_EQ(r.failed, std::vector<std::string>{zip});  // the archive is damaged, the entries whole
    for (const auto& [name, text] : files) {
        ASSERT_TRUE(FileExists(dest + "/" + name)) << name;
        EXPECT_EQ(ReadFileBytes(dest + "/" + name), std::vector<uint8_t>(text.begin(), text.end())) << name;
    }
}

TEST(SatchelDamage, RecordsSharingDataAreReportedAndRepairRecoversAll) {
    TempDir t;
    const std::map<std::string, std::string> files = {
        {"a.txt", Text(4000, 8)}, {"b.txt", Text(4000, 9)}, {"c.txt", Text(4000, 10)}};
    std::string zip = t.File("shared.zip");
    WriteArchive(zip, files);
    {
        // The last record is made to point at the first entry's data.
        TFileStream f(zip, fmOpenRead);
        TDirManagerSettings s;
        TSCDirManager dm(&f, false, &s);
        // CentralDirOffset is read below, so the directory has to be loaded first.
        dm.LoadDir();
        std::vector<uint8_t> b = ReadFileBytes(zip);
        size_t p = static_cast<size_t>(dm.CentralDirOffset);
        // A central directory record is 46 fixed bytes plus name, extra field and comment, whose
        // lengths stand at offsets 28, 30 and 32. Two steps lead from the first record to the
        // third, the one for c.txt.
        for (int i = 0; i < 2; ++i) p += 46 + GetU16(&b[p + 28]) + GetU16(&b[p + 30]) + GetU16(&b[p + 32]);
        // Offset 42 holds the position of the entry's local header. Zero is where a.txt begins, so
        // two records now claim the same data, while the local header and data of c.txt stay
        // untouched.
        PutU32(&b[p + 42], 0);
        WriteFileBytes(zip, b);
    }
    TSatchel a;
    a.FileName = zip;
    try {
        a.OpenArchive(fmOpenRead);
        ADD_FAILURE() << "a directory whose records share data was opened";
    } catch (const ESCException& e) {
        EXPECT_EQ(e.NativeError, 57);
    }
    EXPECT_FALSE(a.Active());
    std::string fixed = t.File("fixed.zip");
    // The failed open leaves the object inactive but usable, and repair needs no open archive. It
    // can bring back c.txt because only its directory record was changed.
    a.RepairArchive(fixed);
    TSatchel r;
    r.FileName = fixed;
    r.OpenArchive(fmOpenRead);
    // False here means the repaired file was opened through a directory of its own and not by
    // another rebuild.
    EXPECT_FALSE(r.DirectoryRebuilt());
    for (const auto& [name, text] : files) {
        std::string got;
        r.ExtractToString(name, got);
        EXPECT_EQ(got, text) << name;
    }
    r.CloseArchive();
    // A second opinion from another program, taken only where unzip is installed. Input comes from
    // /dev/null so that a prompt cannot hang the test.
    if (HaveProgram("unzip")) RunOk("unzip -tq " + Q(fixed) + " </dev/null");
}

TEST(SatchelDamage, RepairHoldsOneBufferNotTheArchive) {
    TempDir t;
    std::string zip = t.File("big.zip");
    const int entries = 10;
    const size_t entrySize = 4 << 20;
    {
        TSatchel a;
        a.FileName = zip;
        // Together with the noise data this keeps the archive near its full size of 10 * 4,194,304
        // bytes, so holding it in memory would clearly break the limit below.
        a.SetCompressionMode(0);
        a.OpenArchive(fmCreate);
        a.BeginUpdate();
        for (int i = 0; i < entries; ++i) {
            std::vector<uint8_t> data = Noise(entrySize, static_cast<uint32_t>(i + 1));
            a.AddFromBuffer("e" + std::to_string(i) + ".bin", data.data(), static_cast<int32_t>(data.size()));
        }
        a.EndUpdate();
        a.CloseArchive();
    }
    std::vector<uint8_t> b = ReadFileBytes(zip);
    TSatchel probe;
    probe.FileName = zip;
    probe.OpenArchive(fmOpenRead);
    int64_t dirStart = probe.DMHandle()->CentralDirOffset;
    probe.CloseArchive();
    b.resize(static_cast<size_t>(dirStart));  // the directory is gone: every entry is rebuilt
    WriteFileBytes(zip, b);
    b.clear();
    // clear() alone keeps the capacity. The test's own 40 MB copy should be gone before the watch
    // starts, so that freeing it later cannot hide growth.
    b.shrink_to_fit();
    TSatchel r;
    r.FileName = zip;
    r.SetCompressionMode(0);
    AllocationWatch watch;
    r.RepairArchive();
    // The limit is 12,582,912 bytes, the size of three entries against ten in the archive. It is
    // checked before the archive is opened again, so only the repair is measured.
    EXPECT_LT(watch.PeakGrowth(), 12 << 20);  // the archive holds 40 MB
    // Repair without a target name works on FileName itself, so the same path now has to open with
    // a proper directory.
    r.OpenArchive(fmOpenRead);
    EXPECT_FALSE(r.DirectoryRebuilt());
    EXPECT_EQ(r.FileCount(), entries);
    r.TestFiles("*.*", kDefaultSearchAttr, "");
    r.CloseArchive();
}
