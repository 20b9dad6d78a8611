#include "app/rules/StockTemplates.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "engine/components/QuarryDatabase.h"
#include "engine/components/QuarryQuery.h"
#include "app/rules/RecordKeys.h"

namespace penwick {

namespace {

// { file name, bytes } of each template file, generated at build time.
struct TStockFile {
    const char* Name;
    const char* Bytes;
};
constexpr TStockFile kStockFiles[] = {
#include "app/rules/StockTemplateFiles.inc"
};

}  // namespace

std::vector<std::pair<std::string, std::string>> StockTemplates() {
    std::vector<std::pair<std::string, std::string>> templates;
    for (const TStockFile& file : kStockFiles) {
        const std::string bytes = file.Bytes;
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(bytes));
        std::string title = doc.object().value("title").toString().toStdString();
        if (title.empty()) title = file.Name;
        templates.emplace_back(title, bytes);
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
