// Delimited text import and export: the text of each field type, round trips
// of every type through real tables, the reading rules and their errors, files
// that are no regular files, and Python's csv module as a second reader and
// writer of the same files.
#include <gmock/gmock.h>

#include <chrono>
#include <future>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "engine/core/routines/StringRoutines.h"
#include "engine/core/routines/TextForms.h"
#include "engine/cursor/exchange/TextExchange.h"
#include "engine/cursor/tests/ExchangeFixture.h"

namespace quarry::cursortest {
namespace {

// Holds what a caught engine error carried. Code stays 0 when nothing was raised, so a test that
// compares Code with an error constant also fails if the call wrongly succeeds.
struct TRaised {
    uint16_t Code = 0;
    std::string Message;
    std::string Field;
    int32_t Line = 0;
};

// Runs the action and copies the error's parts into a TRaised, so they outlive the exception. Only
// EQuarryEngineError is caught; an exception of another type passes through and fails the test by
// itself.
template <typename F>
TRaised RaisedBy(F&& action) {
    try {
        action();
    } catch (const EQuarryEngineError& e) {
        return {e.ErrorCode, e.ErrorMessage, e.ErrorFieldName, e.ErrorLine};
    }
    return {};
}

// ---- one value ----

TEST(TextValues, EachTypeHasItsTextAndReadsBack) {
    const auto fields = EveryTypeFields();
    // These definitions belong to no table, so their data size and decimals are worked out here on
    // a copy. The final comparison of each case relies on DataSize.
    std::vector<TFieldDefinition> defined = fields;
    for (auto& f : defined) {
        SetFieldDataSize(f);
        SetFieldDataDecimals(f);
    }
    // Field positions count from 1 and the vector from 0.
    auto def = [&](uint16_t pos) { return defined[pos - 1]; };
    TTextFormats comma;
    comma.DecSeparator = ',';
    comma.Delimiter = ';';
    const rtl::TBcd amount = CurrToBcdValue(2, 12345600);
    const int32_t at = 45296789;
    // A timestamp is the day number times 86400000 milliseconds plus the milliseconds of the day.
    // 45296789 is 12 h (43200000) + 34 min (2040000) + 56 s (56000) + 789 ms, hence "12:34:56.789
    // PM" below.
    const double stamp = double(kDay20240131) * 86400000.0 + at;
    const int32_t day = kDay20240131;
    const uint16_t yes = 1;
    const int64_t big = -9000000000LL;
    const double ratio = 1234.5678;
    struct TCase {
        TFieldDefinition Field;
        std::vector<uint8_t> Value;
        TTextFormats Formats;
        std::string Text;
    };
    auto bytes = [](const auto& v) {
        const auto* p = reinterpret_cast<const uint8_t*>(&v);
        return std::vector<uint8_t>(p, p + sizeof v);
    };
    // Pads the text with zero bytes to the slot size, because the value read back is compared over
    // the whole width of the field and not just up to the end of the text.
    auto text = [](const std::string& s, size_t size) {
        std::vector<uint8_t> v(size, 0);
        std::memcpy(v.data(), s.data(), std::min(s.size(), size));
        return v;
    };
    // The comma formats use ';' as delimiter and ',' as decimal separator, so "1234,5678" needs no
    // quotes, while a text field is quoted whether it contains the delimiter ("AB;CD") or not
    // ("ABCD").
    const TCase cases[] = {
        {def(kName), text("say \"hi\"", 21), {}, "\"say \"\"hi\"\"\""},
        {def(kBorn), bytes(day), {}, "2024-01-31"},
        {def(kActive), bytes(yes), {}, "True"},
        {def(kCount), bytes(int32_t(-123456)), {}, "-123456"},
        {def(kRatio), bytes(ratio), comma, "1234,5678"},
        {def(kRatio), bytes(ratio), {}, "1234.5678"},
        {def(kAmount), bytes(amount), comma, "1234,56"},
        {def(kCode), text("AB;CD", 6), comma, "\"AB;CD\""},
        {def(kCode), text("ABCD", 6), comma, "ABCD"},
        {def(kAt), bytes(at), {}, "12:34:56.789 PM"},
        {def(kStamp), bytes(stamp), {}, "2024-01-31 12:34:56.789 PM"},
        {def(kWord), bytes(uint16_t(65535)), {}, "65535"},
        {def(kBig), bytes(big), {}, "-9000000000"},
    };
    for (const TCase& c : cases) {
        std::string out;
        ASSERT_TRUE(ExchangeValueToText(c.Field, c.Value.data(), c.Formats, out)) << c.Field.FieldName.Get();
        EXPECT_EQ(out, c.Text) << c.Field.FieldName.Get();
        std::string unquoted = out;
        // ExchangeTextToValue takes the text without its quotes, so the outer pair is cut off and
        // the doubled ones inside are made single first: "say ""hi""" becomes say "hi".
        if (unquoted.size() >= 2 && unquoted.front() == '"') unquoted = UndoubleQuotes(unquoted.substr(1, unquoted.size() - 2), '"');
        std::vector<uint8_t> back;
        ASSERT_TRUE(ExchangeTextToValue(c.Field, unquoted, c.Formats, back)) << c.Field.FieldName.Get();
        // The buffer that comes back may be longer than the field; only its first DataSize bytes
        // are the value.
        EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + c.Field.DataSize), c.Value)
            << c.Field.FieldName.Get();
    }
    std::vector<uint8_t> value;
    EXPECT_FALSE(ExchangeTextToValue(def(kCount), "12x", {}, value));
    EXPECT_FALSE(ExchangeTextToValue(def(kBorn), "31.01.2024", {}, value));
    // 40000 is a well-formed number, so what is refused here is its size, not its form; the kWord
    // field above takes values up to 65535.
    EXPECT_FALSE(ExchangeTextToValue(def(kSmall), "40000", {}, value));
    // Day numbers start at 1 for 0001-01-01, so 0 is no date and has no text.
    const int32_t badDay = 0;
    std::string out;
    EXPECT_FALSE(ExchangeValueToText(def(kBorn), reinterpret_cast<const uint8_t*>(&badDay), {}, out));
}

