// Preparation of fuzzed statement texts over two tables of the in-memory
// database (canned results go there too). The engine error is the one
// allowed failure; anything else (a crash, a leak, another exception) is a
// fault. Nothing is executed, so every run starts from the same tables; a
// text prepared twice comes out alike, and its masked text needs no second
// masking.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineInstance.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/sql/prepare/DataQuery.h"
#include "engine/sql/statement/SqlQueryStatement.h"
#include "engine/sql/parse/SqlTextMasking.h"

using namespace quarry;

namespace {

TDataDirectory* MakeDatabase() {
    auto* instance = new TQuarryEngineInstance;
    instance->Engine().Initialize("quarry.lck");
    TDataSession* session = instance->Engine().StartDataSession();
    session->SetPrivateDirectory("Memory");
    TDataDirectory* memory = &session->OpenDataDirectory("Memory", "", false);
    for (const char* text : {"CREATE TABLE accounts (id INTEGER, name VARCHAR(30), balance MONEY, opened DATE, "
                             "notes MEMO, PRIMARY KEY (id))",
                             "CREATE INDEX ByName ON accounts (name)",
                             "CREATE TABLE payees (id INTEGER, account INTEGER, payee CHAR(20), TEXT INDEX (payee))"}) {
        TSqlQueryStatement handle(*memory);
        handle.PrepareStatement(text);
        TDataCursor* result = nullptr;
        std::string plan;
        handle.ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan);
    }
    return memory;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TDataDirectory* memory = MakeDatabase();
    std::string text(reinterpret_cast<const char*>(data), size);
    // What a preparation made of the text: -1 refused, else the statement
    // type and the number of result columns.
    auto prepare = [&]() -> std::pair<int, size_t> {
        try {
            TSqlQueryStatement handle(*memory);
            handle.SetWantLiveResult(size % 2 == 0);
            handle.PrepareStatement(text);
            const std::string masked = handle.MaskedStatementText();
            if (MaskStatementSecrets(masked) != masked) std::abort();  // masking is complete at once
            const TDataQuery* query = handle.DataQuery();
            return {handle.StatementType(), query ? query->ResultFields().size() : 0};
        } catch (const EQuarryEngineError&) {
            return {-1, 0};
        }
    };
    // A preparation leaves nothing behind that changes the next one.
    if (prepare() != prepare()) std::abort();
    return 0;
}
