// Preparation of fuzzed statement texts over two tables of the in-memory
// database (canned results go there too). The engine error is the one
// allowed failure; anything else (a crash, a leak, another exception) is a
// fault. Nothing is executed, so every run starts from the same tables.
#include <cstdint>
#include <string>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineInstance.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/sql/SqlQueryStatement.h"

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
    try {
        TSqlQueryStatement handle(*memory);
        handle.SetWantLiveResult(size % 2 == 0);
        handle.PrepareStatement(text);
        (void)handle.MaskedStatementText();
    } catch (const EQuarryEngineError&) {
    }
    return 0;
}
