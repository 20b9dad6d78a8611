// Evaluation paths that a value table does not show: short circuits, the
// missing field callback, errors instead of wrong values, conversions, the
// objects behind full-text, table-information and sub-select operators, and
// custom functions.
#include <cstdlib>

#include "engine/expr/ExpFolding.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/ExpressionNames.h"
#include "engine/core/tables/FieldDefinition.h"
#include "engine/expr/tests/ExprRecord.h"
#include "platform/rtl/FormatSettings.h"

using namespace quarry;
using namespace quarry::test;

namespace {

class BehaviourTest : public ExprTest {
protected:
    BehaviourTest() { FillSampleRecord(record); }
    // The holder keeps the tree until Release, so an error raised by the evaluation leaves it with
    // an owner. The caller owns the returned pointer and puts it in a holder of its own.
    TExpToken* Evaluated(const std::string& text, TParseOptions options = SqlOptions) {
        TExpTreeHolder tree(ParseVerified(text, options));
        EvaluateExpression(tree.Tree, record, 0);
        return tree.Release();
    }
    // Parsing and verification stay outside Capture: an error there breaks the test instead of
    // passing for the evaluation failure it wants to see.
    std::optional<Failure> EvaluationFailure(const std::string& text) {
        TExpTreeHolder tree(ParseVerified(text, SqlOptions));
        return Capture([&] { EvaluateExpression(tree.Tree, record, 0); });
    }
    TestRecord record;
};

TEST_F(BehaviourTest, AndOrShortCircuit) {
    // Num is 7 in the sample record. The first two texts are settled by their left operand, so Num
    // = 1 must not be read; in the third, TRUE leaves the result open and Num is read once.
    for (auto [text, value] : {std::pair{"TRUE OR Num = 1", 1}, std::pair{"FALSE AND Num = 1", 0},
                               std::pair{"TRUE AND Num = 7", 1}}) {
        record.Reads = 0;
        TExpTreeHolder tree(Evaluated(text));
        EXPECT_EQ(tree.Tree->Get<uint16_t>(), value) << text;
        // Only a true result of a text containing AND expects a read, which picks out the third
        // case alone.
        EXPECT_EQ(record.Reads, value && std::string(text).find("AND") != std::string::npos ? 1 : 0) << text;
    }
    // The counter runs on over both expressions: 10 BETWEEN 7 AND 7 adds two reads, and 7 IN (Num,
    // Small) adds one because Num already matches.
    record.Reads = 0;
    TExpTreeHolder between(Evaluated("10 BETWEEN Num AND Num"));
    EXPECT_EQ(between.Tree->Get<uint16_t>(), 0);
    TExpTreeHolder in(Evaluated("7 IN (Num, Small)"));
    EXPECT_EQ(record.Reads, 3);  // BETWEEN reads both bounds; IN stops at the first match
}

// The verifier resolves Payee through its own callback, so the tree is valid; what is null here is
// the evaluator's column reader. It must raise an error that names the column.
TEST_F(BehaviourTest, ColumnWithoutCallbackIsAnError) {
    TExpTreeHolder tree(ParseVerified("Payee = 'x'"));
    auto failure = Capture([&] { EvaluateExpression(tree.Tree, nullptr, nullptr, nullptr, 0); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->Code, QUARRY_SQLPARSE);
    EXPECT_EQ(failure->Message, "Internal error: Column \"Payee\" specified illegally");
}

TEST_F(BehaviourTest, ResultsThatDoNotFitRaiseInsteadOfWrapping) {
    // The large count makes REPEAT ask for 2,000,000,000 copies of an 11-character text. The other
    // texts leave the domain or range of their result: SQRT(-1) has no real value, 150.25 * 1e308
    // exceeds a double, and 1e30 and -1e19 lie outside 64-bit integers.
    record.Set<int32_t>("Num", 2000000000);
    const char* texts[] = {"REPEAT(Payee, Num)",  "SQRT(-1)",          "POWER(10, 400)",    "CEILING(1e30)",
                           "FLOOR(-1e19)",         "Amount * 1e308 * 10", "YEARSFROMMSECS(1e30)",
                           "CAST('922337203685477' AS DECIMAL(20,4)) * 100"};
    for (const char* text : texts) {
        auto failure = EvaluationFailure(text);
        ASSERT_TRUE(failure) << text;
        EXPECT_EQ(failure->Code, QUARRY_SQLEXEC) << text;
    }
    // Integers wrap as the language defines; CEILING keeps 64 bits.
    TExpTreeHolder big(Evaluated("CEILING(4294967296.5)"));
    // 4294967297 is 2^32 + 1, so a result cut to 32 bits would show up as 1.
    EXPECT_EQ(big.Tree->Get<int64_t>(), 4294967297LL);
}

TEST_F(BehaviourTest, ConvertFieldValueTable) {
    // One conversion: source type and bytes, target type and size, and the outcome. Where a failed
    // case lists zero bytes, the conversion must also have cleared the value it refused; an empty
    // Expected checks the return value alone.
    struct Case {
        uint8_t From;
        std::vector<uint8_t> Bytes;
        uint8_t To;
        int32_t ToSize;
        bool Ok;
        std::vector<uint8_t> Expected;  // leading bytes of the result
    };
    auto bytes = [](auto v) {
        std::vector<uint8_t> b(sizeof v);
        std::memcpy(b.data(), &v, sizeof v);
        return b;
    };
    // The terminating zero is part of the bytes, so a text result is compared including its end.
    auto text = [](const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s) + 1); };
    // Numbers go over only when the target can hold them: 4294967297 would become 1 in 32 bits,
    // and 40000 would turn negative in a signed 16-bit field, so both must fail. Fractions are cut
    // toward zero, 3.99 to 3 and -3.99 to -3. Times are milliseconds since midnight: 13:45:30 is
    // 49,530 seconds, hence 49530000. A text target of size 4 keeps three characters and the zero
    // byte.
    const Case cases[] = {
        {6, bytes(int32_t(70000)), 5, 2, false, bytes(int16_t(0))},      // no silent low 16 bits
        {6, bytes(int32_t(-5)), 5, 2, true, bytes(int16_t(-5))},
        {7, bytes(3.99), 6, 4, true, bytes(int32_t(3))},
        {7, bytes(-3.99), 6, 4, true, bytes(int32_t(-3))},
        {7, bytes(1e30), 6, 4, false, bytes(int32_t(0))},
        {5, bytes(int16_t(5)), 4, 2, true, bytes(uint16_t(0xFFFF))},     // the all-ones word
        {18, bytes(int64_t(4294967297LL)), 6, 4, false, bytes(int32_t(0))},
        {12, bytes(uint16_t(40000)), 5, 2, false, bytes(int16_t(0))},
        {5, bytes(int16_t(-1)), 12, 2, false, bytes(uint16_t(0))},
        {1, text("70000"), 5, 2, false, bytes(int16_t(0))},
        {1, text("123"), 12, 2, true, bytes(uint16_t(123))},
        {1, text("x"), 6, 4, false, bytes(int32_t(0))},
        {1, text("2020-01-01"), 2, 4, true, bytes(DayNumber(2020, 1, 1))},
        {1, text("13:45:30"), 10, 4, true, bytes(int32_t(49530000))},
        {1, text("TRUE"), 4, 2, true, bytes(uint16_t(1))},
        {6, bytes(int32_t(42)), 1, 10, true, text("42")},
        {2, bytes(DayNumber(2020, 1, 1)), 1, 11, true, text("2020-01-01")},
        {2, bytes(DayNumber(2020, 1, 1)), 11, 8, true, bytes(double(DayNumber(2020, 1, 1)) * 86400000.0)},
        {11, bytes(double(DayNumber(2020, 1, 1)) * 86400000.0 + 3600000.0), 2, 4, true, bytes(DayNumber(2020, 1, 1))},
        {11, bytes(double(DayNumber(2020, 1, 1)) * 86400000.0 + 3600000.0), 10, 4, true, bytes(int32_t(3600000))},
        {4, bytes(uint16_t(1)), 1, 6, true, text("True")},
        {15, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'}, 1, 4, true, {'a', 'b', 'c', 0}},
        {9, {1, 2}, 3, 8, false, {}},
    };
    for (const auto& c : cases) {
        // The conversion works in place, source and result sharing this buffer, so it is made
        // larger than either needs.
        std::vector<uint8_t> buffer(600, 0);
        std::memcpy(buffer.data(), c.Bytes.data(), c.Bytes.size());
        bool ok = ConvertFieldValue(c.From, int32_t(c.Bytes.size()), 0, c.To, c.ToSize, 0, buffer.data(), buffer.size());
        SCOPED_TRACE(std::to_string(c.From) + " to " + std::to_string(c.To));
        EXPECT_EQ(ok, c.Ok);
        EXPECT_TRUE(std::equal(c.Expected.begin(), c.Expected.end(), buffer.begin()));
    }
    // Time to Timestamp is today's date at that time.
    std::vector<uint8_t> buffer(64, 0);
    int32_t noon = 12 * 3600000;
    std::memcpy(buffer.data(), &noon, 4);
    ASSERT_TRUE(ConvertFieldValue(10, 4, 0, 11, 8, 0, buffer.data(), buffer.size()));
    double stamp;
    std::memcpy(&stamp, buffer.data(), 8);
    // A Timestamp counts milliseconds: the day number times 86,400,000, plus 43,200,000 for noon.
    EXPECT_DOUBLE_EQ(stamp, double(rtl::DateTimeToTimeStamp(rtl::Date()).Date) * 86400000.0 + noon);
}

TEST_F(BehaviourTest, TextToDecimalUsesThePointInEveryLocale) {
    // The format settings outlive this test, so they are saved here and put back at the end. The
    // checks between are EXPECT ones, which carry on after a failure and still reach that last
    // line.
    rtl::TFormatSettings saved = rtl::GetFormatSettings();
    rtl::TFormatSettings comma = saved;
    comma.DecimalSeparator = ',';
    rtl::SetFormatSettings(comma);
    auto convert = [](const char* text, uint8_t to) {
        std::vector<uint8_t> buffer(600, 0);
        std::memcpy(buffer.data(), text, std::strlen(text) + 1);
        return ConvertFieldValue(1, int32_t(std::strlen(text) + 1), 0, to, to == 8 ? 34 : 8, 2, buffer.data(),
                                 buffer.size());
    };
    EXPECT_TRUE(convert("12.5", 8));
    // The comma is refused although it is now the locale's decimal separator.
    EXPECT_FALSE(convert("12,5", 8));
    EXPECT_TRUE(convert("12.5", 7));
    TExpTreeHolder tree(Evaluated("CAST(CAST('12.5' AS DECIMAL(10,2)) AS VARCHAR(10))"));
    // The second decimal comes from the scale in DECIMAL(10,2).
    EXPECT_STREQ(tree.Tree->Text(), "12.50");
    rtl::SetFormatSettings(saved);
}

TEST_F(BehaviourTest, CastThroughChoicesKeepsLongTexts) {
    // Two 512-character texts joined: longer than any conversion buffer of a
    // single field, delivered whole by IF, COALESCE and CASE.
    std::string long1(512, 'a'), long2(512, 'b');
    const std::string joined = long1 + long2;
    for (std::string f : {"IF(TRUE THEN x ELSE 'z')", "COALESCE(x, 'z')", "CASE WHEN TRUE THEN x ELSE 'z' END"}) {
        // The first lower-case x in each text is the placeholder, since the keywords are in
        // capitals. It gives way to two quoted literals joined by +, and f itself changes too, so
        // a failure message prints the full expression.
        std::string text = f.replace(f.find('x'), 1, "'" + long1 + "' + '" + long2 + "'");
        TExpTreeHolder tree(Evaluated(text));
        // 512 + 512 characters and the zero byte.
        EXPECT_EQ(tree.Tree->FDataSize, 1025);
        EXPECT_EQ(std::string(tree.Tree->Text()), joined) << f;
    }
    TExpTreeHolder cut(Evaluated("CAST('abcdef' AS CHAR(3))"));
    EXPECT_STREQ(cut.Tree->Text(), "abc");
}

// Plays the table behind a column and notes what it was asked. TextSearch is a plain substring
// test. TextOccurs answers 2 only for exactly "memo text", so that count proves the whole value of
// Notes arrived.
struct Table : TExpTableSource {
    std::string TableName() const override { return "register"; }
    bool TextSearch(uint16_t fieldNum, const std::string&, const char* search, int32_t, const char* value,
                    int32_t) override {
        LastField = fieldNum;
        return std::string(value).find(search) != std::string::npos;
    }
    int32_t TextOccurs(uint16_t, const std::string&, const char* search, int32_t, const char* value, int32_t) override {
        LastSearch = search;
        return std::string(value) == "memo text" ? 2 : 0;
    }
    int32_t LastAutoIncID() override { return 41; }
    uint16_t LastField = 0;
    std::string LastSearch;
};

TEST_F(BehaviourTest, FullTextAndTableFunctionsAskTheirTable) {
    Table table;
    // Without a capture the lambda converts to the plain function pointer that SetFieldCallback
    // takes, and the table travels as client data. It was passed as a Table*, so it must be cast
    // back to that same type before it becomes the column's data source.
    auto resolve = [](void* table, TExpToken& field) {
        bool ok = ResolveTestColumn(nullptr, field);
        field.FDataSource = static_cast<Table*>(table);
        return ok;
    };
    verifier.SetFieldCallback(&table, resolve);
    TExpTreeHolder search(Evaluated("TEXTSEARCH('Supply' IN Payee)"));
    EXPECT_EQ(search.Tree->Get<uint16_t>(), 1);
    EXPECT_EQ(table.LastField, 2);
    TExpTreeHolder occurs(Evaluated("TEXTOCCURS('memo' IN Notes)"));
    EXPECT_EQ(occurs.Tree->Get<uint16_t>(), 2);
    EXPECT_EQ(table.LastSearch, "memo");
    // The plain resolver attaches no table. The search must then give 0 rather than fail, although
    // the text does contain the word.
    verifier.SetFieldCallback(nullptr, ResolveTestColumn);
    TExpTreeHolder none(Evaluated("TEXTSEARCH('Supply' IN Payee)"));
    EXPECT_EQ(none.Tree->Get<uint16_t>(), 0);  // no table behind the column

    // LASTAUTOINC gives its table as a text, so no column callback can supply it. A verifier built
    // with these names gets the table from AddExtraTable, and evaluation then asks it for the 41.
    struct Names : TExpressionNames {
        Table Source;
        TExpObject* AddExtraTable(const std::string&) override { return &Source; }
    } names;
    TExpressionVerifier queryVerifier(nullptr, &names);
    queryVerifier.ErrorCode = QUARRY_SQLPARSE;
    TExpTreeHolder last(Parse("LASTAUTOINC('register')", SqlOptions));
    queryVerifier.VerifyExpression(last.Tree, false, true);
    EvaluateExpression(last.Tree, record, 0);
    EXPECT_EQ(last.Tree->Get<int32_t>(), 41);
}

TEST_F(BehaviourTest, SubSelectsAskTheirQuery) {
    struct Query : TExpSubQuery {
        int32_t Rows = 0;
        TExpToken* Seen = nullptr;
        int32_t SubSelectRecordCount(TExpToken& node) override {
            Seen = &node;
            return Rows;
        }
    };
    struct Names : TExpressionNames {
        Query SubQuery;
        bool ParseSubSelect(TExpressionParser& p, TExpToken& operand) override {
            operand.FSourceObject = &SubQuery;
            while (!p.CheckToken(')')) p.NextToken();
            return true;
        }
    } names;
    TExpressionParser p(nullptr, &names);
    p.ErrorCode = QUARRY_SQLPARSE;
    p.SetExpression("Num IN (SELECT x FROM y)");
    p.NextToken();
    // Sub-selects must be allowed explicitly; SqlOptions is extended for this parse only.
    TExpTreeHolder tree(p.ParseExpression1(SqlOptions.With(pmAllowSubSelects)));
    EvaluateExpression(tree.Tree, record, 0);
    EXPECT_EQ(tree.Tree->Get<uint16_t>(), 0);
    names.SubQuery.Rows = 3;
    // The same tree is evaluated again with only the row count changed, so the answer must come
    // from a new question to the query, not from the first result.
    EvaluateExpression(tree.Tree, record, 0);
    EXPECT_EQ(tree.Tree->Get<uint16_t>(), 1);
    // The query is handed the IN node, here the root, and not the operand that carries
    // FSourceObject.
    EXPECT_EQ(names.SubQuery.Seen, tree.Tree);
}

// Custom functions through the engine's hooks.
struct Calls {
    std::string Name;
    std::vector<TFieldDefinition> Definitions;
    std::vector<uint8_t> Record;
    // Raise makes the callback throw; NoResult makes it report success without supplying a buffer.
    bool Raise = false;
    bool NoResult = false;
};
// Both hooks are registered with null client data, so CallFunction reaches the running test's
// Calls through this pointer. It must be set before a custom function is evaluated.
Calls* CurrentCalls = nullptr;

bool ListFunctions(void*, uint16_t& count, TFunctionDefinition** definitions, uint16_t) {
    // The definition is passed on through the array and not deleted here. It declares one
    // floating-point parameter, two text parameters and a floating-point result.
    auto* d = new TFunctionDefinition{};
    d->FunctionName.Set("Tax");
    d->ResultType = 7;
    d->ParamCount = 3;
    d->ParamDefinitions[0][0] = 7;
    d->ParamDefinitions[1][0] = 1;
    d->ParamDefinitions[2][0] = 1;
    definitions[0] = d;
    count = 1;
    return true;
}

bool CallFunction(void*, const std::string& name, uint16_t count, const TFieldDefinition* definitions,
                  const uint8_t* record, uint8_t, uint8_t, int32_t& resultSize, uint8_t*& resultBuffer) {
    CurrentCalls->Name = name;
    CurrentCalls->Definitions.assign(definitions, definitions + count);
    size_t size = 0;
    // Each parameter takes one flag byte at its Offset and then DataSize bytes, so the record ends
    // at the furthest Offset + 1 + DataSize. Definitions and record are copied to let the test
    // inspect them after the call.
    for (uint16_t i = 0; i < count; ++i) size = std::max<size_t>(size, definitions[i].Offset + 1u + definitions[i].DataSize);
    CurrentCalls->Record.assign(record, record + size);
    if (CurrentCalls->Raise) throw std::runtime_error("no");
    if (CurrentCalls->NoResult) return true;
    double amount;
    // The first parameter starts at offset 0, so its value lies behind the flag byte at 1.
    std::memcpy(&amount, record + 1, 8);
    double v = amount * 0.1;
    // The result has to outlive this call, so it comes from malloc, and the pointer goes back to
    // the caller without being freed here.
    resultBuffer = static_cast<uint8_t*>(std::malloc(8));
    std::memcpy(resultBuffer, &v, 8);
    resultSize = 8;
    return true;
}

TEST_F(BehaviourTest, CustomFunctionsGetARecordAndDefinitions) {
    Calls calls;
    CurrentCalls = &calls;
    TDataEngine& engine = instance.Engine();
    // The order matters: loading asks the list callback, so that is set first, and the definitions
    // must be in place before the text with tax is parsed.
    engine.Hooks().SetGetCustomFunctionsCallback(nullptr, ListFunctions);
    engine.Hooks().LoadFunctionDefinitions();
    engine.Hooks().SetCustomFunctionCallback(nullptr, CallFunction);

    TExpTreeHolder tree(Evaluated("tax(Amount, '  ', Payee)"));
    EXPECT_DOUBLE_EQ(tree.Tree->Get<double>(), 15.025);
    EXPECT_FALSE(tree.Tree->FIsNull);
    // Registered as Tax and written as tax, the function reaches the callback in capitals.
    EXPECT_EQ(calls.Name, "TAX");
    ASSERT_EQ(calls.Definitions.size(), 3u);
    // A column argument is named after its column and position, a literal after its position
    // alone.
    EXPECT_EQ(calls.Definitions[0].FieldName.Get(), "_Amount_1");
    EXPECT_EQ(calls.Definitions[1].FieldName.Get(), "Param_2");
    EXPECT_EQ(calls.Definitions[0].Offset, 0);
    // One flag byte and the 8 bytes of the double before it.
    EXPECT_EQ(calls.Definitions[1].Offset, 9);
    EXPECT_EQ(calls.Definitions[2].Offset, 9 + 1 + 3);  // two blanks and the zero byte
    EXPECT_EQ(calls.Record[0], 1);
    EXPECT_EQ(calls.Record[9], 0);  // blanks only: no value
    EXPECT_EQ(calls.Record[13], 1);
    // The third parameter starts at 13, so its text follows the flag byte at 14.
    EXPECT_STREQ(reinterpret_cast<const char*>(&calls.Record[14]), "Acme Supply");

    // Re-evaluating the tree that just held 15.025 shows that a throwing callback yields NULL
    // instead of an error or the old value.
    calls.Raise = true;
    EvaluateExpression(tree.Tree, record, 0);
    EXPECT_TRUE(tree.Tree->FIsNull);
    calls.Raise = false;
    calls.NoResult = true;
    EvaluateExpression(tree.Tree, record, 0);
    EXPECT_TRUE(tree.Tree->FIsNull);
    // calls is local to this test, so the callback and the pointer to it are withdrawn before it
    // goes out of scope.
    engine.Hooks().SetCustomFunctionCallback(nullptr, nullptr);
    engine.Hooks().FreeFunctionDefinitions();
    CurrentCalls = nullptr;
}

TEST_F(BehaviourTest, RandomNumbersStayInRange) {
    TExpTreeHolder unit(ParseVerified("RAND"));
    TExpTreeHolder range(ParseVerified("RAND(RANGE 6)"));
    // Random values can only be checked by their bounds. Each round evaluates the same two trees
    // again: RAND stays in [0, 1), and RAND(RANGE 6) gives whole numbers from 0 to 5, held in a
    // double.
    for (int i = 0; i < 200; ++i) {
        EvaluateExpression(unit.Tree, record, 0);
        EvaluateExpression(range.Tree, record, 0);
        double u = unit.Tree->Get<double>(), r = range.Tree->Get<double>();
        EXPECT_TRUE(u >= 0 && u < 1);
        EXPECT_TRUE(r >= 0 && r < 6 && r == std::floor(r));
    }
    TExpTreeHolder guid(Evaluated("CURRENT_GUID"));
    // 32 hexadecimal digits, 4 hyphens and 2 braces make 38 characters; the data size adds the
    // zero byte.
    EXPECT_EQ(std::strlen(guid.Tree->Text()), 38u);
    EXPECT_EQ(guid.Tree->FDataSize, 39);
}

}  // namespace
