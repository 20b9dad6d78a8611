// Runs a fuzzed statement text over a small register in the in-memory
// database, made afresh for each input: accounts with a key and a secondary
// index, payees with a memo and a full-text index. The engine error is the
// one allowed failure; a crash, another exception or a sanitizer report is a
// fault, and so is a table that the statement left failing the check.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineInstance.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "engine/sql/statement/SqlQueryStatement.h"

using namespace quarry;

namespace {

TDataDirectory& Memory() {
    static TDataDirectory* memory = [] {
        auto* instance = new TQuarryEngineInstance;
        instance->Engine().Initialize("quarry.lck");
        TDataSession* session = instance->Engine().StartDataSession();
        session->SetPrivateDirectory("Memory");
        return &session->OpenDataDirectory("Memory", "", false);
    }();
    return *memory;
}

void Run(TDataDirectory& folder, const std::string& text) {
    TSqlQueryStatement handle(folder);
    handle.SetWantLiveResult(false);
    handle.PrepareStatement(text);
    TDataCursor* result = nullptr;
    std::string plan;
    handle.ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan);
}

const char* const Tables[] = {"accounts", "payees"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    TDataDirectory& memory = Memory();
    for (const char* text :
         {"DROP TABLE IF EXISTS accounts", "DROP TABLE IF EXISTS payees",
          "CREATE TABLE accounts (id INTEGER, name VARCHAR(30), balance MONEY, opened DATE, PRIMARY KEY (id))",
          "CREATE INDEX ByName ON accounts (name)",
          "CREATE TABLE payees (id AUTOINC, account INTEGER, payee CHAR(20), notes MEMO, TEXT INDEX (notes))",
          "INSERT INTO accounts VALUES (1, 'bank', 100.25, '2024-01-31')",
          "INSERT INTO accounts VALUES (2, 'card', -5, NULL)",
          "INSERT INTO payees (account, payee, notes) VALUES (1, 'grocer', 'weekly food shop')",
          "INSERT INTO payees (account, payee, notes) VALUES (2, NULL, 'fuel and food')"})
        Run(memory, text);
    try {
        Run(memory, std::string(reinterpret_cast<const char*>(data), size));
    } catch (const EQuarryEngineError&) {
    }
    // Whatever the statement did, each table still there is whole.
    if (memory.InTransaction()) memory.RollbackTransaction();
    for (const char* name : Tables) {
        if (!memory.DataTableExists(name, false, false)) continue;
        TDataCursor cursor(memory);
        cursor.SetTableName(name);
        cursor.SetExclusive(true);
        try {
            TDataCursor::TRepairOptions check;
            check.VerifyOnly = true;
            if (!cursor.RepairTable(check)) std::abort();
        } catch (const EQuarryEngineError& e) {
            // A table the statement enciphered or locks may not open; a damaged one is a fault.
            if (e.ErrorCode < 8961 || e.ErrorCode > 8965) continue;
            std::fprintf(stderr, "table %s fails its check: %s\n", name, e.what());
            std::abort();
        }
    }
    return 0;
}
