// The readers against outside tools: QIF files written by Finance::QIF and
// read back by it, OFX 1.x and 2.x files as libofx's ofxdump lists them.
// Each test skips itself when its tool is not installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>

#include "app/output/ImportReaders.h"
#include "app/output/ImportText.h"
#include "app/output/RegisterExport.h"
#include "app/output/tests/ImportTestSupport.h"
#include "platform/rtl/DateTime.h"
#include "tests/support/TestSupport.h"


namespace penwick {
namespace {

using namespace importtest;

// Splits at a single character and keeps empty parts. std::getline reports no part after a final
// separator, so the last branch adds it: "a|b|" gives "a", "b" and "", and "x\n" gives "x" and "".
// An empty string gives no parts at all, so a caller must not take back() of the result without
// knowing that there was text.
std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, sep)) out.push_back(part);
    if (!s.empty() && s.back() == sep) out.emplace_back();
    return out;
}

// Puts a row into the signed form that both tools print. The row holds an expense as a positive
// amount in a field of its own, so the minus is added here: an expense of 12.50 becomes "-12.50".
// A row with neither amount comes out as "-0.00", which would show up as a mismatch.
std::string Amount(const TImportRow& r) {
    if (r.Income) return FixedAmount(*r.Income, 2, '.');
    return "-" + FixedAmount(r.Expense.value_or(0), 2, '.');
}

TEST(QifInteropTest, FinanceQifFilesReadAsItReadsThem) {
    // Loading the module and running an empty program fails both without Perl and without the
    // module, so one exit code covers both cases.
    if (testsupport::RunCommand("perl -MFinance::QIF -e 1").exitCode != 0)
        GTEST_SKIP() << "Finance::QIF (libfinance-qif-perl) is not installed";
    TUsFormats us;
    testsupport::TempDir dir;
    const std::string script = std::string(PROJECT_ROOT_DIR) + "/app/output/tests/data/qif_roundtrip.pl";
    const std::string qif = dir.File("perl.qif");
    for (int run = 0; run < 4; ++run) {  // Perl's hash order changes the field order from run to run
        // The script is run twice over the same path: first it writes the file, then it reads the
        // file back and prints one line per transaction. The second listing is the reference for
        // our reader, so the write has to succeed before either side reads.
        auto w = testsupport::RunCommand("perl " + testsupport::ShellQuote(script) + " write " + testsupport::ShellQuote(qif));
        ASSERT_EQ(w.exitCode, 0) << w.output;
        auto r = testsupport::RunCommand("perl " + testsupport::ShellQuote(script) + " read " + testsupport::ShellQuote(qif));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const std::vector<std::string> theirs = Split(r.output, '\n');
        const TImportFile ours = ReadImportFile(qif, TImportKind::Qif, Context("perl.qif"));
        // A final newline in the script's output leaves an empty last part in the split, which is
        // not a transaction and is taken off the count. The counts must agree before the loop,
        // because it indexes both lists with the same i.
        ASSERT_EQ(ours.Rows.size(), theirs.size() - (theirs.back().empty() ? 1 : 0));
        for (size_t i = 0; i < ours.Rows.size(); ++i) {
            const std::vector<std::string> f = Split(theirs[i], '|');
            // The fields are date, amount, number, payee and memo. The first four must be there
            // because they are indexed directly; the memo may be absent and then counts as empty.
            ASSERT_GE(f.size(), 4u) << theirs[i];
            const TImportRow& row = ours.Rows[i];
            rtl::TDateTime date = 0;
            ASSERT_TRUE(ReadUserDate(f[0], rtl::GetFormatSettings(), date)) << f[0];
            EXPECT_EQ(row.Date, date) << theirs[i];
            std::string amount = f[1];
            // The tool may group thousands while Amount() does not, so "1,234.50" is compared as
            // "1234.50".
            amount.erase(std::remove(amount.begin(), amount.end(), ','), amount.end());
            EXPECT_EQ(Amount(row), amount) << theirs[i];
            // The script passes the payee on in the file's own bytes, while the reader returns
            // UTF-8, so the reference is decoded the same way before comparing.
            EXPECT_EQ(row.Payee, DecodeImportText(f[3])) << theirs[i];
            EXPECT_EQ(row.Memo, f.size() > 4 ? f[4] : "") << theirs[i];
            // Only a value made entirely of digits counts as a check number and becomes the pay
            // type. Otherwise an income has no pay type and an expense gets "Import", so a word
            // such as "EFT" never arrives as a pay type.
            const bool number = !f[2].empty() && f[2].find_first_not_of("0123456789") == std::string::npos;
            if (number) EXPECT_EQ(row.PayType, f[2]) << theirs[i];
            else if (row.Income) EXPECT_EQ(row.PayType, "") << theirs[i];
            else EXPECT_EQ(row.PayType, "Import") << theirs[i];
        }
    }
}

