// The statement parser and the tree's text form on fuzzed text. The engine
// error is the one allowed failure; anything else (a crash, a leak, another
// exception) is a fault, and so is a text that parses differently behind a
// blank with its columns counted from one less.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "engine/core/engine/EngineInstance.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/sql/parse/SqlLexer.h"
#include "engine/sql/parse/SqlParser.h"
#include "engine/sql/parse/SqlTreeText.h"

using namespace quarry;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TQuarryEngineInstance* instance = [] {
        auto* created = new TQuarryEngineInstance;
        created->Engine().Initialize("quarry.lck");
        return created;
    }();
    (void)instance;
    std::string text(reinterpret_cast<const char*>(data), size);
    // The tree's text, or nothing when the parser refused the text.
    auto parse = [](const std::string& source, int32_t column) -> std::optional<std::string> {
        TSqlParser parser;
        try {
            auto statement = parser.Parse(source, 1, column);
            return StatementTreeToText(*statement);
        } catch (const EQuarryEngineError&) {
            return std::nullopt;
        }
    };
    // A second path to the same tree: the text behind one blank, its columns
    // counted from one less, must parse alike (or fail alike).
    const std::optional<std::string> plain = parse(text, 1);
    if (text.size() < MaxSqlTextLength && plain != parse(" " + text, 0)) std::abort();
    return 0;
}