// The numeric day formats have their own quick conversion: it must give what
// the general date routines give, for every day and for near-miss texts.
TEST(TextValues, QuickDayFormsAgreeWithTheGeneralRoutines) {
    auto general = [](int32_t day, const std::string& format) {
        std::vector<uint8_t> buffer(600, 0);
        std::memcpy(buffer.data(), &day, 4);
        const bool ok = DateTimeValueToText(buffer.data(), buffer.size(), ftDate, format, "hh:mm:ss");
        return ok ? std::string(reinterpret_cast<const char*>(buffer.data())) : std::string("<none>");
    };
    // The zeroed buffer supplies the terminator after the copied text. A failed parse gives -1,
    // which no valid day number equals.
    auto generalParse = [](const std::string& text, const std::string& format) -> int64_t {
        std::vector<uint8_t> buffer(600, 0);
        std::memcpy(buffer.data(), text.data(), text.size());
        if (!TextToDateTimeValue(buffer.data(), ftDate, format, "hh:mm:ss")) return -1;
        int32_t day = 0;
        std::memcpy(&day, buffer.data(), 4);
        return day;
    };
    // Days at the edges: 59 and 60 are 28 February and 1 March of year 1, 365 and 366 the turn to
    // year 2, 730119 and 730120 the turn to 2000, and 3652059 is 9999-12-31, the last day. The
    // loop adds 3664 more, 997 days apart, over the whole range.
    std::vector<int32_t> days = {1, 2, 31, 59, 60, 365, 366, 730119, 730120, 738916, 3652058, 3652059};
    for (int32_t d = 1; d <= 3652059; d += 997) days.push_back(d);
    for (const std::string format : {"yyyy-mm-dd", "yyyy.mm.dd"}) {
        for (int32_t day : days) {
            std::string quick;
            ASSERT_TRUE(PlainDayToText(day, format, quick)) << day;
            // The text is checked against the general routine before it is read back; otherwise a
            // writer and a reader with the same mistake would still agree with each other.
            ASSERT_EQ(quick, general(day, format)) << day << " " << format;
            int32_t back = 0;
            ASSERT_TRUE(PlainTextToDay(quick, format, back)) << quick;
            ASSERT_EQ(back, generalParse(quick, format)) << quick;
            EXPECT_EQ(back, day);
        }
    }
    std::string unused;
    for (int32_t day : {0, -5, 3652060}) EXPECT_FALSE(PlainDayToText(day, "yyyy-mm-dd", unused)) << day;
    // Only the two exact formats above are handled: another separator, order, width or letter
    // case, or two different separators in one format, must be turned down and not half
    // understood.
    for (const char* other : {"yyyy/mm/dd", "dd-mm-yyyy", "yyyy-mm-d", "YYYY-MM-DD", "yyyy-mm.dd"})
        EXPECT_FALSE(PlainDayToText(738916, other, unused)) << other;
    // Texts the quick reader refuses go the general way; those it takes read as there.
    int32_t day = 0;
    for (const char* text : {"2024-02-30", "2023-02-29", "2024-13-01", "0000-01-01", "2024-1-05", " 2024-01-05",
                             "2024-01-05 ", "2024/01/05", "2024-01-0x", ""})
        EXPECT_FALSE(PlainTextToDay(text, "yyyy-mm-dd", day)) << text;
    // Besides giving true, each accepted text must yield the general routine's day. 0001-01-01 and
    // 9999-12-31 are the first and last days there are, and 2024-02-29 is a leap day that 2023 has
    // to refuse above.
    for (const char* text : {"2024-02-29", "0001-01-01", "9999-12-31", "1899-12-30"}) {
        ASSERT_TRUE(PlainTextToDay(text, "yyyy-mm-dd", day)) << text;
        EXPECT_EQ(day, generalParse(text, "yyyy-mm-dd")) << text;
    }
}

