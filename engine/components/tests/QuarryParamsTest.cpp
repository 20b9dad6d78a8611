// Query parameters: the scan of SQL text, shared values by name, the packing
// into the engine's definitions, and every type through a prepared statement.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstring>

#include "engine/components/QuarryParams.h"
#include "engine/core/engine/ParameterBlobs.h"
#include "engine/expr/ExpToken.h"
#include "engine/sql/execute/QueryExecution.h"
#include "engine/sql/tests/SqlStatementFixture.h"
#include "platform/db/FieldTypes.h"
#include "platform/rtl/Bcd.h"
#include "platform/rtl/DateTime.h"

namespace quarry {
namespace {

using rtl::Variant;

// Follows query parameters from SQL text to a stored row and back. ParseSQL replaces named markers
// with question marks and lists the parameters, the setters give them types and values, and
// PackToDefinitions lays them out as field definitions over one record buffer. Memos, BLOBs and
// long strings do not lie in that buffer: it holds an 8-byte reference to a copy that lasts as
// long as the packing, so unpacking or executing has to happen before the packing is cleared or
// destroyed. The last test sends each listed column type through prepared statements that are
// executed twice.
std::string Names(const TQuarryParams& params) {
    std::string out;
    for (int i = 0; i < params.Count(); ++i) out += (i ? "," : "") + params[i]->Name();
    return out;
}

TEST(QuarryParamsScan, MarkersBecomeQuestionMarksOutsideQuotesAndComments) {
    // Text is the SQL expected back from the scan, and Params is the comma-joined list that Names
    // makes of the parameters found. A line comment ends at its newline, so in the third case Y is
    // skipped and Z is found. A name may be in brackets or in quotes with doubled quotes inside,
    // and an unclosed quote runs to the end of the text.
    struct Case {
        const char* Sql;
        const char* Text;
        const char* Params;
    } cases[] = {
        {"SELECT * FROM t WHERE a = :A AND b = :b2", "SELECT * FROM t WHERE a = ? AND b = ?", "A,b2"},
        {"SELECT ':x', \"a:y\" FROM t WHERE n = 'it''s :z'", "SELECT ':x', \"a:y\" FROM t WHERE n = 'it''s :z'", ""},
        {"SELECT :X -- and :Y\n, :Z", "SELECT ? -- and :Y\n, ?", "X,Z"},
        {"SELECT /* :q */ :r", "SELECT /* :q */ ?", "r"},
        {"UPDATE t SET a = : 5", "UPDATE t SET a = ? 5", ""},
        {"SELECT :[a b], :\"c\"\"d\" FROM [my :t]", "SELECT ?, ? FROM [my :t]", "a b,c\"d"},
        {"SELECT :x$1!@, :x", "SELECT ?, ?", "x$1!@,x"},
        {"SELECT 'open :p", "SELECT 'open :p", ""},
    };
    // Each case gets a new list and a new position, because the position moves on with every scan.
    for (const Case& c : cases) {
        TQuarryParams params;
        TSQLScanPosition at;
        EXPECT_EQ(params.ParseSQL(c.Sql, at, true), c.Text) << c.Sql;
        EXPECT_EQ(Names(params), c.Params) << c.Sql;
    }
}

TEST(QuarryParamsScan, AScriptIsReadStatementByStatementWithLinesAndColumns) {
    const std::string sql = "DELETE FROM a WHERE x = :x;\r\n  -- next\r\nSELECT :y\nFROM b; SELECT 1";
    TQuarryParams params;
    TSQLScanPosition at;
    // The semicolon is dropped, and the blanks and comment after it go with the finished
    // statement. The next scan therefore starts right at the word SELECT.
    EXPECT_EQ(params.ParseSQL(sql, at, true), "DELETE FROM a WHERE x = ?\r\n  -- next\r\n");
    EXPECT_EQ(Names(params), "x");
    // Position counts from 1, hence the subtraction before it is used as a string index.
    EXPECT_EQ(sql.substr(at.Position - 1, 6), "SELECT");
    EXPECT_EQ(at.Line, 3);
    EXPECT_EQ(at.Column, 1);
    EXPECT_EQ(params.ParseSQL(sql, at, true), "SELECT ?\nFROM b ");
    // With true as its last argument ParseSQL replaces the list, so x from the first statement is
    // gone.
    EXPECT_EQ(Names(params), "y");
    // StatementLine and StatementColumn keep the start of the statement just read, while Line and
    // Column have moved on to the next.
    EXPECT_EQ(at.StatementLine, 3);
    EXPECT_EQ(at.StatementColumn, 1);
    EXPECT_EQ(at.Line, 4);
    // In "FROM b; SELECT 1" the semicolon is column 7 and the blank column 8, which puts SELECT at
    // column 9.
    EXPECT_EQ(at.Column, 9);
    EXPECT_EQ(params.ParseSQL(sql, at, false), "SELECT 1");
    // With false the parameter list is left as it was, so y from the statement before is still
    // there.
    EXPECT_EQ(Names(params), "y");
    // At the end of the script the position is one past the last character, counted from 1.
    EXPECT_EQ(at.Position, sql.size() + 1);
}

TEST(QuarryParams, ItemsOfOneNameShareOneValueAndListsAssignInOrder) {
    TQuarryParams params;
    TSQLScanPosition at;
    params.ParseSQL("SELECT :X, :a, :x, :B", at, true);
    // A repeated name still gets an item of its own, one for each marker, so the items match the
    // question marks by position.
    ASSERT_EQ(params.Count(), 4);
    // Item 2 is x and item 0 is X. Names match without regard to case, so value, type and bound
    // state appear in both.
    params[2]->SetAsInteger(7);
    EXPECT_EQ(params[0]->AsInteger(), 7);
    EXPECT_EQ(params[0]->DataType(), db::ftInteger);
    EXPECT_TRUE(params[0]->Bound());
    // The names are separated by semicolons and take the array's elements in order: A gets 1 and b
    // gets "two".
    params.SetParamValues("A;b", Variant(std::vector<Variant>{Variant(int32_t(1)), Variant("two")}));
    EXPECT_EQ(params.ParamByName("a")->AsInteger(), 1);
    EXPECT_EQ(params.ParamByName("B")->AsString(), "two");
    EXPECT_EQ(params.ParamValues("a;B")[1].AsString(), "two");
    try {
        params.ParamByName("missing");
        // FAIL returns from the test and throws nothing, so the handler below sees only the
        // lookup's own error.
        FAIL();
    } catch (const rtl::EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Parameter 'missing' not found");
    }
    // Untyped values take their type from the value.
    TQuarryParam* p = params.CreateParam(db::ftUnknown, "v");
    p->SetValue(Variant(int64_t(5)));
    EXPECT_EQ(p->DataType(), db::ftLargeint);
    // Changing the type drops the value, so callers have to set the type first and the value after
    // it.
    p->SetDataType(db::ftString);
    EXPECT_TRUE(p->IsNull());
    TQuarryParam* flag = params.CreateParam(db::ftUnknown, "f");
    flag->SetAsBoolean(true);
    EXPECT_EQ(flag->AsString(), "True");
    // Each setter's type, read back through the getter of the same name; null reads as zero.
    TQuarryParam* typed = params.CreateParam(db::ftUnknown, "t");
    typed->SetAsSmallInt(-12);
    EXPECT_EQ(typed->DataType(), db::ftSmallint);
    EXPECT_EQ(typed->AsSmallInt(), -12);
    // This is the largest 16-bit unsigned value. It would read back as -1 if it passed through a
    // signed type.
    typed->SetAsWord(65535);
    EXPECT_EQ(typed->DataType(), db::ftWord);
    EXPECT_EQ(typed->AsWord(), 65535);
    typed->SetAsTime(0.75);
    EXPECT_EQ(typed->DataType(), db::ftTime);
    EXPECT_DOUBLE_EQ(typed->AsTime(), 0.75);
    typed->SetAsDate(45000.0);
    EXPECT_EQ(typed->DataType(), db::ftDate);
    EXPECT_DOUBLE_EQ(typed->AsDate(), 45000.0);
    typed->Clear();
    EXPECT_EQ(typed->AsSmallInt(), 0);
    EXPECT_EQ(typed->AsWord(), 0);
    EXPECT_DOUBLE_EQ(typed->AsTime(), 0.0);
}

TEST(QuarryParamsPacking, DefinitionsAndRecordBufferFollowTheValues) {
    TQuarryParams params;
    params.CreateParam(db::ftString, "Blank")->SetAsString("   ");
    // The value is set through a variant here so that the declared fixed-character type stays in
    // place.
    params.CreateParam(db::ftFixedChar, "Fixed")->SetValue(Variant("ab  "));
    params.CreateParam(db::ftString, "Long")->SetAsString(std::string(600, 'x'));
    params.CreateParam(db::ftBCD, "Amount")->SetAsBCD(123456);  // 12.3456
    params.CreateParam(db::ftDate, "Day")->SetAsDate(rtl::EncodeDate(2024, 2, 29));
    // No value is set, so the parameter is packed with a has-value byte of 0.
    params.CreateParam(db::ftInteger, "Null");
    TPackedParameters packed;
    ASSERT_EQ(params.PackToDefinitions(packed), 6);
    const auto& d = packed.Definitions;
    const auto& buffer = packed.RecordBuffer;
    // An all-blank string goes as null; a fixed-character one keeps its blanks.
    EXPECT_EQ(buffer[d[0].Offset], 0);
    // The unary plus hands the macro a promoted copy, so no reference is bound to the member
    // itself and a one-byte integer is printed as a number.
    EXPECT_EQ(+d[1].SubType, fstFixedChar);
    // Four characters and the terminating zero make 5 bytes.
    EXPECT_EQ(+d[1].DataSize, 5);
    // The data starts one byte after the offset, behind the has-value byte.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&buffer[d[1].Offset + 1])), "ab  ");
    // 600 characters become a memo BLOB, held by handle.
    EXPECT_EQ(+d[2].DataType, ftBlob);
    EXPECT_EQ(+d[2].SubType, fstMemo);
    // The size is that of the reference, a length and a handle, not that of the 600 characters.
    EXPECT_EQ(+d[2].DataSize, 8);
    const TBlobParameterReference reference = DecodeBlobParameterReference(&buffer[d[2].Offset + 1]);
    EXPECT_EQ(reference.Length, 600);
    std::string copy(600, '\0');
    EXPECT_TRUE(TParameterBlobs::Read(reference.Handle, 600, reinterpret_cast<uint8_t*>(copy.data())));
    EXPECT_EQ(copy, std::string(600, 'x'));
    // BCD is 34 bytes with four decimals.
    EXPECT_EQ(+d[3].DataType, ftBCD);
    EXPECT_EQ(+d[3].DataSize, 34);
    EXPECT_EQ(+d[3].DataDecimals, 4);
    rtl::TBcd bcd;
    // The bytes are copied out because parameters are packed without gaps and the value may lie at
    // an unaligned address.
    std::memcpy(&bcd, &buffer[d[3].Offset + 1], 34);
    rtl::Currency amount = 0;
    ASSERT_TRUE(rtl::BCDToCurr(bcd, amount));
    EXPECT_EQ(amount, 123456);
    // 2024-02-29 is day 738945 counted from 0001-01-01 as day 1.
    int32_t day = 0;
    std::memcpy(&day, &buffer[d[4].Offset + 1], 4);
    // The 2023 full years before it have 2023 * 365 + 490 leap days = 738885 days, and 31 + 29
    // more lead to February 29.
    EXPECT_EQ(day, 738945);
    EXPECT_EQ(buffer[d[5].Offset], 0);
    // Parameters lie one after the other, each a has-value byte and its data.
    for (size_t i = 1; i < d.size(); ++i) EXPECT_EQ(+d[i].Offset, d[i - 1].Offset + 1 + d[i - 1].DataSize);
    // The buffer ends with the last parameter's data, with nothing behind it.
    EXPECT_EQ(buffer.size(), size_t(d.back().Offset + 1 + d.back().DataSize));
    // Field numbers start at 1, while the vector index starts at 0.
    for (size_t i = 0; i < d.size(); ++i) EXPECT_EQ(+d[i].FieldNum, i + 1);
    // The copies go with the packing.
    packed.BlobCopies.Clear();
    // The handle was valid above. Once the copies are cleared, reading through it reports failure.
    EXPECT_FALSE(TParameterBlobs::Read(reference.Handle, 600, reinterpret_cast<uint8_t*>(copy.data())));
}

TEST(QuarryParamsPacking, TypesWithoutAnEngineFormAreRefused) {
    // The table separates two refusals: a parameter with no concrete type, and a type that is
    // known but has no engine counterpart.
    struct Case {
        db::TFieldType Type;
        const char* Message;
    } cases[] = {
        {db::ftUnknown, "No parameter type for parameter 'P'"},
        {db::ftVariant, "No parameter type for parameter 'P'"},
        {db::ftCursor, "Field 'P' is of an unsupported type"},
        {db::ftOraBlob, "Field 'P' is of an unsupported type"},
    };
    for (const Case& c : cases) {
        TQuarryParams params;
        // Creating the parameter succeeds with any of these types. The error comes from packing,
        // which is why only that call is in the try block.
        params.CreateParam(c.Type, "P");
        TPackedParameters packed;
        try {
            params.PackToDefinitions(packed);
            ADD_FAILURE() << c.Message;
        } catch (const rtl::EDatabaseError& e) {
            EXPECT_STREQ(e.what(), c.Message);
        }
    }
}

TEST(QuarryParamsPacking, UnpackingGivesTheParametersBack) {
    TQuarryParams params;
    params.CreateParam(db::ftInteger, "N")->SetAsInteger(-4);
    params.CreateParam(db::ftMemo, "Note")->SetAsMemo("caf\xC3\xA9");  // UTF-8 é, one ANSI byte
    // The explicit length is needed because a string built from the bare literal would stop at its
    // first zero byte and be empty.
    params.CreateParam(db::ftBlob, "Raw")->SetAsBlob(std::string("\0\1\0\2", 4));
    // Currency values are integers scaled by 10000, so 25000 stands for 2.5.
    params.CreateParam(db::ftCurrency, "Sum")->SetAsCurrency(25000);
    params.CreateParam(db::ftString, "Empty");
    TPackedParameters packed;
    params.PackToDefinitions(packed);
    // The memo is short, yet it still goes by reference: for a memo the type decides this, not the
    // length.
    EXPECT_EQ(+packed.Definitions[1].DataSize, 8);
    TQuarryParams back;
    // The packing must still hold its BLOB copies at this point, since Note and Raw are read
    // through their handles.
    back.UnpackFromDefinitions(packed.Definitions, packed.RecordBuffer.data(), packed.RecordBuffer.size());
    ASSERT_EQ(back.Count(), 5);
    EXPECT_EQ(back[0]->AsInteger(), -4);
    EXPECT_EQ(back[1]->DataType(), db::ftMemo);
    EXPECT_EQ(back[1]->AsString(), "caf\xC3\xA9");
    EXPECT_EQ(back[2]->AsBlob(), std::string("\0\1\0\2", 4));
    EXPECT_EQ(back[3]->DataType(), db::ftCurrency);
    EXPECT_EQ(back[3]->AsCurrency(), 25000);
    EXPECT_TRUE(back[4]->IsNull());
    // A definition that points outside the buffer is refused, not read.
    std::vector<TFieldDefinition> bad = packed.Definitions;
    // An offset equal to the buffer's size names the first byte behind it, the smallest offset
    // that is out of range.
    bad[0].Offset = uint16_t(packed.RecordBuffer.size());
    EXPECT_THROW(back.UnpackFromDefinitions(bad, packed.RecordBuffer.data(), packed.RecordBuffer.size()),
                 rtl::EDatabaseError);
    // A BLOB reference whose length is not that of the copy it names (or that
    // names none) is refused before room is made for it: no 2 GB buffer.
    auto peakKilobytes = [] {
        // The value is a high-water mark for the whole process and does not fall when memory is
        // freed, so even a buffer that was filled and released at once would show.
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_maxrss;
    };
    const long peakBefore = peakKilobytes();
    const uint16_t raw = packed.Definitions[2].Offset;
    // The reference of Raw is taken as the model, so the altered ones below can combine its real
    // handle with a false length.
    const TBlobParameterReference real = DecodeBlobParameterReference(packed.RecordBuffer.data() + raw + 1);
    // The three cases are a length of nearly 2 GB with a real handle, 1 GB with no handle, and 5
    // where the copy has 4 bytes. The last shows that being off by one is enough to be refused.
    for (const TBlobParameterReference& lie : {TBlobParameterReference{0x7FFFFFFF, real.Handle},
                                               TBlobParameterReference{0x40000000, NoHandle},
                                               TBlobParameterReference{real.Length + 1, real.Handle}}) {
        // Each case changes its own copy of the record, so the packed original stays valid for the
        // next one.
        std::vector<uint8_t> record = packed.RecordBuffer;
        EncodeBlobParameterReference(lie, record.data() + raw + 1);
        EXPECT_THROW(back.UnpackFromDefinitions(packed.Definitions, record.data(), record.size()), rtl::EDatabaseError)
            << lie.Length;
    }
    // The limit is 256 MB in kilobytes, far below the false lengths of 1 and 2 GB but with room
    // for ordinary growth.
    EXPECT_LT(peakKilobytes() - peakBefore, 256L * 1024);
}

TEST(QuarryParams, AssignedByteArraysAndBlobDataKeepTheirZeroBytes) {
    TQuarryParams params;
    db::TBlobField field(nullptr);
    field.SetFieldName("Data");
    TQuarryParam* p = params.CreateParam(db::ftUnknown, "P");
    const std::vector<uint8_t> bytes = {'a', 0, 'b', 0};
    // The parameter has no type yet and takes ftBlob from the field it is assigned from.
    p->AssignFieldValue(&field, Variant(bytes));
    EXPECT_EQ(p->DataType(), db::ftBlob);
    EXPECT_EQ(p->AsBlob(), std::string("a\0b\0", 4));
    TQuarryParam* q = params.CreateParam(db::ftBlob, "Q");
    const uint8_t stored[] = {1, 0, 2};
    q->SetData(stored, sizeof stored);
    EXPECT_EQ(q->AsBlob(), std::string("\1\0\2", 3));
}

// ---- every type through a prepared statement

class QuarryParamsStatement : public sqltest::TSqlStatementTest {
protected:
    // Name serves as both the column name and the parameter name, and Type is the parameter type
    // used to read the value back.
    struct Column {
        const char* Name;
        const char* SqlType;
        db::TFieldType Type;
    };
    // The order here is the column order of the table, and the test finds fields by it. An added
    // entry also needs a value in SetRow.
    static constexpr Column Columns[] = {
        {"c_str", "VARCHAR(20)", db::ftString},      {"c_fix", "CHAR(6)", db::ftFixedChar},
        {"c_guid", "GUID", db::ftGuid},              {"c_small", "SMALLINT", db::ftSmallint},
        {"c_int", "INTEGER", db::ftInteger},         {"c_word", "WORD", db::ftWord},
        {"c_bool", "BOOLEAN", db::ftBoolean},        {"c_float", "FLOAT", db::ftFloat},
        {"c_money", "MONEY", db::ftCurrency},        {"c_bcd", "DECIMAL(0,4)", db::ftBCD},
        {"c_date", "DATE", db::ftDate},              {"c_time", "TIME", db::ftTime},
        {"c_stamp", "TIMESTAMP", db::ftDateTime},    {"c_bytes", "BYTES(4)", db::ftBytes},
        {"c_varb", "VARBYTES(6)", db::ftVarBytes},   {"c_large", "LARGEINT", db::ftLargeint},
        {"c_blob", "BLOB", db::ftBlob},              {"c_memo", "MEMO", db::ftMemo},
        {"c_pic", "GRAPHIC", db::ftGraphic},
    };

