/*
 * Holds the text of the register query and translates between sort specs, ORDER BY lines and
 * clicks on column titles. A spec is a list of "column= direction" items separated by semicolons.
 * ParseSortSpec checks it against one table of known columns, and OrderByLine builds the SQL from
 * the parsed items. TitleClick returns a line together with the matching spec, and TitleImageIndex
 * reads both forms back to choose the arrow picture.
 */
#include "app/main/RegisterSql.h"

#include <algorithm>

#include "app/rules/BalanceRule.h"
#include "app/rules/TableFields.h"
#include "app/rules/stringlib.h"

namespace penwick {

namespace {

struct TKnownColumn {
    const char* Field;   // the title field that sorts by it ("" for the key)
    const char* Column;
};

// Sorting is limited to these columns. A spec is matched without regard to case, but the spelling
// that reaches the SQL is the one in this table.
constexpr TKnownColumn kKnownColumns[] = {
    {RegisterFields::TransDate, "Register.TransDate"},
    {PayTypeFields::PayType, "Paytype.PayType"},
    {RegisterFields::CheckNo, "Register.CheckNo"},
    {PayeeFields::Payee, "Payee.Payee"},
    {MemoFields::Memo, "Memo.Memo"},
    {RegisterFields::Amount, "Register.Amount"},
    {RegisterFields::ClearDate, "Register.ClearDate"},
    {"", "Register.RegisterID"},
};

std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return std::string();
    const size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

// Empty parts are kept: "a;;b" gives three parts and an empty text gives one. A trailing semicolon
// in a sort spec therefore leaves an empty item, which ParseSortSpec rejects.
std::vector<std::string> Split(const std::string& text, char delimiter) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(delimiter, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return parts;
}

}  // namespace

// Built on the first call and shared after that. TRegisterView::OneRow searches its query lines
// for the exact GROUP BY text and inserts an AND condition before it, so that clause needs a line
// of its own directly after the conditions.
const std::vector<std::string>& RegisterQueryLines() {
    static const std::vector<std::string> lines = [] {
        const auto balance = RunningBalanceSqlLines();
        return std::vector<std::string>{
            "SELECT Register.RegisterID, Register.PayTypeID,Register.FileID,Register.TransDate,Paytype.PayType,",
            "Register.MemoID,Register.PayeeID,Register.Tax,Register.Note1,Register.Note2,Register.Note3,",
            "Register.CheckNo,Payee.Payee,Payee.Payee2,Payee.Payee3,Payee.Payee4,Memo.Memo,Memo.Description1,",
            "Memo.Description2,Memo.Description3,Register.Amount,Register.Expense,",
            "Register.ClearDate,Register.Select,Register.Print,",
            balance.first,
            balance.second,
            "FROM Register LEFT OUTER JOIN PayType ON (Register.PayTypeID = Paytype.PayTypeID)",
            "LEFT OUTER JOIN Payee ON (Payee.PayeeID = Register.PayeeID)",
            "LEFT OUTER JOIN Memo ON (Memo.MemoID = Register.MemoID), File",
            "WHERE Register.FileID = :FileID",
            "AND Register.FileID = File.FileID",
            "GROUP BY Register.RegisterID",
            "ORDER BY Register.TransDate",
        };
    }();
    return lines;
}

std::optional<std::vector<TSortItem>> ParseSortSpec(const std::string& spec) {
    std::vector<TSortItem> items;
    if (spec.empty()) return items;
    for (const std::string& raw : Split(spec, ';')) {
        // TitleClick puts quotes around its spec; left in, they would keep the column from
        // matching.
        const std::string item = StrRemoveAll(raw, "\"");
        const size_t eq = item.find('=');
        if (eq == std::string::npos) return std::nullopt;
        const std::string column = Upper(Trim(item.substr(0, eq)));
        const std::string direction = Upper(Trim(item.substr(eq + 1)));
        if (direction != "ASC" && direction != "DESC") return std::nullopt;
        const auto known = std::find_if(std::begin(kKnownColumns), std::end(kKnownColumns),
                                        [&](const TKnownColumn& k) { return Upper(k.Column) == column; });
        if (known == std::end(kKnownColumns)) return std::nullopt;
        items.push_back({known->Column, direction == "DESC"});
    }
    return items;
}

// An empty spec stays empty, since it parses; only a spec that fails to parse is replaced by the
// default.
std::string EffectiveSortSpec(const std::string& spec) {
    return ParseSortSpec(spec) ? spec : std::string(DefaultSortSpec);
}

std::string OrderByLine(const std::string& spec) {
    if (spec.empty()) return std::string();
    auto items = ParseSortSpec(spec);
    // The result is dereferenced below without a test, so DefaultSortSpec must itself parse.
    if (!items) items = ParseSortSpec(DefaultSortSpec);
    std::string line = "ORDER BY ";
    for (size_t i = 0; i < items->size(); ++i) {
        // OrderItems in the register patch splits the line on this exact separator and expects
        // each item to end in " ASC" or " DESC".
        if (i > 0) line += ", ";
        line += (*items)[i].Column + ((*items)[i].Descending ? " DESC" : " ASC");
    }
    return line;
}

// The text is compared as it stands, so a spec that sorts the same way but differs in spacing or
// case does not count as the default.
bool MoveCommandsAllowed(const std::string& spec) {
    return spec.empty() || spec == DefaultSortSpec;
}

TMoveHints MoveHints(bool enabled) {
    if (enabled) return {"Move Transaction Up|Move Transaction Up", "Move Transaction Down|Move Transaction Down"};
    return {"Move Transaction Up Disabled|Turn Off Sorting", "Move Transaction Down Disabled|Turn Off Sorting"};
}

std::optional<TTitleSort> TitleSortOf(const std::string& fieldName) {
    for (const TKnownColumn& k : kKnownColumns)
        if (*k.Field && fieldName == k.Field) return TTitleSort{k.Column};
    return std::nullopt;
}

std::optional<TTitleClickResult> TitleClick(const std::string& fieldName, const std::string& lastLine) {
    const auto sort = TitleSortOf(fieldName);
    if (!sort) return std::nullopt;
    // Only the exact ascending line flips to descending. Any other line, including another
    // column's sort, starts this column ascending, so repeated clicks alternate.
    if (lastLine == sort->Ascending()) return TTitleClickResult{sort->Descending(), "\"" + sort->Column + "= DESC\""};
    return TTitleClickResult{sort->Ascending(), "\"" + sort->Column + "= ASC\""};
}

// Pictures go in pairs by sort position, the even index for ascending and the odd for descending.
// With several sort items, the third one descending gives 2 * 2 + 1 = 5, and the limit of seven
// items keeps the index at 13 or below. With a single item the pair is 0 and 1, and 14 marks a
// sortable column that is not the current sort.
std::optional<int> TitleImageIndex(const std::string& sortSpec, const std::string& lastLine,
                                   const std::string& fieldName) {
    const std::string spec = StrDeleteNth(sortSpec, "ORDER BY", 1);
    if (spec.find(';') != std::string::npos) {
        std::optional<int> image;
        const auto items = Split(spec, ';');
        for (size_t i = 0; i < items.size() && i < 7; ++i) {
            if (items[i].find(fieldName) == std::string::npos) continue;
            image = int(2 * i) + (items[i].find("ASC") != std::string::npos ? 0 : 1);
        }
        return image;
    }
    const auto sort = TitleSortOf(fieldName);
    if (!sort) return std::nullopt;
    if (lastLine == sort->Ascending()) return 0;
    if (lastLine == sort->Descending()) return 1;
    return 14;
}

// Names are matched exactly, including case; any other field, such as Balance or RegisterID, gives
// false.
bool ExportsField(const std::string& fieldName) {
    for (const char* f : {"TransDate", "PayType", "CheckNo", "Payee", "Memo", "IncomeCalc", "ExpenseCalc", "ClearDate"})
        if (fieldName == f) return true;
    return false;
}

}  // namespace penwick
