// Custom SQL functions declared on the engine component and computed by its
// OnCustomFunction event, called from SQL.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "engine/components/QuarryFunctions.h"
#include "engine/components/QuarryParams.h"
#include "engine/components/tests/ComponentsFixture.h"
#include "engine/sql/tests/SqlResultRows.h"
#include "platform/os/OSLocale.h"

namespace quarry::componenttest {

// Declares functions in the default engine's list, sets one handler that serves them by name, and
// runs SQL against a small database to see what comes back. Declarations have to be made while the
// engine is inactive, and running SQL on the database activates it, so the tests declare first and
// call OpenLedger or Rows afterwards. A call in SQL reaches the handler with the function's name
// and its parameters, and the variant the handler fills is converted to the declared result type.
// A result left unset, or one that cannot be converted, comes back as NULL.
class FunctionsTest : public ComponentsTest {
protected:
    // Gives one string per row with the columns joined by a bar, as in "1|6", and a null column as
    // NULL. It opens the database itself, so a test may close it between calls.
    std::vector<std::string> Rows(const std::string& sql) {
        ledger.Open();
        TSqlQueryStatement statement(*ledger.Handle());
        statement.SetWantLiveResult(false);
        statement.SetMaxNumOfRows(-1);
        statement.PrepareStatement(sql);
        TDataCursor* result = nullptr;
        std::string plan;
        statement.ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan);
        // The cursor is turned into strings while the statement is still in scope. The pointer
        // stays null when the statement yields no cursor, and the caller then gets an empty list.
        return result ? sqltest::CursorRows(*result) : std::vector<std::string>{};
    }
    // Row 3 is null in both n and word, so an integer and a text parameter can each be given a
    // null argument.
    void OpenLedger() {
        ledger.SetDatabaseName("Ledger");
        ledger.SetDirectory(dir.Path());
        ledger.Execute("CREATE TABLE num (id INTEGER, n INTEGER, word VARCHAR(10))");
        ledger.Execute("INSERT INTO num VALUES (1, 3, 'three')");
        ledger.Execute("INSERT INTO num VALUES (2, 1, 'one')");
        ledger.Execute("INSERT INTO num VALUES (3, NULL, NULL)");
        ledger.Execute("INSERT INTO num VALUES (4, 2, 'two')");
    }
    TQuarryDatabase ledger;
};

