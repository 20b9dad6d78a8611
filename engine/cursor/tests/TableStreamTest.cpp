// The binary table stream: its bytes against the layout, the header and value
// checks of the reader with their fault texts, and round trips of every field
// type between real tables, with field matching by name and conversions.
#include <gmock/gmock.h>

#include <fstream>

#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/EngineConstants.h"
#include "engine/cursor/exchange/TableStreamFormat.h"
#include "engine/cursor/tests/ExchangeFixture.h"

namespace quarry::cursortest {
namespace {

using Bytes = std::vector<uint8_t>;

// What a call raised, copied out of the exception so a test can compare it afterwards. The
// defaults, a zero Code and empty texts, stand for a call that raised nothing.
struct TRaised {
    uint16_t Code = 0;
    std::string Message;
    std::string Field;
};

// Runs the action and turns an EQuarryEngineError into a value, so one test can go on after a
// refused load. An exception of another type is not caught here and fails the test that called it.
template <typename F>
TRaised RaisedBy(F&& action) {
    try {
        action();
    } catch (const EQuarryEngineError& e) {
        return {e.ErrorCode, e.ErrorMessage, e.ErrorFieldName};
    }
    return {};
}

void Append(Bytes& b, std::initializer_list<uint8_t> bytes) { b.insert(b.end(), bytes); }
void AppendText(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
TMD5Digest DefaultSignature() { return MD5Digest(std::string(DefaultSignatureText)); }
// The 16 raw digest bytes with which a stream begins; no length or type byte stands before them.
Bytes SignatureBytes() {
    const TMD5Digest d = DefaultSignature();
    return Bytes(d.Bytes, d.Bytes + 16);
}
// The predicate the tests hand to ReadHeader: the reader leaves it to the caller which signature
// is acceptable, and a refusal comes back as StreamBadSignature.
bool AcceptDefault(const TMD5Digest& d) { return d == DefaultSignature(); }

// ---- layout ----

TEST(StreamLayout, HeaderAndRecordBytesFollowTheLayout) {
    TStreamWriter writer;
    TStreamHeader header;
    header.Signature = DefaultSignature();
    // Each definition is type, size, decimals and name. The three fields give one NULL, one BLOB
    // and one fixed-size value below, and the values must be written in this same order because no
    // entry names its field.
    header.Fields = {{ftInteger, 4, 0, "Count"}, {ftBlob, 8, 0, "Memo"}, {ftBCD, 34, 2, "Amt"}};
    writer.WriteHeader(header);
    TStreamRecordInfo info;
    // Four different bytes, so that the byte order shows in the expected stream: 4, 3, 2, 1. The
    // ID of -2 does the same for a negative number: FE FF FF FF.
    info.RecordNo = 0x01020304;
    info.RecordID = -2;
    for (uint8_t i = 0; i < 16; ++i) info.Hash.Bytes[i] = uint8_t(0xA0 + i);
    info.Status = 3;
    writer.WriteRecordInfo(info);
    writer.WriteNull();
    // The writer is given the length first and a function that fills the space reserved for the
    // bytes.
    writer.WriteBlob(3, [](uint8_t* out) { std::memcpy(out, "abc", 3); });
    const uint8_t bcd[34] = {9, 9};
    writer.WriteValue(bcd, 34);
    const Bytes stream = writer.Finish();

    Bytes expected = SignatureBytes();
    // The version takes eight bytes, low byte first: 0xAA * 256 + 0xB4 = 43520 + 180.
    Append(expected, {0xB4, 0xAA, 0, 0, 0, 0, 0, 0});  // 43700
    Append(expected, {3, 0});
    // A definition is the type, the size in two bytes with the low one first, the decimals, the
    // length of the name and then the name without a closing zero.
    Append(expected, {6, 4, 0, 0, 5});
    AppendText(expected, "Count");
    Append(expected, {3, 8, 0, 0, 4});
    AppendText(expected, "Memo");
    Append(expected, {8, 34, 0, 2, 3});
    AppendText(expected, "Amt");
    // Record information is 25 bytes: number (4), ID (4), hash (16) and status (1).
    Append(expected, {4, 3, 2, 1, 0xFE, 0xFF, 0xFF, 0xFF});
    for (uint8_t i = 0; i < 16; ++i) expected.push_back(uint8_t(0xA0 + i));
    Append(expected, {3});
    Append(expected, {0});                 // NULL: no value bytes
    Append(expected, {1, 3, 0, 0, 0});     // BLOB: length, then its bytes
    AppendText(expected, "abc");
    // A fixed-size value has no length of its own after the has-value byte; a reader takes the 34
    // from the field's definition.
    Append(expected, {1});
    expected.insert(expected.end(), bcd, bcd + 34);
    EXPECT_EQ(stream, expected);

    TStreamReader reader(stream.data(), stream.size());
    TStreamHeader read;
    // The same bytes are read back in the order they were written, as the reader only moves
    // forward: header, record information, then one value for each definition.
    reader.ReadHeader(read, AcceptDefault);
    EXPECT_EQ(read.Version, 43700);
    ASSERT_EQ(read.Fields.size(), 3u);
    EXPECT_EQ(read.Fields[2].Name, "Amt");
    EXPECT_EQ(read.Fields[2].DataDecimals, 2);
    TStreamRecordInfo back;
    reader.ReadRecordInfo(read.Version, back);
    EXPECT_EQ(back.RecordNo, 0x01020304);
    EXPECT_EQ(back.RecordID, -2);
    EXPECT_EQ(back.Status, 3);
    EXPECT_TRUE(back.Hash == info.Hash);
    EXPECT_FALSE(reader.ReadFieldValue(read.Fields[0], 0, false, false).HasValue);
    // The second argument is the field position reported in a fault, the third says whether the
    // table's field is a BLOB. It has to agree with the type in the stream, so it is true for this
    // field alone.
    const TStreamValue blob = reader.ReadFieldValue(read.Fields[1], 1, true, false);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob.Data), size_t(blob.Length)), "abc");
    EXPECT_EQ(reader.ReadFieldValue(read.Fields[2], 2, false, false).Length, 34);
    // Nothing may be left over: a value read with a wrong length would show here even if the
    // checks above passed.
    EXPECT_TRUE(reader.AtEnd());
}

