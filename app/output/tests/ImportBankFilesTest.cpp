// Bank files as other programs and banks write them, made here from the
// formats' documentation: QIF amounts with a decimal comma, account lists and
// investment sections, OFX files of several statements or an investment
// statement, zero-padded and overlong check numbers, CSV refunds, two-digit
// QIF years, files without transactions, and exports with characters beyond
// the code page.
#include <gtest/gtest.h>

#include "app/output/ImportReaders.h"
#include "app/output/ImportText.h"
#include "app/output/RegisterExport.h"
#include "app/output/tests/ImportTestSupport.h"
#include "platform/rtl/Exceptions.h"
#include "tests/support/TestSupport.h"

namespace penwick {
namespace {

using namespace importtest;

// Splits under the name "t" and the default limits, so the limits of a context given to a reader
// play no part in how these texts are cut.
std::vector<std::string> Lines(const std::string& text) { return SplitImportLines(text, "t", TImportLimits()); }
// Calls the line reader directly rather than ReadImportFile, so a number in a row's pay type is
// still as the file gave it. Tests about settled check numbers have to go through ReadImportFile
// or SettleCheckNumber.
TImportFile Qif(const std::string& text, const TImportContext& c = Context()) { return ReadQifLines(Lines(text), c); }

// Gives one entry for each row in file order, in cents, with -1 for a row that has no expense, so
// an income row keeps its place in the comparison. The integer division drops anything below a
// cent.
std::vector<int64_t> Expenses(const TImportFile& f) {
    std::vector<int64_t> out;
    for (const auto& r : f.Rows) out.push_back(r.Expense ? *r.Expense / (rtl::CurrencyScale / 100) : -1);
    return out;
}

// The style is a property of the whole file, so one amount can change how another reads. Beside
// -1.234, the amount -2.500 is 2500.00 with a thousands point; beside -0.125, which cannot be a
// thousands group, the same -2.500 is 2.50. The 13 expected for 0.125 also shows that the reader
// rounds to cents: Expenses alone would cut 12.5 to 12.
TEST(BankFilesTest, QifAmountsAreReadInTheNumberStyleOfTheWholeFile) {
    TUsFormats us;
    struct Case {
        const char* amounts;
        std::vector<int64_t> cents;
    } cases[] = {
        {"T-1.234,56\nT-12,50\n", {123456, 1250}},   // decimal comma, thousands point
        {"T-1 234,56\nT-0,99\n", {123456, 99}},      // decimal comma, thousands blank
        {"T-1,234.56\nT-12.50\n", {123456, 1250}},   // decimal point
        {"T-1,234\nT-5\n", {123400, 500}},           // fits both: the point, as always
        {"T-12,5\nT-3\n", {1250, 300}},              // only the comma reads it
        {"T-1.234\nT-2.500\n", {123400, 250000}},   // the point would need a third decimal
        {"T-0.125\nT-2.500\n", {13, 250}},         // but no thousands begin with a zero
    };
    for (const Case& c : cases) {
        std::string text = "!Type:Bank\n";
        // Wraps each amount line in a record of its own with a date and the closing ^, so a case
        // with two amounts gives two rows in the order of its cents.
        for (const std::string& line : Lines(c.amounts)) text += "D1/2/2024\n" + line + "\n^\n";
        EXPECT_EQ(Expenses(Qif(text)), c.cents) << c.amounts;
    }
    // Only the amounts of the sections that are read tell the style: an
    // account list's types and a memorised list's lines do not.
    const TImportFile listed = Qif("!Account\nNGiro\nTBank\n^\n!Type:Memorized\nKC\nT1,5x\n^\n"
                                   "!Type:Bank\nD1/2/2024\nT-1.234,56\n^\nD1/3/2024\nT12,50\n^\n");
    // The -1 is the second row: 12,50 has no minus sign, so it is income and is checked through
    // Income below.
    EXPECT_EQ(Expenses(listed), (std::vector<int64_t>{123456, -1}));
    ASSERT_EQ(listed.Rows.size(), 2u);
    EXPECT_EQ(listed.Rows[1].Income, Cents(1250));
    // A plus sign is a plain amount, as is no sign.
    const TImportFile plus = Qif("!Type:Bank\nD1/2/2024\nT+12.50\n^\n");
    ASSERT_EQ(plus.Rows.size(), 1u);
    EXPECT_EQ(plus.Rows[0].Income, Cents(1250));
    // An amount that reads in neither style of the file is refused with its line.
    try {
        Qif("!Type:Bank\nD1/2/2024\nT-1,234.56\n^\nD1/3/2024\nT-1.234,56\n^\n", Context("mixed.qif"));
        FAIL();
    } catch (const EImportError& e) {
        EXPECT_STREQ(e.what(), "mixed.qif, line 6: '-1.234,56' is not a valid amount");
    }
}

// Whether a section is skipped aloud or silently depends on its type: an investment section leaves
// a note because transactions were passed over, while category and memorised lists leave none.
TEST(BankFilesTest, QifReadsBankCashAndCardSectionsAndLeavesInvestmentsOutWithANote) {
    TUsFormats us;
    const TImportFile both = Qif(
        "!Type:Bank\nD1/2/2024\nT-5.00\nPShop\n^\n"
        "!Type:Invst\nD1/3/2024\nNBuy\nYSome Fund\nI10.00\nQ3\nT30.00\n^\n");
    ASSERT_EQ(both.Rows.size(), 1u);
    EXPECT_EQ(both.Rows[0].Payee, "Shop");
    ASSERT_EQ(both.Notes.size(), 1u);
    EXPECT_NE(both.Notes[0].find("investment"), std::string::npos);
    // A file with nothing but investments is not an error. It comes back without rows, and the
    // note is what tells the user why.
    const TImportFile alone = Qif("!Type:Invst\nD1/3/2024\nNBuy\nT30.00\n^\n");
    EXPECT_TRUE(alone.Rows.empty());
    EXPECT_EQ(alone.Notes.size(), 1u);
    // Categories and memorised transactions say nothing and stage nothing.
    const TImportFile lists = Qif("!Type:Cat\nNFood\nE\n^\n!Type:Memorized\nKC\nT-1.00\nPRent\n^\n!Type:CCard\nD1/4/2024\nT-9\n^\n");
    ASSERT_EQ(lists.Rows.size(), 1u);
    EXPECT_EQ(lists.Rows[0].Expense, Cents(900));
    EXPECT_TRUE(lists.Notes.empty());
    // The other asset and liability registers hold transactions like a bank's.
    for (const char* type : {"Oth A", "Oth L"}) {
        const TImportFile other = Qif(std::string("!Type:") + type + "\nD1/5/2024\nT-2.50\nPLoan\n^\n");
        ASSERT_EQ(other.Rows.size(), 1u) << type;
        EXPECT_EQ(other.Rows[0].Expense, Cents(250)) << type;
    }
}

// An account list as a finance program exports all its accounts: the list,
// then each account with its transactions.
const char* const AccountsQif =
    "!Option:AutoSwitch\n!Account\nNChecking\nTBank\n^\nNSavings\nTBank\n^\nNBroker\nTInvst\n^\n!Clear:AutoSwitch\n"
    "!Account\nNChecking\nTBank\n^\n!Type:Bank\nD1/2/2024\nT-5.00\nPShop\n^\nD1/3/2024\nT7.00\nPRefund\n^\n"
    "!Account\nNSavings\nTBank\n^\n!Type:Bank\nD1/4/2024\nT100.00\nPInterest\n^\n"
    "!Account\nNBroker\nTInvst\n^\n!Type:Invst\nD1/5/2024\nNBuy\nT50.00\n^\n";

// Checking and Savings appear twice in the text, in the list at the top and again before their
// transactions, yet each must be offered once. Broker is not offered, because its type is an
// investment account.
TEST(BankFilesTest, AQifAccountListImportsTheAccountTheUserChooses) {
    TUsFormats us;
    TImportContext c = Context();
    std::vector<std::string> offered;
    // The returned value is an index into the offered names counted from zero, so 1 picks Savings.
    c.ChooseAccount = [&](const std::vector<std::string>& names) {
        offered = names;
        return 1;
    };
    const TImportFile savings = Qif(AccountsQif, c);
    EXPECT_EQ(offered, (std::vector<std::string>{"Checking", "Savings"}));
    ASSERT_EQ(savings.Rows.size(), 1u);
    EXPECT_EQ(savings.Rows[0].Payee, "Interest");
    EXPECT_EQ(savings.Notes.size(), 1u);  // the investment account
    // Without a chooser the first account is read, and the note says so.
    const TImportFile first = Qif(AccountsQif);
    ASSERT_EQ(first.Rows.size(), 2u);
    EXPECT_EQ(first.Rows[1].Payee, "Refund");
    ASSERT_EQ(first.Notes.size(), 2u);
    // The count of 2 covers only the accounts that could have been chosen; Broker is reported by
    // the other note.
    EXPECT_EQ(first.Notes[1], "The file holds 2 accounts; only the first, Checking, was read.");
    // Declining to choose ends the read silently.
    c.ChooseAccount = [](const std::vector<std::string>&) { return -1; };
    // EAbort, not EImportError, is what separates a user who declined from a file that could not
    // be read.
    EXPECT_THROW(Qif(AccountsQif, c), rtl::EAbort);
    // A file of more accounts than a choice can offer is refused.
    std::string many;
    // The <= makes one account more than MaxImportAccounts, the smallest number that must be
    // refused.
    for (size_t i = 0; i <= MaxImportAccounts; ++i)
        many += "!Account\nNAccount " + std::to_string(i) + "\nTBank\n^\n!Type:Bank\nD1/2/2024\nT-1\n^\n";
    // The context still has the chooser that declines, which would end the read with EAbort.
    // Getting EImportError therefore shows that the accounts are counted before the user is asked.
    EXPECT_THROW(Qif(many, c), EImportError);
}

// Builds the SGML form of OFX, where simple elements such as CODE and SEVERITY have no closing tag
// and a value ends where the next tag begins. The sign-on block carries a status and a date of its
// own, which must not be mistaken for a transaction's.
std::string Ofx(const std::string& statements) {
    return "OFXHEADER:100\nDATA:OFXSGML\nVERSION:102\n\n<OFX>\n<SIGNONMSGSRSV1><SONRS><STATUS><CODE>0<SEVERITY>INFO"
           "</STATUS><DTSERVER>20240131</SONRS></SIGNONMSGSRSV1>\n" +
           statements + "</OFX>\n";
}

// Only the account number varies; the type is always CHECKING, which is why the choosers below are
// offered names such as "CHECKING 1111". Calling it twice with one number gives two statements of
// the same account.
std::string BankStatement(const std::string& account, const std::string& transactions) {
    return "<BANKMSGSRSV1><STMTTRNRS><TRNUID>1<STMTRS><CURDEF>USD<BANKACCTFROM><BANKID>123<ACCTID>" + account +
           "<ACCTTYPE>CHECKING</BANKACCTFROM>\n<BANKTRANLIST><DTSTART>20240101<DTEND>20240131\n" + transactions +
           "</BANKTRANLIST><LEDGERBAL><BALAMT>1.00<DTASOF>20240131</LEDGERBAL></STMTRS></STMTTRNRS></BANKMSGSRSV1>\n";
}

// The type follows the first character of the amount, so an outgoing amount must start with its
// minus sign. FITID is the date and name joined, which keeps rows apart as long as one of the two
// differs. Without a check number the CHECKNUM element is left out altogether, not written empty.
std::string Trn(const std::string& date, const std::string& amount, const std::string& name,
                const std::string& check = "") {
    return "<STMTTRN><TRNTYPE>" + std::string(amount[0] == '-' ? "DEBIT" : "CREDIT") + "<DTPOSTED>" + date +
           "<TRNAMT>" + amount + "<FITID>" + date + name + (check.empty() ? "" : "<CHECKNUM>" + check) + "<NAME>" +
           name + "</STMTTRN>\n";
}

TEST(BankFilesTest, AnOfxFileOfSeveralStatementsImportsTheChosenAccount) {
    const std::string text = Ofx(BankStatement("1111", Trn("20240102", "-5.00", "Shop")) +
                                 BankStatement("2222", Trn("20240103", "9.00", "Pay") + Trn("20240104", "-1.00", "Fee")));
    TImportContext c = Context();
    std::vector<std::string> offered;
    c.ChooseAccount = [&](const std::vector<std::string>& names) {
        offered = names;
        return 1;
    };
    const TImportFile f = ReadOfxText(text, c);
    EXPECT_EQ(offered, (std::vector<std::string>{"CHECKING 1111", "CHECKING 2222"}));
    ASSERT_EQ(f.Rows.size(), 2u);
    EXPECT_EQ(f.Rows[0].Payee, "Pay");
    // Two statements of one account are one account: nothing to ask.
    const std::string same = Ofx(BankStatement("1111", Trn("20240102", "-5.00", "A")) +
                                 BankStatement("1111", Trn("20240203", "-6.00", "B")));
    // Being called at all is the failure here. It still returns a valid index, so the read goes on
    // and the row count below is checked as well.
    c.ChooseAccount = [](const std::vector<std::string>&) -> int { ADD_FAILURE() << "asked"; return 0; };
    EXPECT_EQ(ReadOfxText(same, c).Rows.size(), 2u);

    // OFC names each account before its statement; an OFX account list ahead
    // of the statements does not name them.
    auto ofcAccount = [](const std::string& id, const std::string& rows) {
        // Here ACCTFROM stands beside STMTRS instead of inside it, so the reader has to carry the
        // account over to the statement that follows. The type is the code 0, hence the offered
        // name "0 111".
        return "<ACCTSTMT>\n<ACCTFROM>\n<BANKID>11\n<ACCTID>" + id + "\n<ACCTTYPE>0\n</ACCTFROM>\n<STMTRS>\n" + rows +
               "</STMTRS>\n</ACCTSTMT>\n";
    };
    auto ofcRow = [](const std::string& date, const std::string& amount, const std::string& name) {
        // The date and amount sit inside GENTRN but the name comes after it closes, so the row may
        // not be finished at the end of GENTRN.
        return "<STMTTRN>\n<GENTRN>\n<TRNTYPE>1\n<DTPOSTED>" + date + "\n<TRNAMT>" + amount + "\n</GENTRN>\n<NAME>" + name +
               "\n</STMTTRN>\n";
    };
    const std::string ofc = "<OFC>\n" + ofcAccount("111", ofcRow("20240102", "-5.00", "Of 111")) +
                            ofcAccount("222", ofcRow("20240103", "7.00", "Of 222")) + "</OFC>\n";
    // Replaces the chooser above, which reports a failure whenever it is called.
    c.ChooseAccount = [&](const std::vector<std::string>& names) {
        offered = names;
        return 1;
    };
    const TImportFile two = ReadOfxText(ofc, c);
    EXPECT_EQ(offered, (std::vector<std::string>{"0 111", "0 222"}));
    ASSERT_EQ(two.Rows.size(), 1u);
    EXPECT_EQ(two.Rows[0].Payee, "Of 222");
    // Account 9999 is only described in the sign-up answer and has no statement. Were it taken for
    // one, a third name, "SAVINGS 9999", would be offered.
    const std::string listed =
        Ofx("<SIGNUPMSGSRSV1><ACCTINFOTRNRS><ACCTINFORS><ACCTINFO><BANKACCTINFO><BANKACCTFROM><ACCTID>9999"
            "<ACCTTYPE>SAVINGS</BANKACCTFROM></BANKACCTINFO></ACCTINFO></ACCTINFORS></ACCTINFOTRNRS></SIGNUPMSGSRSV1>\n" +
            BankStatement("1111", Trn("20240102", "-5.00", "A")) + BankStatement("2222", Trn("20240103", "-6.00", "B")));
    // Only the names offered matter, so the rows are dropped. The list still held the OFC names
    // before this call, so a read that never asked would fail the check below.
    ReadOfxText(listed, c);
    EXPECT_EQ(offered, (std::vector<std::string>{"CHECKING 1111", "CHECKING 2222"}));
}

// Inside a CDATA section neither & nor < has a meaning, while the text around it is still decoded.
// A value may also be pieced together from both kinds.
TEST(BankFilesTest, OfxXmlValuesInCdataSectionsAreReadAsTheyStand) {
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<?OFX OFXHEADER=\"200\" VERSION=\"211\"?>\n<OFX><BANKMSGSRSV1>"
        "<STMTTRNRS><STMTRS><BANKACCTFROM><ACCTID>1</ACCTID></BANKACCTFROM><BANKTRANLIST>\n"
        "<STMTTRN><TRNTYPE>DEBIT</TRNTYPE><DTPOSTED>20240102</DTPOSTED><TRNAMT>-5.00</TRNAMT>\n"
        "<NAME><![CDATA[Smith & Sons <Hardware>]]></NAME>\n<MEMO>Order <![CDATA[#12 <NAME>x]]> &amp; more</MEMO>\n"
        "</STMTTRN>\n<STMTTRN><DTPOSTED>20240103</DTPOSTED><TRNAMT>7.00</TRNAMT><NAME>Next</NAME></STMTTRN>\n"
        "</BANKTRANLIST></STMTRS></STMTTRNRS></BANKMSGSRSV1></OFX>\n";
    const TImportFile f = ReadOfxText(xml, Context());
    ASSERT_EQ(f.Rows.size(), 2u);
    EXPECT_EQ(f.Rows[0].Payee, "Smith & Sons <Hardware>");
    // Three pieces joined: "Order ", the section's "#12 <NAME>x" and the decoded " & more". The
    // <NAME> within the section must not start a new payee.
    EXPECT_EQ(f.Rows[0].Memo, "Order #12 <NAME>x & more");
    EXPECT_EQ(f.Rows[0].Expense, Cents(500));
    EXPECT_EQ(f.Rows[1].Payee, "Next");
    // An unclosed section runs to the end of the text and takes nothing after it.
    const TImportFile open = ReadOfxText(xml.substr(0, xml.find("]]></NAME>")), Context());
    ASSERT_EQ(open.Rows.size(), 1u);
    EXPECT_EQ(open.Rows[0].Payee, "Smith & Sons <Hardware>");
}

// The investment statement contains an ordinary STMTTRN for a cash deposit of 250.00. It is the
// enclosing statement that keeps it out, so looking for STMTTRN alone would stage it.
TEST(BankFilesTest, AnOfxInvestmentStatementIsLeftOutWithANote) {
    const std::string investment =
        "<INVSTMTMSGSRSV1><INVSTMTTRNRS><TRNUID>2<INVSTMTRS><DTASOF>20240131<CURDEF>USD<INVACCTFROM><BROKERID>b.example"
        "<ACCTID>9999</INVACCTFROM>\n<INVTRANLIST><DTSTART>20240101<DTEND>20240131\n"
        "<INVBANKTRAN><STMTTRN><TRNTYPE>CREDIT<DTPOSTED>20240110<TRNAMT>250.00<FITID>c1<NAME>Cash in</STMTTRN>"
        "<SUBACCTFUND>CASH</INVBANKTRAN>\n"
        "<BUYSTOCK><INVBUY><INVTRAN><FITID>t1<DTTRADE>20240111</INVTRAN><SECID><UNIQUEID>123456789<UNIQUEIDTYPE>CUSIP"
        "</SECID><UNITS>10<UNITPRICE>20.00<TOTAL>-200.00<SUBACCTSEC>CASH<SUBACCTFUND>CASH</INVBUY><BUYTYPE>BUY"
        "</BUYSTOCK>\n</INVTRANLIST></INVSTMTRS></INVSTMTTRNRS></INVSTMTMSGSRSV1>\n";
    const TImportFile alone = ReadOfxText(Ofx(investment), Context());
    EXPECT_TRUE(alone.Rows.empty());
    ASSERT_EQ(alone.Notes.size(), 1u);
    EXPECT_NE(alone.Notes[0].find("investment"), std::string::npos);
    const TImportFile mixed = ReadOfxText(Ofx(BankStatement("1111", Trn("20240102", "-5.00", "Shop")) + investment), Context());
    ASSERT_EQ(mixed.Rows.size(), 1u);
    EXPECT_EQ(mixed.Rows[0].Payee, "Shop");
    // A file without statements, or no OFX at all, holds no transactions.
    EXPECT_TRUE(ReadOfxText(Ofx(""), Context()).Rows.empty());
    // The length is passed because the bytes contain zeros; without it the string would end after
    // the first 8 of the 16.
    EXPECT_TRUE(ReadOfxText(std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), Context()).Rows.empty());
}

// A number is kept as a check number up to 2147483647, the largest 32-bit signed value; one more
// and it moves to the memo. Zeros are removed before that comparison, so length alone does not
// decide: "0000001001" becomes 1001. When only zeros were given nothing is left to keep, and the
// pay type falls back to "Import", or to "Void" without a number.
TEST(BankFilesTest, CheckNumbersLoseTheirLeadingZerosAndOverlongOnesGoInFrontOfTheMemo) {
    struct Case {
        const char* payType;
        const char* memo;
        const char* wantPayType;
        const char* wantMemo;
    } cases[] = {
        {"0000001001", "rent", "1001", "rent"},
        {"1234567890", "", "1234567890", ""},
        {"2147483647", "", "2147483647", ""},
        {"2147483648", "", "Import", "2147483648"},
        {"00012345678901234", "gas", "Import", "12345678901234 gas"},
        {"0000", "", "Import", ""},
        {"Transfer", "x", "Transfer", "x"},
        {"Void 12", "", "Void 12", ""},
        {"Void 0000001001", "", "Void 1001", ""},
        {"Void 12345678901", "m", "Void", "12345678901 m"},
        {"Void 0000", "", "Void", ""},
    };
    for (const Case& c : cases) {
        TImportRow r;
        r.PayType = c.payType;
        r.Memo = c.memo;
        r.Expense = Cents(100);
        // Changes the row in place, so the pay type and memo are compared after the call and the
        // case's original pay type labels a failure.
        SettleCheckNumber(r);
        EXPECT_EQ(r.PayType, c.wantPayType) << c.payType;
        EXPECT_EQ(r.Memo, c.wantMemo) << c.payType;
    }
    // Through the file readers, for the QIF and OFX forms banks send.
    testsupport::TempDir dir;
    const std::string ofx = dir.File("bank.ofx"), qif = dir.File("bank.qif");
    testsupport::WriteFileText(ofx, Ofx(BankStatement("1", Trn("20240102", "-5.00", "Shop", "0000001001"))));
    // In both records the N line comes before the T line, so the number is read before the amount
    // is known.
    testsupport::WriteFileText(qif, "!Type:Bank\nD1/2/2024\nN12345678901\nT-5.00\n^\n"
                                    "D1/3/2024\nN000000000000000000000000000000001002\nT-5.00\n^\n");
    TUsFormats us;
    EXPECT_EQ(ReadImportFile(ofx, TImportKind::Ofx, Context()).Rows.at(0).PayType, "1001");
    const TImportFile q = ReadImportFile(qif, TImportKind::Qif, Context());
    ASSERT_EQ(q.Rows.size(), 2u);
    EXPECT_EQ(q.Rows[0].PayType, "Import");
    EXPECT_EQ(q.Rows[0].Memo, "12345678901");
    EXPECT_EQ(q.Rows[1].PayType, "1002");  // however many zeros, before its amount
    testsupport::WriteFileText(ofx, Ofx(BankStatement("1", Trn("20240102", "-5.00", "Shop",
                                                               "000000000000000000000000000000001002"))));
    EXPECT_EQ(ReadImportFile(ofx, TImportKind::Ofx, Context()).Rows.at(0).PayType, "1002");
}

// A negative amount changes column and loses its sign, whether written with a minus or in
// parentheses. The pay type follows the new side: "Debit" is cleared on a refund but kept on the
// real expense of 7.00.
TEST(BankFilesTest, ACsvRefundInTheExpenseColumnIsIncome) {
    TUsFormats us;
    const std::string header = "Date,Pay Type,Check No.,Payee,Memo,Income,Expense,Cleared\n";
    const TImportFile f = ReadCsvLines(Lines(header +
                                             "01/02/2024,Debit,,Shop,,,\"-$5.00\",\n"
                                             "01/03/2024,Debit,,Shop,,,\"($6.00)\",\n"
                                             "01/04/2024,Debit,,Shop,,,\"$7.00\",\n"
                                             "01/05/2024,,,Bank,,\"-8.00\",,\n"),
                                       Context());
    ASSERT_EQ(f.Rows.size(), 4u);
    EXPECT_EQ(f.Rows[0].Income, Cents(500));
    EXPECT_FALSE(f.Rows[0].Expense);
    EXPECT_EQ(f.Rows[0].PayType, "");
    EXPECT_EQ(f.Rows[1].Income, Cents(600));
    EXPECT_EQ(f.Rows[2].Expense, Cents(700));
    EXPECT_EQ(f.Rows[2].PayType, "Debit");
    // The same rule the other way round: -8.00 in the Income column is an expense of 8.00, and
    // with no pay type in the file it becomes "Import".
    EXPECT_EQ(f.Rows[3].Expense, Cents(800));
    EXPECT_EQ(f.Rows[3].PayType, "Import");
}

// A plain two-digit year goes to the 2000s unless that lies too far ahead of today: 27 is still
// 2027, but 28 becomes 1928. An apostrophe before the year means the 2000s whatever today is, so
// '50 is 2050, and a four-digit year is taken as written.
TEST(BankFilesTest, QifTwoDigitYearsAreNotPutInTheFuture) {
    TUsFormats us;  // today is 17 December 2026
    struct Case {
        const char* date;
        rtl::TDateTime want;
    } cases[] = {
        {"12/31/50", D(1950, 12, 31)}, {"12/31/99", D(1999, 12, 31)}, {"1/5/26", D(2026, 1, 5)},
        {"1/5/27", D(2027, 1, 5)},     {"1/5/28", D(1928, 1, 5)},     {"1/5'50", D(2050, 1, 5)},
        {"1/ 5'05", D(2005, 1, 5)},    {"1/5/2050", D(2050, 1, 5)},
    };
    for (const Case& c : cases) {
        const TImportFile f = Qif(std::string("!Type:Bank\nD") + c.date + "\nT1.00\n^\n");
        ASSERT_EQ(f.Rows.size(), 1u) << c.date;
        EXPECT_EQ(f.Rows[0].Date, c.want) << c.date;
    }
}

// One character outside the code page makes the export UTF-8, and the byte order mark at its start
// lets the reader tell the two encodings apart. Reading the file back proves that both ends agree.
TEST(BankFilesTest, ExportsKeepCharactersBeyondTheCodePage) {
    TUsFormats us;
    TExportRow r;
    r.TransDate = D(2024, 1, 2);
    // The d is written as \x64 because a plain d after \xB3 would be taken as another hexadecimal
    // digit of that escape.
    r.Payee = "\xC5\x81\xC3\xB3\x64\xC5\xBA";  // "Łódź"
    r.Memo = "caf\xC3\xA9";
    r.Amount = Cents(500);
    r.Expense = true;
    r.PayType = "Debit";
    const std::string pw3 = Pw3Bytes({r}, rtl::GetFormatSettings());
    ASSERT_EQ(pw3.substr(0, 3), "\xEF\xBB\xBF");
    testsupport::TempDir dir;
    testsupport::WriteFileText(dir.File("back.pw3"), pw3);
    const TImportFile back = ReadImportFile(dir.File("back.pw3"), TImportKind::OldExport, Context());
    ASSERT_EQ(back.Rows.size(), 1u);
    EXPECT_EQ(back.Rows[0].Payee, r.Payee);
    EXPECT_EQ(back.Rows[0].Memo, r.Memo);
    // Text the code page holds is written in it, as before.
    r.Payee = "Shop";
    // The memo still holds its é, so this checks that an accented letter within the code page does
    // not bring in UTF-8; only the payee made the difference.
    EXPECT_NE(Pw3Bytes({r}, rtl::GetFormatSettings()).substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_TRUE(FitsAnsiCodePage("caf\xC3\xA9"));
    EXPECT_FALSE(FitsAnsiCodePage("\xC5\x81\xC3\xB3\x64\xC5\xBA"));
}

}  // namespace
}  // namespace penwick
