/*
 * Converts between stored or typed text and what the sort dialog and the search query need. The
 * sort half turns a sort order text into dialog items and back: SortItemsOfSpec and
 * SpecOfSortItems are each other's inverse for the columns of SortColumns, and both keep an item
 * whose column is not listed there. The search half builds the LIKE patterns from one typed text,
 * plus a filter that limits rows to a file and a cleared state. The functions keep no state apart
 * from the constant column table.
 */
#include "app/rules/SortSearch.h"

#include <cctype>
#include <cstdio>

#include "app/rules/AppSql.h"
#include "app/rules/stringlib.h"
#include "platform/os/AnsiCodePage.h"
#include "platform/os/OSLocale.h"
#include "platform/rtl/DateTimeText.h"
#include "platform/rtl/Strings.h"

namespace penwick {

namespace {

std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r\n");
    // Blank text has to leave here, because substr raises an exception for a start of npos.
    if (b == std::string::npos) return std::string();
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// As the engine's UPPER maps the stored names: in the code page the texts
// reach the engine in, so that letters beyond ASCII meet in any case too.
std::string Upper(const std::string& s) {
    std::string ansi = os::Utf8ToAnsi(s);
    os::LocaleUpperCase(0, ansi);
    return os::AnsiToUtf8(ansi);
}

// SortItem appends these endings and SortItemName strips them. SortItemsOfSpec arrives at the same
// form by replacing words, "= ASC" becoming "= Ascending", so the "=" and the single blank must
// stay in step with the stored text.
const char* kAscending = "= Ascending";
const char* kDescending = "= Descending";

}  // namespace

const std::vector<TSortColumn>& SortColumns() {
    static const std::vector<TSortColumn> columns{
        {"Date", "Register.TransDate"}, {"Pay Type", "Paytype.PayType"}, {"Check No.", "Register.CheckNo"},
        {"Payee", "Payee.Payee"},       {"Memo", "Memo.Memo"},           {"Amount", "Register.Amount"},
        {"Cleared", "Register.ClearDate"}};
    return columns;
}

// For example, "Register.TransDate= DESC";"Payee.Payee= ASC" (with its quotes) gives the items
// Date= Descending and Payee= Ascending.
std::vector<std::string> SortItemsOfSpec(const std::string& spec) {
    std::vector<std::string> items;
    if (spec == NoSortSpec) return items;
    const std::string text = StrRemoveAll(spec, "\"");
    size_t start = 0;
    while (start <= text.size()) {
        // Without a further ";" the item runs to the end of the text, and start then moves past
        // the size, which ends the loop. A trailing ";" yields one more, empty piece, which the
        // blank test skips.
        const size_t end = std::min(text.find(';', start), text.size());
        std::string item = text.substr(start, end - start);
        start = end + 1;
        if (Trim(item).empty()) continue;
        item = StrReplaceAll(StrReplaceAll(item, "ASC", "Ascending"), "DESC", "Descending");
        const size_t eq = item.find('=');
        const std::string column = Trim(item.substr(0, eq));
        for (const TSortColumn& c : SortColumns()) {
            if (column == c.Column) {
                // Only the part before "=" is exchanged and the direction is kept. An item without
                // "=" becomes the shown name alone.
                item = c.Shown + item.substr(eq == std::string::npos ? item.size() : eq);
                break;
            }
        }
        items.push_back(item);
    }
    return items;
}

std::string SpecOfSortItems(const std::vector<std::string>& items) {
    if (items.empty()) return NoSortSpec;
    rtl::TStringList list;
    for (std::string item : items) {
        item = StrReplaceAll(StrReplaceAll(item, "Ascending", "ASC"), "Descending", "DESC");
        // The direction words are already shortened here, so SortItemName finds neither of its
        // endings and cuts at the first "=" instead.
        const std::string name = SortItemName(item);
        for (const TSortColumn& c : SortColumns()) {
            if (name == c.Shown) {
                item = c.Column + item.substr(item.find('='));
                break;
            }
        }
        list.Add(item);
    }
    // Comma text quotes each item because of the blank after "=", and the commas between items
    // become the ";" that SortItemsOfSpec splits at.
    return StrReplaceAll(list.CommaText(), ",", ";");
}

std::string SortItemName(const std::string& item) {
    std::string name = item;
    for (const char* ending : {kAscending, kDescending}) {
        const size_t at = name.rfind(ending);
        // The ending counts only at the very end of the item. "Date= Descending" gives "Date", and
        // a name without any "=" comes back trimmed.
        if (at != std::string::npos && at + std::string(ending).size() == name.size()) {
            name = name.substr(0, at);
            break;
        }
    }
    const size_t eq = name.find('=');
    return Trim(eq == std::string::npos ? name : name.substr(0, eq));
}

std::string SortItem(const std::string& shownName, bool descending) {
    return shownName + (descending ? kDescending : kAscending);
}

std::string LikeLiteral(const std::string& text) {
    std::string out;
    for (char c : text) {
        // The escape character is escaped too, otherwise a typed backslash would act on the
        // character after it. 50%_a becomes 50\%\_a.
        if (c == '%' || c == '_' || c == SearchLikeEscape) out += SearchLikeEscape;
        out += c;
    }
    return out;
}

// A typed decimal number (digits with the user's decimal separator and a
// fraction) in the text the engine gives an amount: "." as the separator and
// no trailing zeros of the fraction ("0.00" is "0", "12.50" is "12.5");
// any other text as it is.
std::string AmountSearchText(const std::string& text, char decimalSeparator) {
    const size_t point = text.find(decimalSeparator);
    if (point == std::string::npos || text.empty()) return text;
    // A sign, a blank or a second separator makes the text something other than a plain number,
    // and it is returned unchanged.
    for (size_t i = 0; i < text.size(); ++i)
        if (i != point && !std::isdigit(static_cast<unsigned char>(text[i]))) return text;
    std::string whole = text.substr(0, point), fraction = text.substr(point + 1);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    // With "," as the separator, "12,50" gives "12.5", "12,00" gives "12" and ",00" gives "0". An
    // empty whole part before a remaining fraction stays empty, so ",5" gives ".5", which the
    // surrounding "%" signs still find in "0.5".
    if (fraction.empty()) return whole.empty() ? "0" : whole;
    return whole + "." + fraction;
}

TSearchParams SearchParamsFor(const std::string& typed, const rtl::TFormatSettings& settings) {
    const std::string text = Trim(typed);
    TSearchParams p;
    if (text.empty()) {
        p = TSearchParams{"%", "%", "%", "%", "%", "%", "%", "%"};
        return p;
    }
    // The typed text is escaped before the outer "%" signs are added, so those remain the only
    // wildcards.
    const std::string literal = LikeLiteral(text);
    const std::string word = "%" + Upper(literal) + "%";
    p.sPayType = p.sPayee = p.sMemo = p.sDesc = word;
    p.sCheckNo = "%" + literal + "%";
    p.sAmount = "%" + LikeLiteral(AmountSearchText(text, settings.DecimalSeparator)) + "%";
    // A date needs its day, month and year: "3/5" is matched as text.
    rtl::TDateTime date = 0;
    // TryStrToDate alone would accept a day and month and fill in the current year, hence the
    // count of two separators.
    const bool whole = StrCountOf(text, std::string(1, settings.DateSeparator)) == 2;
    if (whole && rtl::TryStrToDate(text, date, settings)) {
        int y = 0, m = 0, d = 0;
        rtl::DecodeDate(date, y, m, d);
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
        // There are no "%" signs here, so only that exact day matches. With a month-first format
        // "3/5/2024" becomes "2024-03-05".
        p.sDate = p.sCleared = buf;
    } else {
        p.sDate = p.sCleared = "%" + literal + "%";
    }
    return p;
}

// The view All gives the file condition alone; the other two add a test on whether ClearDate is
// NULL.
std::string SearchFilter(const std::string& fileID, TSearchView view) {
    const std::string file = "FileID = " + SqlQuoted(fileID);
    switch (view) {
        case TSearchView::All: break;
        case TSearchView::Uncleared: return "(" + file + ") AND (ClearDate = NULL)";
        case TSearchView::Cleared: return "(" + file + ") AND (ClearDate <> NULL)";
    }
    return file;
}

}  // namespace penwick
