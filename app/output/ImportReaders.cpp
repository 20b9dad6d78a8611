/*
 * Turns an import file into staging rows that are ready to post. The extension selects a kind, the
 * kind selects a loader and a reader, and the rows that come back have their check numbers settled
 * and their amounts checked before the caller gets them. The other functions are helpers for
 * reading dates and amounts, rounding to cents and choosing one account where a file has several.
 * Failures leave by exception, so a caller never receives a partly checked file.
 */
#include "app/output/ImportReaders.h"

#include <algorithm>

#include "app/rules/TransactionRules.h"
#include "app/output/ImportText.h"
#include "platform/rtl/DateTimeText.h"
#include "platform/rtl/Exceptions.h"

namespace penwick {

bool ImportKindOf(const std::string& fileName, TImportKind& kind) {
    // Looking for "/" and "." together keeps a dot in a folder name from counting: "a.b/data"
    // stops at the slash and is refused.
    const size_t dot = fileName.find_last_of("./");
    if (dot == std::string::npos || fileName[dot] != '.') return false;
    std::string ext = TrimText(fileName.substr(dot));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (ext == ".qif") kind = TImportKind::Qif;
    else if (ext == ".ofx" || ext == ".qfx" || ext == ".ofc") kind = TImportKind::Ofx;
    else if (ext == ".pwk") kind = TImportKind::Mac;
    else if (ext == ".pw3") kind = TImportKind::OldExport;
    else if (ext == ".csv" || ext == ".txt") kind = TImportKind::Csv;
    else return false;
    return true;
}

namespace {

TImportFile ReadKind(const std::string& path, TImportKind kind, const TImportContext& c) {
    // OFX is loaded as one text because its tags need not follow line ends; the other kinds are
    // read by lines.
    if (kind == TImportKind::Ofx) return ReadOfxText(LoadImportText(path, c.Limits), c);
    std::vector<std::string> lines = LoadImportLines(path, c.Limits);
    switch (kind) {
    case TImportKind::Qif: return ReadQifLines(std::move(lines), c);
    case TImportKind::Mac: return ReadMacLines(std::move(lines), c);
    case TImportKind::OldExport: return ReadOldExportLines(lines, c);
    default: return ReadCsvLines(lines, c);
    }
}

}  // namespace

TImportFile ReadImportFile(const std::string& path, TImportKind kind, const TImportContext& context) {
    // A copy, so that the path can stand in for a missing file name in messages.
    TImportContext c = context;
    if (c.FileName.empty()) c.FileName = path;
    TImportFile file = ReadKind(path, kind, c);
    for (TImportRow& row : file.Rows) SettleCheckNumber(row);
    RefuseAmountsBeyondTheColumn(file, c.FileName);
    return file;
}

void RefuseAmountsBeyondTheColumn(const TImportFile& file, const std::string& fileName) {
    for (size_t i = 0; i < file.Rows.size(); ++i) {
        const TImportRow& r = file.Rows[i];
        // An absent income or expense is skipped. The number in the message counts the rows kept,
        // from 1, and is not a line of the file.
        for (const std::optional<rtl::Currency>& amount : {r.Income, r.Expense})
            if (amount && !AmountFitsColumn(*amount))
                throw EImportError(fileName, "transaction " + std::to_string(i + 1) +
                                                 " has an amount too large to be stored");
    }
}

void PickImportAccount(std::vector<TImportAccount> accounts, const TImportContext& context, TImportFile& file) {
    if (accounts.empty()) return;
    size_t pick = 0;
    // Checked before the user is asked, so ChooseAccount never gets a longer list.
    if (accounts.size() > MaxImportAccounts)
        throw EImportError(context.FileName, "the file holds " + std::to_string(accounts.size()) +
                                                 " accounts; an import offers at most " +
                                                 std::to_string(MaxImportAccounts));
    if (accounts.size() > 1) {
        std::vector<std::string> names;
        for (const auto& a : accounts) names.push_back(a.Name.empty() ? "(no name)" : a.Name);
        if (context.ChooseAccount) {
            const int chosen = context.ChooseAccount(names);
            if (chosen < 0 || chosen >= int(accounts.size())) rtl::Abort();
            pick = size_t(chosen);
        } else {
            file.Notes.push_back("The file holds " + std::to_string(accounts.size()) +
                                 " accounts; only the first, " + names[0] + ", was read.");
        }
    }
    file.Rows = std::move(accounts[pick].Rows);
}

// For example, "0000001001" becomes "1001", while "12345678901" with the memo "Rent" becomes pay
// type "Import" and memo "12345678901 Rent".
void SettleCheckNumber(TImportRow& row) {
    // A void check ("Void 0000001001") keeps its pay type; a number that
    // does not fit goes in front of the memo as for any check.
    const bool isVoid = row.PayType.rfind("Void ", 0) == 0;
    const std::string p = isVoid ? TrimText(row.PayType.substr(5)) : row.PayType;
    // Names such as "Import", and "Void" alone, hold other characters than digits and stay as they
    // are.
    if (p.empty() || p.find_first_not_of("0123456789") != std::string::npos) return;
    const size_t first = p.find_first_not_of('0');
    if (first == std::string::npos) {  // "0000": no check number
        row.PayType = isVoid ? "Void" : row.Expense ? "Import" : "";
        return;
    }
    const std::string number = p.substr(first);
    // The length test comes first so that std::stoll cannot overflow; 2147483648 has ten digits
    // and is turned away by the comparison.
    if (number.size() <= 10 && std::stoll(number) <= MaxCheckNumber) {
        row.PayType = isVoid ? "Void " + number : number;
        return;
    }
    row.Memo = CutToChars(row.Memo.empty() ? number : number + " " + row.Memo, MemoSize);
    row.PayType = isVoid ? "Void" : "Import";
}

bool ReadUserDate(const std::string& text, const rtl::TFormatSettings& formats, rtl::TDateTime& date) {
    std::string t = TrimText(text);
    if (t.empty()) return false;
    // Any of the three marks becomes the user's separator, so "3-4-2024" is read as "3/4/2024"
    // where that is "/".
    for (char& c : t)
        if (c == '/' || c == '-' || c == '.') c = formats.DateSeparator;
    return rtl::TryStrToDate(t, date, formats);
}

rtl::Currency ReadUserAmountOrZero(const std::string& text, const rtl::TFormatSettings& formats) {
    rtl::Currency value = 0;
    // Text that is no number gives the same 0 as a real zero; callers cannot tell them apart.
    if (!rtl::TryStrToCurr(TrimText(text), formats.DecimalSeparator, value)) return 0;
    return value;
}

// With a scale of 10000, 12.345 is held as 123450: unit 100, rest 50 and cents 1234, which goes up
// to 1235, or 12.35. A negative value has a negative rest, so -12.345 gives -12.35.
rtl::Currency RoundToCents(rtl::Currency value) {
    const rtl::Currency unit = rtl::CurrencyScale / 100;
    const rtl::Currency half = unit / 2;
    // Rounded from the remainder, so that no sum runs past the ends of the range.
    const rtl::Currency rest = value % unit;
    rtl::Currency cents = value / unit;
    if (rest >= half) ++cents;
    else if (rest <= -half) --cents;
    return cents * unit;
}

}  // namespace penwick
