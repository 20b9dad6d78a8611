/*
 * Runs the import tokenizer over small delimited texts and checks the tokens, positions and error
 * messages it produces. SetExpression loads a text, each NextToken call moves to the next token
 * and returns its kind, and the value is then read from the parser. Kind 0 marks the end. The
 * parser does not count lines by itself here: the caller reports each line end with IncLine, and
 * error positions depend on that.
 */
#include "engine/expr/ImportParser.h"

#include "engine/expr/tests/ExprTestSupport.h"

using namespace quarry;
using namespace quarry::test;

namespace {

class ImportParserTest : public ::testing::Test {
protected:
    // ErrorContext supplies the "in import data" that closes the messages expected below, and
    // ErrorCode is the code the failures carry.
    ImportParserTest() {
        parser.ErrorCode = QUARRY_IMPORTERROR;
        parser.ErrorContext = "import data";
        parser.ErrorTableName = "register";
    }
    // Kinds and values of every token of one text.
    std::vector<std::pair<int, std::string>> Tokens(const char* text) {
        std::vector<std::pair<int, std::string>> out;
        parser.SetExpression(text);
        for (;;) {
            uint8_t kind = parser.NextToken();
            out.push_back({kind, kind == 0 ? "" : parser.TokenAsString()});
            // CR LF, a lone CR or a lone LF ends a line
            if (kind == 10 || (kind == 13 && parser.TokenPtr()[1] != '\n')) parser.IncLine();
            if (kind == 0) break;
        }
        return out;
    }
    TQuarryEngineInstance instance;
    TImportParser parser;
};

TEST_F(ImportParserTest, ValuesDelimitersAndLineEnds) {
    using T = std::vector<std::pair<int, std::string>>;
    // Two delimiters in a row give no token for the empty field between them. Leading blanks are
    // dropped but a leading tab and trailing blanks stay, and a doubled single quote becomes one
    // even inside an unquoted value.
    const std::pair<const char*, T> cases[] = {
        {"a,'b,c',\"x\"\"y\"\r\n",
         {{1, "a"}, {',', ","}, {3, "b,c"}, {',', ","}, {4, "x\"y"}, {13, "\r"}, {10, "\n"}, {0, ""}}},
        {"a,,b", {{1, "a"}, {',', ","}, {',', ","}, {1, "b"}, {0, ""}}},
        {"ab'c,ab''c", {{1, "ab'c"}, {',', ","}, {1, "ab'c"}, {0, ""}}},
        {"   a  ,b", {{1, "a  "}, {',', ","}, {1, "b"}, {0, ""}}},
        {"\ta,'it''s' ,x", {{1, "\ta"}, {',', ","}, {3, "it's"}, {',', ","}, {1, "x"}, {0, ""}}},
        {"", {{0, ""}}},
        {"'a''",  {}},  // unterminated: below
    };
    for (const auto& [text, tokens] : cases) {
        // A real result holds at least the end token, so an empty list can serve as the mark for a
        // row to pass over.
        if (tokens.empty()) continue;
        EXPECT_EQ(Tokens(text), tokens) << text;
    }
    parser.FieldDelimiter = '\t';
    EXPECT_EQ(Tokens("a b\tc"), (T{{1, "a b"}, {'\t', "\t"}, {1, "c"}, {0, ""}}));
    // A quote or blank delimiter is not seen where a value starts.
    parser.FieldDelimiter = '"';
    EXPECT_EQ(Tokens("\"a\"").front(), (std::pair<int, std::string>{4, "a"}));
    // A delimiter whose code equals a quoted value's kind is still a plain delimiter.
    parser.FieldDelimiter = '\x04';
    // Kind 4 alone is ambiguous with this delimiter; the value tells the two apart.
    EXPECT_EQ(Tokens("a\x04'b'"), (T{{1, "a"}, {4, "\x04"}, {3, "b"}, {0, ""}}));
    parser.FieldDelimiter = ' ';
    EXPECT_EQ(Tokens(" a").front(), (std::pair<int, std::string>{1, "a"}));
}

TEST_F(ImportParserTest, UnclosedQuotesAndCallerErrors) {
    auto failure = Capture([&] { Tokens("x\r\n  'abc\r\nnext"); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->Code, QUARRY_IMPORTERROR);
    EXPECT_EQ(failure->Message, "Expected ' but instead found 'ab in import data");
    EXPECT_EQ(failure->Line, 2);
    EXPECT_EQ(failure->Column, 3);
    failure = Capture([&] { Tokens("\""); });
    ASSERT_TRUE(failure);
    // The two blanks after "found" surround an empty piece of text, as nothing follows the quote.
    EXPECT_EQ(failure->Message, "Expected \" but instead found  in import data");

    // The semicolon is no delimiter here, so the whole a;b is one token and the next call reaches
    // the end.
    parser.SetExpression("a;b");
    parser.NextToken();
    failure = Capture([&] { parser.InvalidError("Invalid number of fields"); });
    EXPECT_EQ(failure->Message, "Invalid number of fields in import data");
    failure = Capture([&] { parser.InvalidExpressionError(); });
    EXPECT_EQ(failure->Message, "Invalid expression a;b found  in import data");
    parser.NextToken();
    failure = Capture([&] { parser.ExpectedTokenError(','); });
    EXPECT_EQ(failure->Message, "Missing , in import data");
    EXPECT_TRUE(parser.CheckToken(0));
    parser.SetExpression("'Yes',No");
    parser.NextToken();
    EXPECT_TRUE(parser.CheckTokenString("yes"));
    // The first of these two calls lands on the comma, the second on No.
    parser.NextToken();
    parser.NextToken();
    EXPECT_TRUE(parser.CheckTokenSymbol("NO"));
}

}  // namespace