// ---- through tables ----

class TextExchangeTest : public TExchangeTest {
protected:
    // Lists every field in table order, positions 1 to FieldCount inclusive, so that column n of
    // the file is field n of the table.
    static std::vector<TFieldDefinition> AllFields(const TDataCursor& cursor) {
        std::vector<TFieldDefinition> out;
        for (uint16_t pos = 1; pos <= cursor.FieldCount(); ++pos) out.push_back(cursor.FieldDefinition(pos));
        return out;
    }

    // Returns the number of records written, without the header line. The date and time formats
    // and the decimal separator must stay the same as in Import, or the round trips would read
    // texts in another form than was written.
    int32_t Export(TDataCursor& cursor, const std::string& path, bool headers = false, char delimiter = ',') {
        const auto fields = AllFields(cursor);
        return cursor.ExportTable(path, delimiter, uint16_t(fields.size()), fields, "yyyy-mm-dd",
                                  "hh:mm:ss.zzz ampm", '.', headers, false);
    }

    int32_t Import(TDataCursor& cursor, const std::string& path, bool headers = false, char delimiter = ',') {
        const auto fields = AllFields(cursor);
        return cursor.ImportTable(path, delimiter, uint16_t(fields.size()), fields, "yyyy-mm-dd",
                                  "hh:mm:ss.zzz ampm", '.', headers, false);
    }

    // Each call overwrites the same in.txt, so a test can import several texts one after the other
    // but can't go back to an earlier one.
    int32_t ImportText(TDataCursor& cursor, const std::string& text, bool headers = false) {
        const std::string path = dir.File("in.txt");
        testsupport::WriteFileText(path, text);
        return Import(cursor, path, headers);
    }

    // The three-column table most reading tests use. A is 512 characters wide, which is where a
    // longer value gets cut, and C is the one column that has a default.
    std::unique_ptr<TDataCursor> Small(const std::string& name) {
        auto f = Field(3, "C", ftInteger);
        f.Default.Set("9");
        return MakeTable(name, {Field(1, "A", ftString, 512), Field(2, "B", ftInteger), f});
    }

    // The callback gets back the pointer given to SetProgressCallback, which must be a
    // vector<uint16_t> that is still alive while the import runs.
    static bool Progress(void* data, uint16_t percent) {
        static_cast<std::vector<uint16_t>*>(data)->push_back(percent);
        return true;
    }
};

TEST_F(TextExchangeTest, ExportWritesOneLinePerRecordInTheTypesForms) {
    auto table = MakeTable("Lines", {Field(1, "S", ftString, 10), Field(2, "I", ftInteger), Field(3, "D", ftDate),
                                     Field(4, "F", ftFloat)});
    TRecordBuilder row(*table);
    row.SetText(1, "txt").Set(2, int32_t(5)).Set(3, kDay20240131);
    table->AppendRecord(row.Data(), {.RefreshFilter = true, .SetRecordHash = true});
    const std::string path = dir.File("out.csv");
    // The result counts the one record, not the header line. F was never set, so it is null and
    // leaves an empty position after the last comma; header names are written without quotes.
    EXPECT_EQ(Export(*table, path, true), 1);
    const auto bytes = testsupport::ReadFileBytes(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "S,I,D,F\r\n\"txt\",5,2024-01-31,\r\n");

    // An empty field list is an error of its own and not a file of empty lines.
    const TRaised raised = RaisedBy([&] { table->ExportTable(path, ',', 0, {}, "yyyy-mm-dd", "hh:mm", '.', false, false); });
    EXPECT_EQ(raised.Code, QUARRY_EXPORTERROR);
    EXPECT_EQ(raised.Message, "No fields specified for export data");
}

