/*
 * Tests loading, rebuilding and saving of ZIP directories. Archives come from outside tools, from
 * damaged copies of their output, or from bytes laid out by hand. Each is opened through a holder
 * that ties stream, settings and directory manager together; settings must be changed before
 * LoadDir. Sound archives are compared with zipinfo and with the source files, while bad ones must
 * give a certain error number or load with Recovered set. Tests that need an outside program are
 * skipped, wholly or in part, where it is missing.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "ArchiveTestHelpers.h"
#include "archive/ArchiveFileSystem.h"
#include "archive/DirManager.h"
#include "archive/SCExcept.h"
#include "tests/support/TestSupport.h"

using namespace archive;
using namespace archivetest;
using testsupport::HaveProgram;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;
using testsupport::WriteFileText;

namespace {

// A small folder of files: text, binary, empty, a subfolder.
void MakeSourceTree(const std::string& dir) {
    // The long run of one letter compresses well, unlike the pseudo-random bytes of b.bin, so both
    // kinds of data pass through the reader.
    WriteFileText(dir + "/a.txt", std::string(3000, 'a') + "hello\n");
    std::vector<uint8_t> bin(70000);
    uint32_t x = 1;
    // A linear congruential generator that relies on unsigned 32-bit wrap-around. Only the top
    // byte is kept, since the low bits of such a generator have short periods. The fixed start
    // value gives the same file on every run.
    for (auto& b : bin) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
    ForceDirectories(dir + "/sub");
    WriteFileBytes(dir + "/sub/b.bin", bin);
    WriteFileText(dir + "/sub/empty.dat", "");
}

// Opens an archive for reading without loading it, so a test can still change settings before it
// calls LoadDir. The manager works on pointers to file and settings and must not outlive them.
struct Loaded {
    explicit Loaded(const std::string& path, bool corruptOk = true) : file(path, fmOpenRead) {
        settings.OpenCorruptedArchives = corruptOk;
        dm = std::make_unique<TSCDirManager>(&file, false, &settings);
    }
    TFileStream file;
    TDirManagerSettings settings;
    // Declared last so that it is destroyed first, while the stream and settings it points to
    // still exist.
    std::unique_ptr<TSCDirManager> dm;
};

// Returns the error number of a failed load, or -1 when the load succeeds. The archive is opened
// outside the try block, so a failure to open it is not mistaken for a directory error.
int LoadNative(const std::string& path, bool corruptOk) {
    Loaded l(path, corruptOk);
    try {
        l.dm->LoadDir();
    } catch (const ESCException& e) {
        return e.NativeError;
    }
    return -1;
}

void ExpectSameAsZipInfo(const std::string& zip) {
    Loaded l(zip);
    l.dm->LoadDir();
    // A rebuilt directory could still match the listing by chance, so the regular directory must
    // have been accepted first.
    EXPECT_FALSE(l.dm->Recovered) << zip;
    std::vector<ListedEntry> ours = DirEntries(*l.dm), theirs = ZipInfoEntries(zip);
    // Stops this helper before the loop would index past the shorter list. Entries are compared by
    // position, so their order counts too.
    ASSERT_EQ(ours.size(), theirs.size()) << zip;
    for (size_t i = 0; i < ours.size(); ++i) {
        EXPECT_EQ(ours[i].Name, theirs[i].Name) << zip;
        EXPECT_EQ(ours[i].Crc, theirs[i].Crc) << ours[i].Name;
        EXPECT_EQ(ours[i].CompressedSize, theirs[i].CompressedSize) << ours[i].Name;
        EXPECT_EQ(ours[i].UncompressedSize, theirs[i].UncompressedSize) << ours[i].Name;
        EXPECT_EQ(std::vector<int>({ours[i].Year, ours[i].Month, ours[i].Day, ours[i].Hour, ours[i].Minute,
                                    ours[i].Second}),
                  std::vector<int>({theirs[i].Year, theirs[i].Month, theirs[i].Day, theirs[i].Hour, theirs[i].Minute,
                                    theirs[i].Second}))
            << ours[i].Name;
    }
}

// Every file entry's data read through the directory equals the source file.
void ExpectDataMatches(const std::string& zip, const std::string& srcDir, const std::string& password = "",
                       bool rebuildSharedData = false) {
    Loaded l(zip);
    // Has to be set between construction and LoadDir, because it decides whether records that
    // share data may lead to a rebuild.
    l.settings.RebuildSharedData = rebuildSharedData;
    l.dm->LoadDir();
    int files = 0;
    for (int i = 0; i < l.dm->CDir.Count(); ++i) {
        const TDirItem& it = l.dm->CDir.ItemsPtr(i);
        if (it.IsFolder()) continue;
        ++files;
        EXPECT_EQ(ReadEntryData(l.file, it, password), ReadFileBytes(srcDir + "/" + it.Name)) << it.Name;
    }
    // Without this check an archive that lists no files would pass with nothing compared.
    EXPECT_GT(files, 0);
}

}  // namespace

TEST(ArchiveDirManager, ListsInfoZipArchivesLikeZipinfo) {
    if (!HaveProgram("zip") || !HaveProgram("zipinfo")) GTEST_SKIP() << "zip/zipinfo missing";
    TempDir t;
    std::string src = t.File("src");
    ForceDirectories(src);
    MakeSourceTree(src);
    // The options select stored data, deflate, forced Zip64 fields and the traditional cipher with
    // password "pw".
    const std::pair<const char*, const char*> variants[] = {
        {"stored.zip", "-0"}, {"deflated.zip", "-6"}, {"zip64.zip", "-fz"}, {"secret.zip", "-P pw"}};
    for (const auto& [name, opts] : variants) {
        std::string zip = t.File(name);
        // Changing into the source folder makes the entry names relative, as ExpectDataMatches
        // needs to find the source files.
        RunOk("cd " + Q(src) + " && zip -q -r " + opts + " " + Q(zip) + " a.txt sub");
        ExpectSameAsZipInfo(zip);
        ExpectDataMatches(zip, src, std::string(name) == "secret.zip" ? "pw" : "");
    }
    // Data descriptors: zip reading from a pipe.
    std::string piped = t.File("piped.zip");
    // On a pipe zip cannot go back to fill in the local header, so sizes and CRC follow the data.
    // The entry is named "-", not after the source file, so its data is compared by hand below.
    RunOk("cat " + Q(src + "/sub/b.bin") + " | zip -q - - | cat > " + Q(piped));
    ExpectSameAsZipInfo(piped);
    Loaded l(piped);
    l.dm->LoadDir();
    ASSERT_EQ(l.dm->CDir.Count(), 1);
    EXPECT_TRUE(l.dm->CDir.ItemsPtr(0).CentralDir.genPurposeFlag & kFlagDataDescriptor);
    EXPECT_EQ(ReadEntryData(l.file, l.dm->CDir.ItemsPtr(0)), ReadFileBytes(src + "/sub/b.bin"));
}

TEST(ArchiveDirManager, ListsPythonAnd7zArchives) {
    TempDir t;
    std::string src = t.File("src");
    ForceDirectories(src);
    MakeSourceTree(src);
    WriteFileText(src + "/caf\xC3\xA9 \xD0\x96.txt", "unicode name");
    if (HaveProgram("python3") && HaveProgram("zipinfo")) {
        std::string zip = t.File("py.zip");
        RunOk("cd " + Q(src) + " && python3 -c " +
              Q("import zipfile,os\n"
                "z=zipfile.ZipFile('" + zip + "','w',zipfile.ZIP_DEFLATED)\n"
                "for n in ['a.txt','sub/b.bin','sub/empty.dat','caf\u00e9 \u0416.txt']:\n"
                "  with open(n,'rb') as f, z.open(n,'w',force_zip64=True) as o: o.write(f.read())\n"
                "z.close()\n"));
        ExpectSameAsZipInfo(zip);
        ExpectDataMatches(zip, src);
        Loaded l(zip);
        l.dm->LoadDir();
        // Position 3 is the fourth name the script writes. The name must come back as the same
        // UTF-8 bytes.
        EXPECT_EQ(l.dm->CDir.ItemsPtr(3).Name, "caf\xC3\xA9 \xD0\x96.txt");
    }
    if (!SevenZip().empty() && HaveProgram("zipinfo")) {
        std::string zip = t.File("7z.zip");
        RunOk("cd " + Q(src) + " && " + SevenZip() + " a -tzip -bd " + Q(zip) + " a.txt sub " + Q("caf\xC3\xA9 \xD0\x96.txt") +
              " >/dev/null");
        ExpectSameAsZipInfo(zip);
        ExpectDataMatches(zip, src);
    }
}

TEST(ArchiveDirManager, StubInFrontIsFoundBothWays) {
    if (!HaveProgram("zip")) GTEST_SKIP() << "zip missing";
    TempDir t;
    std::string src = t.File("src");
    ForceDirectories(src);
    MakeSourceTree(src);
    std::string plain = t.File("plain.zip");
    RunOk("cd " + Q(src) + " && zip -q -r " + Q(plain) + " a.txt sub");
    std::vector<uint8_t> stub(30000, 0x90), zip = ReadFileBytes(plain);
    stub.insert(stub.end(), zip.begin(), zip.end());
    std::string unadjusted = t.File("unadjusted.zip");
    WriteFileBytes(unadjusted, stub);
    std::string adjusted = t.File("adjusted.zip");
    WriteFileBytes(adjusted, stub);
    // Rewrites the stored offsets to count from the start of the file; in the other copy they
    // still count from the start of the archive. An offset of 0 there and of 30000 here must both
    // load as 30000, so adding the stub size blindly would give 60000 for this copy.
    RunOk("zip -q -A " + Q(adjusted));
    for (const std::string& z : {unadjusted, adjusted}) {
        Loaded l(z);
        l.dm->LoadDir();
        EXPECT_EQ(l.dm->StubSize, 30000) << z;
        EXPECT_EQ(l.dm->CDir.ItemsPtr(0).LocalHeaderOffset(), 30000) << z;
        for (int i = 0; i < l.dm->CDir.Count(); ++i)  // folders move with the files
            EXPECT_GE(l.dm->CDir.ItemsPtr(i).LocalHeaderOffset(), 30000);
        ExpectDataMatches(z, src);
    }
    // An empty archive behind a stub: everything before the end record is stub.
    TMemoryStream m;
    std::vector<uint8_t> junk(1000, 7);
    m.WriteBuffer(junk.data(), 1000);
    TDirManagerSettings s;
    // With no entry there is no first local header to mark where the stub ends, so its size must
    // follow from the place of the end record.
    TSCDirManager w(&m, true, &s);
    w.SaveDir(true);
    TSCDirManager r(&m, false, &s);
    r.LoadDir();
    EXPECT_EQ(r.StubSize, 1000);
    EXPECT_EQ(r.CDir.Count(), 0);
}

namespace {
std::string MakeZip(TempDir& t, const std::string& name) {
    std::string src = t.File("src");
    ForceDirectories(src);
    MakeSourceTree(src);
    std::string zip = t.File(name);
    RunOk("cd " + Q(src) + " && zip -q -r " + Q(zip) + " a.txt sub");
    return zip;
}
// Searches backwards, because the same four bytes may also occur by chance in earlier data. The
// buffer must hold at least 4 bytes. The result is npos when nothing matches, so a caller may use
// it as an index only if the signature is known to be there.
size_t FindLast(const std::vector<uint8_t>& b, uint32_t sig) {
    uint8_t s[4];
    PutU32(s, sig);
    for (size_t i = b.size() - 4; i-- > 0;)
        if (std::memcmp(&b[i], s, 4) == 0) return i;
    return std::string::npos;
}
}  // namespace

TEST(ArchiveDirManager, DamagedDirectoryIsRebuiltOrRefused) {
    if (!HaveProgram("zip")) GTEST_SKIP() << "zip missing";
    TempDir t;
    std::string zip = MakeZip(t, "a.zip");
    std::vector<uint8_t> good = ReadFileBytes(zip);
    size_t eocd = FindLast(good, kCentralDirEndSignature);
    // Offset 16 of the end record holds the start of the central directory. It can index the
    // buffer directly because this archive has no stub.
    uint32_t dirStart = GetU32(&good[eocd + 16]);

    struct Damage {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> apply;
    };
    // Each entry breaks one field in place and keeps the file length. In the end record, 8 and 10
    // are the two entry counts; in a central record, 20 and 24 are the compressed and uncompressed
    // size, 28 is the name length and 42 the local header offset. 60000 and 0x7FFFFFF0 stay below
    // the Zip64 escape values, so they are read as real numbers, while 0xFFFFFFFF asks for a Zip64
    // block.
    const Damage damages[] = {
        {"central signature", [&](std::vector<uint8_t>& b) { b[dirStart] = 'X'; }},
        {"absurd count", [&](std::vector<uint8_t>& b) { PutU16(&b[eocd + 8], 60000); PutU16(&b[eocd + 10], 60000); }},
        {"name length past directory", [&](std::vector<uint8_t>& b) { PutU16(&b[dirStart + 28], 0xF000); }},
        {"overlapping entries", [&](std::vector<uint8_t>& b) {
             // The third record points at the first local header.
             size_t p = dirStart;
             // A central record is 46 fixed bytes followed by name, extra field and comment, whose
             // lengths stand at 28, 30 and 32. Two steps lead from the first record to the third.
             for (int i = 0; i < 2; ++i) p += 46 + GetU16(&b[p + 28]) + GetU16(&b[p + 30]) + GetU16(&b[p + 32]);
             PutU32(&b[p + 42], 0);
         }},
        {"size beyond the file", [&](std::vector<uint8_t>& b) { PutU32(&b[dirStart + 20], 0x7FFFFFF0); }},
        {"zip64 size without block", [&](std::vector<uint8_t>& b) { PutU32(&b[dirStart + 24], 0xFFFFFFFF); }},
    };
    for (const Damage& d : damages) {
        // Every case starts from the undamaged bytes, so damages do not add up.
        std::vector<uint8_t> bad = good;
        d.apply(bad);
        std::string path = t.File("bad.zip");
        WriteFileBytes(path, bad);
        EXPECT_EQ(LoadNative(path, false), 57) << d.what;
        Loaded l(path, true);
        if (std::string(d.what) == "overlapping entries") {
            // Records that share data are reported, not silently rebuilt; a
            // repair may still rebuild the directory from the local headers.
            EXPECT_EQ(LoadNative(path, true), 57);
            // Still takes effect, because l has been constructed but not loaded yet.
            l.settings.RebuildSharedData = true;
        }
        l.dm->LoadDir();
        EXPECT_TRUE(l.dm->Recovered) << d.what;
        EXPECT_EQ(l.dm->CDir.Count(), 4) << d.what;  // a.txt, sub/, sub/b.bin, sub/empty.dat
        // Opens the archive anew with its own settings, so the shared-data choice has to be passed
        // along.
        ExpectDataMatches(path, t.File("src"), "", l.settings.RebuildSharedData);
    }
}

TEST(ArchiveDirManager, CutShortArchivesAreRebuiltFromWhatIsLeft) {
    if (!HaveProgram("zip")) GTEST_SKIP() << "zip missing";
    TempDir t;
    std::string zip = MakeZip(t, "a.zip");
    std::vector<uint8_t> good = ReadFileBytes(zip);
    // Cut inside the data of sub/b.bin: a.txt and sub/ survive whole, b.bin is
    // kept as an entry whose data is cut short (so reading it fails).
    Loaded full(zip);
    full.dm->LoadDir();
    // Needs sub/b.bin as the third entry. 1000 bytes past its local header is beyond the header
    // and name but well inside its data, which barely compresses from 70000 bytes.
    int64_t cut = full.dm->CDir.ItemsPtr(2).LocalHeaderOffset() + 1000;
    std::string path = t.File("cut.zip");
    WriteFileBytes(path, std::vector<uint8_t>(good.begin(), good.begin() + cut));
    // No end record: rebuilt only where damaged archives are allowed.
    EXPECT_EQ(LoadNative(path, false), 48);
    Loaded l(path, true);
    l.dm->LoadDir();
    EXPECT_TRUE(l.dm->Recovered);
    ASSERT_EQ(l.dm->CDir.Count(), 3);
    EXPECT_EQ(l.dm->CDir.ItemsPtr(0).Name, "a.txt");
    EXPECT_FALSE(l.dm->CDir.ItemsPtr(0).DataCutShort);
    EXPECT_EQ(l.dm->CDir.ItemsPtr(1).Name, "sub/");
    EXPECT_TRUE(l.dm->CDir.ItemsPtr(1).IsFolder());
    EXPECT_EQ(l.dm->CDir.ItemsPtr(2).Name, "sub/b.bin");
    EXPECT_TRUE(l.dm->CDir.ItemsPtr(2).DataCutShort);
    // 100 zero bytes contain no signature at all, so even with damaged archives allowed there is
    // nothing to rebuild from.
    WriteFileBytes(path, std::vector<uint8_t>(100, 0));
    EXPECT_EQ(LoadNative(path, true), 35);
    // A Zip64 locator that leads nowhere.
    std::vector<uint8_t> z64 = good;
    size_t eocd = FindLast(z64, kCentralDirEndSignature);
    uint8_t loc[20];
    TSCZip64CentralDirEndLocator lr;
    // Offset 5 lies inside the first local header, where no Zip64 end record can start.
    lr.offsetStartDirEnd = 5;
    EncodeZip64Locator(lr, loc);
    // A locator stands directly before the end record, so the 20 bytes go in exactly there.
    z64.insert(z64.begin() + static_cast<long>(eocd), loc, loc + 20);
    WriteFileBytes(path, z64);
    // The load is refused even though damaged archives are allowed, so a false locator does not
    // lead to a rebuild.
    EXPECT_EQ(LoadNative(path, true), 40);
}

// A backward search for the end record meets the signature inside the comment first and must
// reject it. Saving the loaded directory again must then give the same file byte for byte,
// including the comment and the non-ASCII name.
TEST(ArchiveDirManager, CommentWithEndSignatureAndSaveOverItself) {
    if (!HaveProgram("python3")) GTEST_SKIP() << "python3 missing";
    TempDir t;
    std::string zip = t.File("c.zip");
    RunOk("python3 -c " + Q("import zipfile\n"
                            "z=zipfile.ZipFile('" + zip + "','w',zipfile.ZIP_DEFLATED)\n"
                            "z.writestr('x.txt','x'*5000)\n"
                            "z.writestr('\u00e9.txt','y')\n"
                            "z.comment=b'note PK\\x05\\x06 inside'\n"
                            "z.close()\n"));
    std::vector<uint8_t> before = ReadFileBytes(zip);
    {
        // Opened for writing too, since SaveDir writes to the same file. The inner block closes
        // the stream before the file is read back.
        TFileStream f(zip, fmOpenReadWrite);
        TDirManagerSettings s;
        TSCDirManager dm(&f, false, &s);
        dm.LoadDir();
        ASSERT_EQ(dm.CDir.Count(), 2);
        EXPECT_EQ(dm.ArchiveComment, std::string("note PK\x05\x06 inside"));
        dm.SaveDir(false);
    }
    EXPECT_EQ(ReadFileBytes(zip), before);
}

TEST(ArchiveDirManager, Zip64EndRecordsFrom65535Entries) {
    // 65534 is the largest count the 16-bit field can hold as a plain number. 65535 is 0xFFFF, the
    // escape value, so the real count has to move to the Zip64 end record.
    for (int count : {65534, 65535}) {
        TMemoryStream m;
        // Reserves 30 bytes, the size of a bare local header, for each entry. The offsets i * 30
        // below thus all lie in front of the directory: for 65535 entries it starts at byte
        // 1966050.
        std::vector<uint8_t> room(static_cast<size_t>(count) * 30, 0);
        m.WriteBuffer(room.data(), static_cast<int64_t>(room.size()));
        TDirManagerSettings s;
        TSCDirManager w(&m, false, &s);
        w.CDir.SetCount(count);
        for (int i = 0; i < count; ++i) {
            TDirItem& it = w.CDir.ItemsPtr(i);
            it.CentralDir.externalAttr = faDirectory;
            it.CentralDir.relOffsetLH = static_cast<uint32_t>(i * 30);
            w.CDir.SetItemName(i, "d" + std::to_string(i) + "/");
        }
        w.SaveDir(true);
        const std::vector<uint8_t>& b = m.Data();
        // Without an archive comment the end record is exactly the last 22 bytes.
        TSCZipCentralDirEnd e = DecodeCentralDirEnd(&b[b.size() - 22]);
        TSCDirManager r(&m, false, &s);
        r.LoadDir();
        EXPECT_EQ(r.CDir.Count(), count);
        EXPECT_FALSE(r.Recovered);
        if (count == 65535) {
            EXPECT_TRUE(r.FZip64);
            EXPECT_EQ(e.entriesCentralDir, 0xFFFF);
            EXPECT_EQ(r.Zip64CentralDirEnd.entriesCentralDir, 65535u);
        } else {
            EXPECT_FALSE(r.FZip64);
            EXPECT_EQ(e.entriesCentralDir, 65534);
        }
    }
}

namespace {

// One stored entry "a.txt" (local header at stub bytes from the start) and
// Zip64 central records with the given sizes and offsets, then the Zip64 end
// records. The first record carries 32-bit values, the others Zip64 blocks.
struct TZip64Record {
    int64_t comp, offset;
};
// The offsets in the central records and the directory start leave the stub out, so a loader has
// to work out the stub size itself. Apart from the first record, every one passed in has the same
// name and escapes its sizes and offset to a Zip64 block, which carries the values under test.
std::vector<uint8_t> Zip64Archive(size_t stub, const std::vector<TZip64Record>& records) {
    std::vector<uint8_t> out(stub, 'S');
    // Appends the low bytes of v, lowest first, as ZIP stores numbers: put(45, 2) adds 45 and 0. A
    // negative value cast to uint64_t keeps its bit pattern.
    auto put = [&out](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    const std::string name = "a.txt", data = "hello";
    // The CRC is written as 0, which is not that of "hello", so these archives suit directory
    // tests but not ReadEntryData, which throws on a bad CRC.
    put(kLocalHeaderSignature, 4), put(45, 2), put(0, 2), put(0, 2), put(0, 4), put(0, 4), put(5, 4), put(5, 4);
    put(name.size(), 2), put(0, 2);
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), data.begin(), data.end());
    const size_t dirStart = out.size();
    put(kCentralDirSignature, 4), put(45, 2), put(45, 2), put(0, 8), put(0, 4), put(5, 4), put(5, 4);
    put(name.size(), 2), put(0, 2), put(0, 6), put(0, 4), put(0, 4);
    out.insert(out.end(), name.begin(), name.end());
    for (const TZip64Record& r : records) {
        put(kCentralDirSignature, 4), put(45, 2), put(45, 2), put(0, 8), put(0, 4);
        // The extra length 28 is the 4-byte block header plus three 8-byte values: uncompressed
        // size, compressed size and offset. The reader expects them in this order.
        put(kEscape32, 4), put(kEscape32, 4), put(name.size(), 2), put(28, 2), put(0, 6), put(0, 4), put(kEscape32, 4);
        out.insert(out.end(), name.begin(), name.end());
        put(kZip64ExtraId, 2), put(24, 2), put(5, 8), put(static_cast<uint64_t>(r.comp), 8);
        put(static_cast<uint64_t>(r.offset), 8);
    }
    // All three are taken before the end records are appended. The count is one higher than the
    // list because of the first record.
    const size_t dirSize = out.size() - dirStart, end64 = out.size(), count = records.size() + 1;
    put(kZip64CentralDirEndSignature, 4), put(44, 8), put(45, 2), put(45, 2), put(0, 8), put(count, 8);
    put(count, 8), put(dirSize, 8), put(dirStart - stub, 8);
    // The locator gives the position of the Zip64 end record in the file, stub included, unlike
    // the directory start just before it, which is reduced by the stub.
    put(kZip64LocatorSignature, 4), put(0, 4), put(end64, 8), put(1, 4);
    put(kCentralDirEndSignature, 4), put(0, 4), put(count, 2), put(count, 2), put(dirSize, 4);
    put(dirStart - stub, 4), put(0, 2);
    return out;
}

}  // namespace

// Zip64 sizes and offsets near the top of the 64-bit range must be refused,
// not wrap around when added to the header size, the stub or each other.
TEST(ArchiveDirManager, HugeZip64ValuesAreRefusedWithoutOverflow) {
    const int64_t kMax = INT64_MAX;
    struct Case {
        const char* what;
        size_t stub;
        std::vector<TZip64Record> records;
    };
    // Each case aims at a different addition. kMax overflows once a header size is added, and kMax
    // - 5 behind a 16-byte stub would be 11 past the limit. Two sizes of kMax - 2 pass the limit
    // only more clearly when summed, and two of INT64_MIN would wrap to exactly 0 and look
    // harmless.
    const Case cases[] = {
        {"size at the limit", 0, {{kMax, 0}}},
        {"offset at the limit", 0, {{0, kMax - 5}}},
        {"sizes that add up past the limit", 0, {{kMax - 2, 0}, {kMax - 2, 0}}},
        {"smallest negative sizes", 0, {{INT64_MIN, 0}, {INT64_MIN, 0}}},
        {"offset at the limit behind a stub", 16, {{0, kMax - 5}}},
    };
    TempDir t;
    for (const Case& c : cases) {
        std::string path = t.File("huge.zip");
        WriteFileBytes(path, Zip64Archive(c.stub, c.records));
        EXPECT_EQ(LoadNative(path, false), 57) << c.what;
        Loaded l(path, true);
        l.dm->LoadDir();
        EXPECT_TRUE(l.dm->Recovered) << c.what;
        // The file holds just one local header, so a rebuild from local headers finds one entry
        // however many central records there are. Its offset below counts from the start of the
        // file, so it equals the stub size.
        ASSERT_EQ(l.dm->CDir.Count(), 1) << c.what;
        EXPECT_EQ(l.dm->CDir.ItemsPtr(0).Name, "a.txt") << c.what;
        EXPECT_EQ(l.dm->CDir.ItemsPtr(0).LocalHeaderOffset(), static_cast<int64_t>(c.stub)) << c.what;
    }
    // The same layout with sound values loads as it stands.
    std::string path = t.File("sound.zip");
    // With no extra records only the plain 32-bit entry remains, still followed by Zip64 end
    // records. Damaged archives are not allowed here, so the load cannot succeed by way of a
    // rebuild.
    WriteFileBytes(path, Zip64Archive(16, {}));
    Loaded l(path, false);
    l.dm->LoadDir();
    EXPECT_FALSE(l.dm->Recovered);
    EXPECT_EQ(l.dm->StubSize, 16);
}

// A rebuild from local headers takes no Zip64 size that no archive can hold:
// such a header names no entry, the sound one before it stays.
TEST(ArchiveDirManager, RebuildSkipsHeadersWithNegativeZip64Sizes) {
    // Appends one local header with its name, optional Zip64 block and data. No central directory
    // or end record is ever added, so LoadDir can find entries only by scanning the local headers.
    auto header = [](std::vector<uint8_t>& out, const std::string& name, const std::string& data, bool zip64,
                     uint64_t uncompSize, uint64_t compSize) {
        TSCZipLocalHeader h;
        h.extractVersion = 45;
        // With zip64 set, both 32-bit sizes hold the escape value and the real ones come from the
        // block. Its 20 bytes are a 4-byte header and two 8-byte sizes.
        h.compSize = zip64 ? 0xFFFFFFFFu : static_cast<uint32_t>(data.size());
        h.unCompSize = zip64 ? 0xFFFFFFFFu : static_cast<uint32_t>(data.size());
        h.nameLength = static_cast<uint16_t>(name.size());
        h.extraLength = zip64 ? 20 : 0;
        uint8_t b[kLocalHeaderSize];
        EncodeLocalHeader(h, b);
        out.insert(out.end(), b, b + kLocalHeaderSize);
        out.insert(out.end(), name.begin(), name.end());
        if (zip64) {
            uint8_t block[20];
            EncodeZip64LocalBlock(block, uncompSize, compSize);
            out.insert(out.end(), block, block + 20);
        }
        out.insert(out.end(), data.begin(), data.end());
    };
    // The cast keeps the bits, so the block holds a large unsigned number that turns negative
    // again when read as int64_t.
    const uint64_t negative = static_cast<uint64_t>(int64_t(-3400000000000000000LL));
    const struct {
        const char* what;
        uint64_t uncompSize, compSize;
    } cases[] = {{"negative compressed size", 5, negative}, {"negative uncompressed size", negative, 5}};
    TempDir t;
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes;
        header(bytes, "good.txt", "hello", false, 0, 0);
        // The data is 5 bytes long in both cases and only one size is bad, so each size has to be
        // checked on its own.
        header(bytes, "bad.txt", "world", true, c.uncompSize, c.compSize);
        const std::string path = t.File("rebuilt.zip");
        WriteFileBytes(path, bytes);
        Loaded l(path, true);
        l.dm->LoadDir();
        EXPECT_TRUE(l.dm->Recovered) << c.what;
        // The bad header must neither add an entry nor make the whole load fail, and the entry
        // found before it keeps its true size of 5.
        ASSERT_EQ(l.dm->CDir.Count(), 1) << c.what;
        EXPECT_EQ(l.dm->CDir.ItemsPtr(0).Name, "good.txt") << c.what;
        EXPECT_EQ(l.dm->CDir.ItemsPtr(0).CompressedSize(), 5) << c.what;
    }
}
