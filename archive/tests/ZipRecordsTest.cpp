/*
 * Checks the ZIP record encoders and decoders against byte sequences written out by hand, so that
 * the layout on disk is pinned down and not merely the agreement between encoder and decoder. Each
 * test fills a record, encodes it into a buffer of the record's fixed size, compares the bytes
 * and, for several records, decodes them again. The variable parts, Zip64 data and extra fields,
 * are also tried with input that is cut short or announces too much. The tests share no state,
 * only a small helper that builds the expected bytes.
 */
#include <gtest/gtest.h>

#include <vector>

#include "archive/ZipRecords.h"

using namespace archive;

namespace {
// Takes ints so that hex, decimal and character literals can be mixed in one list. Each value is
// cut to its low 8 bits.
std::vector<uint8_t> Bytes(std::initializer_list<int> v) {
    std::vector<uint8_t> b;
    for (int x : v) b.push_back(static_cast<uint8_t>(x));
    return b;
}
}  // namespace

// The larger values have different bytes throughout, so a swapped field or a wrong byte order
// changes the result: 0x11223344 must come out as 44 33 22 11.
TEST(ZipRecords, LocalHeaderBytes) {
    TSCZipLocalHeader h;
    h.extractVersion = 20;
    h.genPurposeFlag = 0x0801;
    h.compMethod = 8;
    h.lastModTime = 0x6B2C;
    h.lastModDate = 0x5A8F;
    h.crc32 = 0x11223344;
    h.compSize = 0x55667788;
    h.unCompSize = 0x99AABBCC;
    h.nameLength = 5;
    h.extraLength = 0x0104;
    uint8_t b[kLocalHeaderSize];
    EncodeLocalHeader(h, b);
    // The leading 50 4B 03 04 is the signature, which the encoder adds itself. With it the fields
    // make up 4 + 5*2 + 3*4 + 2*2 = 30 bytes.
    EXPECT_EQ(std::vector<uint8_t>(b, b + 30),
              Bytes({0x50, 0x4B, 0x03, 0x04, 20, 0, 0x01, 0x08, 8, 0, 0x2C, 0x6B, 0x8F, 0x5A, 0x44, 0x33, 0x22, 0x11,
                     0x88, 0x77, 0x66, 0x55, 0xCC, 0xBB, 0xAA, 0x99, 5, 0, 0x04, 0x01}));
    TSCZipLocalHeader d = DecodeLocalHeader(b);
    EXPECT_EQ(d.crc32, h.crc32);
    EXPECT_EQ(d.extraLength, h.extraLength);
    EXPECT_EQ(d.genPurposeFlag, h.genPurposeFlag);
}

TEST(ZipRecords, CentralRecordBytes) {
    TSCZipCentralDir c;
    c.versionMadeBy = 0x0B14;
    c.extractVersion = 0x0B14;
    c.genPurposeFlag = 2;
    c.compMethod = 0;
    c.lastModTime = 0x0102;
    c.lastModDate = 0x0304;
    c.crc32 = 0xDEADBEEF;
    c.compSize = 1;
    c.unCompSize = 2;
    c.nameLength = 3;
    c.extraLength = 4;
    c.commentLength = 5;
    c.diskNumberStart = 6;
    c.internalAttr = 7;
    c.externalAttr = 0x10;
    c.relOffsetLH = 0x01020304;
    uint8_t b[kCentralDirSize];
    EncodeCentralDir(c, b);
    // Six 16-bit fields follow the signature, then three 32-bit ones, five 16-bit ones and two
    // 32-bit ones: 4 + 12 + 12 + 10 + 8 = 46. The local header offset therefore occupies the last
    // four bytes.
    EXPECT_EQ(std::vector<uint8_t>(b, b + 46),
              Bytes({0x50, 0x4B, 0x01, 0x02, 0x14, 0x0B, 0x14, 0x0B, 2, 0, 0, 0, 2, 1, 4, 3, 0xEF, 0xBE, 0xAD, 0xDE,
                     1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 0x10, 0, 0, 0, 4, 3, 2, 1}));
    TSCZipCentralDir d = DecodeCentralDir(b);
    EXPECT_EQ(d.relOffsetLH, c.relOffsetLH);
    EXPECT_EQ(d.internalAttr, 7);
    EXPECT_EQ(d.versionMadeBy, 0x0B14);
}