// Covers both differences of the old layout: a header whose field size is one byte, and record
// information of 9 bytes instead of 25.
TEST(StreamLayout, OlderVersionsHaveOneByteSizesAndNoRecordHash) {
    Bytes stream = SignatureBytes();
    Append(stream, {0x94, 0x9C, 0, 0, 0, 0, 0, 0});  // 40100
    // Field count 1 in two bytes, then type 1, size 21, decimals 0, name length 1 and the name.
    // Read with a two-byte size, the 0 would join the size and the name would no longer fit.
    Append(stream, {1, 0, 1, 21, 0, 1, 'N'});        // String, size 21 in one byte
    TStreamReader old(stream.data(), stream.size());
    TStreamHeader header;
    old.ReadHeader(header, AcceptDefault);
    ASSERT_EQ(header.Fields.size(), 1u);
    EXPECT_EQ(header.Fields[0].DataSize, 21);
    EXPECT_EQ(header.Fields[0].Name, "N");

    const Bytes info = {7, 0, 0, 0, 9, 0, 0, 0, 1};  // number, ID, status: no hash before 41800
    TStreamReader reader(info.data(), info.size());
    TStreamRecordInfo read;
    reader.ReadRecordInfo(41700, read);
    EXPECT_EQ(read.RecordNo, 7);
    EXPECT_EQ(read.RecordID, 9);
    EXPECT_EQ(read.Status, 1);
    EXPECT_TRUE(reader.AtEnd());
    // The same nine bytes read as version 41800 are too short, because 16 hash bytes are expected
    // between the ID and the status. This fixes the version at which the hash begins.
    TStreamReader modern(info.data(), info.size());
    EXPECT_THROW(modern.ReadRecordInfo(41800, read), EStreamFault);
}

// Reads a header and gives the fault text, or an empty string if the header is accepted. The
// pointer is used after the exception is gone, so Detail has to point at text that outlives it.
const char* HeaderFault(const Bytes& stream) {
    TStreamReader reader(stream.data(), stream.size());
    TStreamHeader header;
    try {
        reader.ReadHeader(header, AcceptDefault);
    } catch (const EStreamFault& fault) {
        return fault.Detail;
    }
    return "";
}

// The good header is 34 bytes: signature 0 to 15, version 16 to 23, field count 24 and 25, one
// definition 26 to 33. Each cut must give the fault of the part it falls in, which shows that the
// parts are checked in this order.
TEST(StreamLayout, DamagedHeadersGiveTheirFaultInOrder) {
    Bytes good = SignatureBytes();
    Append(good, {0xB4, 0xAA, 0, 0, 0, 0, 0, 0, 1, 0, 6, 4, 0, 0, 3, 'A', 'b', 'c'});
    EXPECT_STREQ(HeaderFault(good), "");
    Bytes wrongSignature = good;
    // One flipped bit is enough for the predicate to refuse the digest, though the stream has its
    // full length.
    wrongSignature[3] ^= 1;
    Bytes tooMany(good.begin(), good.begin() + 24);
    // The count is 0x0401, low byte first. No definitions follow, so a reader that let the count
    // pass would report StreamBadFieldDefinitions instead.
    Append(tooMany, {0x01, 0x04});  // 1025
    struct TCase {
        const char* Name;
        Bytes Stream;
        const char* Fault;
    } cases[] = {
        {"15 bytes", Bytes(good.begin(), good.begin() + 15), StreamBadSignature},
        {"unknown signature", wrongSignature, StreamBadSignature},
        {"signature only", Bytes(good.begin(), good.begin() + 16), StreamBadVersion},
        {"version cut", Bytes(good.begin(), good.begin() + 23), StreamBadVersion},
        {"count missing", Bytes(good.begin(), good.begin() + 24), StreamBadFieldCount},
        {"count cut", Bytes(good.begin(), good.begin() + 25), StreamBadFieldCount},
        {"1025 fields", tooMany, StreamBadFieldCount},
    };
    for (const TCase& c : cases) EXPECT_STREQ(HeaderFault(c.Stream), c.Fault) << c.Name;
    // Cuts from 26 to 33 bytes leave the count whole and the one definition incomplete, from no
    // byte of it at all to a name short of its last letter.
    for (size_t cut = 26; cut < good.size(); ++cut)
        EXPECT_STREQ(HeaderFault(Bytes(good.begin(), good.begin() + std::ptrdiff_t(cut))), StreamBadFieldDefinitions)
            << cut;
}

TEST(StreamLayout, ValueChecksNameTheirFault) {
    const TStreamField integer{ftInteger, 4, 0, "I"};
    const TStreamField blob{ftBlob, 8, 0, "B"};
    // Entry starts at the has-value byte. Field is the definition from the stream and TableBlob
    // the kind of the table's field; the two disagree in the cases where a BLOB meets a field that
    // is none, or the reverse.
    struct TCase {
        const char* Name;
        Bytes Entry;
        const TStreamField* Field;
        bool TableBlob;
        const char* Fault;
    } cases[] = {
        {"no has-value byte", {}, &integer, false, StreamBadNullByte},
        {"value cut", {1, 1, 2, 3}, &integer, false, StreamBadDataValue},
        {"BLOB into a non-BLOB field", {1, 0, 0, 0, 0}, &blob, false, StreamBadDataValue},
        {"value into a BLOB field", {1, 1, 2, 3, 4}, &integer, true, StreamBadDataValue},
        {"BLOB length cut", {1, 5, 0, 0}, &blob, true, StreamBadBlobSize},
        {"negative BLOB length", {1, 0xFF, 0xFF, 0xFF, 0xFF}, &blob, true, StreamBadBlobSize},
        {"BLOB bytes cut", {1, 5, 0, 0, 0, 'a', 'b'}, &blob, true, StreamBadBlobValue},
        {"huge BLOB length", {1, 0xFF, 0xFF, 0xFF, 0x7F, 'a'}, &blob, true, StreamBadBlobValue},
    };
    // The BLOB lengths are told apart by their fault: FF FF FF FF is -1 and fails as a size, while
    // FF FF FF 7F is 2147483647, a valid size that fails because a single byte follows. A new
    // reader for each case keeps one fault from moving the next.
    for (const TCase& c : cases) {
        TStreamReader reader(c.Entry.data(), c.Entry.size());
        try {
            reader.ReadFieldValue(*c.Field, 4, c.TableBlob, false);
            // Reached only when the read did not throw; without it an accepted bad entry would
            // pass unnoticed.
            ADD_FAILURE() << c.Name << ": accepted";
        } catch (const EStreamFault& fault) {
            EXPECT_STREQ(fault.Detail, c.Fault) << c.Name;
            // The position given to the read, 4, must come back in the fault, since the caller has
            // no other way to tell which field was damaged.
            EXPECT_EQ(fault.Field, 4) << c.Name;
        }
    }
    // Anything but 1 is NULL, and a NULL carries no value bytes.
    const Bytes nulls = {0, 2, 0xFF, 1, 7, 0, 0, 0};
    TStreamReader reader(nulls.data(), nulls.size());
    // The bytes 0, 2 and 0xFF are used up one by one. If one of them took value bytes with it, the
    // fourth read would not start at the 1 before 7, 0, 0, 0, and the reader would not finish
    // exactly at the end.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(reader.ReadFieldValue(integer, i, false, false).HasValue);
    EXPECT_EQ(reader.ReadFieldValue(integer, 3, false, false).Length, 4);
    EXPECT_TRUE(reader.AtEnd());
}

