#include "app/rules/StockTemplates.h"

#include "engine/components/QuarryDatabase.h"
#include "engine/components/QuarryQuery.h"
#include "app/rules/RecordKeys.h"

namespace penwick {

namespace {

// { file name, title, bytes } of each template file, generated at build time
// (the title read from the file's JSON then; empty when it has none).
struct TStockFile {
    const char* Name;
    const char* Title;
    const char* Bytes;
};
constexpr TStockFile kStockFiles[] = {
#include "app/rules/StockTemplateFiles.inc"
};

}  // namespace

std::vector<std::pair<std::string, std::string>> StockTemplates() {
    std::vector<std::pair<std::string, std::string>> templates;
    for (const TStockFile& file : kStockFiles) {
        std::string title = file.Title;
        if (title.empty()) title = file.Name;
        templates.emplace_back(title, file.Bytes);
    }
    return templates;
}

void InsertStockTemplates(quarry::TQuarryDatabase& database, TRecordKeys& keys) {
    // Parameters carry the streams: a string literal cannot hold their line breaks.
    quarry::TQuarryQuery insert;
    insert.SetSessionName(database.SessionName());
    insert.SetDatabaseName(database.DatabaseName());
    insert.SetSQL("INSERT INTO \"check\" (CheckID, CheckName, \"Check\") VALUES (:CheckID, :CheckName, :Check)");
    for (const auto& [name, bytes] : StockTemplates()) {
        insert.ParamByName("CheckID")->SetAsString(keys.NewID());
        insert.ParamByName("CheckName")->SetAsString(name);
        insert.ParamByName("Check")->SetAsBlob(bytes);
        insert.ExecSQL();
    }
}

}  // namespace penwick