// What ofxdump lists of each transaction: date (yyyy-mm-dd), amount, check
// number, name, memo.
std::vector<std::vector<std::string>> OfxDump(const std::string& path) {
    // Error output is dropped so that the tool's messages do not mix with the listing. The exit
    // code is not looked at: a run that lists nothing returns no rows, and the caller asserts that
    // there are some.
    const auto result = testsupport::RunCommand("ofxdump " + testsupport::ShellQuote(path) + " 2>/dev/null");
    std::vector<std::vector<std::string>> rows;
    static const std::map<std::string, int> months = {{"Jan", 1}, {"Feb", 2}, {"Mar", 3}, {"Apr", 4},
                                                      {"May", 5}, {"Jun", 6}, {"Jul", 7}, {"Aug", 8},
                                                      {"Sep", 9}, {"Oct", 10}, {"Nov", 11}, {"Dec", 12}};
    for (const std::string& raw : Split(result.output, '\n')) {
        const std::string line = TrimText(raw);
        // Returns the text after the label when the line begins with it, otherwise null. The
        // pointer goes into line, so it is good until the end of this pass of the loop; the
        // branches below copy it into the row at once.
        auto value = [&](const char* label) -> const char* {
            const size_t n = std::strlen(label);
            return line.compare(0, n, label) == 0 ? line.c_str() + n : nullptr;
        };
        // This heading opens a new row of five empty strings. A field that the tool does not list
        // for a transaction therefore compares as empty instead of shifting the others.
        if (line == "ofx_proc_transaction():") rows.push_back({"", "", "", "", ""});
        // Lines ahead of the first transaction describe other parts of the file and have no row to
        // go into; rows.back() needs at least one.
        if (rows.empty()) continue;
        if (const char* v = value("Date posted: ")) {
            // The date is printed in words, with weekday and time around the parts needed: "Tue
            // Mar 5 12:00:00 2024" becomes "2024-03-05". An unknown month name makes at() throw,
            // which fails the test instead of comparing a wrong date.
            std::istringstream in(v);
            std::string wday, mon, time, zone;
            int day = 0, year = 0;
            in >> wday >> mon >> day >> time >> year;
            char text[16];
            std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, months.at(mon), day);
            rows.back()[0] = text;
        } else if (const char* v = value("Total money amount: ")) {
            rows.back()[1] = v;
        } else if (const char* v = value("Check number: ")) {
            rows.back()[2] = v;
        } else if (const char* v = value("Name of payee or transaction description: ")) {
            rows.back()[3] = v;
        } else if (const char* v = value("Extra transaction information (memo): ")) {
            rows.back()[4] = v;
        }
    }
    return rows;
}

// The header of the 1.x form is plain "key:value" lines. The empty line at its end separates it
// from the tags.
const char* const Header1 =
    "OFXHEADER:100\nDATA:OFXSGML\nVERSION:102\nSECURITY:NONE\nENCODING:USASCII\nCHARSET:1252\nCOMPRESSION:NONE\n"
    "OLDFILEUID:NONE\nNEWFILEUID:NONE\n\n";
// In this SGML form the single values have no closing tags; just the groups around them are
// closed. The XML file below therefore cannot share this text and spells out its own.
const char* const SignOn =
    "<SIGNONMSGSRSV1><SONRS><STATUS><CODE>0<SEVERITY>INFO</STATUS><DTSERVER>20240331<LANGUAGE>ENG</SONRS>"
    "</SIGNONMSGSRSV1>\n";