// ---- through tables ----

class TableStreamTest : public TExchangeTest {
protected:
    // Records each percentage in the vector whose address was given to SetProgressCallback. The
    // cast does not check the type, so the two must be kept in step.
    static bool CountProgress(void* data, uint16_t percent) {
        static_cast<std::vector<uint16_t>*>(data)->push_back(percent);
        return true;
    }
};

// Saves four sample records and loads them into an empty table of the same fields, then compares
// the field images rather than whole records, and checks the progress reports of the load.
TEST_F(TableStreamTest, EveryFieldTypeRoundTripsBetweenTables) {
    auto source = EveryTypeTable("Source");
    Fill(*source, SampleRows());
    Bytes stream;
    source->SaveToStream(stream, smPlain, false);
    ASSERT_GT(stream.size(), 16u);

    auto target = EveryTypeTable("Target");
    std::vector<uint16_t> progress;
    target->SetProgressCallback(&progress, CountProgress);
    target->LoadFromStream(stream.data(), stream.size(), smPlain, false, false);
    EXPECT_EQ(target->TotalRecordCount(), 4);
    // Makes sure that the comparison below is not one of two empty lists.
    ASSERT_EQ(FieldImages(*source).size(), 4u);
    EXPECT_EQ(FieldImages(*target), FieldImages(*source));
    // Needed before back(), which is undefined for an empty vector.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    // The final 100 must be reported once, not both after the last record and again at the end of
    // the load.
    EXPECT_EQ(std::count(progress.begin(), progress.end(), 100), 1);

    // Loading the same stream twice appends the records again.
    target->LoadFromStream(stream.data(), stream.size(), smPlain, false, false);
    EXPECT_EQ(target->TotalRecordCount(), 8);
}

// The stream has A, B and C. A target without B is refused, and a target with other positions,
// other case and one field more takes each value by its name.
TEST_F(TableStreamTest, MatchesFieldsByNameInAnyCaseAndOrder) {
    auto source = MakeTable("Abc", {Field(1, "A", ftInteger), Field(2, "B", ftString, 10), Field(3, "C", ftWord)});
    Fill(*source, {});
    TRecordBuilder row(*source);
    row.Set(1, int32_t(7)).SetText(2, "bee").Set(3, uint16_t(3));
    source->AppendRecord(row.Data(), {.RefreshFilter = true, .SetRecordHash = true});
    Bytes stream;
    source->SaveToStream(stream, smPlain, false);

    auto missing = MakeTable("Ca", {Field(1, "C", ftWord), Field(2, "a", ftInteger)});
    // The error names the stream's field that has no counterpart. It comes before a record is
    // added, so the table stays empty.
    const TRaised raised = RaisedBy([&] { missing->LoadFromStream(stream.data(), stream.size(), smPlain, false, false); });
    EXPECT_EQ(raised.Code, QUARRY_OUTOFRANGE);
    EXPECT_EQ(raised.Field, "B");
    EXPECT_EQ(missing->TotalRecordCount(), 0);

    // The stream's order is turned round here: its third value, 3, goes to position 1 and its
    // first, 7, to position 3. Matching by position would put them the wrong way about.
    auto wider = MakeTable("Cbad", {Field(1, "c", ftWord), Field(2, "b", ftString, 10), Field(3, "a", ftInteger),
                                    Field(4, "D", ftInteger)});
    wider->LoadFromStream(stream.data(), stream.size(), smPlain, false, false);
    const auto images = FieldImages(*wider);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(ValueOf<uint16_t>(Column(*wider, 1)[0]), 3);
    EXPECT_EQ(TextOf(Column(*wider, 2)[0]), "bee");
    EXPECT_EQ(ValueOf<int32_t>(Column(*wider, 3)[0]), 7);
    // The first byte of a field image is the has-value byte, so 0 means that D is NULL.
    EXPECT_EQ(Column(*wider, 4)[0][0], 0) << "a field the stream lacks keeps its default";
}

