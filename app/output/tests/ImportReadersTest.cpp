// The import readers, the splitter and the cipher on small hand-made files.
#include <gtest/gtest.h>

#include <QString>

#include <limits>

#include "app/output/Encryp.h"
#include "app/output/ImportReaders.h"
#include "app/output/ImportText.h"
#include "app/output/Parser.h"
#include "app/output/tests/ImportTestSupport.h"

namespace penwick {
namespace {

using namespace importtest;

// Turns a text into the lines that the readers take, with the default limits. The name "t" would
// appear in the message if a line broke a limit.
std::vector<std::string> Lines(const std::string& text) { return SplitImportLines(text, "t", TImportLimits()); }

// A divider at the start gives an empty first part, but one at the end adds nothing: "|a" gives ""
// and "a", while "a||b|" gives "a", "" and "b". An empty divider leaves the text whole, and an
// empty text has no parts. Without case sensitivity "and" also divides at "AND".
TEST(ParserTest, SplitsAtTheDividingString) {
    struct Case {
        std::string text, sep;
        bool caseSensitive;
        std::vector<std::string> parts;
    } cases[] = {
        {"", "|", false, {}},
        {"abc", "|", false, {"abc"}},
        {"a||b|", "|", false, {"a", "", "b"}},
        {"|a", "|", false, {"", "a"}},
        {"oneANDtwoandthree", "and", false, {"one", "two", "three"}},
        {"oneANDtwoandthree", "and", true, {"oneANDtwo", "three"}},
        {"a<=>b<=>", "<=>", false, {"a", "b"}},
        {"abc", "", false, {"abc"}},
        {"Date;Payee ASC", ";", false, {"Date", "Payee ASC"}},
    };
    for (const Case& c : cases) {
        TParser parser;
        // The divider and the case rule are set before the text is handed over, and the parts are
        // read afterwards.
        parser.DividingString = c.sep;
        parser.CaseSensitive = c.caseSensitive;
        parser.SetStringToParse(c.text);
        EXPECT_EQ(parser.Strings(), c.parts) << c.text << " / " << c.sep;
    }
}

TEST(CipherTest, DeciphersWhatItEnciphersForEveryCodeFrom1To254) {
    std::u16string all;
    // The range stops at 254 because the cipher adds modulo 255. Codes 0 and 255 would give the
    // same sum, so deciphering could not tell them apart.
    for (char16_t c = 1; c <= 254; ++c) all += c;
    // The codes above 127 take two bytes each in UTF-8, so plain is longer in bytes than all is in
    // characters.
    const std::string plain = QString::fromStdU16String(all).toStdString();
    for (const std::string key : {"k", "Secret key", "\xC3\xA9t\xC3\xA9"}) {
        for (int seed : {0, 1, 128, 254, 255}) {
            const std::string cipher = TQuillEncryption::Encipher(plain, key, uint8_t(seed));
            // The result is two hex digits for the seed and two for each character, not for each
            // byte: 2 + 2 * 254 = 510.
            ASSERT_EQ(cipher.size(), 2 + 2 * all.size());
            EXPECT_EQ(TQuillEncryption::Decipher(cipher, key), plain) << key << " " << seed;
            std::string lower = cipher;
            // The digits are written in upper case, and a file whose digits were lowered has to be
            // read just the same. The cast is needed because tolower is undefined for negative
            // char values.
            for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
            EXPECT_EQ(TQuillEncryption::Decipher(lower, key), plain);
        }
    }
}

TEST(CipherTest, EmptyKeyEmptyInputWrongKeyAndBadDigits) {
    TQuillEncryption cipher;
    // With an empty key the text passes through unchanged, so a caller who sets no password gets
    // plain text.
    cipher.Key = "";
    cipher.Input = "Withdraw";
    cipher.Execute();
    EXPECT_EQ(cipher.Output, "Withdraw");
    cipher.Key = "pw";
    cipher.Input = "";
    cipher.Execute();
    EXPECT_EQ(cipher.Output, "");
    // The worked form: seed 0x10, "A" (65) with key "B" (66): (16 + 65) % 255 = 81, xor 66 = 19.
    EXPECT_EQ(TQuillEncryption::Encipher("A", "B", 0x10), "1013");
    cipher.Seed = 7;
    cipher.Input = "Withdraw";
    cipher.Execute();
    const std::string enciphered = cipher.Output;
    // A wrong key gives different text and no exception, so whoever deciphers a file has to
    // recognise a wrong password by other means.
    EXPECT_NE(TQuillEncryption::Decipher(enciphered, "px"), "Withdraw");  // no error, other text
    cipher.Action = atDecryption;
    cipher.Input = enciphered;
    cipher.Execute();
    EXPECT_EQ(cipher.Output, "Withdraw");
    // The first two digits are a good seed; the exception comes from "ZZ", which is not a hex
    // number.
    EXPECT_THROW(TQuillEncryption::Decipher("10ZZ", "k"), rtl::EConvertError);
}

TEST(ImportTextTest, ByteOrderMarksUtf8AndTheAnsiCodePage) {
    // The mark is removed from the result. The literal is split after it because "C", "a" and "f"
    // are hex digits and would otherwise be read as part of the last escape.
    EXPECT_EQ(DecodeImportText("\xEF\xBB\xBF" "Caf\xC3\xA9"), "Caf\xC3\xA9");
    // The explicit length keeps the zero bytes, where a plain literal would end at the first one.
    // The two marks differ in byte order, and the same text must come out of both.
    EXPECT_EQ(DecodeImportText(std::string("\xFF\xFE" "C\0\xE9\0", 6)), "C\xC3\xA9");
    EXPECT_EQ(DecodeImportText(std::string("\xFE\xFF\0C\0\xE9", 6)), "C\xC3\xA9");
    EXPECT_EQ(DecodeImportText("Caf\xC3\xA9"), "Caf\xC3\xA9");  // valid UTF-8 without a mark
    // A lone E9 byte is not valid UTF-8, so the whole text is read in the code page: E9 becomes é
    // and 80 becomes the euro sign.
    EXPECT_EQ(DecodeImportText("Caf\xE9 \x80"), "Caf\xC3\xA9 \xE2\x82\xAC");  // windows-1252
    // CR LF, LF and CR alone each end one line, and CR LF is not counted twice. The empty line
    // between "d" and "e" is kept, since dropping it would shift the line numbers in messages.
    EXPECT_EQ(Lines("a\r\nb\nc\rd\r\n\r\ne"), (std::vector<std::string>{"a", "b", "c", "d", "", "e"}));
    TImportLimits small;
    small.MaxLineBytes = 4;
    try {
        SplitImportLines("ok\nfine\ntoo long\n", "/x/bank.qif", small);
        FAIL();
    } catch (const EImportError& e) {
        EXPECT_STREQ(e.what(), "bank.qif, line 3: the line is longer than 4 bytes");
    }
}

// --- QIF

TImportFile Qif(const std::string& body) { return ReadQifLines(Lines("!Type:Bank\n" + body), Context()); }

// The minus may stand before or after the number, and currency sign, thousands commas and blanks
// are skipped: "T - 1 234.5" is an expense of 1234.50. A bare "T" is an income of zero, and ".005"
// rounds up to one cent. An expense without a number takes the pay type "Import".
TEST(QifReaderTest, AmountsOfEveryForm) {
    TUsFormats us;
    struct Case {
        const char* line;
        std::optional<int64_t> income, expense;
        const char* payType;
    } cases[] = {
        {"T12.50-", {}, 1250, "Import"},
        {"T-.50", {}, 50, "Import"},
        {"T$1,234.56", 123456, {}, ""},
        {"T - 1 234.5", {}, 123450, "Import"},
        {"T", 0, {}, ""},
        {"T.005", 1, {}, ""},
    };
    for (const Case& c : cases) {
        const TImportFile f = Qif(std::string("D01/05/2024\n") + c.line + "\n^\n");
        ASSERT_EQ(f.Rows.size(), 1u) << c.line;
        const TImportRow& r = f.Rows[0];
        // The expected cents are converted just when there are some, so the side that should be
        // absent is compared as absent and not as zero.
        EXPECT_EQ(r.Income, c.income ? std::optional(Cents(*c.income)) : std::nullopt) << c.line;
        EXPECT_EQ(r.Expense, c.expense ? std::optional(Cents(*c.expense)) : std::nullopt) << c.line;
        EXPECT_EQ(r.PayType, c.payType) << c.line;
    }
}

TEST(QifReaderTest, DatesOfEveryForm) {
    TUsFormats us;
    struct Case {
        const char* value;
        rtl::TDateTime date;
    } cases[] = {
        {"1/ 5'24", D(2024, 1, 5)}, {"01-05-2024", D(2024, 1, 5)}, {"01052024", D(2024, 1, 5)},
        {"1/5/2024", D(2024, 1, 5)}, {"", D(2026, 12, 17)},
    };
    for (const Case& c : cases) {
        const TImportFile f = Qif(std::string("D") + c.value + "\nT1.00\n^\n");
        ASSERT_EQ(f.Rows.size(), 1u) << c.value;
        EXPECT_EQ(f.Rows[0].Date, c.date) << c.value;
    }
    {
        TUsFormats german("dd.mm.yyyy", '.', ',');
        // Without separators the digits follow the user's order, so 05032024 is 5 March here and
        // would be 3 May for a month-first user.
        const TImportFile f = ReadQifLines(Lines("!Type:Bank\nD05032024\nT-1,234.50\n^\n"), Context());
        EXPECT_EQ(f.Rows[0].Date, D(2024, 3, 5));
        EXPECT_EQ(f.Rows[0].Expense, Cents(123450));  // "." whatever the locale
    }
}

TEST(QifReaderTest, CheckNumbersKindsAndFieldOrder) {
    TUsFormats us;
    const TImportFile f = Qif(
        "D1/1/2024\nN1234567\nT-10.00\nPGrocer\nMfood\n^\n"   // N before T keeps the number
        "D1/2/2024\nT-11.00\nN0042\n^\n"                      // N after T as well
        "D1/3/2024\nT12.00\nNDEPOSIT\n^\n"                   // a deposit: no pay type
        "T-13.00\nPBefore the date\nD1/4/2024\n^\n"          // fields before D stay in their record
        "D1/5/2024\nT-14.00\nNEFT\n^\n"
        "D1/6/2024\nT15.00\nNXFER\n^\n");
    // A record ends at its "^" line and not at a date, which gives six rows whatever order the
    // fields come in. Check numbers are kept as text, so 0042 does not lose its zeros.
    ASSERT_EQ(f.Rows.size(), 6u);
    EXPECT_EQ(f.Rows[0].PayType, "1234567");
    EXPECT_EQ(f.Rows[0].Payee, "Grocer");
    EXPECT_EQ(f.Rows[0].Memo, "food");
    EXPECT_EQ(f.Rows[1].PayType, "0042");
    EXPECT_EQ(f.Rows[2].PayType, "");
    EXPECT_EQ(f.Rows[2].Income, Cents(1200));
    EXPECT_EQ(f.Rows[3].Payee, "Before the date");
    EXPECT_EQ(f.Rows[3].Date, D(2024, 1, 4));
    EXPECT_EQ(f.Rows[3].Expense, Cents(1300));
    // "EFT" is not a number, so this expense falls back to "Import". The income with "XFER" has
    // nothing to fall back to and stays blank.
    EXPECT_EQ(f.Rows[4].PayType, "Import");
    EXPECT_EQ(f.Rows[5].PayType, "");  // income keeps no pay type
}

TEST(QifReaderTest, SectionsTypeLinesAndErrors) {
    TUsFormats us;
    // No type line: read from the first line on.
    EXPECT_EQ(ReadQifLines(Lines("D1/1/2024\nT1\n^\nD1/2/2024\nT2\n"), Context()).Rows.size(), 2u);
    // The bank section after another one is read from its type line on.
    const TImportFile f = ReadQifLines(
        Lines("!Account\nNChecking\nTBank\n^\n!Type:Cat\nNFood\n^\n!Type:Bank\nD1/9/2024\nT-9\n^\n"), Context());
    // The account and category records ahead of the bank section must not become transactions,
    // although they use the same letters and the same "^" ending.
    ASSERT_EQ(f.Rows.size(), 1u);
    EXPECT_EQ(f.Rows[0].Date, D(2024, 1, 9));
    // A date that cannot be read ends the read, naming the line.
    try {
        ReadQifLines(Lines("!Type:Bank\nD1/1/2024\nT1\n^\n\nD31/31/2024\n"), Context("bank.qif"));
        FAIL();
    } catch (const EImportError& e) {
        EXPECT_STREQ(e.what(), "bank.qif, line 6: '31/31/2024' is not a valid date");
    }
    // A record that ends without a date is refused, not given today's date; that is kept for a
    // date line with an empty value. An amount with letters in it is refused as well.
    EXPECT_THROW(Qif("PNo date at all\n^\n"), EImportError);
    EXPECT_THROW(Qif("D1/1/2024\nT-1x\n"), EImportError);
}

// Rounding works on units of a ten-thousandth, so a cent is 100 units, and a half goes away from
// zero: 50 gives 100 and -50 gives -100. Near the limits, adding half a cent first would overflow.
// The largest value ends in 807, so it rounds down to the 800 that is max - 7.
TEST(ImportAmountsTest, AmountsAtTheEndsOfTheRangeRoundSafelyAndTooLargeOnesAreRefused) {
    const rtl::Currency max = std::numeric_limits<rtl::Currency>::max();
    const rtl::Currency min = std::numeric_limits<rtl::Currency>::min();
    const struct { rtl::Currency in, out; } rounds[] = {
        {49, 0}, {50, 100}, {-50, -100}, {-49, 0}, {max, max - 7}, {max - 8, max - 7}, {min, min + 8},
    };
    for (const auto& c : rounds) EXPECT_EQ(RoundToCents(c.in), c.out) << c.in;

    TUsFormats us;
    const TImportFile fits = Qif("D01/05/2024\nT900000000000.01\n^\n");
    EXPECT_NO_THROW(RefuseAmountsBeyondTheColumn(fits, "big.qif"));
    // This amount is still readable, since it comes to max - 7 units, but it is more than the
    // column holds. Both transactions are read without an error and the separate check refuses the
    // second, so a caller has to run that check before storing.
    const TImportFile big = Qif("D01/05/2024\nT1\n^\nD01/06/2024\nT-922337203685477.58\n^\n");
    ASSERT_EQ(big.Rows.size(), 2u);
    try {
        RefuseAmountsBeyondTheColumn(big, "big.qif");
        FAIL();
    } catch (const EImportError& e) {
        // Just part of the message is compared, with the transaction counted from 1.
        EXPECT_NE(std::string(e.what()).find("transaction 2 has an amount too large to be stored"), std::string::npos)
            << e.what();
    }
}

// --- OFX

const char* const OfxSgml =
    "OFXHEADER:100\nDATA:OFXSGML\nVERSION:102\nCHARSET:1252\n\n"
    "<OFX>\n<BANKMSGSRSV1><STMTTRNRS><STMTRS><CURDEF>USD\n<BANKTRANLIST>\n<DTSTART>20240101\n"
    "<STMTTRN>\n<TRNTYPE>CHECK\n<DTPOSTED>20240305120000[-5:EST]\n<TRNAMT>-125.40\n<FITID>1\n<CHECKNUM>1001\n"
    "<NAME>Land &amp; Lord\n<MEMO>March rent\n</STMTTRN>\n"
    "<STMTTRN><TRNTYPE>CREDIT<DTPOSTED>20240306<TRNAMT>2500.00<FITID>2<NAME>Employer<MEMO>Pay</STMTTRN>\n"
    "<STMTTRN>\n<TRNTYPE>DEBIT\n<DTPOSTED>20240307\n<TRNAMT>-3,5\n<FITID>3\n<NAME>Cafe\n"
    "</BANKTRANLIST><LEDGERBAL><BALAMT>100.00<DTASOF>20240331</LEDGERBAL></STMTRS></STMTTRNRS></BANKMSGSRSV1></OFX>\n";

// The first transaction has a tag per line, the second is packed on one line, and the third has no
// closing tag of its own and ends with the list. All three must come out as rows, while the start
// date of the list and the closing balance must not.
TEST(OfxReaderTest, SgmlOneOrSeveralTagsOnALine) {
    TUsFormats us;
    const TImportFile f = ReadOfxText(OfxSgml, Context());
    ASSERT_EQ(f.Rows.size(), 3u);
    // The first eight digits give the date; the time and zone after them do not move it to another
    // day.
    EXPECT_EQ(f.Rows[0].Date, D(2024, 3, 5));
    EXPECT_EQ(f.Rows[0].Expense, Cents(12540));
    EXPECT_EQ(f.Rows[0].PayType, "1001");
    EXPECT_EQ(f.Rows[0].Payee, "Land & Lord");
    EXPECT_EQ(f.Rows[0].Memo, "March rent");
    EXPECT_EQ(f.Rows[1].Income, Cents(250000));
    EXPECT_EQ(f.Rows[1].PayType, "");
    EXPECT_EQ(f.Rows[1].Payee, "Employer");
    EXPECT_EQ(f.Rows[2].Expense, Cents(350));  // a comma as decimal point
    EXPECT_EQ(f.Rows[2].PayType, "Import");
    // The day-first user reads the same dates: they come from yyyymmdd.
    TUsFormats european("dd/mm/yyyy");
    // The text is read again under other format settings, so a reader that went through the user's
    // date order would fail here.
    EXPECT_EQ(ReadOfxText(OfxSgml, Context()).Rows[0].Date, D(2024, 3, 5));
}

TEST(OfxReaderTest, XmlOfTheSecondVersionWithUtf8) {
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<?OFX OFXHEADER=\"200\" VERSION=\"220\"?>\n"
        "<OFX><BANKMSGSRSV1><STMTTRNRS><STMTRS><BANKTRANLIST>"
        "<STMTTRN><TRNTYPE>POS</TRNTYPE><DTPOSTED>20231231</DTPOSTED><TRNAMT>-7.00</TRNAMT><FITID>a</FITID>"
        "<NAME>Caf\xC3\xA9 M\xC3\xBCller</NAME><MEMO>&lt;coffee&gt; &#233;</MEMO></STMTTRN>"
        "<STMTTRN><TRNTYPE>CHECK</TRNTYPE><DTPOSTED>20240101</DTPOSTED><TRNAMT>-1.00</TRNAMT><CHKNUM>77</CHKNUM>"
        "</STMTTRN></BANKTRANLIST></STMTRS></STMTTRNRS></BANKMSGSRSV1></OFX>";
    // The bytes are decoded before the reader gets them, because it expects text that is UTF-8
    // already.
    const TImportFile f = ReadOfxText(DecodeImportText(xml), Context());
    ASSERT_EQ(f.Rows.size(), 2u);
    EXPECT_EQ(f.Rows[0].Date, D(2023, 12, 31));
    EXPECT_EQ(f.Rows[0].Payee, "Caf\xC3\xA9 M\xC3\xBCller");
    // Named and numeric entities are both resolved: "&#233;" becomes é in UTF-8.
    EXPECT_EQ(f.Rows[0].Memo, "<coffee> \xC3\xA9");
    EXPECT_EQ(f.Rows[0].Expense, Cents(700));
    // The number comes from the tag CHKNUM here, which has to be accepted as well as CHECKNUM.
    EXPECT_EQ(f.Rows[1].PayType, "77");
}

TEST(OfxReaderTest, OneTagPerLineWithoutAggregatesAndErrors) {
    // The plain form: each date line begins a transaction.
    const TImportFile f = ReadOfxText("<OFX>\n<DTPOSTED>20240101\n<TRNAMT>5\n<DTPOSTED>\n<TRNAMT>-5\n", Context());
    // There is no STMTTRN tag to mark the records, so the second date line closes the first
    // transaction and the end of the text closes the second.
    ASSERT_EQ(f.Rows.size(), 2u);
    EXPECT_EQ(f.Rows[1].Date, D(2026, 12, 17));  // no value: today
    try {
        ReadOfxText("<OFX>\n<STMTTRN>\n<DTPOSTED>20241301\n", Context("x.ofx"));
        FAIL();
    } catch (const EImportError& e) {
        // Month 13 is refused although the value has the right eight digits. The line is counted
        // from the start of the text.
        EXPECT_STREQ(e.what(), "x.ofx, line 3: '20241301' is not a valid date");
    }
    // An amount with two decimal points and a transaction without a date each end the read, even
    // where the record or the file is cut short.
    EXPECT_THROW(ReadOfxText("<STMTTRN><DTPOSTED>20240101<TRNAMT>1.2.3", Context()), EImportError);
    EXPECT_THROW(ReadOfxText("<STMTTRN><NAME>no date</STMTTRN>", Context()), EImportError);
}

// --- the sister edition's files, the older export, CSV

std::string Bel(std::initializer_list<const char*> fields) {
    std::string s;
    for (const char* f : fields) s += std::string(f) + "\x07";
    return s;
}

// Five lines follow the headings and three become rows. The line with three fields and the one
// with an unreadable date are passed over without an error, unlike in the QIF reader, where a bad
// date ends the read.
TEST(MacReaderTest, PlainFileColumnsClearedMarksAndShortLines) {
    TUsFormats us;
    const std::string text = Bel({"Date", "Num", "Payee", "Memo", "Deposit", "Withdraw", "Balance", "Clr"}) + "\n" +
                             Bel({"3/1/2024", "101", "Grocer", "food", "", "  12.50", "", "o"}) + "\n" +
                             Bel({"3/2/2024", "", "Employer", "", "1000.00", "", "", "\xC3\xBE"}) + "\n" +
                             Bel({"3/3/2024", "", "Short"}) + "\n" +
                             Bel({"bad", "", "P", "", "1", "", "", ""}) + "\n" +
                             Bel({"3/4/2024", "", "Fee without type", "", "", "3.00", "", ""}) + "\n";
    const TImportFile f = ReadMacLines(Lines(text), Context());
    ASSERT_EQ(f.Rows.size(), 3u);
    EXPECT_EQ(f.Rows[0].PayType, "101");
    EXPECT_EQ(f.Rows[0].Expense, Cents(1250));
    // The mark "o" leaves a row uncleared. The other mark and an empty one set the clear date to
    // the date of the transaction itself.
    EXPECT_FALSE(f.Rows[0].ClearDate);
    EXPECT_EQ(f.Rows[1].Income, Cents(100000));
    EXPECT_EQ(f.Rows[1].ClearDate, D(2024, 3, 2));
    EXPECT_EQ(f.Rows[2].Expense, Cents(300));  // the withdrawal column decides
    EXPECT_EQ(f.Rows[2].ClearDate, D(2024, 3, 4));
    // The first line has to carry the known headings; otherwise the file is refused as a whole.
    // The literal is split because "b" would be read as part of the hex escape.
    EXPECT_THROW(ReadMacLines(Lines("a\x07" "b\n"), Context()), EImportError);
}

TEST(MacReaderTest, EncipheredFileAsksForItsPassword) {
    TUsFormats us;
    // Each field is enciphered by itself and the separators stay in the clear, so a line can be
    // split before the password is known. The headings are enciphered the same way.
    auto enc = [](const char* s) { return TQuillEncryption::Encipher(s, "open sesame", 42); };
    std::string text;
    for (const char* h : {"Date", "Num", "Payee", "Memo", "Deposit", "Withdraw", "Balance", "Clr"}) text += enc(h) + "\x07";
    text += "\n";
    for (const char* v : {"3/1/2024", "Void 7", "Nobody", "", "", "5.00", "", "o"}) text += enc(v) + "\x07";
    text += "\n";
    TImportContext c = Context();
    int asked = 0;
    std::string answer = "open sesame";
    // The lambda holds answer by reference, so changing the variable changes what the next read is
    // told. Returning false stands for a user who cancels.
    c.AskPassword = [&](std::string& key) {
        ++asked;
        key = answer;
        return !answer.empty();
    };
    const TImportFile f = ReadMacLines(Lines(text), c);
    ASSERT_EQ(f.Rows.size(), 1u);
    EXPECT_EQ(f.Rows[0].PayType, "Void 7");
    EXPECT_EQ(f.Rows[0].Payee, "Nobody");
    EXPECT_EQ(f.Rows[0].Expense, Cents(500));
    answer = "wrong";
    // Deciphering with a wrong key raises no error of its own, so the reader has to notice it and
    // report it with its own exception. Cancelling ends in EAbort instead, which callers can tell
    // apart.
    EXPECT_THROW(ReadMacLines(Lines(text), c), EWrongImportPassword);
    answer = "";
    EXPECT_THROW(ReadMacLines(Lines(text), c), rtl::EAbort);
    // Three reads asked three times: a wrong password is not asked for again within the same read.
    EXPECT_EQ(asked, 3);
}

TEST(OldExportReaderTest, ChecksVoidChecksAndIncome) {
    TUsFormats us;
    const std::string text = Bel({"Date", "Pay Type", "Check No.", "Payee", "Memo", "Amount", "Balance", "Cleared"}) +
                             "\r\n" + Bel({"3/1/2024", "Check", "101", "Grocer", "food", "12.50", "87.50", "3/5/2024"}) +
                             "\r\n" + Bel({"3/2/2024", "Check", "", "Cash", "", "20.00", "67.50", ""}) + "\r\n" +
                             Bel({"3/3/2024", "Void", "102", "Mistake", "", "9.00", "67.50", ""}) + "\r\n" +
                             Bel({"3/4/2024", "", "", "Employer", "", "1000.00", "1067.50", ""}) + "\r\n" +
                             Bel({"3/5/2024", "Transfer", "", "Savings", "", "x", "", ""}) + "\r\n" +
                             Bel({"3/6/2024", "Check", "103", "Bad clear date", "", "1", "", "13/13/2024"}) + "\r\n";
    const TImportFile f = ReadOldExportLines(Lines(text), Context());
    // Of six lines the last is dropped because its clear date cannot be read. An unreadable amount
    // is milder: the row stays and its amount becomes 0.
    ASSERT_EQ(f.Rows.size(), 5u);
    // Pay type and check number are joined into the one text that posting takes apart again: Check
    // with 101 gives "101", and Void with 102 gives "Void 102". The amount has no sign here, so
    // the empty pay type is what makes the last deposit an income.
    EXPECT_EQ(f.Rows[0].PayType, "101");
    EXPECT_EQ(f.Rows[0].ClearDate, D(2024, 3, 5));
    EXPECT_EQ(f.Rows[1].PayType, "Check");  // still an expense without its number
    EXPECT_EQ(f.Rows[1].Expense, Cents(2000));
    EXPECT_EQ(f.Rows[2].PayType, "Void 102");
    EXPECT_EQ(f.Rows[3].Income, Cents(100000));
    EXPECT_EQ(f.Rows[4].Expense, 0);  // no number: 0
}

// A comma inside quotes does not divide, and a doubled quote stands for one. Blanks around a plain
// value are trimmed. A comma at the end adds an empty value, so "  a , ,b," has four, unlike in
// TParser; an empty line has none. An unclosed quote runs to the end of the line.
TEST(CsvReaderTest, SplitsQuotedAndPlainValues) {
    struct Case {
        const char* line;
        std::vector<std::string> values;
    } cases[] = {
        {"a,b,c", {"a", "b", "c"}},
        {"\"Smith, John\",\"say \"\"hi\"\"\"", {"Smith, John", "say \"hi\""}},
        {"Home Depot,x", {"Home Depot", "x"}},  // blanks stay inside a value
        {"  a , ,b,", {"a", "", "b", ""}},
        {"", {}},
        {"\"open", {"open"}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitCsvLine(c.line), c.values) << c.line;
}

TEST(CsvReaderTest, ColumnsAmountsAndTheExtraColumns) {
    TUsFormats us;
    const std::string text =
        "\"Date\",\"Pay Type\",\"Check No.\",\"Payee\",\"Memo\",\"Income\",\"Expense\",\"Cleared\"\n"
        "\"03/01/2024\",\"Check\",\"101\",\"Home Depot, Inc.\",\"tools\",\"\",\"$1,012.50\",\"03/04/2024\"\n"
        "03/02/2024,,,Employer Inc,,\"1,000.00\",,\n"
        "03/03/2024,,,Fee without type,,,3.00,\n"
        "03/04/2024,Void,102,Mistake,,,9.00,\n"
        "03/05/2024,short\n"
        "03/06/2024,Deposit,,,,,,bad\n";
    const TImportFile f = ReadCsvLines(Lines(text), Context());
    // Six lines follow the headings. The one with two values and the one whose clear date is "bad"
    // are passed over, which leaves four rows.
    ASSERT_EQ(f.Rows.size(), 4u);
    EXPECT_EQ(f.Rows[0].PayType, "101");
    EXPECT_EQ(f.Rows[0].Payee, "Home Depot, Inc.");
    EXPECT_EQ(f.Rows[0].Expense, Cents(101250));
    EXPECT_EQ(f.Rows[0].ClearDate, D(2024, 3, 4));
    EXPECT_EQ(f.Rows[1].Payee, "Employer Inc");
    EXPECT_EQ(f.Rows[1].Income, Cents(100000));
    // The filled expense column decides the sign, so the fee is an expense although it has no pay
    // type.
    EXPECT_EQ(f.Rows[2].Expense, Cents(300));
    EXPECT_EQ(f.Rows[3].PayType, "Void 102");
    EXPECT_FALSE(f.ExtraColumnsShown);

    const TImportFile full = ReadCsvLines(
        Lines("h\n03/01/2024,Transfer,,Bank,Move,,5.00,,d1,d2,d3,n1,n2,n3\n"), Context());
    ASSERT_EQ(full.Rows.size(), 1u);
    EXPECT_TRUE(full.ExtraColumnsShown);
    EXPECT_EQ(full.Rows[0].Descriptions[2], "d3");
    EXPECT_EQ(full.Rows[0].Notes[0], "n1");
    TImportLimits few;
    few.MaxFields = 10;
    TImportContext c = Context("a.csv");
    c.Limits = few;
    // Eleven values against a limit of ten end the read. A line that is too short is passed over,
    // but one beyond the limit is not.
    EXPECT_THROW(ReadCsvLines(Lines("h\n1,2,3,4,5,6,7,8,9,10,11\n"), c), EImportError);
}

// The extension is taken from the last part of the path and compared without regard to case. A dot
// in a folder name does not count, so "/dir.qif/file" has no kind.
TEST(ImportKindTest, ByExtensionInAnyCase) {
    TImportKind k;
    EXPECT_TRUE(ImportKindOf("/home/Ann/Bank.QIF", k));
    EXPECT_EQ(k, TImportKind::Qif);
    EXPECT_TRUE(ImportKindOf("a.Qfx", k));
    EXPECT_EQ(k, TImportKind::Ofx);
    EXPECT_TRUE(ImportKindOf("a.ofc", k));
    EXPECT_TRUE(ImportKindOf("a.TXT", k));
    EXPECT_EQ(k, TImportKind::Csv);
    EXPECT_FALSE(ImportKindOf("a.doc", k));
    EXPECT_FALSE(ImportKindOf("/dir.qif/file", k));
}

}  // namespace
}  // namespace penwick