// The format has no form for a line break inside a value: the export writes
// it as it stands, inside the quotes, and the import refuses that line
// instead of splitting the record in two.
TEST_F(TextExchangeTest, AStringWithALineBreakIsExportedInQuotesAndRefusedOnImport) {
    auto table = Small("Breaks");
    for (const char* text : {"before", "two\r\nlines", "after"}) {
        TRecordBuilder row(*table);
        row.SetText(1, text).Set(2, int32_t(1)).Set(3, int32_t(2));
        table->AppendRecord(row.Data(), {.RefreshFilter = true, .SetRecordHash = true});
    }
    const std::string path = dir.File("breaks.csv");
    EXPECT_EQ(Export(*table, path), 3);
    const auto bytes = testsupport::ReadFileBytes(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "\"before\",1,2\r\n\"two\r\nlines\",1,2\r\n\"after\",1,2\r\n");
    auto back = Small("BreaksBack");
    const TRaised raised = RaisedBy([&] { Import(*back, path); });
    EXPECT_EQ(raised.Code, QUARRY_IMPORTERROR);
    EXPECT_EQ(raised.Message, "Missing \" in import data");
    EXPECT_EQ(raised.Line, 2);
    EXPECT_EQ(back->TotalRecordCount(), 1);
}

TEST_F(TextExchangeTest, EveryFieldTypeRoundTripsThroughAFile) {
    auto source = EveryTypeTable("Out");
    Fill(*source, SampleRows());
    const std::string path = dir.File("every.csv");
    EXPECT_EQ(Export(*source, path, true), 4);
    auto target = EveryTypeTable("In");
    EXPECT_EQ(Import(*target, path, true), 4);
    // Two empty tables would compare equal as well, so the row count is checked before the
    // contents.
    ASSERT_EQ(FieldImages(*source).size(), 4u);
    EXPECT_EQ(FieldImages(*target), FieldImages(*source));
}

// The filter lets 2 of the 4 sample rows through. The export, the stream and FieldImages of the
// source must all show just those two, in the same order, or the copies would differ from the
// table.
TEST_F(TextExchangeTest, ExportAndStreamFollowTheFilteredView) {
    auto table = EveryTypeTable("Filtered");
    Fill(*table, SampleRows());
    int32_t handle = 0;
    table->AddFilter(nullptr, "Word = 7 or Word = 65535", nullptr, true, nullptr, false, false, false, false, handle);
    table->ActivateFilter(handle);
    const std::string path = dir.File("filtered.csv");
    EXPECT_EQ(Export(*table, path), 2);
    auto back = EveryTypeTable("FilteredBack");
    EXPECT_EQ(Import(*back, path), 2);
    std::vector<uint8_t> stream;
    table->SaveToStream(stream, 0, false);
    auto copy = EveryTypeTable("FilteredCopy");
    copy->LoadFromStream(stream.data(), stream.size(), 0, false, false);
    EXPECT_EQ(FieldImages(*back), FieldImages(*table));
    EXPECT_EQ(FieldImages(*copy), FieldImages(*table));
    ASSERT_EQ(FieldImages(*copy).size(), 2u);
    EXPECT_EQ(TextOf(Column(*copy, kName)[0]), "Alpha \"Quote\", comma");
}

TEST_F(TextExchangeTest, ReadingRules) {
    // Each case fills a new table, and the expected record count is the length of A. "<null>" is
    // how TextOf shows a null field. In "   x  ,1, 7" the blanks after x go too, as A must read
    // exactly "x".
    struct TCase {
        const char* Name;
        std::string Text;
        std::vector<std::string> A;  // column A of the records, in order
        std::vector<std::string> C;
    } cases[] = {
        {"empty positions keep the defaults", ",,5\r\n", {"<null>"}, {"5"}},
        {"last line without its line end", "x,1,2\r\ny,3,4", {"x", "y"}, {"2", "4"}},
        {"blank lines add nothing", "x,1,2\r\n\r\n   \r\ny,3,4\r\n", {"x", "y"}, {"2", "4"}},
        {"LF alone ends a line too", "x,1,2\ny,3,4\n", {"x", "y"}, {"2", "4"}},
        {"quotes of both kinds, doubled inside", "\"a,\"\"b\",1,2\r\n'c''d',1,2\r\n", {"a,\"b", "c'd"}, {"2", "2"}},
        {"blanks before a value are skipped", "   x  ,1, 7\r\n", {"x"}, {"7"}},
        {"doubled quotes collapse in a bare value", "a\"\"b,1,2\r\n", {"a\"b"}, {"2"}},
        {"empty file", "", {}, {}},
    };
    int n = 0;
    for (const TCase& c : cases) {
        // The running number gives each case a table name of its own, so no records carry over
        // from the case before.
        auto table = Small("Rules" + std::to_string(++n));
        EXPECT_EQ(ImportText(*table, c.Text), int32_t(c.A.size())) << c.Name;
        std::vector<std::string> a, col;
        for (const auto& image : Column(*table, 1)) a.push_back(TextOf(image));
        for (const auto& image : Column(*table, 3)) col.push_back(std::to_string(ValueOf<int32_t>(image)));
        EXPECT_EQ(a, c.A) << c.Name;
        EXPECT_EQ(col, c.C) << c.Name;
    }
}