    // Sets the parameters of one row; variant picks one of two sets of values.
    static void SetRow(TQuarryParams& p, int variant) {
        const bool one = variant == 1;
        p.ParamByName("id")->SetAsInteger(variant);
        // The literal is split because a hexadecimal escape takes in every hex digit that follows,
        // and the e would become part of it.
        p.ParamByName("c_str")->SetAsString(one ? "Stra\xC3\x9F" "e" : "other");
        // The type comes before the value, since changing a type clears what was set. The same
        // holds for the other SetDataType calls below.
        p.ParamByName("c_fix")->SetDataType(db::ftFixedChar);
        p.ParamByName("c_fix")->SetValue(Variant(one ? "ab" : "xyz"));
        p.ParamByName("c_guid")->SetDataType(db::ftGuid);
        p.ParamByName("c_guid")->SetValue(Variant(one ? "{01234567-89AB-CDEF-0123-456789ABCDEF}"
                                                      : "{FEDCBA98-7654-3210-FEDC-BA9876543210}"));
        // The first variant uses limits here and in the next lines: the lowest 16-bit integer, the
        // highest 32-bit integer and the highest word.
        p.ParamByName("c_small")->SetAsSmallInt(one ? -32768 : 12);
        p.ParamByName("c_int")->SetAsInteger(one ? 2147483647 : -5);
        p.ParamByName("c_word")->SetAsWord(one ? 65535 : 1);
        p.ParamByName("c_bool")->SetAsBoolean(one);
        p.ParamByName("c_float")->SetAsFloat(one ? 0.1 : -1e300);
        // At four decimals these are 123.4567 and -0.0001, so both the sign and the last decimal
        // have to survive.
        p.ParamByName("c_money")->SetAsCurrency(one ? 1234567 : -1);
        p.ParamByName("c_bcd")->SetAsBCD(one ? 99990001 : 5);
        p.ParamByName("c_date")->SetAsDate(one ? rtl::EncodeDate(1, 1, 1) : rtl::EncodeDate(2026, 12, 17));
        // These are the last millisecond of a day and the first one after midnight.
        p.ParamByName("c_time")->SetAsTime(one ? rtl::EncodeTime(23, 59, 59, 999) : rtl::EncodeTime(0, 0, 0, 1));
        p.ParamByName("c_stamp")->SetAsDateTime(
            rtl::ComposeDateTime(rtl::EncodeDate(one ? 1899 : 2100, 12, 30), rtl::EncodeTime(12, 30, 0, 250)));
        p.ParamByName("c_bytes")->SetDataType(db::ftBytes);
        p.ParamByName("c_bytes")->SetValue(Variant(std::vector<uint8_t>{0, 1, 0, one ? uint8_t(2) : uint8_t(9)}));
        p.ParamByName("c_varb")->SetDataType(db::ftVarBytes);
        p.ParamByName("c_varb")->SetValue(Variant(std::vector<uint8_t>{4, 0, 0, 0, 7, 0}));
        p.ParamByName("c_large")->SetAsLargeInt(one ? INT64_MIN + 1 : 42);
        // The explicit length keeps the zeros at the start and in the middle. The second variant
        // is nothing but zeros, so no byte of it can serve as an end mark.
        p.ParamByName("c_blob")->SetAsBlob(one ? std::string("\0head\0\xFF tail\0", 12) : std::string(700, '\0'));
        p.ParamByName("c_memo")->SetAsMemo(one ? std::string(900, 'm') : "short memo");
        p.ParamByName("c_pic")->SetDataType(db::ftGraphic);
        // Both literals hold seven bytes, so one length fits either choice.
        p.ParamByName("c_pic")->SetValue(Variant(std::string(one ? "\x89PNG\0\r\n" : "GIF\0\0\0\0", 7)));
    }