// Covers three layouts of the same kind of statement: one value per line, everything packed on one
// line, and XML with all tags closed. The file is written once, then both sides read that same
// file and are compared row by row.
TEST(OfxInteropTest, StatementsListedAsOfxdumpListsThem) {
    if (!testsupport::HaveProgram("ofxdump")) GTEST_SKIP() << "ofxdump (package ofx) is not installed";
    TUsFormats us;
    testsupport::TempDir dir;
    // Opens the groups around the transaction list; the string named end closes them again in
    // reverse order. The two SGML files put their transactions between the two.
    const std::string bank =
        "<BANKMSGSRSV1><STMTTRNRS><TRNUID>1<STATUS><CODE>0<SEVERITY>INFO</STATUS>\n<STMTRS><CURDEF>USD\n"
        "<BANKACCTFROM><BANKID>123<ACCTID>456<ACCTTYPE>CHECKING</BANKACCTFROM>\n<BANKTRANLIST><DTSTART>20240301"
        "<DTEND>20240331\n";
    const std::string end = "</BANKTRANLIST>\n<LEDGERBAL><BALAMT>100.00<DTASOF>20240331</LEDGERBAL>\n"
                            "</STMTRS></STMTTRNRS></BANKMSGSRSV1></OFX>\n";
    struct File {
        std::string name, text;
    } files[] = {
        {"lines.ofx",
         std::string(Header1) + "<OFX>\n" + SignOn + bank +
             "<STMTTRN>\n<TRNTYPE>CHECK\n<DTPOSTED>20240305120000.000[-5:EST]\n<TRNAMT>-125.40\n<FITID>1\n"
             "<CHECKNUM>1001\n<NAME>Land &amp; Lord\n<MEMO>March rent\n</STMTTRN>\n"
             "<STMTTRN>\n<TRNTYPE>CREDIT\n<DTPOSTED>20240306\n<TRNAMT>2500.00\n<FITID>2\n<NAME>Employer\n"
             "<MEMO>Pay\n</STMTTRN>\n" + end},
        {"packed.qfx",
         std::string(Header1) + "<OFX>" + SignOn + bank +
             "<STMTTRN><TRNTYPE>DEBIT<DTPOSTED>20240310<TRNAMT>-3.25<FITID>3<NAME>Cafe<MEMO>Coffee</STMTTRN>"
             "<STMTTRN><TRNTYPE>INT<DTPOSTED>20240331<TRNAMT>+0.17<FITID>4<NAME>Interest</STMTTRN>" + end},
        {"xml.ofx",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
         "<?OFX OFXHEADER=\"200\" VERSION=\"211\" SECURITY=\"NONE\" OLDFILEUID=\"NONE\" NEWFILEUID=\"NONE\"?>\n"
         "<OFX><SIGNONMSGSRSV1><SONRS><STATUS><CODE>0</CODE><SEVERITY>INFO</SEVERITY></STATUS>"
         "<DTSERVER>20240331</DTSERVER><LANGUAGE>ENG</LANGUAGE></SONRS></SIGNONMSGSRSV1>\n"
         "<BANKMSGSRSV1><STMTTRNRS><TRNUID>1</TRNUID><STATUS><CODE>0</CODE><SEVERITY>INFO</SEVERITY></STATUS>"
         "<STMTRS><CURDEF>EUR</CURDEF><BANKACCTFROM><BANKID>1</BANKID><ACCTID>2</ACCTID><ACCTTYPE>CHECKING"
         "</ACCTTYPE></BANKACCTFROM><BANKTRANLIST><DTSTART>20240101</DTSTART><DTEND>20240131</DTEND>\n"
         "<STMTTRN><TRNTYPE>CHECK</TRNTYPE><DTPOSTED>20240102</DTPOSTED><TRNAMT>-42.00</TRNAMT><FITID>x1</FITID>"
         "<CHECKNUM>77</CHECKNUM><NAME>Garage</NAME><MEMO>Repair &amp; parts</MEMO></STMTTRN>\n"
         "<STMTTRN><TRNTYPE>DEP</TRNTYPE><DTPOSTED>20240115</DTPOSTED><TRNAMT>1000.00</TRNAMT><FITID>x2</FITID>"
         "<NAME>Salary</NAME></STMTTRN>\n"
         "</BANKTRANLIST><LEDGERBAL><BALAMT>1.00</BALAMT><DTASOF>20240131</DTASOF></LEDGERBAL></STMTRS>"
         "</STMTTRNRS></BANKMSGSRSV1></OFX>\n"},
    };
    for (const File& f : files) {
        const std::string path = dir.File(f.name);
        testsupport::WriteFileText(path, f.text);
        const auto theirs = OfxDump(path);
        const TImportFile ours = ReadImportFile(path, TImportKind::Ofx, Context(f.name));
        ASSERT_EQ(ours.Rows.size(), theirs.size()) << f.name;
        // Two empty lists would pass the comparison of sizes, so this catches a tool that listed
        // nothing.
        ASSERT_FALSE(theirs.empty()) << f.name;
        for (size_t i = 0; i < theirs.size(); ++i) {
            const auto& t = theirs[i];
            const TImportRow& r = ours.Rows[i];
            int y = 0, m = 0, d = 0;
            rtl::DecodeDate(*r.Date, y, m, d);
            char date[16];
            std::snprintf(date, sizeof date, "%04d-%02d-%02d", y, m, d);
            EXPECT_EQ(date, t[0]) << f.name << " " << i;
            std::string amount = t[1];
            // Amount() writes no plus sign, so "+0.17" is compared as "0.17".
            if (!amount.empty() && amount[0] == '+') amount.erase(0, 1);
            EXPECT_EQ(Amount(r), amount) << f.name << " " << i;
            EXPECT_EQ(r.Payee, t[3]) << f.name << " " << i;
            EXPECT_EQ(r.Memo, t[4]) << f.name << " " << i;
            // An income has no pay type. An expense takes its check number, or "Import" without
            // one: the rent gives "1001" and the cafe gives "Import".
            EXPECT_EQ(r.PayType, r.Income ? "" : (t[2].empty() ? "Import" : t[2])) << f.name << " " << i;
        }
    }
}

}  // namespace
}  // namespace penwick
