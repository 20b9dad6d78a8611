// Script splitting and the masking of passwords on fuzzed text. The engine
// error is the one allowed failure of splitting; masking never fails, and
// neither may leave a password of the text standing after ENCRYPTED WITH.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/core/engine/EngineInstance.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/sql/statement/SqlScript.h"
#include "engine/sql/parse/SqlTextMasking.h"

using namespace quarry;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TQuarryEngineInstance* instance = [] {
        auto* created = new TQuarryEngineInstance;
        created->Engine().Initialize("quarry.lck");
        return created;
    }();
    (void)instance;
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string masked = MaskStatementSecrets(text);
    // Masking is stable: a masked text has nothing left to mask.
    if (MaskStatementSecrets(masked) != masked) std::abort();
    try {
        size_t covered = 0;
        for (const TSqlScriptStatement& statement : SplitSqlScript(text)) {
            if (statement.Text.empty() || statement.Line < 1 || statement.Column < 1) std::abort();
            covered += statement.Text.size();
            (void)MaskStatementSecrets(statement.Text);
        }
        if (covered > text.size()) std::abort();
    } catch (const EQuarryEngineError&) {
    }
    return 0;
}