// Loads into fields of another size or type: a string into a longer one, an integer into a float
// and a digit string into a small integer.
TEST_F(TableStreamTest, ConvertsWhereTypeOrSizeDiffer) {
    auto source = MakeTable("Narrow", {Field(1, "Name", ftString, 20), Field(2, "N", ftInteger), Field(3, "T", ftString, 5)});
    TRecordBuilder row(*source);
    // The text is exactly 20 characters, the full width of the source field, so a conversion that
    // drops the last character is noticed.
    row.SetText(1, "twenty chars at most").Set(2, int32_t(-42)).SetText(3, "12");
    source->AppendRecord(row.Data(), {.RefreshFilter = true, .SetRecordHash = true});
    TRecordBuilder bad(*source);
    bad.SetText(1, "x").Set(2, int32_t(1)).SetText(3, "abc");
    Bytes good, broken;
    // Saved before the bad record is appended, so this stream holds one record, and the one saved
    // after it holds the same record followed by the bad one.
    source->SaveToStream(good, smPlain, false);
    source->AppendRecord(bad.Data(), {.RefreshFilter = true, .SetRecordHash = true});
    source->SaveToStream(broken, smPlain, false);

    auto target = MakeTable("Wide", {Field(1, "Name", ftString, 40), Field(2, "N", ftFloat), Field(3, "T", ftSmallInt)});
    target->LoadFromStream(good.data(), good.size(), smPlain, false, false);
    EXPECT_EQ(TextOf(Column(*target, 1)[0]), "twenty chars at most");
    EXPECT_EQ(ValueOf<double>(Column(*target, 2)[0]), -42.0);
    EXPECT_EQ(ValueOf<int16_t>(Column(*target, 3)[0]), 12);

    // "abc" has no SmallInt value: the record before it stays applied.
    auto second = MakeTable("Wide2", {Field(1, "Name", ftString, 40), Field(2, "N", ftFloat), Field(3, "T", ftSmallInt)});
    const TRaised raised = RaisedBy([&] { second->LoadFromStream(broken.data(), broken.size(), smPlain, false, false); });
    EXPECT_EQ(raised.Code, QUARRY_LOADSTREAMERROR);
    EXPECT_EQ(raised.Message, StreamBadDataValue);
    // The message gives the kind of fault and the field name the place, so a user can find the
    // value that did not convert.
    EXPECT_EQ(raised.Field, "T");
    EXPECT_EQ(second->TotalRecordCount(), 1);
}

// Three streams without records: no bytes at all, a header with fields and a header without. Each
// is accepted, and only bytes after a header without fields are an error.
TEST_F(TableStreamTest, EmptyAndHeaderOnlyStreamsLoadNothing) {
    auto table = EveryTypeTable("Quiet");
    std::vector<uint16_t> progress;
    table->SetProgressCallback(&progress, CountProgress);
    table->LoadFromStream(nullptr, 0, smPlain, false, false);
    // Even with nothing to read, the load reports its end, once and with no percentage before it.
    EXPECT_EQ(progress, std::vector<uint16_t>{100});

    auto empty = EveryTypeTable("Empty");
    Bytes header;
    empty->SaveToStream(header, smRecordInfo, false);
    // Signature, version and field count take 16 + 8 + 2 = 26 bytes; more than that proves that
    // the field definitions are written for an empty table too.
    ASSERT_GT(header.size(), 26u);
    table->LoadFromStream(header.data(), header.size(), smRecordInfo, false, false);
    EXPECT_EQ(table->TotalRecordCount(), 0);
    EXPECT_EQ(progress.back(), 100);

    // No fields: bytes after the header cannot be records (they would never be used up).
    Bytes noFields = SignatureBytes();
    // Version 43700 and a field count of zero.
    Append(noFields, {0xB4, 0xAA, 0, 0, 0, 0, 0, 0, 0, 0});
    table->LoadFromStream(noFields.data(), noFields.size(), smPlain, false, false);
    // A record of no fields takes no bytes in smPlain, so a loop that reads until the end would
    // not get past this one byte. The load must refuse it by the field count.
    noFields.push_back(0);
    const TRaised raised = RaisedBy([&] { table->LoadFromStream(noFields.data(), noFields.size(), smPlain, false, false); });
    EXPECT_EQ(raised.Code, QUARRY_LOADSTREAMERROR);
    EXPECT_EQ(raised.Message, StreamBadFieldCount);
    EXPECT_EQ(table->TotalRecordCount(), 0);
}

// Loads every proper prefix of a stream. A cut is accepted just where a record could end, and
// elsewhere gives one of the listed fault texts, not some other error.
TEST_F(TableStreamTest, EveryCutOfAStreamIsRefusedOrLoadsWholeRecords) {
    auto source = EveryTypeTable("Whole");
    Fill(*source, SampleRows());
    Bytes stream;
    source->SaveToStream(stream, smPlain, false);
    auto target = EveryTypeTable("Cut");
    // StreamBadRecordInfo is not in the set: smPlain streams carry no record information, so a cut
    // cannot fall into it.
    const std::set<std::string> details = {StreamBadSignature, StreamBadVersion,   StreamBadFieldCount,
                                           StreamBadFieldDefinitions, StreamBadNullByte, StreamBadDataValue};
    int whole = 0;
    // Starts at 1 because zero bytes count as an empty stream, which loads without error, and
    // stops before the full length, which is no cut.
    for (size_t cut = 1; cut < stream.size(); ++cut) {
        // All cuts go into the same target, which keeps the records applied before each fault. Its
        // record count therefore says nothing here; the test counts accepted loads instead.
        const TRaised raised = RaisedBy([&] { target->LoadFromStream(stream.data(), cut, smPlain, false, false); });
        if (raised.Code == 0) {
            ++whole;
            continue;
        }
        EXPECT_EQ(raised.Code, QUARRY_LOADSTREAMERROR) << cut;
        EXPECT_TRUE(details.count(raised.Message)) << cut << ": " << raised.Message;
    }
    // The cuts at the end of the header and after each record but the last.
    EXPECT_EQ(whole, 4);
}

// Cuts the stream inside the first record's information and expects the fault to name that part,
// not the value that would follow it.
TEST_F(TableStreamTest, CutRecordInformationIsRefused) {
    auto source = EveryTypeTable("Info");
    Fill(*source, SampleRows());
    Bytes stream;
    source->SaveToStream(stream, smRecordInfo, false);
    Bytes header;
    // A table with the same fields and no records gives a stream that is just the header, so its
    // size is where the first record starts in the full stream.
    EveryTypeTable("Bare")->SaveToStream(header, smRecordInfo, false);
    auto target = EveryTypeTable("InfoCut");
    // The information takes 4 + 4 + 16 + 1 = 25 bytes, so 1 to 24 extra bytes leave it incomplete.
    // With none the stream would be a valid header without records, and with 25 the fault would
    // move to the first has-value byte.
    for (size_t extra = 1; extra < 25; ++extra) {
        const TRaised raised =
            RaisedBy([&] { target->LoadFromStream(stream.data(), header.size() + extra, smRecordInfo, false, false); });
        EXPECT_EQ(raised.Code, QUARRY_LOADSTREAMERROR);
        EXPECT_EQ(raised.Message, StreamBadRecordInfo) << extra;
    }
}

