#pragma once
// The stock check templates, as the installed data folder brings them: a
// personal check at the top of a Letter page with two stubs below it, three
// checks on one page, and a business check in the middle of the page between
// two stubs. They are made here in code and written as template files
// (templates/*.ctf) by the tool check_templates; the data folder loads those
// files. Every template's "Data" query holds five lines before its selection
// and two after it, as the check printing dialog's restriction expects, and
// its calculated fields AmountInWords and AmountInCurrency.
#include <string>
#include <utility>
#include <vector>

#include "platform/report/ReportTemplate.h"

namespace penwick {

// The seven lines of the stock templates' "Data" query.
std::vector<std::string> StockCheckQuery();

// Name and template stream of each stock template.
std::vector<std::pair<std::string, std::string>> MakeStockCheckTemplates();

// The file name of a stock template ("Business 3 Per Pg Laser" gives
// "business-3-per-pg-laser.ctf").
std::string StockTemplateFileName(const std::string& name);

}  // namespace penwick
