#pragma once
// Shared by the statement parser tests: an engine instance, a parser, and
// helpers that give a statement's tree as text or the error it raised.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/core/engine/EngineInstance.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/sql/parse/SqlParser.h"
#include "engine/sql/parse/SqlTreeText.h"

namespace quarry::test {

struct ParseFailure {
    uint16_t Code = 0;
    std::string Message;
    int32_t Line = 0, Column = 0;
};

class SqlParserTest : public ::testing::Test {
protected:
    std::unique_ptr<TSqlStatement> Parse(const std::string& text) { return parser.Parse(text); }
    std::string Tree(const std::string& text) {
        try {
            return StatementTreeToText(*parser.Parse(text));
        } catch (const EQuarryEngineError& e) {
            return "error: " + e.ErrorMessage;
        }
    }
    std::optional<ParseFailure> Failure(const std::string& text) {
        try {
            parser.Parse(text);
        } catch (const EQuarryEngineError& e) {
            return ParseFailure{e.ErrorCode, e.ErrorMessage, e.ErrorLine, e.ErrorColumn};
        }
        return std::nullopt;
    }

    TQuarryEngineInstance instance;
    TSqlParser parser;
};

}  // namespace quarry::test
