// AES entries against outside tools: entries made with the AES transform are
// extracted by 7-Zip and libzip's ziptool, and entries made by 7-Zip are read
// with the transform. The archive around the entries is laid out here with the
// component's ZIP records, so these tests depend on the transform alone.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "archive/ArchiveUi.h"
#include "archive/Crc32.h"
#include "archive/DirManager.h"
#include "archive/Satchel.h"
#include "archive/WinZipAes.h"
#include "archive/ZipRecords.h"
#include "tests/support/TestSupport.h"

namespace archive {
namespace {

using testsupport::HaveProgram;
using testsupport::RunCommand;
using testsupport::SevenZip;
using testsupport::ShellQuote;

// Negative window bits make zlib write a bare deflate stream with no zlib header or checksum,
// which is the form a ZIP entry stores. RawInflate uses the same -15 to read such a stream back.
std::vector<uint8_t> RawDeflate(const std::string& in) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst-case output size, so a single deflate call with Z_FINISH can
    // complete the stream. A smaller buffer could make that call stop early and fail the
    // Z_STREAM_END check.
    std::vector<uint8_t> out(deflateBound(&z, uLong(in.size())) + 16);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Undoes RawDeflate in one call. The size passed in is the uncompressed length the directory
// records, and the stream has to end within one byte of it.
std::string RawInflate(const std::vector<uint8_t>& in, size_t size) {
    // The spare byte gives inflate some output room even when size is 0, and lets content one byte
    // too long show up in the result instead of being cut to the expected length.
    std::string out(size + 1, '\0');
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    int r = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    EXPECT_EQ(r, Z_STREAM_END);
    out.resize(z.total_out);
    return out;
}

// Recipe for one entry. Version is the AE vendor version, 1 or 2, and Bits is the key length of
// 128, 192 or 256.
struct TEntry {
    std::string Name;
    std::string Content;
    int Bits;
    uint16_t Version;
    uint16_t Method;  // 0 or 8
    std::string Padding = "";  // stored bytes after the end of the deflate stream
};

// One archive of AES entries, laid out as the archive object writes them.
std::vector<uint8_t> BuildAesArchive(const std::vector<TEntry>& entries, const std::string& password) {
    // Local headers and bodies go straight into zip, while the central records gather in central.
    // The directory can only be appended after the last body, because its start offset is the size
    // of zip at that moment.
    std::vector<uint8_t> zip, central;
    for (const TEntry& e : entries) {
        // The CRC covers the plain content, so it is taken before compression and leaves the
        // padding out.
        const uint32_t crc = Crc32Of(e.Content.data(), e.Content.size());
        std::vector<uint8_t> data =
            e.Method == 8 ? RawDeflate(e.Content) : std::vector<uint8_t>(e.Content.begin(), e.Content.end());
        // Padding joins the data before encryption, so it is encrypted, authenticated and counted
        // in compSize. unCompSize still counts only Content, which leaves the end of the deflate
        // stream as the only sign of where the padding starts.
        data.insert(data.end(), e.Padding.begin(), e.Padding.end());
        TAESCryptoTransform t(e.Bits, e.Version, e.Method);
        t.Initialize(Encryption, nullptr);
        t.GenerateKey(password);
        // An entry body is start block, ciphertext, end block. For the 777 stored bytes of
        // aes256.bin that is 16 bytes of salt and 2 of password check value, 777 of ciphertext and
        // 10 of authentication code, 805 in all.
        std::vector<uint8_t> body = t.GetFileStorageStartBlock();
        // Encrypts in place, with data as both source and target. This has to come before
        // GetFileStorageEndBlock, because the authentication code in the end block is computed
        // over the ciphertext.
        t.EncryptBuffer(data.data(), 0, uint32_t(data.size()), data.data(), 0);
        body.insert(body.end(), data.begin(), data.end());
        std::vector<uint8_t> end = t.GetFileStorageEndBlock();
        body.insert(body.end(), end.begin(), end.end());
        // The same extra block goes behind the name in both the local header and the central
        // record. It carries the real compression method, since the method field of the headers
        // only says AES.
        std::vector<uint8_t> extra;
        AppendExtraBlock(extra, t.GetExtraFieldData());

        TSCZipLocalHeader lh;
        lh.extractVersion = 51;
        lh.genPurposeFlag = kFlagEncrypted;
        lh.compMethod = kAesCompressionMethod;
        lh.lastModTime = 0x6000;
        lh.lastModDate = 0x5A21;
        // The transform decides which CRC the headers show: an AE-2 entry does not publish the CRC
        // of its content, while AE-1 keeps it.
        lh.crc32 = t.HeaderCrc32(crc);
        // The compressed size counts the start and end blocks too. ReadAesArchive subtracts both
        // again to find the length of the ciphertext.
        lh.compSize = uint32_t(body.size());
        lh.unCompSize = uint32_t(e.Content.size());
        lh.nameLength = uint16_t(e.Name.size());
        lh.extraLength = uint16_t(extra.size());
        // Taken before anything of this entry is appended, so it points at the local header. Read
        // any later, the central record would send readers into the middle of the entry.
        const uint32_t offset = uint32_t(zip.size());
        // One buffer serves both records of the entry. It has the size of the larger one, the
        // 46-byte central record, and the local header fills only the first 30 bytes.
        uint8_t raw[kCentralDirSize];
        EncodeLocalHeader(lh, raw);
        zip.insert(zip.end(), raw, raw + kLocalHeaderSize);
        zip.insert(zip.end(), e.Name.begin(), e.Name.end());
        zip.insert(zip.end(), extra.begin(), extra.end());
        zip.insert(zip.end(), body.begin(), body.end());

        TSCZipCentralDir c;
        c.versionMadeBy = 51;
        c.extractVersion = 51;
        c.genPurposeFlag = lh.genPurposeFlag;
        c.compMethod = lh.compMethod;
        c.lastModTime = lh.lastModTime;
        c.lastModDate = lh.lastModDate;
        c.crc32 = lh.crc32;
        c.compSize = lh.compSize;
        c.unCompSize = lh.unCompSize;
        c.nameLength = lh.nameLength;
        c.extraLength = lh.extraLength;
        c.externalAttr = 0x20;
        c.relOffsetLH = offset;
        EncodeCentralDir(c, raw);
        central.insert(central.end(), raw, raw + kCentralDirSize);
        central.insert(central.end(), e.Name.begin(), e.Name.end());
        central.insert(central.end(), extra.begin(), extra.end());
    }
    TSCZipCentralDirEnd end;
    end.entriesOnDisk = end.entriesCentralDir = uint16_t(entries.size());
    end.centralDirSize = uint32_t(central.size());
    // Must be read before central is appended, while the size of zip still equals the offset of
    // the first central record.
    end.offsetStartDir = uint32_t(zip.size());
    zip.insert(zip.end(), central.begin(), central.end());
    uint8_t raw[kCentralDirEndSize];
    EncodeCentralDirEnd(end, raw);
    zip.insert(zip.end(), raw, raw + kCentralDirEndSize);
    return zip;
}

// The defaults are the failing outcome: an entry whose password is refused keeps Corrupted true
// and an empty Content, because nothing past the password check is read for it.
struct TReadEntry {
    std::string Name;
    bool PasswordOk = false;
    bool Corrupted = true;
    std::string Content;
};

// Reads every AES entry of an archive through the transform, as extraction does.
std::vector<TReadEntry> ReadAesArchive(const std::string& path, const std::string& password) {
    TFileStream file(path, fmOpenRead);
    TDirManagerSettings settings;
    TSCDirManager dm(&file, false, &settings);
    dm.LoadDir();
    std::vector<TReadEntry> result;
    for (int i = 0; i < dm.CDir.Count(); ++i) {
        const TDirItem& item = dm.CDir.ItemsPtr(i);
        TReadEntry r;
        r.Name = item.Name;
        // EXPECT is used because gtest's ASSERT macros leave the function with a plain return,
        // which does not compile in a function that returns a vector.
        EXPECT_EQ(item.CentralDir.compMethod, kAesCompressionMethod) << item.Name;
        EXPECT_NE(AesKeyBits(item.SCEncryptionAlgorithm), 0) << item.Name;
        TAESCryptoTransform t(AesKeyBits(item.SCEncryptionAlgorithm), 2, item.CompressionMethod);
        t.Initialize(Decryption, &item);
        t.GenerateKey(password);
        // The name and extra lengths are taken from the local header, not from the directory item,
        // because ZIP allows the two extra fields to differ in length. Skipping by the central
        // lengths could land beside the start block.
        file.SetPosition(item.LocalHeaderOffset());
        uint8_t raw[kLocalHeaderSize];
        file.ReadBuffer(raw, kLocalHeaderSize);
        TSCZipLocalHeader lh = DecodeLocalHeader(raw);
        file.Seek(lh.nameLength + lh.extraLength, soCurrent);
        // The file now stands at the first stored byte. The reads from here on are sequential:
        // start block, ciphertext, end block, each beginning where the last one stopped.
        // CheckPassword needs the start block, as the check value is stored there.
        t.LoadFileStorageStartBlock(file, 0);
        r.PasswordOk = t.CheckPassword(password, &item);
        if (r.PasswordOk) {
            // What remains is the ciphertext alone. A 3-byte stored entry with a 256-bit key has a
            // compressed size of 31, and 31 - 18 - 10 gives 3.
            int64_t size = item.CompressedSize() - t.GetFileStorageStartBlockSize() - t.GetFileStorageEndBlockSize();
            std::vector<uint8_t> data(static_cast<size_t>(size));
            file.ReadBuffer(data.data(), size);
            // The whole ciphertext passes through in one call, before the stored code is loaded
            // from the end block. Only then can IsDirItemCorrupted judge the entry, as the code
            // covers every ciphertext byte.
            t.DecryptBuffer(data.data(), 0, uint32_t(size), data.data(), 0);
            t.LoadFileStorageEndBlock(file, 0);
            r.Corrupted = t.IsDirItemCorrupted(&item, 0);
            r.Content = item.CompressionMethod == 8 ? RawInflate(data, size_t(item.UncompressedSize()))
                                                    : std::string(data.begin(), data.end());
        }
        // Refused entries are added as well, so the result has one element per directory item and
        // callers can check the count.
        result.push_back(r);
    }
    return result;
}

// Makes repeatable text, so a test can call it again with the same arguments instead of keeping a
// copy. Text(3, 1) takes letters 1, 8 and 15 and gives "bip". The i / 13 term shifts the pattern
// by one letter every 13 characters.
std::string Text(size_t n, int seed) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += char('a' + (i * 7 + size_t(seed) + i / 13) % 26);
    return s;
}

// Entries of each key length and method, with the vendor version the archive
// object picks by size (AE-2 below 20 bytes, AE-1 above).
std::vector<TEntry> SampleEntries() {
    // Version 0 is only a filler that the loop below replaces. The 19 and 20 byte entries sit on
    // either side of the version limit, and the empty one has no ciphertext between its start and
    // end blocks.
    std::vector<TEntry> entries = {
        {"aes128.txt", Text(5000, 1), 128, 0, 8},   {"aes192.txt", Text(3000, 2), 192, 0, 8},
        {"aes256.bin", Text(777, 3), 256, 0, 0},    {"small.txt", "tiny", 256, 0, 8},
        {"nineteen.txt", Text(19, 4), 128, 0, 0},   {"twenty.txt", Text(20, 4), 192, 0, 8},
        {"empty.txt", "", 192, 0, 0},
    };
    for (TEntry& e : entries) e.Version = AesVendorVersionForSize(int64_t(e.Content.size()));
    return entries;
}

TEST(WinZipAesTools, SevenZipExtractsOurEntriesAndRefusesAWrongPassword) {
    std::string sevenZip = SevenZip();
    if (sevenZip.empty()) GTEST_SKIP() << "7-Zip missing";
    testsupport::TempDir dir;
    std::vector<TEntry> entries = SampleEntries();
    // At 3000 bytes the size rule would pick AE-1, so AE-2 is set by hand to cover a long entry of
    // that version.
    entries.push_back({"ae2-long.txt", Text(3000, 6), 256, kAesVendorVersionAE2, 8});  // no CRC to check
    testsupport::WriteFileBytes(dir.File("ours.zip"), BuildAesArchive(entries, "Pa55 word"));
    auto t = RunCommand(sevenZip + " t -p" + ShellQuote("Pa55 word") + " " + ShellQuote(dir.File("ours.zip")));
    EXPECT_EQ(t.exitCode, 0) << t.output;
    auto x = RunCommand(sevenZip + " x -p" + ShellQuote("Pa55 word") + " -o" + ShellQuote(dir.File("out")) + " " +
                        ShellQuote(dir.File("ours.zip")));
    // This one is an ASSERT because the loop below reads the extracted files, which would be
    // pointless after a failed extraction.
    ASSERT_EQ(x.exitCode, 0) << x.output;
    for (const TEntry& e : entries) {
        std::vector<uint8_t> got = testsupport::ReadFileBytes(dir.File("out/" + e.Name));
        EXPECT_TRUE(std::string(got.begin(), got.end()) == e.Content) << e.Name;
    }
    // The wrong password extracts into a folder of its own. In "out" the files already exist, and
    // 7-Zip would have to deal with overwriting them first.
    auto wrong = RunCommand(sevenZip + " x -pwrong -o" + ShellQuote(dir.File("bad")) + " " +
                            ShellQuote(dir.File("ours.zip")));
    EXPECT_NE(wrong.exitCode, 0) << wrong.output;
}

TEST(WinZipAesTools, ZiptoolExtractsOurEntriesAndRefusesAWrongPassword) {
    if (!HaveProgram("ziptool")) GTEST_SKIP() << "ziptool missing";
    testsupport::TempDir dir;
    std::vector<TEntry> entries = SampleEntries();
    const std::string zip = dir.File("ours.zip");
    testsupport::WriteFileBytes(zip, BuildAesArchive(entries, "Pa55 word"));
    // ziptool addresses entries by index. BuildAesArchive writes the central records in the order
    // of the vector, so index i names entries[i].
    for (size_t i = 0; i < entries.size(); ++i) {
        // Standard error is dropped so that the output holds nothing but the entry's bytes, which
        // are compared exactly. The wrong-password call below keeps it, as its message helps when
        // that check fails.
        auto r = RunCommand("ziptool " + ShellQuote(zip) + " set_password " + ShellQuote("Pa55 word") +
                            " cat " + std::to_string(i) + " 2>/dev/null");
        EXPECT_EQ(r.exitCode, 0) << entries[i].Name;
        EXPECT_TRUE(r.output == entries[i].Content) << entries[i].Name << ": " << r.output.substr(0, 200);
        if (entries[i].Content.empty()) continue;
        auto bad = RunCommand("ziptool " + ShellQuote(zip) + " set_password wrong cat " + std::to_string(i));
        EXPECT_NE(bad.exitCode, 0) << entries[i].Name << ": " << bad.output;
    }
}

TEST(WinZipAesTools, EntriesMadeBySevenZipAreReadWithTheTransform) {
    std::string sevenZip = SevenZip();
    if (sevenZip.empty()) GTEST_SKIP() << "7-Zip missing";
    testsupport::TempDir dir;
    testsupport::WriteFileText(dir.File("long.txt"), Text(20000, 5));
    testsupport::WriteFileText(dir.File("short.txt"), "abc");
    for (const char* method : {"AES128", "AES192", "AES256"}) {
        std::string zip = dir.File(std::string(method) + ".zip");
        // 7-Zip runs inside the folder so that the entries are stored under their bare names,
        // which the comparison with "long.txt" below relies on. Each archive has its own password,
        // such as keyAES128.
        auto a = RunCommand("cd " + ShellQuote(dir.Path()) + " && " + sevenZip + " a -tzip -pkey" + method +
                            " -mem=" + method + " " + ShellQuote(zip) + " long.txt short.txt");
        ASSERT_EQ(a.exitCode, 0) << a.output;
        std::vector<TReadEntry> read = ReadAesArchive(zip, std::string("key") + method);
        // The count is asserted first, since the loops below would pass without checking anything
        // on an empty result.
        ASSERT_EQ(read.size(), 2u) << method;
        for (const TReadEntry& r : read) {
            EXPECT_TRUE(r.PasswordOk) << method << " " << r.Name;
            EXPECT_FALSE(r.Corrupted) << method << " " << r.Name;
            EXPECT_EQ(r.Content, r.Name == "long.txt" ? Text(20000, 5) : "abc") << method;
        }
        for (const TReadEntry& r : ReadAesArchive(zip, "wrong")) EXPECT_FALSE(r.PasswordOk) << method;
    }
}

// Bytes stored after the end of an entry's deflate stream still belong to the
// authenticated data: the whole stored run goes through the code before the
// trailer is read behind it.
TEST(WinZipAesTools, PaddingAfterTheDeflateStreamStillAuthenticates) {
    testsupport::TempDir dir;
    const std::string zip = dir.File("padded.zip");
    // 5000 equal bytes deflate to a few dozen bytes at most, so nearly all of the stored run is
    // the padding.
    const std::string content(5000, 'q');
    // Padding longer than one read block, so that the stream ends blocks before the stored bytes do.
    testsupport::WriteFileBytes(
        zip, BuildAesArchive({{"padded.txt", content, 256, 1, 8, std::string(1500000, 'p')}}, "pw"));
    // Unlike the tests above, this one goes through the archive object, so finding the entry,
    // decrypting, inflating and checking the code all take part.
    TSatchel a;
    a.FileName = zip;
    a.SetPassword("pw");
    a.Ui = std::make_shared<THeadlessArchiveUi>();
    a.OpenArchive(fmOpenRead);
    std::string text;
    a.ExtractToString("padded.txt", text);
    // The text must be the 5000 content bytes alone: padding is authenticated but never becomes
    // part of the output.
    EXPECT_EQ(text, content);
    a.CloseArchive();
}

}  // namespace
}  // namespace archive
