// The sister edition's register files (".pwk"): eight BEL-separated fields a
// line (date, check number or pay type, payee, memo, deposit, withdrawal,
// balance, cleared mark). Its own files begin with a heading line whose sixth
// field is "Withdraw", plain or enciphered; the files this program exports
// begin with the beginning-balance line instead, and are plain.
#include "app/output/Encryp.h"
#include "app/output/ImportReaders.h"
#include "app/output/ImportText.h"
#include "app/output/Parser.h"

namespace penwick {
namespace {

const char Bel[] = "\x07";

std::vector<std::string> Split(const std::string& line) {
    TParser parser;
    parser.DividingString = Bel;
    parser.SetStringToParse(line);
    return parser.Strings();
}

bool IsPlain(const std::vector<std::string>& heading) {
    if (TrimText(heading[5]) == "Withdraw") return true;
    return TrimText(heading[1]) == "Beginning Balance" || TrimText(heading[2]) == "Beginning Balance";
}

// Every field deciphered and trimmed; false when a field is no cipher text.
bool DecipherLine(std::string& line, const std::string& key) {
    try {
        std::string plain;
        for (const std::string& field : Split(line)) plain += TrimText(TQuillEncryption::Decipher(TrimText(field), key)) + Bel;
        line = plain;
        return true;
    } catch (const rtl::EConvertError&) {
        return false;
    }
}

}  // namespace

TImportFile ReadMacLines(std::vector<std::string> lines, const TImportContext& c) {
    TImportFile file;
    file.Kind = TImportKind::Mac;
    if (lines.empty()) return file;
    const std::vector<std::string> heading = Split(lines[0]);
    if (heading.size() < 6) throw EImportError(c.FileName, 1, "the heading line has fewer than six fields");
    std::vector<bool> readable(lines.size(), true);
    if (!IsPlain(heading)) {
        std::string key;
        if (!c.AskPassword || !c.AskPassword(key)) throw rtl::EAbort();
        std::string check;
        try {
            check = TQuillEncryption::Decipher(TrimText(heading[5]), key);
        } catch (const rtl::EConvertError&) {
        }
        if (check != "Withdraw") throw EWrongImportPassword();
        for (size_t i = 1; i < lines.size(); ++i) readable[i] = DecipherLine(lines[i], key);
    }
    for (size_t i = 1; i < lines.size(); ++i) {
        if (!readable[i]) continue;
        const std::vector<std::string> f = Split(lines[i]);
        if (f.size() < 8) continue;
        TImportRow r;
        rtl::TDateTime date = 0;
        if (!ReadUserDate(f[0], c.Formats, date)) continue;
        r.Date = date;
        r.PayType = CutToChars(TrimText(f[1]), PayTypeSize);
        r.Payee = CutToChars(TrimText(f[2]), PayeeSize);
        r.Memo = CutToChars(TrimText(f[3]), MemoSize);
        const std::string deposit = TrimText(f[4]), withdrawal = TrimText(f[5]);
        // The column that holds the amount says which it is; only a line with
        // both or neither goes by its pay type.
        bool income = r.PayType.empty();
        if (!deposit.empty() && withdrawal.empty()) income = true;
        else if (deposit.empty() && !withdrawal.empty()) income = false;
        if (income) {
            r.Income = ReadUserAmountOrZero(deposit, c.Formats);
            r.PayType.clear();
        } else {
            r.Expense = ReadUserAmountOrZero(withdrawal, c.Formats);
        }
        if (TrimText(f[7]) != "o") r.ClearDate = r.Date;
        if (file.Rows.size() >= c.Limits.MaxRows)
            throw EImportError(c.FileName, i + 1, "the file holds more transactions than an import takes");
        file.Rows.push_back(r);
    }
    return file;
}

}  // namespace penwick