// The header line decides which field each column goes to, so c,a may come in another order than
// the table's and leave B out. B then stays null: the first byte of a field image is 0 for null.
TEST_F(TextExchangeTest, HeadersMapColumnsByNameInAnyCase) {
    auto table = Small("Headed");
    EXPECT_EQ(ImportText(*table, "c,a\r\n3,x\r\n", true), 1);
    EXPECT_EQ(TextOf(Column(*table, 1)[0]), "x");
    EXPECT_EQ(ValueOf<int32_t>(Column(*table, 3)[0]), 3);
    EXPECT_EQ(Column(*table, 2)[0][0], 0);

    // An unknown column name fails as out of range and the error names the column, so the message
    // can point to it.
    const TRaised missing = RaisedBy([&] { ImportText(*table, "A,Nope\r\nx,1\r\n", true); });
    EXPECT_EQ(missing.Code, QUARRY_OUTOFRANGE);
    EXPECT_EQ(missing.Field, "Nope");
    // With headers on, the first line must hold names. A blank one is not skipped there as it
    // would be among the records.
    const TRaised empty = RaisedBy([&] { ImportText(*table, "\r\nx\r\n", true); });
    EXPECT_EQ(empty.Code, QUARRY_IMPORTERROR);
    EXPECT_EQ(empty.Message, "No fields specified in import data");
    // 1025 times "A," and a last A make 1026 names. A exists in the table, so it is the number of
    // columns that is refused and not an unknown name.
    std::string wide;
    for (int i = 0; i < 1025; ++i) wide += "A,";
    const TRaised tooWide = RaisedBy([&] { ImportText(*table, wide + "A\r\n", true); });
    EXPECT_EQ(tooWide.Code, QUARRY_IMPORTERROR);
    EXPECT_EQ(tooWide.Message, "Invalid number of fields in import data");
}

// A bad line stops the import with its number, counted from 1, and the records of the lines before
// it stay in the table. Callers therefore can't take an error to mean that nothing was imported.
TEST_F(TextExchangeTest, ErrorsNameTheirLineAndKeepEarlierRecords) {
    // A value that is merely too wide for its field is cut, as 600 characters are in the next
    // test; a line of 70000 bytes is refused instead.
    const std::string longLine(70000, 'x');
    struct TCase {
        const char* Name;
        // A std::string and not a char pointer, because the zero-byte case has to keep the text
        // after its zero. Its length is given as 15: 7 bytes for the first line and 8 for the
        // second, the zero included.
        std::string Text;
        // Left empty for the two long lines, where only the start "Invalid expression " is
        // checked.
        std::string Message;
        int32_t Line;
        // Records in the table after the error. It is 0 for the CR without LF, because the first
        // line itself has no valid end and so adds no record.
        int32_t Kept;
    } cases[] = {
        {"more columns than fields", "x,1,2\r\ny,1,2,3\r\n", "Invalid number of fields in import data", 2, 1},
        {"value without the field's type", "x,1,2\r\ny,z,2\r\n", "Invalid expression z found  in import data", 2, 1},
        {"CR without LF", "x,1,2\ry,1,2\r\n", "Expected \n but instead found y in import data", 1, 0},
        {"quote not closed", "x,1,2\r\n\"y,1,2\r\n", "Missing \" in import data", 2, 1},
        {"single quote not closed", "x,1,2\r\n'y,1,2\r\n", "Missing ' in import data", 2, 1},
        {"quote not closed in the last line", "x,1,2\r\ny,1,\"2", "Missing \" in import data", 2, 1},
        {"text after a closing quote", "x,1,2\r\n\"ab\"cd,1,2\r\n", "Expected , but instead found cd in import data", 2,
         1},
        {"two quoted values in one column", "x,1,2\r\ny,\"1\" '2',3\r\n", "Expected , but instead found '2' in import data",
         2, 1},
        {"long line opening a quote", "x,1,2\r\n\"" + longLine + "\r\nz,1,2\r\n", "", 2, 1},
        {"line longer than the buffer", "x,1,2\r\n" + longLine + "\r\nz,1,2\r\n", "", 2, 1},
        {"zero byte", std::string("x,1,2\r\ny\0,1,2\r\n", 15), "Invalid expression  found  in import data", 2, 1},
    };
    int n = 0;
    for (const TCase& c : cases) {
        auto table = Small("Bad" + std::to_string(++n));
        const TRaised raised = RaisedBy([&] { ImportText(*table, c.Text); });
        EXPECT_EQ(raised.Code, QUARRY_IMPORTERROR) << c.Name;
        if (!c.Message.empty()) {
            EXPECT_EQ(raised.Message, c.Message) << c.Name;
        } else {
            EXPECT_THAT(raised.Message, ::testing::StartsWith("Invalid expression ")) << c.Name;
        }
        EXPECT_EQ(raised.Line, c.Line) << c.Name;
        EXPECT_EQ(table->TotalRecordCount(), c.Kept) << c.Name;
    }
    auto table = Small("NoFields");
    const std::string path = dir.File("in.txt");
    testsupport::WriteFileText(path, "x\r\n");
    // With no fields given and no header line to take them from, there is nothing to map the
    // columns to.
    const TRaised none = RaisedBy([&] { table->ImportTable(path, ',', 0, {}, "", "", '.', false, false); });
    EXPECT_EQ(none.Code, QUARRY_IMPORTERROR);
    EXPECT_EQ(none.Message, "No fields specified in import data");
}

