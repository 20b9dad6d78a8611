/*
 * Checks that the table records keep fixed byte offsets, that new headers and definitions start
 * with the expected values, and that file positions are worked out correctly. The main test fills
 * seven records, joins their raw bytes into one file and has a Python script read them back by
 * offset. The script knows nothing of the C++ structs, so a field that moves shows up as different
 * printed text. The other tests run in C++ alone.
 */
#include "engine/core/tables/TableHeaders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/TestSupport.h"

namespace quarry {
namespace {

// Copies the record's memory as it stands, padding included, so the check holds only for packed
// structs. The data header, for one, has a double at offset 63, where normal alignment would not
// put it.
template <typename T>
std::vector<uint8_t> BytesOf(const T& record) {
    const auto* p = reinterpret_cast<const uint8_t*>(&record);
    return std::vector<uint8_t>(p, p + sizeof record);
}

// Decodes the records with Python's struct module from the layout tables, so the
// check does not rest on our own structs.
const char* kDecoder = R"PY(
import struct, sys
data = open(sys.argv[1], 'rb').read()
def sstr(buf, off, n): return buf[off + 1: off + 1 + buf[off]].decode('latin-1')
h = data[0:512]
print('data', struct.unpack_from('<i', h, 0)[0], h[8], h[9:25].hex(),
      *struct.unpack_from('<iiiiiHHHiiid', h, 25), sstr(h, 71, 100), h[172],
      struct.unpack_from('<i', h, 189)[0], *struct.unpack_from('<HH', h, 193), h[197])
f = data[512:512 + 768]
print('field', struct.unpack_from('<H', f, 0)[0], sstr(f, 2, 60), sstr(f, 63, 100), f[164], f[165],
      struct.unpack_from('<H', f, 166)[0], f[168], struct.unpack_from('<H', f, 169)[0], f[171],
      struct.unpack_from('<H', f, 172)[0], f[174], f[175], sstr(f, 176, 100), sstr(f, 277, 100),
      sstr(f, 378, 100), f[479], f[485])
x = data[1280:1280 + 512]
print('index', struct.unpack_from('<i', x, 0)[0], x[8], *struct.unpack_from('<ii', x, 25), x[33],
      struct.unpack_from('<i', x, 34 + 4 * 31)[0], struct.unpack_from('<i', x, 162 + 4 * 31)[0], x[290])
d = data[1792:1792 + 768]
print('indexdef', sstr(d, 0, 60), struct.unpack_from('<H', d, 61)[0], d[126], d[127], d[128], d[129], d[130],
      d[131 + 1], *struct.unpack_from('<HH', d, 259), d[515], d[516], d[517])
b = data[2560:2560 + 512]
print('blob', struct.unpack_from('<i', b, 0)[0], b[8], *struct.unpack_from('<ii', b, 25), b[33])
k = data[3072:3072 + 18]
print('block', *struct.unpack_from('<iiHii', k, 0))
p = data[3090:3090 + 13]
print('page', p[0], *struct.unpack_from('<HiiH', p, 1))
)PY";

TEST(TableHeadersTest, RecordsMatchTheirLayoutTables) {
    const TMD5Digest signature = MD5Digest(std::string("sig"));
    TDataHeader data = NewDataHeader(signature);
    data.UpdateStamp = 17;
    data.NextFreeRecord = 3;
    data.NextEndingRecord = 9;
    data.LastRecordID = 12;
    data.LastAutoIncID = 4;
    data.RecordCount = 6;
    data.RecordLength = 40;
    data.FieldCount = 1;
    data.BlobFieldCount = 0;
    data.BlobBlockSize = 512;
    data.LastBlobSignature = 2;
    data.IndexPageSize = 4096;
    data.LastUpdated = 45000.25;
    data.Description.Set("My table");
    data.Encrypted = 1;
    data.LocaleID = 1033;
    data.UserMajorVersion = 3;
    data.UserMinorVersion = 8;

    TFieldDefinition field = EmptyFieldDefinition();
    field.FieldNum = 1;
    field.FieldName.Set("Payee");
    field.Description.Set("who");
    field.DataType = ftString;
    field.Length = 10;
    field.DataSize = 11;
    field.Offset = 25;
    field.Required = 1;
    field.CharCase = fcUpperCase;
    field.Minimum.Set("A");
    field.Maximum.Set("Z");
    field.Default.Set("N");
    field.Compression = 0;
    field.Hidden = 1;
    field.ExpressionField = 1;
    field.ExpressionTokens = 0xDEADBEEF;
    field.FieldOrigin.Set("origin");
    const TFieldDefinition stored = StoredFieldImage(field);
    const std::vector<uint8_t> storedBytes = BytesOf(stored);
    // The token value and origin text set above are nonzero so that this can fail: in the stored
    // image each byte from 480 to 767 must be zero, save 485, which the script prints as 1.
    for (size_t i = 480; i < 485; ++i) EXPECT_EQ(storedBytes[i], 0) << i;
    for (size_t i = 486; i < 768; ++i) EXPECT_EQ(storedBytes[i], 0) << i;

    TIndexHeader index = NewIndexHeader(signature);
    index.NextFreePage = 2;
    index.NextEndingPage = 5;
    index.IndexCount = 1;
    // Slot 31 is the last of 32. The script reads it at 34 + 4 * 31 = 158, and the data roots
    // follow at 162, so an array of another length would shift what it prints.
    index.RootPages[31] = 4;
    index.DataRootPages[31] = 3;
    TIndexDefinition definition = EmptyIndexDefinition();
    definition.IndexName.Set("ByPayee");
    definition.KeySize = 16;
    definition.KeyDescending = 1;
    definition.KeyCaseInsensitive = 1;
    definition.KeyCompressionType = icFull;
    definition.KeyFieldCount = 2;
    // The descending flags fill bytes 131 to 258, one per possible key field, so this one is read
    // at 132 and the key field numbers start at 259.
    definition.KeyDescendingFields[1] = 1;
    definition.KeyFields[0] = 1;
    definition.KeyFields[1] = RecordIDFieldNum;
    definition.NoKeyStatistics = 1;
    TBlobHeader blob = NewBlobHeader(signature);
    blob.NextFreeBlock = 1;
    blob.NextEndingBlock = 3;
    TBlockHeader block{-1, 2, 494, 77, 1000};
    TPageHeader page{ptRootLeaf, 12, 0, 9, 300};

    testsupport::TempDir dir;
    std::vector<uint8_t> file;
    // The order must match the script's slices: 512, 768, 512, 768 and 512 bytes, then 18 at
    // offset 3072 and 13 at 3090. A record of another size shifts all those after it.
    for (const auto& part : {BytesOf(data), storedBytes, BytesOf(index), BytesOf(definition), BytesOf(blob),
                             BytesOf(block), BytesOf(page)})
        file.insert(file.end(), part.begin(), part.end());
    testsupport::WriteFileBytes(dir.File("records.bin"), file);
    testsupport::WriteFileText(dir.File("decode.py"), kDecoder);
    // The zero checks on the stored image have already run, so without Python only the comparison
    // of offsets is skipped.
    if (!testsupport::HaveProgram("python3")) GTEST_SKIP() << "python3 missing";
    auto result = testsupport::RunCommand("python3 " + dir.File("decode.py") + " " + dir.File("records.bin"));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // Python's hex() gives lower-case digits, so the digest text is lowered to match.
    const std::string digest = MD5DigestToStr(signature);
    std::string lower;
    for (char c : digest) lower += char(std::tolower(c));
    // The 6 and the closing 1 in the data, index and blob lines come from the New functions, not
    // from assignments above. Enum values appear as stored numbers, such as 3 for icFull and
    // ptRootLeaf, so renumbering an enum fails here too.
    EXPECT_EQ(result.output,
              "data 17 6 " + lower + " 3 9 12 4 6 40 1 0 512 2 4096 45000.25 My table 1 1033 3 8 1\n"
              "field 1 Payee who 1 0 10 0 11 0 25 1 2 A Z N 0 1\n"
              "index 0 6 2 5 1 4 3 1\n"
              "indexdef ByPayee 16 1 1 0 3 2 1 1 65535 1 0 0\n"
              "blob 0 6 1 3 1\n"
              "block -1 2 494 77 1000\n"
              "page 3 12 0 9 300\n");
}

TEST(TableHeadersTest, NewHeadersAndDefinitions) {
    const TMD5Digest signature = MD5Digest(std::string("sig"));
    const TDataHeader data = NewDataHeader(signature);
    EXPECT_EQ(data.VersionNum, 6);
    // The unary plus makes a temporary copy, because EXPECT_EQ takes its arguments by reference
    // and a reference cannot bind to an unaligned packed field.
    EXPECT_EQ(+data.NextEndingRecord, 1);
    EXPECT_TRUE(MD5Equal(data.FileSignature, signature));
    EXPECT_EQ(+NewIndexHeader(signature).NextEndingPage, 1);
    EXPECT_EQ(+NewBlobHeader(signature).NextEndingBlock, 1);
    const TIndexDefinition primary = AutoPrimaryIndexDefinition();
    EXPECT_EQ(+primary.KeySize, 5);
    EXPECT_EQ(+primary.KeyFields[0], RecordIDFieldNum);
    EXPECT_EQ(ListedKeyFieldCount(primary), 1u);
    const TIndexDefinition text = EmptyFullTextIndexDefinition();
    EXPECT_EQ(text.IndexName.Get(), "Sys Text");
    EXPECT_EQ(+text.KeySize, 68);
    // 1536 is two field definitions of 768 bytes, so the first record starts straight after them.
    EXPECT_EQ(RecordPosition(2, 40, 1), 512 + 1536);
    // 25088 is the 512-byte index header plus 32 definitions of 768 bytes. Pages count from 1, so
    // page 2 lies one page further on.
    EXPECT_EQ(PagePosition(4096, 2), 25088 + 4096);
    EXPECT_EQ(BlockPosition(512, 3), 512 + 1024);
}

// Set cuts the text to the four characters that fit, and Get limits the stored length to the same
// room, so a length of 200 still yields four.
TEST(TableHeadersTest, ShortStringNeverReadsPastItsRoom) {
    TShortString<4> s;
    s.Set("abcdefgh");
    EXPECT_EQ(s.Get(), "abcd");
    s.Length = 200;  // a damaged length byte
    EXPECT_EQ(s.Get(), "abcd");
}

}  // namespace
}  // namespace quarry
