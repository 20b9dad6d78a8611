/*
 * Converts the register grid's columns into a list of ticked and unticked titles and back. A
 * column is one tab-separated string with field name, width, title and a last flag, and the title
 * is what the two forms are matched by. ColumnChoices builds the list from the grid, and
 * ChosenColumns turns it into columns again, falling back on kDefaultEntries for a title the grid
 * did not have.
 */
#include "app/rules/RegisterColumns.h"

#include <algorithm>

#include "app/rules/utility.h"

namespace penwick {

namespace {

// Title has to equal the title inside Entry: DefaultColumnEntry finds the entry by the first,
// while a grid holding that entry is later matched by the second.
struct TDefaultEntry {
    const char* Title;
    const char* Entry;
};

// A new "Pay Type" column is 20 wide here, while the nine defaults give it 14.
constexpr TDefaultEntry kDefaultEntries[] = {
    {"Date", "TransDate\t10\tDate\tF"},
    {"Pay Type", "PayType\t20\tPay Type\tF"},
    {"Check No.", "CheckNo\t10\tCheck No.\tF"},
    {"Payee", "Payee\t25\tPayee\tF"},
    {"Payee 2", "Payee2\t15\tPayee 2\tF"},
    {"Payee 3", "Payee3\t15\tPayee 3\tF"},
    {"Payee 4", "Payee4\t15\tPayee 4\tF"},
    {"Memo", "Memo\t25\tMemo\tF"},
    {"Description 1", "Description1\t15\tDescription 1\tF"},
    {"Description 2", "Description2\t15\tDescription 2\tF"},
    {"Description 3", "Description3\t15\tDescription 3\tF"},
    {"Note 1", "Note1\t15\tNote 1\tF"},
    {"Note 2", "Note2\t15\tNote 2\tF"},
    {"Note 3", "Note3\t15\tNote 3\tF"},
    {"Income", "IncomeCalc\t13\tIncome\tF"},
    {"Expense", "ExpenseCalc\t13\tExpense\tF"},
    {"Amount", "Amount\t13\tAmount\tF"},
    {"Balance", "Balance\t14\tBalance\tF"},
    {"Tax", "Tax\t5\tTax\tF"},
    {"Select", "Select\t5\tSelect\tF"},
    {"Cleared", "ClearDate\t10\tCleared\tF"},
};

}  // namespace

const std::vector<std::string>& DefaultRegisterColumns() {
    // At the default font the nine fit the default 1000-pixel window beside
    // its scroll bar, the money columns hold "-$1,234,567.00" and Pay Type a
    // name such as "ATM Withdraw" with room to spare, whatever font stands in
    // for the default one.
    static const std::vector<std::string> columns = {
        "TransDate\t10\tDate\tF",      "PayType\t14\tPay Type\tF",   "CheckNo\t10\tCheck No.\tF",
        "Payee\t17\tPayee\tF",         "Memo\t14\tMemo\tF",          "IncomeCalc\t13\tIncome\tF",
        "ExpenseCalc\t13\tExpense\tF", "Balance\t14\tBalance\tF",    "ClearDate\t10\tCleared\tF"};
    return columns;
}

// "Amount" has a default entry but is not offered here, so ColumnChoices lists it when the grid
// already shows it.
const std::vector<std::string>& OfferedColumnTitles() {
    static const std::vector<std::string> titles = {
        "Date",          "Pay Type",      "Check No.", "Payee",  "Payee 2", "Payee 3", "Payee 4",
        "Memo",          "Description 1", "Description 2", "Description 3", "Note 1", "Note 2", "Note 3",
        "Income",        "Expense",       "Balance",   "Cleared", "Tax",    "Select"};
    return titles;
}

std::string DefaultColumnEntry(const std::string& title) {
    for (const TDefaultEntry& e : kDefaultEntries)
        if (title == e.Title) return e.Entry;
    return {};
}

std::vector<TColumnChoice> ColumnChoices(const std::vector<std::string>& gridColumns) {
    std::vector<TColumnChoice> choices;
    auto listed = [&](const std::string& title) {
        return std::any_of(choices.begin(), choices.end(), [&](const TColumnChoice& c) { return c.Title == title; });
    };
    // Grid columns come first, ticked and in grid order; the others follow unticked in the order
    // offered. A grid of Payee and Date gives Payee, Date, then Pay Type, Check No. and so on.
    for (const std::string& entry : gridColumns) choices.push_back({ColumnTitle(entry), true});
    for (const std::string& title : OfferedColumnTitles())
        if (!listed(title)) choices.push_back({title, false});
    return choices;
}

std::vector<std::string> ChosenColumns(const std::vector<TColumnChoice>& choices,
                                       const std::vector<std::string>& gridColumns) {
    std::vector<std::string> columns;
    for (const TColumnChoice& c : choices) {
        if (!c.Ticked) continue;
        // The grid's own entry wins, which keeps a changed width: a Pay Type at 33 stays at 33,
        // while a newly ticked one starts at 20. A title found in neither source is dropped, and
        // the order of choices becomes the column order.
        std::string entry = FindGridColumn(gridColumns, c.Title);
        if (entry.empty()) entry = DefaultColumnEntry(c.Title);
        if (!entry.empty()) columns.push_back(entry);
    }
    return columns;
}

}  // namespace penwick