TEST_F(FunctionsTest, DeclarationsAreBoundedAndShareByName) {
    TQuarryFunctions& functions = DefaultEngine()->Functions();
    TQuarryFunction* first = functions.CreateFunction(db::ftInteger, "MyFunc");
    // The second item of the name writes the first one's result type.
    TQuarryFunction* twin = functions.CreateFunction(db::ftString, "MYFUNC");
    EXPECT_EQ(first->ResultType(), db::ftString);
    twin->SetResultType(db::ftFloat);
    EXPECT_EQ(first->ResultType(), db::ftFloat);
    // The lookup ignores case and returns the earliest item of the name, not its twin.
    EXPECT_EQ(functions.FunctionByName("myfunc"), first);
    EXPECT_EQ(DatabaseErrorOf([&] { functions.FunctionByName("Other"); }), "Function 'Other' not found");

    // The list starts empty, so the loop fills it exactly and the next call asks for parameter 65.
    for (int i = 0; i < MaxFunctionParams; ++i) first->Params().CreateFunctionParam(db::ftInteger);
    EXPECT_EQ(DatabaseErrorOf([&] { first->Params().CreateFunctionParam(db::ftInteger); }),
              "A function can have at most 64 parameters");
    while (functions.Count() < MaxCustomFunctions) functions.CreateFunction(db::ftInteger, "F" + std::to_string(functions.Count()));
    // The loop above names each function after the current count, so it adds distinct names and
    // stops exactly at the limit.
    EXPECT_EQ(DatabaseErrorOf([&] { functions.CreateFunction(db::ftInteger, "OneTooMany"); }),
              "At most 1023 custom functions can be defined");
    // The list must be empty here for the single definition expected from FillDefinitions below.
    // The pointers first and twin are not used after this.
    functions.Clear();

    // The definition record as the engine reads it.
    TQuarryFunction* f = functions.CreateFunction(db::ftCurrency, "Rate");
    f->Params().CreateFunctionParam(db::ftString);
    f->Params().CreateFunctionParam(db::ftMemo);
    TFunctionDefinition* slots[4] = {};
    ASSERT_EQ(functions.FillDefinitions(slots, 3), 1);
    // Reading the record as raw bytes pins its layout: the name's length at 0, its characters from
    // 1, the result type and subtype at 129 and 130, the parameter count at 131, then a type and
    // subtype pair for each parameter.
    const auto* bytes = reinterpret_cast<const uint8_t*>(slots[0]);
    EXPECT_EQ(bytes[0], 4);
    EXPECT_EQ(std::memcmp(bytes + 1, "Rate", 4), 0);
    // The unqualified constants are the engine's own types, unlike those in db. A currency result
    // is stored as a float with the money subtype.
    EXPECT_EQ(bytes[129], ftFloat);
    EXPECT_EQ(bytes[130], fstMoney);
    EXPECT_EQ(bytes[131], 2);
    EXPECT_EQ(bytes[132], ftString);
    EXPECT_EQ(bytes[133], fstNone);
    EXPECT_EQ(bytes[134], ftBlob);
    EXPECT_EQ(bytes[135], fstMemo);
    // Two parameters take 2 * 2 bytes from 132, so 136 is the first byte behind the last pair and
    // must be zero.
    EXPECT_EQ(bytes[136], 0);
    // FillDefinitions allocates the record and leaves it to the caller to delete.
    delete slots[0];
    // More declarations than the engine offers slots are refused, not written past them.
    functions.CreateFunction(db::ftInteger, "Second");
    TFunctionDefinition* one[1] = {};
    // Two functions are declared by now, Rate and Second, while the call offers no slot at all.
    EXPECT_NE(DatabaseErrorOf([&] { functions.FillDefinitions(one, 0); }).find("custom functions"), std::string::npos);
    EXPECT_EQ(one[0], nullptr);

    functions.Clear();
    functions.CreateFunction(db::ftUnknown, "NoType");
    // An unknown result type is accepted at declaration and refused only when the engine is
    // activated.
    EXPECT_EQ(DatabaseErrorOf([&] { DefaultEngine()->SetActive(true); }), "No function result type for function 'NoType'");
    functions.Clear();
    DefaultEngine()->SetActive(true);
    EXPECT_EQ(DatabaseErrorOf([&] { functions.CreateFunction(db::ftInteger, "Late"); }),
              "Cannot perform this operation when the engine is active");
}

TEST_F(FunctionsTest, CalledFromSelectWhereAndOrderBy) {
    TQuarryFunction* twice = DefaultEngine()->Functions().CreateFunction(db::ftInteger, "Twice");
    twice->Params().CreateFunctionParam(db::ftInteger);
    std::vector<std::string> names;
    DefaultEngine()->SetOnCustomFunction([&](TQuarryComponentInstance*, const std::string& name, TQuarryParams& params,
                                             rtl::Variant& result) {
        names.push_back(name);
        // A failed assertion here leaves the handler, not the test, and the result then stays
        // unset.
        ASSERT_EQ(params.Count(), 1);
        if (!params.Items(0)->IsNull()) result = rtl::Variant(int32_t(params.Items(0)->Value().AsInteger() * 2));
    });
    OpenLedger();
    // The doubled values are 6, 2, NULL and 4. The condition drops 2 and NULL, and ids 1 and 4
    // remain.
    EXPECT_EQ(Rows("SELECT id, twice(n) AS t FROM num WHERE TWICE(n) > 2 ORDER BY t DESC"),
              (std::vector<std::string>{"1|6", "4|4"}));
    // Without this check the loop below would pass even if the handler had never been called.
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names) EXPECT_EQ(name, "TWICE");
    // A NULL argument gives NULL.
    EXPECT_EQ(Rows("SELECT twice(n) FROM num WHERE id = 3"), std::vector<std::string>{"NULL"});
    // A text argument arrives with its text, NULL as NULL.
    ledger.Close();
    // Declaring another function needs an inactive engine, so the database is closed and the
    // engine stopped first. Rows opens the database again.
    DefaultEngine()->SetActive(false);
    TQuarryFunction* shout = DefaultEngine()->Functions().CreateFunction(db::ftString, "Shout");
    shout->Params().CreateFunctionParam(db::ftString);
    // This replaces the earlier handler for all functions. It does not look at the name, which is
    // enough because Shout is the one function it gets to compute here.
    DefaultEngine()->SetOnCustomFunction([](TQuarryComponentInstance*, const std::string&, TQuarryParams& params,
                                            rtl::Variant& result) {
        if (params.Items(0)->IsNull()) return;
        std::string text = params.Items(0)->Value().AsString();
        // The cast matters because toupper is undefined for negative values, which a plain char
        // can hold.
        for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
        result = rtl::Variant(text);
    });
    EXPECT_EQ(Rows("SELECT id, shout(word) FROM num ORDER BY id"),
              (std::vector<std::string>{"1|THREE", "2|ONE", "3|NULL", "4|TWO"}));
    // An argument of the wrong type is refused before the statement runs.
    try {
        Rows("SELECT twice(word) FROM num");
        ADD_FAILURE() << "a text argument was taken for an integer parameter";
    } catch (const EQuarryEngineError& e) {
        EXPECT_EQ(e.ErrorCode, 11949) << e.Message;
    }
}

