// The statement parser and the tree's text form on fuzzed text. The engine
// error is the one allowed failure; anything else (a crash, a leak, another
// exception) is a fault.
#include <cstdint>
#include <string>

#include "engine/core/engine/EngineInstance.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/sql/SqlParser.h"
#include "engine/sql/SqlTreeText.h"

using namespace quarry;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TQuarryEngineInstance* instance = [] {
        auto* created = new TQuarryEngineInstance;
        created->Engine().Initialize("quarry.lck");
        return created;
    }();
    (void)instance;
    std::string text(reinterpret_cast<const char*>(data), size);
    TSqlParser parser;
    try {
        auto statement = parser.Parse(text);
        (void)StatementTreeToText(*statement);
    } catch (const EQuarryEngineError&) {
    }
    return 0;
}
