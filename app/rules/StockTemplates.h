#pragma once
// The stock check templates a new data folder brings: the template files of
// app/output/templates, built into the program, each stored as one row of the
// table check (its key from the folder's key sequence, its name the
// template's title, its stream the file's bytes).
// Errors: the engine's.
#include <string>
#include <utility>
#include <vector>

namespace quarry {
class TQuarryDatabase;
}

namespace penwick {

class TRecordKeys;

// Name and stream of every stock template, in file-name order.
std::vector<std::pair<std::string, std::string>> StockTemplates();

// Inserts the stock templates into the check table of the database.
void InsertStockTemplates(quarry::TQuarryDatabase& database, TRecordKeys& keys);

}  // namespace penwick