TEST_F(FunctionsTest, MemoAndLongTextArgumentsArriveWhole) {
    // The handler sees each argument's exact bytes: no character lost at the
    // end and no terminating zero counted into the value.
    TQuarryFunction* measure = DefaultEngine()->Functions().CreateFunction(db::ftInteger, "Measure");
    measure->Params().CreateFunctionParam(db::ftMemo);
    TQuarryFunction* echo = DefaultEngine()->Functions().CreateFunction(db::ftMemo, "Echo");
    echo->Params().CreateFunctionParam(db::ftMemo);
    std::vector<std::string> received;
    DefaultEngine()->SetOnCustomFunction([&](TQuarryComponentInstance*, const std::string& name, TQuarryParams& params,
                                             rtl::Variant& result) {
        // Returning before the push keeps null arguments out of the received list.
        if (params.Items(0)->IsNull()) return;
        const std::string text = params.Items(0)->Value().AsString();
        const std::vector<uint8_t> bytes = params.Items(0)->GetData();
        // The raw bytes are the text itself, with no zero carried along.
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text);
        received.push_back(text);
        // The handler gets the name in upper case, however it was declared or called.
        if (name == "MEASURE") result = rtl::Variant(int32_t(text.size()));
        else result = rtl::Variant(text);
    });
    // The last character differs from the rest, so a lost or replaced ending shows in the
    // comparison and not just in the length.
    const std::string long600 = std::string(599, 'y') + "Z";
    const std::string long513 = std::string(512, 'w') + "!";
    ledger.SetDatabaseName("Ledger");
    ledger.SetDirectory(dir.Path());
    ledger.Execute("CREATE TABLE note (id INTEGER, body MEMO)");
    ledger.Execute("INSERT INTO note VALUES (1, 'abcde')");
    ledger.Execute("INSERT INTO note VALUES (2, 'z')");
    ledger.Execute("INSERT INTO note VALUES (3, '" + long600 + "')");
    ledger.Execute("INSERT INTO note VALUES (4, NULL)");
    struct Case {
        std::string Argument;  // SQL text of the argument
        std::string Expected;  // the value the handler must receive
    };
    const std::vector<Case> cases = {
        {"body", "abcde"},                             // memo column, row 1
        {"'" + long600 + "'", long600},                // long text literal
        {"'" + long513 + "'", long513},                // just over the long-text bound
        {"body || ''", "abcde"},                       // memo worked on by an operator
        {"CAST(body AS MEMO)", "abcde"},               // memo cast to memo
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Argument.substr(0, 40));
        // The list is emptied for each case, so a size of one below means one handler call per
        // selected row.
        received.clear();
        EXPECT_EQ(Rows("SELECT measure(" + c.Argument + ") FROM note WHERE id = 1"),
                  std::vector<std::string>{std::to_string(c.Expected.size())});
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0], c.Expected);
    }
    // Every row of the memo column measured and echoed back; NULL stays NULL.
    received.clear();
    EXPECT_EQ(Rows("SELECT id, measure(body), LENGTH(echo(body)) FROM note WHERE id < 4 ORDER BY id"),
              (std::vector<std::string>{"1|5|5", "2|1|1", "3|600|600"}));
    EXPECT_EQ(Rows("SELECT measure(body), echo(body) FROM note WHERE id = 4"), std::vector<std::string>{"NULL|NULL"});
    EXPECT_EQ(Rows("SELECT echo(body) FROM note WHERE id = 1"), std::vector<std::string>{"abcde"});
    // The list was cleared after the literal cases, so this text can only have come from row 3 of
    // the memo column.
    EXPECT_NE(std::find(received.begin(), received.end(), long600), received.end());
}

