// Register export: the bytes of each format, the Export command, and each
// export read back by the import readers (and the CSV by Python's csv).
#include <gtest/gtest.h>

#include "app/rules/Settings.h"
#include "app/output/ImportPost.h"
#include "app/output/ImportReaders.h"
#include "app/output/ImportText.h"
#include "app/output/RegisterExport.h"
#include "app/output/tests/ImportTestSupport.h"
#include "app/tests/RegisterFixture.h"
#include "engine/components/QuarryQuery.h"
#include "platform/os/FileSystem.h"
#include "platform/os/WholeFiles.h"
#include "platform/rtl/DateTimeText.h"
#include "platform/ui/ScriptedDialogs.h"
#include "tests/support/TestSupport.h"

namespace penwick {
namespace {

using namespace importtest;

// Balance is 100.00 less the amount, for income as well: 100000 cents gives 10000 - 100000, the
// -900.00 expected in the first test. A cleared row gets a clear date four days after its own
// date.
TExportRow Row(const char* payType, std::optional<int64_t> checkNo, const char* payee, int64_t cents, bool expense,
               bool cleared) {
    TExportRow r;
    r.TransDate = D(2024, 3, 1);
    r.PayType = payType;
    r.CheckNo = checkNo;
    r.Payee = payee;
    r.Memo = "memo";
    r.Amount = Cents(cents);
    r.Balance = Cents(10000 - cents);
    r.Expense = expense;
    if (cleared) r.ClearDate = D(2024, 3, 5);
    return r;
}

// One row for each case the formats tell apart: a cleared check, a void with a letter outside
// ASCII in UTF-8, and income with neither pay type nor check number. ExpectReadBack relies on this
// order.
std::vector<TExportRow> ThreeRows() {
    return {Row("Check", 101, "Grocer", 1250, true, true), Row("Void", 102, "Caf\xC3\xA9", 900, true, false),
            Row("", {}, "Employer", 100000, false, false)};
}

TEST(RegisterExportTest, BytesOfTheOlderExportAndTheSisterEditionsFile) {
    TUsFormats us;
    const rtl::TFormatSettings f = rtl::GetFormatSettings();
    // A field ends with \a, the last one too, and the UTF-8 payee comes out with the single byte
    // E9. Amount has no sign, and no column marks income or expense.
    EXPECT_EQ(Pw3Bytes(ThreeRows(), f),
              "Date\aPay Type\aCheck No.\aPayee\aMemo\aAmount\aBalance\aCleared\a\r\n"
              "03/01/2024\aCheck\a101\aGrocer\amemo\a12.50\a87.50\a03/05/2024\a\r\n"
              "03/01/2024\aVoid\a102\aCaf\xE9\amemo\a9.00\a91.00\a\a\r\n"
              "03/01/2024\a\a\aEmployer\amemo\a1000.00\a-900.00\a\a\r\n");
    TExportHeader header;
    header.FileDate = D(2024, 1, 1);
    // Amounts are padded on the left to seven characters, income in the fifth field and expense in
    // the sixth. Clearing is just a mark, C3 BE or "o", so the clear date of 5 March is not in the
    // file.
    EXPECT_EQ(PwkBytes(header, ThreeRows(), f),
              "01/01/2024\a\aBeginning Balance\a\a   0.00\a\a\a\xC3\xBE\a\r\n"
              "03/01/2024\a101\aGrocer\amemo\a\a  12.50\a\a\xC3\xBE\a\r\n"
              "03/01/2024\aVoid 102\aCaf\xE9\amemo\a\a   9.00\a\ao\a\r\n"
              "03/01/2024\a\aEmployer\amemo\a1000.00\a\a\ao\a\r\n");
    // A balance below zero moves to the expense field and keeps its sign, and its label goes into
    // the second field instead of the third.
    header.BeginBal = -Cents(5);
    TExportRow fee = Row("", {}, "Fee", 300, true, false);  // an expense without a pay type
    EXPECT_EQ(PwkBytes(header, {fee}, f),
              "01/01/2024\aBeginning Balance\a\a\a\a  -0.05\a\a\xC3\xBE\a\r\n"
              "03/01/2024\a\aFee\amemo\a\a   3.00\a\ao\a\r\n");
    // The file opens with the UTF-8 byte order mark and quotes empty fields too. There is no
    // Balance column, and the column an amount stands in gives its direction.
    EXPECT_EQ(CsvBytes({ThreeRows()[0]}, f),
              "\xEF\xBB\xBF\"Date\",\"Pay Type\",\"Check No.\",\"Payee\",\"Memo\",\"Income\",\"Expense\",\"Cleared\"\r\n"
              "\"03/01/2024\",\"Check\",\"101\",\"Grocer\",\"memo\",\"\",\"12.50\",\"03/05/2024\"\r\n");
    // Half a cent below zero rounds away from zero to a whole cent, and the decimal separator is
    // the one passed in.
    EXPECT_EQ(FixedAmount(Cents(-1) / 2, 2, ','), "-0,01");
    EXPECT_EQ(FixedAmount(rtl::CurrencyScale * 3, 0, '.'), "3");
}

// What a row of an export should come back as from the import.
void ExpectReadBack(const TImportFile& file, bool pw3) {
    // A failed ASSERT leaves only this function, not the calling test, but it keeps the indexing
    // below within the rows.
    ASSERT_EQ(file.Rows.size(), 3u);
    // A check comes back with its number alone as PayType, a void with the word before it,
    // whichever format carried them.
    EXPECT_EQ(file.Rows[0].PayType, "101");
    EXPECT_EQ(file.Rows[0].Expense, Cents(1250));
    EXPECT_EQ(file.Rows[0].ClearDate, pw3 ? D(2024, 3, 5) : D(2024, 3, 1));  // ".pwk" clears on the date
    EXPECT_EQ(file.Rows[1].PayType, "Void 102");
    EXPECT_EQ(file.Rows[1].Payee, "Caf\xC3\xA9");
    EXPECT_FALSE(file.Rows[1].ClearDate);
    EXPECT_EQ(file.Rows[2].Income, Cents(100000));
    EXPECT_EQ(file.Rows[2].PayType, "");
    for (const TImportRow& r : file.Rows) {
        EXPECT_EQ(r.Date, D(2024, 3, 1));
        EXPECT_EQ(r.Memo, "memo");
    }
}

TEST(RegisterExportTest, EachExportReadsBackThroughTheImport) {
    TUsFormats us;
    const rtl::TFormatSettings f = rtl::GetFormatSettings();
    TImportContext c = Context();
    auto lines = [](const std::string& bytes) {
        return SplitImportLines(DecodeImportText(bytes), "t", TImportLimits());
    };
    ExpectReadBack(ReadOldExportLines(lines(Pw3Bytes(ThreeRows(), f)), c), true);
    // Set before the ".pwk" read: a plain export must be read without asking for a password, and
    // asking fails the test.
    c.AskPassword = [](std::string&) -> bool { ADD_FAILURE() << "asked for a password"; return false; };
    // PwkBytes puts the Beginning Balance line ahead of the three rows. ExpectReadBack counts
    // three, so the reader must keep that line out of Rows.
    ExpectReadBack(ReadMacLines(lines(PwkBytes(TExportHeader(), ThreeRows(), f)), c), false);
    const TImportFile csv = ReadCsvLines(lines(CsvBytes(ThreeRows(), f)), c);
    ExpectReadBack(csv, true);
    // An expense without a pay type stays an expense in ".pwk" and CSV.
    const TExportRow fee = Row("", {}, "Fee", 300, true, false);
    EXPECT_EQ(ReadMacLines(lines(PwkBytes(TExportHeader(), {fee}, f)), c).Rows[0].Expense, Cents(300));
    EXPECT_EQ(ReadCsvLines(lines(CsvBytes({fee}, f)), c).Rows[0].Expense, Cents(300));
}

TEST(RegisterExportTest, PythonsCsvReadsTheCsvExport) {
    if (!testsupport::HaveProgram("python3")) GTEST_SKIP() << "python3 is not installed";
    TUsFormats us;
    testsupport::TempDir dir;
    std::vector<TExportRow> rows = ThreeRows();
    // The comma and the quotes survive only if CsvBytes quotes the field and doubles the inner
    // quotes.
    rows[0].Payee = "Smith, \"Jr.\"";
    const std::string bytes = CsvBytes(rows, rtl::GetFormatSettings());
    testsupport::WriteFileBytes(dir.File("e.csv"), std::vector<uint8_t>(bytes.begin(), bytes.end()));
    // utf-8-sig drops the byte order mark, which would otherwise stick to "Date", and newline=""
    // leaves the line ends to the csv module.
    const auto result = testsupport::RunCommand(
        "python3 -c 'import csv,sys\nfor r in csv.reader(open(sys.argv[1], encoding=\"utf-8-sig\", newline=\"\")): "
        "print(\"|\".join(r))' " + testsupport::ShellQuote(dir.File("e.csv")));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output,
              "Date|Pay Type|Check No.|Payee|Memo|Income|Expense|Cleared\n"
              "03/01/2024|Check|101|Smith, \"Jr.\"|memo||12.50|03/05/2024\n"
              "03/01/2024|Void|102|Caf\xC3\xA9|memo||9.00|\n"
              "03/01/2024|||Employer|memo|1000.00||\n");
}

// Sets up a user with a file "Checking" that begins at 25, scripted dialogs in place of real ones,
// and a register query that ExportRegister reaches through the host.
class ExportCommandTest : public apptest::TRegisterTest {
protected:
    ExportCommandTest() : host(data) {
        os::ForceFolders(places.PrivateFolder);
        os::ForceFolders(places.ConfigFolder);
        SetRecordKeyFolder(places.DataFolder);
        user = AddUser("ann");
        file = AddFile(user, "Checking", "25");
        data.OpenTables();
        dialogs = std::make_shared<ui::TScriptedDialogs>();
        ui::SetDialogs(dialogs);
    }
    // The scripted dialogs are taken out so that later tests do not get them, and the query closes
    // while the base class is still whole.
    ~ExportCommandTest() override {
        ui::SetDialogs(nullptr);
        query.Close();
    }
    void OpenQuery() {
        query.SetDatabaseName(TRegisterData::DatabaseName);
        // The left joins keep rows without pay type, payee or memo. Balance is the amount once
        // more, not a running balance.
        query.SetSQL(
            "SELECT r.RegisterID, r.TransDate, t.PayType, r.CheckNo, p.Payee, m.Memo, r.Amount, r.Amount AS Balance, "
            "r.ClearDate, r.Expense FROM \"register\" r LEFT OUTER JOIN paytype t ON r.PayTypeID = t.PayTypeID "
            "LEFT OUTER JOIN payee p ON r.PayeeID = p.PayeeID LEFT OUTER JOIN memo m ON r.MemoID = m.MemoID "
            "WHERE r.FileID = " + SqlQuoted(file) + " ORDER BY r.RegisterID");
        query.Open();
        host.Query = &query;
    }