// Compares the writer with a separate Python one. A round trip alone would not notice a mistake
// made in the same way by this writer and its reader.
TEST_F(TableStreamTest, AnIndependentWriterGivesTheSameBytes) {
    if (!testsupport::HaveProgram("/usr/bin/python3")) GTEST_SKIP() << "no python3";
    auto table = MakeTable("Pair", {Field(1, "Name", ftString, 20), Field(2, "Count", ftInteger),
                                    Field(3, "Ratio", ftFloat)});
    TRecordBuilder first(*table), second(*table);
    first.SetText(1, "first").Set(2, int32_t(5)).Set(3, 1.5);
    // Name and Count are left unset, so the second record also compares how NULLs are written
    // between values.
    second.Set(3, -2.0);
    table->AppendRecord(first.Data(), {.RefreshFilter = true, .SetRecordHash = true});
    table->AppendRecord(second.Data(), {.RefreshFilter = true, .SetRecordHash = true});
    Bytes ours;
    table->SaveToStream(ours, smPlain, false);

    const std::string path = dir.File("python.stream");
    const auto result = testsupport::RunCommand("/usr/bin/python3 " +
                                                    testsupport::ShellQuote(std::string(TEST_SOURCE_DIR) + "/table_stream.py") +
                                                    " " + testsupport::ShellQuote(path),
                                                30);
    // Stops here if the script failed, with its output as the message; the file it should have
    // written may not exist.
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const Bytes theirs = testsupport::ReadFileBytes(path);
    EXPECT_EQ(ours, theirs);

    auto copy = MakeTable("PairCopy", {Field(1, "Name", ftString, 20), Field(2, "Count", ftInteger),
                                       Field(3, "Ratio", ftFloat)});
    // Loads the script's bytes rather than this writer's, so the reader too is tested against the
    // other implementation.
    copy->LoadFromStream(theirs.data(), theirs.size(), smPlain, false, false);
    ASSERT_EQ(copy->TotalRecordCount(), 2);
    EXPECT_EQ(FieldImages(*copy), FieldImages(*table));
}

// The records of a cursor in its order with their numbers, IDs and hashes.
struct TStoredRecord {
    int32_t Number;
    int32_t ID;
    TMD5Digest Hash;
    Bytes Fields;
};

// Walks the cursor from its start in its current order until GetNextRecord gives something other
// than 0. This moves the cursor's position.
std::vector<TStoredRecord> Stored(TDataCursor& cursor) {
    std::vector<TStoredRecord> out;
    Bytes record(size_t(cursor.RecordSize()));
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
        // Fields begins at the offset of field 1, which leaves out the part before it; otherwise
        // two equal rows with different numbers or IDs would compare unequal.
        const uint16_t first = cursor.FieldDefinition(1).Offset;
        out.push_back({TDataCursor::GetRecordNo(record.data()), TDataCursor::GetRecordID(record.data()),
                       TDataCursor::GetRecordHash(record.data()), Bytes(record.begin() + first, record.end())});
    }
    return out;
}

// After a load with record information the copy has the source's IDs and hashes, where a plain
// load would number the records afresh. The gap left by the deleted record makes the difference
// visible: fresh IDs would be 1 to 3, not 2 to 4.
TEST_F(TableStreamTest, RecordInformationKeepsIDsAndHashes) {
    auto source = EveryTypeTable("Kept");
    Fill(*source, SampleRows());
    Bytes record(size_t(source->RecordSize()));
    source->SetToBegin();
    ASSERT_EQ(source->GetNextRecord(record.data()), 0);
    source->DeleteRecord(record.data(), true);  // IDs 2 to 4 stay, 1 goes
    Bytes stream;
    source->SaveToStream(stream, smRecordInfo, false);

    auto copy = EveryTypeTable("KeptCopy");
    copy->LoadFromStream(stream.data(), stream.size(), smRecordInfo, false, false);
    const auto from = Stored(*source);
    const auto to = Stored(*copy);
    ASSERT_EQ(from.size(), 3u);
    ASSERT_EQ(to.size(), 3u);
    // Record numbers are left out of the comparison on purpose of scope: IDs, hashes and field
    // bytes are what the copy must share.
    for (size_t i = 0; i < from.size(); ++i) {
        EXPECT_EQ(to[i].ID, from[i].ID) << i;
        EXPECT_TRUE(to[i].Hash == from[i].Hash) << i;
        EXPECT_EQ(to[i].Fields, from[i].Fields) << i;
    }
    EXPECT_EQ(from[0].ID, 2);
    // The highest ID loaded becomes the table's last ID, so that a later record does not get one
    // already in use.
    EXPECT_EQ(copy->LastRecordID(), 4);
    EXPECT_FALSE(copy->SuppressRecordIDs()) << "only for the length of the load";

    // A stream of version 4.17 carries no hashes: they are computed.
    Bytes old = SignatureBytes();
    Append(old, {0xE4, 0xA2, 0, 0, 0, 0, 0, 0, 1, 0, 6, 4, 0, 0, 5});  // 41700, Count
    AppendText(old, "Count");
    // Number 9, ID 77 and status 0, followed at once by the value, has-value 1 and then 42. There
    // is no hash between the ID and the status.
    Append(old, {9, 0, 0, 0, 77, 0, 0, 0, 0, 1, 42, 0, 0, 0});
    auto legacy = EveryTypeTable("Legacy");
    legacy->LoadFromStream(old.data(), old.size(), smRecordInfo, false, false);
    legacy->SetToBegin();
    ASSERT_EQ(legacy->GetNextRecord(record.data()), 0);
    EXPECT_EQ(TDataCursor::GetRecordID(record.data()), 77);
    // The hash is compared with one computed from the stored record, as the stream has none to
    // compare with.
    EXPECT_TRUE(TDataCursor::GetRecordHash(record.data()) == legacy->CalcRecordHash(record.data()));
    EXPECT_EQ(ValueOf<int32_t>(Column(*legacy, kCount)[0]), 42);
}

// A table's records as the repair's verification sees them; the log on failure.
std::string VerifyLog(TDataCursor& cursor) {
    std::string log;
    // The lambda captures nothing, so it can serve as a plain callback; the log reaches it through
    // the data pointer.
    cursor.SetLogCallback(&log, [](void* data, const std::string& line) {
        *static_cast<std::string*>(data) += line + "\n";
        return true;
    });
    TDataCursor::TRepairOptions options;
    options.VerifyOnly = true;
    // The log is dropped when the verification passes, so a caller compares with an empty string
    // and gets the whole log as the failure message.
    return cursor.RepairTable(options) ? "" : log + "(verify failed)";
}