TEST_F(FunctionsTest, ResultsConvertToTheDeclaredType) {
    struct Case {
        const char* Name;
        db::TFieldType Type;
        rtl::Variant Result;
        std::string Expected;
    };
    const std::string long600(600, 'x');
    // These 600 characters have the value 42, but the first 512 are all zeros. A text cut at that
    // point would convert to 0, so the result shows that the whole text is read.
    const std::string longNumber = std::string(597, '0') + "042";
    // Conversion depends on the kind of variant as well as its value: an int32 fits a float result
    // and the text "12" an integer one, while a word given for an integer or an integer given for
    // a BLOB yields NULL, not an error.
    const std::vector<Case> cases = {
        {"WordResult", db::ftInteger, rtl::Variant(uint16_t(7)), "NULL"},
        {"Empty", db::ftInteger, rtl::Variant(), "NULL"},
        {"Nothing", db::ftString, rtl::Null(), "NULL"},
        {"IntAsFloat", db::ftFloat, rtl::Variant(int32_t(3)), "3.0000"},
        {"TextAsInt", db::ftInteger, rtl::Variant("12"), "12"},
        {"BadText", db::ftInteger, rtl::Variant("twelve"), "NULL"},
        {"LongText", db::ftString, rtl::Variant(long600), "600"},
        {"LongNumber", db::ftInteger, rtl::Variant(longNumber), "42"},
        {"MemoText", db::ftMemo, rtl::Variant("memo text"), "memo text"},
        {"BlobBytes", db::ftBlob, rtl::Variant("bytes"), "bytes"},
        {"BlobOfInt", db::ftBlob, rtl::Variant(int32_t(5)), "NULL"},
        {"Flag", db::ftBoolean, rtl::Variant(true), "1"},
    };
    // Every case is declared before OpenLedger runs, since no function can be added once the
    // engine is active.
    for (const Case& c : cases) DefaultEngine()->Functions().CreateFunction(c.Type, c.Name);
    DefaultEngine()->Functions().CreateFunction(db::ftInteger, "Fails");
    DefaultEngine()->SetOnCustomFunction([&](TQuarryComponentInstance*, const std::string& name, TQuarryParams&,
                                             rtl::Variant& result) {
        if (name == "FAILS") throw rtl::Exception("the handler failed");
        // The names in the table are in mixed case and the handler's is in upper case, so the
        // match has to ignore case.
        for (const Case& c : cases)
            if (os::CompareNames(c.Name, name) == 0) result = c.Result;
    });
    OpenLedger();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The long text is measured: a result column holds at most 512 characters.
        const std::string call = std::string(c.Name) + "()";
        const std::string column = std::string(c.Name) == "LongText" ? "LENGTH(" + call + ")" : call;
        EXPECT_EQ(Rows("SELECT " + column + " FROM num WHERE id = 1"),
                  std::vector<std::string>{c.Expected});
    }
    // A failing handler gives NULL and the statement goes on.
    EXPECT_EQ(Rows("SELECT id, fails() FROM num WHERE id < 3"), (std::vector<std::string>{"1|NULL", "2|NULL"}));
}

}  // namespace quarry::componenttest