    apptest::TTestHost host;
    quarry::TQuarryQuery query;
    std::shared_ptr<ui::TScriptedDialogs> dialogs;
    std::string user, file;
};

TEST_F(ExportCommandTest, WritesTheChosenFormatKeepsTheRowAndTheSettings) {
    TUsFormats us;
    TImportPostOptions options;
    options.FileID = file;
    std::vector<TImportRow> rows(3);
    const char* payees[] = {"A", "B", "C"};
    for (int i = 0; i < 3; ++i) {
        rows[i].Date = D(2024, 3, i + 1);
        rows[i].Payee = payees[i];
        rows[i].PayType = std::to_string(100 + i);
        rows[i].Expense = Cents(100 * (i + 1));
    }
    PostImportRows(data.PWDB, rows, options);
    OpenQuery();
    // Standing on the second row shows whether the export returns to the row it started from and
    // not just to the first.
    query.Next();
    const std::string current = query.FieldByName("RegisterID")->AsString();
    testsupport::TempDir out;
    {
        auto store = OpenSettingsStore();
        store->WriteInteger("Export", "Filter", 3);
    }
    dialogs->AnswerText(out.File("reg.pwk"));
    ExportRegister(host);
    EXPECT_TRUE(host.TimerRunning);
    ASSERT_EQ(dialogs->FileRequests.size(), 1u);
    EXPECT_EQ(dialogs->FileRequests[0].Title, "Export Penwick 3 Register File");
    EXPECT_EQ(dialogs->FileRequests[0].FilterIndex, 3);
    EXPECT_EQ(query.FieldByName("RegisterID")->AsString(), current);
    std::string bytes;
    ASSERT_TRUE(os::ReadWholeFile(out.File("reg.pwk"), 1 << 20, bytes));
    EXPECT_EQ(bytes.substr(0, bytes.find('\r')), rtl::DateToStr(rtl::Date(), rtl::GetFormatSettings()) +
                                                     "\a\aBeginning Balance\a\a  25.00\a\a\a\xC3\xBE\a");
    EXPECT_NE(bytes.find("03/02/2024\a101\aB\a\a\a   2.00\a\ao\a\r\n"), std::string::npos) << bytes;
    auto store = OpenSettingsStore();
    EXPECT_EQ(store->ReadString("Export", "Default", ""), out.Path() + "/");
    // Cancel writes nothing; an empty register asks nothing.
    ExportRegister(host);
    // No second answer was scripted, so this request is the cancelled one.
    EXPECT_EQ(dialogs->FileRequests.size(), 2u);
    ExecSql(data.PWDB, "DELETE FROM \"register\"");
    query.Close();
    query.Open();
    ExportRegister(host);
    EXPECT_EQ(dialogs->FileRequests.size(), 2u);
}

TEST_F(ExportCommandTest, AFailedWriteRestartsTheTimerAndKeepsTheSettings) {
    TUsFormats us;
    TImportRow r;
    r.Date = D(2024, 3, 1);
    r.Income = Cents(100);
    TImportPostOptions options;
    options.FileID = file;
    PostImportRows(data.PWDB, {r}, options);
    OpenQuery();
    dialogs->AnswerText("/nonexistent-folder/x.pw3");
    EXPECT_THROW(ExportRegister(host), rtl::EFCreateError);
    EXPECT_TRUE(host.TimerRunning);
    // The fallback "none" comes back only if nothing was stored.
    EXPECT_EQ(OpenSettingsStore()->ReadString("Export", "Default", "none"), "none");
}

}  // namespace
}  // namespace penwick
