// Entries a user may type that are not the everyday ones, through the
// transaction dialog: quotes in a payee, a nil amount, a large one, the 29th
// of February, the LIKE characters % _ and \ in names; then found with Find
// and exported as CSV and read back by the import's reader.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <map>

#include "app/rules/AppSql.h"
#include "app/forms/frmFileu.h"
#include "app/forms/frmLoginu.h"
#include "app/forms/frmTransactionu.h"
#include "app/forms/frmUseru.h"
#include "app/forms/frmSearchu.h"
#include "app/rules/Places.h"
#include "app/rules/Settings.h"
#include "app/main/RegisterView.h"
#include "app/main/frmMainu.h"
#include "app/output/ImportReaders.h"
#include "app/output/QRStandardPreview.h"
#include "app/tests/AppTestSupport.h"
#include "app/tests/DialogDriver.h"
#include "platform/rtl/DateTimeText.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/ui/DBControls.h"
#include "platform/ui/DBLookupCombo.h"
#include "platform/ui/PlainControls.h"
#include "tests/support/TestSupport.h"

namespace penwick {
namespace {

using apptest::OnModal;

// Replaces the whole content. The selection is deleted before any typing, so an empty text leaves
// the box empty instead of keeping its old value.
void Type(QLineEdit* box, const std::string& text) {
    box->setFocus();
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Delete);
    QTest::keyClicks(box, QString::fromStdString(text));
}
// Clicks near the left edge, at half height, not in the middle as QTest does by default: a radio
// button reacts only on its mark and label, and its middle can lie beyond a short label.
void Click(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2)); }
// The first key typed replaces the selected text, so an empty text would keep the old entry. The
// list is closed before Return, so that the key goes to the box with no popup open.
void Enter(ui::DBLookupCombo* box, const std::string& text) {
    box->setFocus();
    box->lineEdit()->selectAll();
    QTest::keyClicks(box, QString::fromStdString(text));
    box->hidePopup();
    QTest::keyClick(box, Qt::Key_Return);
}

// Fixture that drives the main window through its dialogs. A modal dialog holds up the call that
// opens it, so each OnModal handler is set before the step that brings its dialog up.
class UnusualEntriesTest : public apptest::TEngineTest {
protected:
    UnusualEntriesTest() {
        scope.Limit(60000);
        RegisterStandardPreview();
    }
    // The window goes first, while home and scope still exist.
    ~UnusualEntriesTest() override { window.reset(); }
    // Creates the user Ann, logs in as her and makes the file Main with an opening balance of
    // 100.00. The reference returned is to the fixture's own window and lasts as long as that
    // does.
    TfrmMain& FirstStart() {
        OnModal<TfrmLogin>([](TfrmLogin& login) {
            OnModal<TfrmUser>([](TfrmUser& user) {
                Type(user.edtUser, "Ann");
                Type(user.edtPassword, "pw1");
                Type(user.edtRetype, "pw1");
                Click(user.btnOk);
            });
            Click(login.btnAddUser);
            // The new user is picked by name; findText gives -1 if she is not in the list, which
            // would leave nobody selected.
            login.cboUser->setCurrentIndex(login.cboUser->findText("Ann"));
            Type(login.edtPassword, "pw1");
            Click(login.btnOk);
        });
        OnModal<TfrmFile>([](TfrmFile& file) {
            Type(file.edtFileName, "Main");
            Type(file.edtBeginBal, "100.00");
            Click(file.btnOk);
        });
        window = std::make_unique<TfrmMain>(TMainOptions{});
        window->FormCreate();
        return *window;
    }
    // Returns the texts of the message boxes shown, so an empty result means the entry raised no
    // message. An empty date or memo leaves what the dialog offers.
    std::vector<std::string> Add(const std::string& date, const std::string& payee, const std::string& memo,
                                 const std::string& amount, bool income = false) {
        std::vector<std::string> boxes;
        OnModal<TfrmTransaction>([&](TfrmTransaction& dlg) {
            if (!date.empty()) Type(dlg.edtDate->Edit(), date);
            if (income) Click(dlg.rbIncome);
            Enter(dlg.cboPayee, payee);
            if (!memo.empty()) Enter(dlg.cboMemo, memo);
            Type(dlg.edtAmount, amount);
            Click(dlg.btnOk);
            for (const auto& b : scope.Dialogs->Boxes) boxes.push_back(b.Text);
            // Emptied so that the next call does not report these boxes again.
            scope.Dialogs->Boxes.clear();
            // A dialog left open would keep the trigger below from returning.
            if (dlg.isVisible()) dlg.reject();  // refused: the boxes tell why
        });
        window->Command("btnAdd")->trigger();
        return boxes;
    }
    apptest::THomeFolder home;
    apptest::TDialogScope scope;
    std::unique_ptr<TfrmMain> window;
};