TEST_F(TextExchangeTest, LongValuesAreCutAndLongFilesReadInChunks) {
    auto table = Small("Long");
    std::string text = std::string(600, 'v') + ",1,2\r\n";
    // Lines across several 64 KB chunks, one of them split at a chunk's end.
    for (int i = 0; i < 3000; ++i) text += "row" + std::to_string(i) + "," + std::to_string(i) + ",7\r\n";
    std::vector<uint16_t> progress;
    table->SetProgressCallback(&progress, Progress);
    // 3000 generated rows and the long first one. The last row must hold 2999 in B, which shows
    // that no line was lost or read twice on the way.
    EXPECT_EQ(ImportText(*table, text), 3001);
    const auto a = Column(*table, 1);
    EXPECT_EQ(TextOf(a[0]), std::string(512, 'v'));
    EXPECT_EQ(ValueOf<int32_t>(Column(*table, 2).back()), 2999);
    ASSERT_FALSE(progress.empty());
    // Percentages may repeat but never fall, and the last one is 100.
    EXPECT_EQ(progress.back(), 100);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

    auto empty = Small("EmptyFile");
    progress.clear();
    empty->SetProgressCallback(&progress, Progress);
    EXPECT_EQ(ImportText(*empty, ""), 0);
    // An empty file still reports its end, with a single call at 100.
    EXPECT_EQ(progress, std::vector<uint16_t>{100});
}

TEST_F(TextExchangeTest, OnlyRegularFilesAreReadOrWritten) {
    auto table = Small("Devices");
    const std::string fifo = dir.File("pipe");
    ASSERT_EQ(testsupport::RunCommand("mkfifo " + testsupport::ShellQuote(fifo), 10).exitCode, 0);
    // Opening a FIFO for reading blocks until a writer comes, so the import runs on its own thread
    // and the test waits at most 5 seconds for it. The table is left alone here until that thread
    // is done.
    auto import = std::async(std::launch::async, [&] { return RaisedBy([&] { Import(*table, fifo); }); });
    if (import.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Give the blocked open its peer so that the test can end.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        // Opening the write end without blocking succeeds only if a reader is waiting, so the
        // descriptor can be -1. Closing it at once gives the reader its end of file. Without this
        // the future's destructor would wait for the blocked thread forever.
        if (fd >= 0) ::close(fd);
        import.wait();
        FAIL() << "the import waited on a FIFO";
    }
    EXPECT_EQ(import.get().Code, QUARRY_OSENODEV);
    EXPECT_EQ(RaisedBy([&] { Import(*table, "/dev/null"); }).Code, QUARRY_OSENODEV);
    EXPECT_EQ(RaisedBy([&] { Export(*table, fifo); }).Code, QUARRY_OSENODEV);
    EXPECT_EQ(RaisedBy([&] { Export(*table, "/dev/null"); }).Code, QUARRY_OSENODEV);
    EXPECT_EQ(RaisedBy([&] { Import(*table, dir.File("missing.txt")); }).Code, QUARRY_OSENOENT);
    // A directory exists but is no regular file, so it gets the same code as the devices; only a
    // missing path has its own.
    EXPECT_EQ(RaisedBy([&] { Import(*table, dir.Path()); }).Code, QUARRY_OSENODEV);
}