    // The packing is local and lives until the statement has run, which keeps the buffer and the
    // BLOB copies valid during execution. They are released on return, before the caller reads the
    // result.
    void Execute(TSqlQueryStatement& handle, const TQuarryParams& params, TDataCursor*& result) {
        TPackedParameters packed;
        const int count = params.PackToDefinitions(packed);
        const auto pointers = packed.Pointers();
        std::string plan;
        handle.ExecuteStatement(result, uint16_t(count), pointers.data(), packed.RecordBuffer.data(),
                                packed.RecordBuffer.size(), false, plan);
    }
};

TEST_F(QuarryParamsStatement, EveryTypeRoundTripsAndAReexecutionTakesNewValues) {
    // The id comes first in both texts and the columns follow in table order, so values and
    // columns match by position.
    std::string create = "CREATE TABLE every (id INTEGER", insert = "INSERT INTO every VALUES (:id";
    for (const Column& c : Columns) {
        create += std::string(", ") + c.Name + " " + c.SqlType;
        insert += std::string(", :") + c.Name;
    }
    Run(create + ", PRIMARY KEY (id))");
    insert += ")";

    TQuarryParams params;
    TSQLScanPosition at;
    auto inserting = Prepare(params.ParseSQL(insert, at, true));
    // There are 19 columns and the id, so 20 parameters.
    ASSERT_EQ(params.Count(), int(std::size(Columns)) + 1);
    TQuarryParams select;
    // The position stands at the end of the insert text after the first scan and has to be reset
    // for a new one.
    at = {};
    auto selecting = Prepare(select.ParseSQL("SELECT * FROM every WHERE id = :id", at, true), false);

    // The variant is also the row's id, so the second pass inserts under a new key and selects its
    // own row. Both statements stay prepared, and just the parameter values change.
    for (int variant : {1, 2}) {
        SetRow(params, variant);
        TDataCursor* none = nullptr;
        Execute(*inserting, params, none);
        ASSERT_EQ(inserting->RowsAffected(), 1);

        select[0]->SetAsInteger(variant);
        TDataCursor* result = nullptr;
        Execute(*selecting, select, result);
        ASSERT_NE(result, nullptr);
        std::vector<uint8_t> record(size_t(result->RecordSize()), 0);
        result->SetToBegin();
        ASSERT_EQ(result->GetNextRecord(record.data()), 0);
        for (size_t i = 0; i < std::size(Columns); ++i) {
            const Column& c = Columns[i];
            TExpToken token;
            // Field numbers start at 1 and the id is field 1, so column i of the table is field i
            // + 2.
            sqlexec::LoadFieldToken(*result, uint16_t(i + 2), record.data(), token);
            EXPECT_FALSE(token.FIsNull) << c.Name;
            // The expectation above does not stop the test, so a null field is skipped here before
            // its value is read.
            if (token.FIsNull) continue;
            TQuarryParams back;
            TQuarryParam* read = back.CreateParam(c.Type, c.Name);
            // The type was fixed when the parameter was created, so the raw field bytes are
            // interpreted as that type.
            read->SetData(token.Value(), size_t(token.FDataSize));
            const TQuarryParam* sent = params.ParamByName(c.Name);
            EXPECT_EQ(read->DataType(), c.Type) << c.Name;
            if (c.Type == db::ftBytes || c.Type == db::ftVarBytes) {
                EXPECT_EQ(read->Value().AsBytes(), sent->Value().AsBytes()) << c.Name;
            } else if (c.Type == db::ftFloat) {
                // Floats are compared for exact equality, as storing them should not change a bit
                // of 0.1 or -1e300.
                EXPECT_EQ(read->AsFloat(), sent->AsFloat()) << c.Name;
            } else if (c.Type >= db::ftDate && c.Type <= db::ftDateTime) {
                // The range test covers ftDate, ftDateTime and whatever lies between them, so it
                // depends on the order of the enumeration.
                EXPECT_EQ(read->AsDateTime(), sent->AsDateTime()) << c.Name;
            } else {
                EXPECT_EQ(read->AsString(), sent->AsString()) << c.Name << " variant " << variant;
            }
        }
    }
    // The BLOB copies of each execution are gone once it ran.
    EXPECT_EQ(TParameterBlobs::Count(), 0);
}

}  // namespace
}  // namespace quarry