TEST_F(UnusualEntriesTest, QuotesNilAndLargeAmountsALeapDayAndLikeCharactersSurviveFindAndExport) {
    TfrmMain& w = FirstStart();
    ASSERT_TRUE(w.Started());
    const rtl::TFormatSettings f = rtl::GetFormatSettings();
    const rtl::TDateTime leapDay = rtl::EncodeDate(2028, 2, 29);
    EXPECT_TRUE(Add(rtl::DateToStr(leapDay, f), "O'Brien \"Best\" & Co", "Paint", "0.00").empty());
    // The empty date and memo are skipped by Add; true picks income.
    EXPECT_TRUE(Add("", "Big Spender", "", "900000000000000", true).empty());
    EXPECT_TRUE(Add("", "Back\\slash 100% _x_", "50% off", "1234.56").empty());
    ASSERT_TRUE(scope.Exceptions.empty()) << scope.Exceptions.front();
    // Three entries make three rows, so the opening balance is not expected to be a row here.
    ASSERT_EQ(SelectSql(w.Data().PWDB, "SELECT COUNT(*) FROM register")[0][0], "3");

    // Find: % _ and \ are matched as typed characters, quotes as text.
    const std::pair<std::string, int> finds[] = {{"%", 1}, {"_", 1}, {"\\", 1}, {"100%", 1}, {"o'b", 1},
                                                 {"\"Best\"", 1}, {"_x_", 1}, {"x%", 0}};
    // Only the third entry holds % _ or \, so each finds one row, where a wildcard % would find
    // all three. "x%" finds none: as a pattern it would match the x in "_x_". "o'b" finds O'Brien,
    // so case does not count.
    for (const auto& [typed, expected] : finds) {
        // Starting at -1 makes a dialog that never opened fail even where 0 rows are expected.
        int count = -1;
        OnModal<TfrmSearch>([&](TfrmSearch& find) {
            Type(find.edtSearch, typed);
            // Read straight after typing, with no button pressed: the query must follow the text.
            count = find.qrySearch.Active() ? find.qrySearch.RecordCount() : -1;
            find.reject();
        });
        w.Command("btnFind")->trigger();
        EXPECT_EQ(count, expected) << typed;
    }
    ASSERT_TRUE(scope.Exceptions.empty()) << scope.Exceptions.front();

    // Exported as CSV and read back by the import's reader: the same rows.
    testsupport::TempDir out;
    const std::string file = out.File("unusual.csv");
    OpenSettingsStore()->WriteInteger("Export", "Filter", 2);
    // The file name is queued before the command that asks for it.
    scope.Dialogs->AnswerText(file);
    w.Command("mnuExport")->trigger();
    ASSERT_TRUE(scope.Exceptions.empty()) << scope.Exceptions.front();
    TImportContext context;
    context.FileName = file;
    // The same settings formatted the leap day when it was typed.
    context.Formats = f;
    std::map<std::string, TImportRow> back;
    // Keyed by payee, so a name altered on the way shows up as a missing key below.
    for (const TImportRow& row : ReadImportFile(file, TImportKind::Csv, context).Rows) back[row.Payee] = row;
    ASSERT_EQ(back.size(), 3u);
    const TImportRow& quoted = back["O'Brien \"Best\" & Co"];
    EXPECT_EQ(quoted.Date, std::optional<rtl::TDateTime>(leapDay));
    // A nil amount must come back as 0, not as an absent value.
    EXPECT_EQ(quoted.Expense, std::optional<rtl::Currency>(0));
    EXPECT_EQ(back["Big Spender"].Income, std::optional<rtl::Currency>(rtl::Currency(900000000000000) * rtl::CurrencyScale));
    EXPECT_EQ(back["Back\\slash 100% _x_"].Memo, "50% off");
    // Multiplied before dividing to keep the cents: 123456 / 100 in whole numbers is 1234.
    EXPECT_EQ(back["Back\\slash 100% _x_"].Expense, std::optional<rtl::Currency>(123456 * rtl::CurrencyScale / 100));
    w.close();
}

// Typed as at a keyboard, key by key into whatever has the focus, moving on
// with Tab: the list drops down after the first letter and takes the
// keyboard, yet the whole names reach the register, new ones added.
TEST_F(UnusualEntriesTest, NamesTypedKeyByKeyAndLeftWithTabAreTakenWhole) {
    TfrmMain& w = FirstStart();
    ASSERT_TRUE(w.Started());
    // The focus is asked for anew at each key, since the open list may take it between two
    // letters.
    auto typeKeys = [](const std::string& text) {
        for (char c : text) QTest::keyClick(QApplication::focusWidget(), c);
    };
    // The order matters: "Zed" comes when "Zed Shop" is already listed and must not be completed
    // to it.
    for (const char* payee : {"Zed Shop", "Zed", "zed shop"}) {
        OnModal<TfrmTransaction>([&](TfrmTransaction& dlg) {
            dlg.cboPayee->setFocus();
            dlg.cboPayee->lineEdit()->selectAll();
            typeKeys(payee);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            // The focus may be on the combo box itself or on a child such as its line edit.
            EXPECT_TRUE(dlg.cboMemo->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == dlg.cboMemo)
                << payee;
            typeKeys("Snacks");
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            Type(dlg.edtAmount, "5");
            Click(dlg.btnOk);
            if (dlg.isVisible()) {
                ADD_FAILURE() << payee << " was refused";
                dlg.reject();
            }
        });
        w.Command("btnAdd")->trigger();
        ASSERT_TRUE(scope.Exceptions.empty()) << scope.Exceptions.front();
    }
    std::vector<std::string> rows;
    // Ordered by RegisterID to compare with the order of entry; a row without its payee or memo
    // would drop out of the join.
    for (const auto& row : SelectSql(w.Data().PWDB, "SELECT p.Payee, m.Memo, r.RegisterID FROM register r, payee p, memo m WHERE "
                                                    "r.PayeeID = p.PayeeID AND r.MemoID = m.MemoID ORDER BY r.RegisterID"))
        rows.push_back(row[0].value_or("") + "/" + row[1].value_or(""));
    // A name equal to an entry but for its case picks that entry.
    EXPECT_EQ(rows, (std::vector<std::string>{"Zed Shop/Snacks", "Zed/Snacks", "Zed Shop/Snacks"}));
    // Three entries but two payees: "zed shop" added none.
    EXPECT_EQ(SelectSql(w.Data().PWDB, "SELECT COUNT(*) FROM payee")[0][0], "2");
    w.close();
}

}  // namespace
}  // namespace penwick