// A memo keeps its column in the file but not its contents: "n", ends in an empty position, so the
// number of columns still fits the table. Memo text in an imported file raises no error and leaves
// the field null.
TEST_F(TextExchangeTest, MemosAreExportedEmptyAndImportedAsNull) {
    auto table = MakeTable("Memos", {Field(1, "Name", ftString, 20), Field(2, "Memo", ftBlob, 0, fstMemo)});
    std::vector<uint8_t> record(size_t(table->RecordSize()));
    table->InitRecord(record.data());
    std::vector<uint8_t> text(21, 0);
    std::memcpy(text.data(), "n", 1);
    table->PutField(1, record.data(), text.data());
    int32_t size = 0;
    // The blob is opened on the record buffer before it is written, and the open blobs are freed
    // only after the record has been appended.
    table->OpenBlob(2, record.data(), 2, false, false, size);
    table->PutBlob(2, record.data(), 0, "long text", 9, false);
    table->AppendRecord(record.data(), {.RefreshFilter = true, .SetRecordHash = true});
    table->FreeAllBlobs(true, true);
    const std::string path = dir.File("memo.csv");
    Export(*table, path);
    const auto bytes = testsupport::ReadFileBytes(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "\"n\",\r\n");
    auto back = MakeTable("MemosBack", {Field(1, "Name", ftString, 20), Field(2, "Memo", ftBlob, 0, fstMemo)});
    EXPECT_EQ(ImportText(*back, "\"x\",\"some memo\"\r\n"), 1);
    EXPECT_EQ(Column(*back, 2)[0][0], 0);
}

// ---- Python's csv module as the other side ----

std::string Json(const std::string& s) {
    std::string out = "\"";
    // The bytes must be unsigned: as negative chars, those from 0x80 up would count as below 0x20
    // and be escaped wrongly.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            // The longest escape has 6 characters and a terminator.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// Builds an array of arrays of strings: the rows {a, b} and {c} give [["a","b"],["c"]], and no
// rows give [].
std::string JsonRows(const std::vector<std::vector<std::string>>& rows) {
    std::string out = "[";
    for (size_t r = 0; r < rows.size(); ++r) {
        out += r ? ",[" : "[";
        for (size_t c = 0; c < rows[r].size(); ++c) out += (c ? "," : "") + Json(rows[r][c]);
        out += "]";
    }
    return out + "]";
}

// In read mode the script compares the parsed file with the expected rows, prints the differences
// and exits with 1. Row counts are printed as well, since zip stops at the shorter list. In write
// mode it turns the rows into a file, with the line end passed as escaped text. newline="" keeps
// Python from translating line ends itself.
constexpr const char* CsvScript = R"PY(
import csv, json, sys
mode, data, rows_file = sys.argv[1], sys.argv[2], sys.argv[3]
rows = json.load(open(rows_file, encoding="latin-1"))
if mode == "read":
    with open(data, newline="", encoding="latin-1") as f:
        got = list(csv.reader(f))
    if got != rows:
        for a, b in zip(got, rows):
            if a != b:
                print("csv read:", a, "expected:", b)
        print("rows:", len(got), "expected:", len(rows))
        sys.exit(1)
else:
    with open(data, "w", newline="", encoding="latin-1") as f:
        csv.writer(f, lineterminator=sys.argv[4].encode().decode("unicode_escape")).writerows(rows)
print("ok")
)PY";

class CsvTest : public TextExchangeTest {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so a machine without Python reports
        // skipped tests and not failed ones.
        if (!testsupport::HaveProgram("/usr/bin/python3")) GTEST_SKIP() << "no python3";
        testsupport::WriteFileText(dir.File("csvcheck.py"), CsvScript);
    }

    testsupport::CommandResult Python(const std::string& mode, const std::string& data,
                                      const std::vector<std::vector<std::string>>& rows,
                                      const std::string& lineEnd = "") {
        testsupport::WriteFileText(dir.File("rows.json"), JsonRows(rows));
        std::string command = "/usr/bin/python3 " + testsupport::ShellQuote(dir.File("csvcheck.py")) + " " + mode +
                              " " + testsupport::ShellQuote(data) + " " + testsupport::ShellQuote(dir.File("rows.json"));
        // Only write mode reads the fourth argument. ShellQuote keeps the backslashes of \r\n as
        // they are, for the script to decode.
        if (!lineEnd.empty()) command += " " + testsupport::ShellQuote(lineEnd);
        return testsupport::RunCommand(command, 30);
    }
};