// Writes a bad ID or hash into a good stream. IDs that are not positive or not unique are refused
// and wrong hashes are accepted, but in each case the table must verify without complaint
// afterwards.
TEST_F(TableStreamTest, RecordInformationThatNoTableCouldHoldIsRefused) {
    const std::vector<TFieldDefinition> fields{Field(1, "N", ftInteger)};
    auto source = MakeTable("IdSource", fields, {Index("ByN", {1})});
    for (int32_t n : {1, 2}) {
        TRecordBuilder r(*source);
        r.Set(1, n);
        source->AppendRecord(r.Data(), {.RefreshFilter = true, .SetRecordHash = true});
    }
    Bytes stream, header;
    source->SaveToStream(stream, smRecordInfo, false);
    MakeTable("IdBare", fields)->SaveToStream(header, smRecordInfo, false);
    // Both records have the same length, 25 bytes of information and 1 + 4 for the integer, so the
    // second starts halfway through the rest. With a header of 32 bytes the records start at 32
    // and 62.
    const size_t first = header.size(), second = first + (stream.size() - first) / 2;
    // Offsets within a record: the ID follows the 4-byte number, and the hash follows the ID.
    const size_t id = 4, hash = 8;
    struct TCase {
        const char* Name;
        size_t At;
        int32_t Value;  // written over the 4 bytes at At; hash cases flip one byte
        bool TableHoldsID1;
        bool Refused;
    };
    const TCase cases[] = {
        {"record ID 0", first + id, 0, false, true},
        {"negative record ID", first + id, -1, false, true},
        {"the first record's ID twice", second + id, 1, false, true},
        {"an ID the table already holds", first + id, 1, true, true},
        {"a damaged hash", first + hash, 0, false, false},
        {"a hash of the wrong record", second + hash, 0, false, false},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string name = "IdTarget" + std::to_string(++n);
        Bytes bad = stream;
        if (c.At == first + hash) {
            // Spoils one byte of the first record's hash, so that it matches no record of the
            // stream.
            bad[c.At] ^= 0xFF;
        } else if (c.At == second + hash) {
            // Puts the first record's hash into the second: a well-formed hash, but of other
            // contents.
            std::copy_n(stream.begin() + ptrdiff_t(first + hash), 16, bad.begin() + ptrdiff_t(second + hash));
        } else {
            std::memcpy(bad.data() + c.At, &c.Value, 4);
        }
        auto target = MakeTable(name, fields, {Index("ByN", {1})});
        // The table's own first record takes ID 1, the same as the first record of the stream. The
        // assertion after it makes sure that the clash is really there.
        if (c.TableHoldsID1) {
            TRecordBuilder r(*target);
            r.Set(1, int32_t(9));
            target->AppendRecord(r.Data(), {.RefreshFilter = true, .SetRecordHash = true});
            ASSERT_EQ(target->LastRecordID(), 1);
        }
        const TRaised raised = RaisedBy([&] { target->LoadFromStream(bad.data(), bad.size(), smRecordInfo, false, false); });
        if (c.Refused) {
            EXPECT_EQ(raised.Code, QUARRY_LOADSTREAMERROR);
            EXPECT_EQ(raised.Message, StreamBadRecordInfo);
        } else {
            EXPECT_EQ(raised.Code, 0) << raised.Message;
            // A wrong hash must not cost a record: both are loaded.
            EXPECT_EQ(target->TotalRecordCount(), 2);
        }
        target->CloseCursor();
        auto check = NewCursor(name);
        // Runs after refused loads as well, so a load that ends part way must leave the table
        // consistent too.
        EXPECT_EQ(VerifyLog(*check), "");
    }
}

// First shows that smChanges leaves out unchanged records, then loads a hand-made set of changes:
// an update, a deletion, an insertion and an entry that was both inserted and deleted.
TEST_F(TableStreamTest, ChangesStreamUpdatesDeletesAndInsertsByRecordNumber) {
    auto hidden = Field(3, "Secret", ftInteger);
    hidden.Hidden = 1;
    auto table = MakeTable("Changes", {Field(1, "Name", ftString, 20), Field(2, "Count", ftInteger), hidden});
    for (int i = 1; i <= 3; ++i) {
        TRecordBuilder row(*table);
        row.SetText(1, "r" + std::to_string(i)).Set(2, int32_t(i)).Set(3, int32_t(100 * i));
        table->AppendRecord(row.Data(), {.RefreshFilter = true, .SetRecordHash = true});
    }
    const auto before = Stored(*table);
    ASSERT_EQ(before.size(), 3u);
    Bytes unchanged;
    // The header of this stream is read below and used again for the hand-made one, so its
    // signature and field definitions are the table's own.
    table->SaveToStream(unchanged, smChanges, false);
    TStreamReader headerOnly(unchanged.data(), unchanged.size());
    TStreamHeader header;
    headerOnly.ReadHeader(header, AcceptDefault);
    EXPECT_TRUE(headerOnly.AtEnd()) << "unchanged records are left out";

    // What a cached-updates copy of Name and Count gives back.
    TStreamWriter writer;
    // Keeps just the definitions of Name and Count, to match the two values that each entry
    // writes. Secret is thus not in the stream.
    header.Fields.resize(2);
    writer.WriteHeader(header);
    auto entry = [&](int32_t number, int32_t id, const TMD5Digest& hash, uint8_t status, const char* name,
                     int32_t count) {
        TStreamRecordInfo info{number, id, hash, status};
        writer.WriteRecordInfo(info);
        // A string value is sent at its full size, 20 characters and a closing zero, so a name may
        // have at most 20 characters here.
        Bytes text(21, 0);
        std::memcpy(text.data(), name, std::strlen(name));
        writer.WriteValue(text.data(), text.size());
        writer.WriteValue(reinterpret_cast<const uint8_t*>(&count), 4);
    };
    // The record number says what an entry means: with the number of a stored record, status 3
    // changes it and ssDeleted removes it.
    entry(before[1].Number, before[1].ID, before[1].Hash, 3, "changed", 20);
    entry(before[2].Number, before[2].ID, before[2].Hash, ssDeleted, "r3", 3);
    // Number 0 stands for a record the table does not have. Status 3 adds it, while ssDeleted in
    // the next entry leaves nothing to do, so "never" must not appear.
    entry(0, 0, TMD5Digest{}, 3, "added", 40);
    entry(0, 0, TMD5Digest{}, ssDeleted, "never", 50);
    const Bytes changes = writer.Finish();
    table->LoadFromStream(changes.data(), changes.size(), smChanges, false, false);

    std::vector<std::string> names;
    for (const auto& image : Column(*table, 1)) names.push_back(TextOf(image));
    EXPECT_THAT(names, ::testing::ElementsAre("r1", "changed", "added"));
    std::vector<int32_t> counts, secrets;
    for (const auto& image : Column(*table, 2)) counts.push_back(ValueOf<int32_t>(image));
    // A NULL is shown as -1, since the added record has no value for Secret and a plain read would
    // not tell NULL from a number.
    for (const auto& image : Column(*table, 3)) secrets.push_back(image[0] ? ValueOf<int32_t>(image) : -1);
    EXPECT_THAT(counts, ::testing::ElementsAre(1, 20, 40));
    EXPECT_THAT(secrets, ::testing::ElementsAre(100, 200, -1)) << "a changed record keeps its hidden field";
    EXPECT_EQ(table->IndexPos(), 0) << "the index order comes back";

    // An entry for a record that is not there: the change is refused (8708).
    writer.WriteHeader(header);
    entry(99, 1, TMD5Digest{}, 3, "nowhere", 1);
    const Bytes stray = writer.Finish();
    // No error callback is set on this cursor, so the missing record 99 ends the load with the
    // engine's own error code.
    const TRaised gone = RaisedBy([&] { table->LoadFromStream(stray.data(), stray.size(), smChanges, false, false); });
    EXPECT_EQ(gone.Code, QUARRY_KEYORRECDELETED);
    // The index order must also be restored when the load ends in an error.
    EXPECT_EQ(table->IndexPos(), 0);
}

