/*
 * Supplies the base fixture with one parser and one verifier that share an error code and context,
 * so that expected messages can be compared word for word. Parse loads a text, reads the first
 * token and builds a tree; ParseVerified passes that tree on to the verifier, which asks
 * ResolveTestColumn for column types. Capture turns an engine exception into a Failure value, and
 * ParseFailure and VerifyFailure build on it. Trees that Parse and ParseVerified return belong to
 * the caller.
 */
#pragma once
// Shared fixtures of the expression tests: an engine instance, an in-memory
// table schema that the verifier resolves columns against, an in-memory
// record the evaluator reads, and helpers that parse, verify and capture
// engine errors.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/engine/EngineInstance.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionParser.h"
#include "engine/expr/ExpressionVerifier.h"
#include "platform/os/OSLocale.h"

namespace quarry::test {

struct TestColumn {
    std::string Name;
    uint8_t Type, Sub;
    int32_t Size;
    uint8_t Decimals = 0;
};

// The register-like table the tests use.
inline const std::vector<TestColumn>& Columns() {
    // Position matters: index plus 1 is the field number, and TestRecord keeps its values under
    // the same index. Text sizes include the terminating zero, so Payee with 41 holds 40
    // characters.
    static const std::vector<TestColumn> columns = {
        {"Amount", 7, 21, 8},  {"Payee", 1, 0, 41},   {"Paid", 4, 0, 2},      {"Num", 6, 0, 4},
        {"Small", 5, 0, 2},    {"D", 2, 0, 4},        {"T", 10, 0, 4},        {"TS", 11, 0, 8},
        {"Notes", 3, 22, 8},   {"W", 12, 0, 2},       {"Big", 18, 0, 8},      {"Price", 8, 0, 34, 2},
        {"Code", 1, 31, 11},   {"Raw", 9, 0, 4},      {"Pic", 3, 26, 8},      {"Id", 6, 29, 4},
        {"Memo2", 1, 0, 21},   {"F", 7, 0, 8},        {"Flag", 4, 0, 2},
    };
    return columns;
}

inline int FindColumn(const std::string& name) {
    const auto& columns = Columns();
    for (size_t i = 0; i < columns.size(); ++i)
        if (os::CompareNames(columns[i].Name, name) == 0) return int(i);
    return -1;
}

// An unknown name returns false and leaves the token as it was. The qualifier is dropped without a
// check, so r.Payee resolves like Payee.
inline bool ResolveTestColumn(void*, TExpToken& field) {
    int i = FindColumn(field.FFieldName);
    if (i < 0) return false;
    const TestColumn& c = Columns()[size_t(i)];
    field.FFieldNumber = uint16_t(i + 1);
    field.FDataType = c.Type;
    field.FSubType = c.Sub;
    field.SetDataSize(c.Size);
    field.FDataDecimals = c.Decimals;
    field.FSourceAlias.clear();
    return true;
}

// What an engine error carried.
struct Failure {
    uint16_t Code = 0;
    std::string Message;
    int32_t Line = 0, Column = 0;
};

// An empty result means that the action ran through. Exceptions of other types are not caught and
// reach the test.
inline std::optional<Failure> Capture(const std::function<void()>& action) {
    try {
        action();
    } catch (const EQuarryEngineError& e) {
        return Failure{e.ErrorCode, e.ErrorMessage, e.ErrorLine, e.ErrorColumn};
    }
    return std::nullopt;
}

// Aggregates, parameters and table qualifiers are left out here, so SUM(a), a = ? and t.a are
// errors in a filter but parse with SqlOptions.
constexpr TParseOptions FilterOptions{pmAllowExtPredicates};
constexpr TParseOptions SqlOptions{pmAllowAggregates, pmAllowExtPredicates, pmAllowParameters,
                                   pmAllowTableQualifier};

class ExprTest : public ::testing::Test {
protected:
    ExprTest() {
        parser.ErrorCode = QUARRY_INVALIDFILTER;
        parser.ErrorContext = "filter expression";
        parser.ErrorTableName = "register";
        verifier.ErrorCode = QUARRY_INVALIDFILTER;
        verifier.ErrorContext = "filter expression";
        verifier.ErrorTableName = "register";
        verifier.SetFieldCallback(nullptr, ResolveTestColumn);
    }

    // The whole text as one expression; the end of the text must follow.
    TExpToken* Parse(const std::string& text, TParseOptions options = FilterOptions) {
        parser.SetExpression(text, 1, 1);
        // SetExpression just takes the text; the parser needs a current token before
        // ParseExpression1 can start.
        parser.NextToken();
        TExpToken* tree = parser.ParseExpression1(options);
        if (!parser.CheckToken(tkEnd)) {
            FreeExpression(tree);
            ADD_FAILURE() << "text left after the expression in " << text;
        }
        return tree;
    }
    TExpToken* ParseVerified(const std::string& text, TParseOptions options = FilterOptions,
                             bool transformBooleans = false, bool allowUnknown = true) {
        TExpToken* tree = Parse(text, options);
        try {
            verifier.VerifyExpression(tree, transformBooleans, allowUnknown);
        } catch (...) {
            // The caller gets no pointer when verification throws, so the tree has to be freed
            // here.
            FreeExpression(tree);
            throw;
        }
        return tree;
    }
    std::optional<Failure> ParseFailure(const std::string& text, TParseOptions options = FilterOptions) {
        return Capture([&] {
            TExpToken* tree = Parse(text, options);
            FreeExpression(tree);
        });
    }
    std::optional<Failure> VerifyFailure(const std::string& text, TParseOptions options = FilterOptions,
                                         bool transformBooleans = true) {
        return Capture([&] {
            TExpToken* tree = ParseVerified(text, options, transformBooleans, true);
            FreeExpression(tree);
        });
    }

    // Declared first, so it is built before the parser and the verifier and destroyed after them.
    TQuarryEngineInstance instance;
    TExpressionParser parser;
    TExpressionVerifier verifier;
};

}  // namespace quarry::test