TEST(ZipRecords, EndRecordsBytes) {
    TSCZipCentralDirEnd e;
    // All ones in a count or offset is the ZIP escape that sends a reader to the Zip64 record. The
    // encoder has to write these values through unchanged.
    e.entriesOnDisk = e.entriesCentralDir = 0xFFFF;
    e.centralDirSize = 0x100;
    e.offsetStartDir = 0xFFFFFFFF;
    e.commentLength = 2;
    uint8_t b[kCentralDirEndSize];
    EncodeCentralDirEnd(e, b);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 22), Bytes({0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 1,
                                                      0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0}));
    TSCZip64CentralDirEnd z;
    z.entriesOnDisk = z.entriesCentralDir = 65535;
    z.centralDirSize = 0x1122334455ULL;
    z.offsetStartDir = 0x0102030405060708ULL;
    uint8_t zb[kZip64CentralDirEndSize];
    EncodeZip64CentralDirEnd(z, zb);
    // The record's size field counts only what follows it, so the 56-byte record holds 56 - 12 =
    // 44 there.
    EXPECT_EQ(std::vector<uint8_t>(zb, zb + 16), Bytes({0x50, 0x4B, 0x06, 0x06, 44, 0, 0, 0, 0, 0, 0, 0, 45, 0, 45, 0}));
    // Two 4-byte disk numbers fill bytes 16 to 23, so the entry counts start at 24 and 32, the
    // directory size at 40 and its offset at 48.
    EXPECT_EQ(GetU64(zb + 24), 65535u);
    EXPECT_EQ(GetU64(zb + 40), 0x1122334455ULL);
    EXPECT_EQ(zb[48], 0x08);
    EXPECT_EQ(DecodeZip64CentralDirEnd(zb).offsetStartDir, z.offsetStartDir);
    TSCZip64CentralDirEndLocator l;
    l.offsetStartDirEnd = 0x123456789ULL;
    uint8_t lb[kZip64LocatorSize];
    EncodeZip64Locator(l, lb);
    // The test sets only the offset, so the disk count of 1 at the end comes from the record's
    // defaults.
    EXPECT_EQ(std::vector<uint8_t>(lb, lb + 20), Bytes({0x50, 0x4B, 0x06, 0x07, 0, 0, 0, 0, 0x89, 0x67, 0x45, 0x23, 1,
                                                        0, 0, 0, 1, 0, 0, 0}));
    uint8_t dd[16] = {0x50, 0x4B, 0x07, 0x08, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};
    TSCDataDescriptor d = DecodeDataDescriptor(dd);
    EXPECT_EQ(d.crc32, 1u);
    EXPECT_EQ(d.compSize, 2u);
    EXPECT_EQ(d.unCompSize, 3u);
}

// A Zip64 block has no tags for its values. The header fields that hold the escape tell which
// values are present, and the order is fixed, so the decoder needs the same header the encoder
// used.
TEST(ZipRecords, Zip64BlocksCarryOnlyTheEscapedFields) {
    TSCZipCentralDir c;
    c.compSize = kEscape32;
    c.relOffsetLH = kEscape32;
    TSCZip64ExtendedInfo info;
    info.compSize = 0x100000000LL;
    info.relOffsetLH = 0x200000000LL;
    std::vector<uint8_t> data = EncodeZip64CentralData(c, info);
    // Only two of the fields are escaped, giving 2 * 8 = 16 bytes with the compressed size first
    // and the header offset at byte 8.
    ASSERT_EQ(data.size(), 16u);
    EXPECT_EQ(GetU64(data.data()), 0x100000000ULL);
    EXPECT_EQ(GetU64(data.data() + 8), 0x200000000ULL);
    TSCZip64ExtendedInfo back;
    // The result is a bit mask of the values found: 2 stands for the compressed size and 4 for the
    // local header offset.
    EXPECT_EQ(DecodeZip64Data(c, data, back), 2 | 4);
    EXPECT_EQ(back.relOffsetLH, info.relOffsetLH);
    // Data that ends early yields only what is there.
    data.resize(12);
    TSCZip64ExtendedInfo partial;
    // 12 bytes hold the whole first value and half of the second, so only bit 2 is reported and
    // the half value does not count.
    EXPECT_EQ(DecodeZip64Data(c, data, partial), 2);
    uint8_t local[20];
    // The local block includes its own 4-byte id and length and holds both sizes: 4 + 16 = 20
    // bytes.
    EncodeZip64LocalBlock(local, 5, 6);
    EXPECT_EQ(std::vector<uint8_t>(local, local + 20),
              Bytes({1, 0, 16, 0, 5, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(ZipRecords, ExtraFieldsAndUnicodeName) {
    // A block that announces more than is there is cut; fewer than 4 bytes left are skipped.
    std::vector<uint8_t> field = Bytes({0x55, 0x54, 2, 0, 9, 9, 0x4E, 0x55, 10, 0, 1, 2, 3});
    auto blocks = ParseExtraField(field.data(), field.size());
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].headerID, 0x5455);
    EXPECT_EQ(blocks[1].data.size(), 3u);
    TUnicodeExtendedInfo u;
    u.Name = u"a/\u0416";
    std::vector<uint8_t> d = u.Save();
    // The count behind the tag is in UTF-16 units, not bytes: 3 units, stored low byte first, make
    // 8 + 6 = 14 bytes in all.
    EXPECT_EQ(d, Bytes({'N', 'U', 'C', 'X', 3, 0, 0, 0, 'a', 0, '/', 0, 0x16, 0x04}));
    TUnicodeExtendedInfo back;
    ASSERT_TRUE(back.Load(d.data(), d.size()));
    EXPECT_EQ(back.Name, u.Name);
    // This is the top byte of the count, which becomes 0x7F000003. Load has to limit it to the 3
    // units that are there instead of trusting it for the size of the name.
    d[7] = 0x7F;  // a count far beyond the data
    ASSERT_TRUE(back.Load(d.data(), d.size()));
    EXPECT_EQ(back.Name.size(), 3u);
    // A wrong tag, unlike a wrong count, makes Load refuse the block.
    d[0] = 'X';
    EXPECT_FALSE(back.Load(d.data(), d.size()));
    std::vector<uint8_t> out;
    AppendExtraBlock(out, TSCExtraFieldDataBlock{kUnicodeNameExtraId, {1, 2}});
    EXPECT_EQ(out, Bytes({0x4E, 0x55, 2, 0, 1, 2}));
    TAesExtraInfo a;
    a.strength = 1;
    a.compMethod = 8;
    // Version 2 and the letters AE (0x41, 0x45) are written without being set by the test.
    // Strength 1 is the code for a 128-bit key, and the method takes two bytes.
    EXPECT_EQ(a.Save(), Bytes({2, 0, 0x41, 0x45, 1, 8, 0}));
}