struct TCacheAnswers {
    std::vector<uint8_t> Responses;  // given in turn; the last one repeats
    std::vector<std::tuple<int32_t, uint8_t, bool, uint16_t>> Calls;  // number, operation, retrying, error code
};

// Notes each call and gives the prepared answer for it. The data pointer must be the TCacheAnswers
// given to SetCacheErrorCallback.
bool AnswerCacheError(void* data, int32_t recordNumber, uint16_t, const uint8_t*, const uint8_t*,
                      const std::exception& e, uint8_t operationType, bool retrying, uint8_t& response) {
    auto& answers = *static_cast<TCacheAnswers*>(data);
    // The callback receives a std::exception; one that is not an engine error is noted with code
    // 0.
    const auto* engineError = dynamic_cast<const EQuarryEngineError*>(&e);
    answers.Calls.emplace_back(recordNumber, operationType, retrying, engineError ? engineError->ErrorCode : 0);
    const size_t n = answers.Calls.size() - 1;
    // The call is already noted, so the first has n = 0. With the answers 2, 3 the calls get 2, 3,
    // 3 and so on. Responses must not be empty, because size() - 1 would then wrap round.
    response = answers.Responses[std::min(n, answers.Responses.size() - 1)];
    return true;
}

// Each case loads the same two entries, one that must fail and one that can be applied, so whether
// "after" arrives shows if the load went on past the failure.
TEST_F(TableStreamTest, FailedChangesGoToTheCachedUpdateErrorCallback) {
    auto table = MakeTable("Answers", {Field(1, "Name", ftString, 20), Field(2, "Count", ftInteger)});
    TRecordBuilder row(*table);
    row.SetText(1, "kept").Set(2, int32_t(1));
    table->AppendRecord(row.Data(), {.RefreshFilter = true, .SetRecordHash = true});
    const auto before = Stored(*table);
    TStreamWriter writer;
    TStreamHeader header;
    header.Signature = DefaultSignature();
    header.Fields = {{ftString, 21, 0, "Name"}, {ftInteger, 4, 0, "Count"}};
    auto entry = [&](int32_t number, uint8_t status, const char* name, int32_t count) {
        writer.WriteRecordInfo(TStreamRecordInfo{number, 7, TMD5Digest{}, status});
        Bytes text(21, 0);
        std::memcpy(text.data(), name, std::strlen(name));
        writer.WriteValue(text.data(), text.size());
        writer.WriteValue(reinterpret_cast<const uint8_t*>(&count), 4);
    };
    auto stream = [&] {
        writer.WriteHeader(header);
        entry(99, 3, "gone", 2);  // a change of a record deleted meanwhile
        entry(0, 3, "after", 3);
        return writer.Finish();
    };
    const Bytes changes = stream();
    // As the cases show, answer 0 raises the error, 1 ends the load without an error, 2 tries the
    // entry again and 3 leaves it out and goes on.
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Responses;
        uint16_t Raised;
        size_t Calls;
        std::vector<std::string> Names;
    } cases[] = {
        {"retry, then skip", {2, 3}, 0, 2, {"kept", "after"}},
        {"abort", {1}, 0, 1, {"kept"}},
        {"fail", {0}, QUARRY_KEYORRECDELETED, 1, {"kept"}},
    };
    for (const TCase& c : cases) {
        // The address difference is the index of the case, which gives each its own table name.
        auto target = MakeTable(std::string("Answers") + std::to_string(&c - cases),
                                {Field(1, "Name", ftString, 20), Field(2, "Count", ftInteger)});
        // The record was built for another table, which works because both have the same field
        // definitions and so the same record layout.
        target->AppendRecord(row.Data(), {.RefreshFilter = true, .SetRecordHash = true});
        TCacheAnswers answers{c.Responses, {}};
        target->SetCacheErrorCallback(&answers, AnswerCacheError);
        EXPECT_EQ(RaisedBy([&] { target->LoadFromStream(changes.data(), changes.size(), smChanges, false, false); }).Code,
                  c.Raised)
            << c.Name;
        // Checked with ASSERT because the lines below index into the calls.
        ASSERT_EQ(answers.Calls.size(), c.Calls) << c.Name;
        // Record 99, operation type 1, not a retry, and the error code that the load would raise
        // without a callback.
        EXPECT_EQ(answers.Calls[0], std::make_tuple(99, uint8_t(1), false, QUARRY_KEYORRECDELETED)) << c.Name;
        if (c.Calls > 1) {
            EXPECT_TRUE(std::get<2>(answers.Calls[1])) << c.Name << ": the second call is a retry";
        }
        std::vector<std::string> names;
        for (const auto& image : Column(*target, 1)) names.push_back(TextOf(image));
        EXPECT_EQ(names, c.Names) << c.Name;
    }
}