TEST_F(CsvTest, PythonReadsOurExportAsWeWroteIt) {
    auto table = EveryTypeTable("ToPython");
    Fill(*table, SampleRows());
    const std::string path = dir.File("export.csv");
    Export(*table, path, true);
    // What each field holds, as text: the values without their quotes.
    std::vector<std::vector<std::string>> expected;
    std::vector<std::string> names;
    for (uint16_t pos = 1; pos <= table->FieldCount(); ++pos) names.push_back(table->FieldDefinition(pos).FieldName.Get());
    expected.push_back(names);
    TTextFormats formats;
    // Must match the time format in Export, or the expected times would differ from those in the
    // file.
    formats.TimeFormat = "hh:mm:ss.zzz ampm";
    for (const auto& image : FieldImages(*table)) {
        std::vector<std::string> row;
        for (uint16_t pos = 1; pos <= table->FieldCount(); ++pos) {
            const TFieldDefinition& f = table->FieldDefinition(pos);
            // The image starts at the first field's slot, while Offset counts from the start of
            // the record, so the first field's offset is taken off. Byte 0 of a slot is the null
            // flag and the value follows it.
            const uint8_t* slot = image.data() + (f.Offset - table->FieldDefinition(1).Offset);
            std::string text;
            if (slot[0] != 0) {
                // ExchangeValueToText would put quotes around these types, which the csv reader
                // has already removed, so their bytes are taken directly. strnlen stops at
                // DataSize in case no terminator comes before it.
                if (f.DataType == ftString || f.DataType == ftBytes || f.DataType == ftVarBytes) {
                    const char* p = reinterpret_cast<const char*>(slot + 1);
                    text.assign(p, strnlen(p, f.DataSize));
                } else {
                    ASSERT_TRUE(ExchangeValueToText(f, slot + 1, formats, text));
                }
            }
            row.push_back(text);
        }
        expected.push_back(row);
    }
    const auto result = Python("read", path, expected);
    EXPECT_EQ(result.exitCode, 0) << result.output;
}

TEST_F(CsvTest, FilesWrittenByPythonImportTheSameRows) {
    const std::vector<std::vector<std::string>> rows = {
        {"Name", "Count", "Born", "Ratio", "Active"},
        {"plain", "1", "2024-01-31", "0.5", "True"},
        {"with, comma", "-2", "1999-12-31", "-1234.25", "False"},
        {"say \"hi\"", "300000", "0001-01-01", "1e-05", "True"},
        {"", "", "", "", ""},
        {"semi;colon 'single' inner", "0", "2000-02-29", "3", "false"},
    };
    // These are backslash sequences, not real line ends. Their lengths, 4 and 2, also give the two
    // tables different names.
    for (const std::string lineEnd : {"\\r\\n", "\\n"}) {
        const std::string path = dir.File("python.csv");
        const auto written = Python("write", path, rows, lineEnd);
        ASSERT_EQ(written.exitCode, 0) << written.output;
        auto table = MakeTable("FromPython" + std::to_string(lineEnd.size()),
                               {Field(1, "Name", ftString, 40), Field(2, "Count", ftInteger), Field(3, "Born", ftDate),
                                Field(4, "Ratio", ftFloat), Field(5, "Active", ftBoolean)});
        std::vector<TFieldDefinition> none;
        // No fields are passed, so the columns come from the header line. The row of five empty
        // values is written as ",,,," and counts as a record of nulls, unlike a blank line, which
        // makes 5 records in all.
        ASSERT_EQ(table->ImportTable(path, ',', 0, none, "yyyy-mm-dd", "hh:mm:ss", '.', true, false), 5) << lineEnd;
        std::vector<std::string> names, counts, born, ratios, active;
        for (const auto& v : Column(*table, 1)) names.push_back(TextOf(v));
        for (const auto& v : Column(*table, 2)) counts.push_back(v[0] ? std::to_string(ValueOf<int32_t>(v)) : "");
        for (const auto& v : Column(*table, 3)) born.push_back(v[0] ? std::to_string(ValueOf<int32_t>(v)) : "");
        for (const auto& v : Column(*table, 4)) ratios.push_back(v[0] ? FloatToAnsiStr(ValueOf<double>(v)) : "");
        for (const auto& v : Column(*table, 5)) active.push_back(v[0] ? std::to_string(ValueOf<uint16_t>(v)) : "");
        EXPECT_THAT(names, ::testing::ElementsAre("plain", "with, comma", "say \"hi\"", "<null>",
                                                  "semi;colon 'single' inner"));
        EXPECT_THAT(counts, ::testing::ElementsAre("1", "-2", "300000", "", "0"));
        // Day numbers: 1999-12-31 is 730119 and 0001-01-01 is 1. 2000-02-29 lies 59 days after
        // 2000-01-01 (730120), which gives 730179.
        EXPECT_THAT(born, ::testing::ElementsAre(std::to_string(kDay20240131), "730119", "1", "", "730179"));
        EXPECT_THAT(ratios, ::testing::ElementsAre("0.5", "-1234.25", FloatToAnsiStr(1e-05), "", "3"));
        // The lower-case "false" in the last row reads as 0 just like "False".
        EXPECT_THAT(active, ::testing::ElementsAre("1", "0", "1", "", "0"));
    }
}

}  // namespace
}  // namespace quarry::cursortest