// The BLOB contents of one field of every record ("<null>" for none).
std::vector<std::string> BlobColumn(TDataCursor& cursor, uint16_t pos) {
    std::vector<std::string> out;
    Bytes record(size_t(cursor.RecordSize()));
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
        // The has-value byte of the field is 0 for NULL. Such a record has no BLOB to open, and
        // the marker keeps it apart from an empty one.
        if (record[cursor.FieldDefinition(pos).Offset] == 0) {
            out.push_back("<null>");
            continue;
        }
        int32_t size = 0, got = 0;
        cursor.OpenBlob(pos, record.data(), 1, false, false, size);
        std::string bytes(size_t(size), '\0');
        cursor.GetBlob(pos, record.data(), 0, bytes.data(), size, got, false);
        // Each BLOB is released before the next record is read into the same buffer.
        cursor.FreeBlob(pos, record.data(), false, false);
        out.push_back(bytes);
    }
    return out;
}

// Appends a record whose field 1 is text and field 2 a BLOB. An empty memo is not opened at all
// and leaves the field NULL; the name must fit the size of field 1.
void AppendWithBlob(TDataCursor& cursor, const std::string& name, const std::string& memo) {
    Bytes record(size_t(cursor.RecordSize()));
    cursor.InitRecord(record.data());
    Bytes text(cursor.FieldDefinition(1).DataSize, 0);
    std::memcpy(text.data(), name.data(), name.size());
    cursor.PutField(1, record.data(), text.data());
    if (!memo.empty()) {
        int32_t size = 0;
        cursor.OpenBlob(2, record.data(), 2, false, false, size);
        cursor.PutBlob(2, record.data(), 0, memo.data(), int32_t(memo.size()), false);
    }
    cursor.AppendRecord(record.data(), {.RefreshFilter = true, .SetRecordHash = true});
    // The BLOB is opened and filled through this record buffer and is released only after the
    // append has stored it.
    if (!memo.empty()) cursor.FreeBlob(2, record.data(), false, false);
}

TEST_F(TableStreamTest, BlobsTravelWithTheirLengthAndBytes) {
    const std::vector<TFieldDefinition> fields = {Field(1, "Name", ftString, 20), Field(2, "Memo", ftBlob, 0, fstMemo)};
    auto source = MakeTable("Blobs", fields);
    std::string big(200000, '\0');
    // The values repeat every 251 bytes, which is a prime and so does not line up with blocks of a
    // power of two. A block that is lost, doubled or misplaced changes the contents.
    for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 31 % 251);
    // The length is given because the text has a zero inside: built from the literal alone, the
    // string would end after "memo ".
    AppendWithBlob(*source, "small", std::string("memo \0 with a zero", 18));
    AppendWithBlob(*source, "none", "");
    AppendWithBlob(*source, "big", big);
    const auto expected = BlobColumn(*source, 2);
    ASSERT_EQ(expected.size(), 3u);
    EXPECT_EQ(expected[2].size(), big.size());
    // Both modes are tried, as in the second the BLOB entries follow record information.
    for (uint8_t mode : {smPlain, smRecordInfo}) {
        Bytes stream;
        source->SaveToStream(stream, mode, false);
        auto copy = MakeTable("BlobCopy" + std::to_string(mode), fields);
        copy->LoadFromStream(stream.data(), stream.size(), mode, false, false);
        EXPECT_EQ(BlobColumn(*copy, 2), expected) << int(mode);
        EXPECT_EQ(copy->OpenBlobCount(), 0) << "the load frees the BLOB buffers it opened";
    }

    // The same bytes as the independent writer's, BLOB included.
    if (!testsupport::HaveProgram("/usr/bin/python3")) return;
    const std::vector<TFieldDefinition> pairFields = {Field(1, "Name", ftString, 20), Field(2, "Count", ftInteger),
                                                      Field(3, "Ratio", ftFloat), Field(4, "Memo", ftBlob, 0, fstMemo)};
    auto pair = MakeTable("PairMemo", pairFields);
    Bytes record(size_t(pair->RecordSize()));
    for (int i = 0; i < 2; ++i) {
        pair->InitRecord(record.data());
        if (i == 0) {
            Bytes text(21, 0);
            std::memcpy(text.data(), "first", 5);
            const int32_t count = 5;
            const double ratio = 1.5;
            pair->PutField(1, record.data(), text.data());
            pair->PutField(2, record.data(), reinterpret_cast<const uint8_t*>(&count));
            pair->PutField(3, record.data(), reinterpret_cast<const uint8_t*>(&ratio));
            int32_t size = 0;
            pair->OpenBlob(4, record.data(), 2, false, false, size);
            // The 23 bytes are counted with the zero in the middle, and the literal's closing zero
            // is not sent.
            pair->PutBlob(4, record.data(), 0, "memo text \0 with a zero", 23, false);
        } else {
            const double ratio = -2.0;
            pair->PutField(3, record.data(), reinterpret_cast<const uint8_t*>(&ratio));
        }
        pair->AppendRecord(record.data(), {.RefreshFilter = true, .SetRecordHash = true});
        // Releases the BLOB opened for the first record before the buffer is initialised for the
        // second.
        pair->FreeAllBlobs(true, true);
    }
    Bytes ours;
    pair->SaveToStream(ours, smPlain, false);
    const std::string path = dir.File("memo.stream");
    // The extra argument "memo" asks the script for the records with the BLOB field.
    const auto result = testsupport::RunCommand(
        "/usr/bin/python3 " + testsupport::ShellQuote(std::string(TEST_SOURCE_DIR) + "/table_stream.py") + " " +
            testsupport::ShellQuote(path) + " memo",
        30);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(ours, testsupport::ReadFileBytes(path));
}

}  // namespace
}  // namespace quarry::cursortest
