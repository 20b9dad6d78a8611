/*
 * Drives a lookup combo that is bound to one data set and lists the rows of another, checking its
 * text, the key it writes and the lookup table's row after scrolling, typing and popup use. The
 * fixture builds both in-memory tables afresh, binds the combo to them and gathers guarded errors
 * in a list that tests expect to stay empty. Typing is simulated either by setting the text and
 * calling FinishTyping or, for the popup and the length limit, by real key events. Two tests stand
 * outside the fixture: one for the application-wide style and one for a plain list combo.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

#include "QtTestApp.h"
#include "platform/db/DataSource.h"
#include "platform/db/Field.h"
#include "platform/db/testing/VectorDataSet.h"
#include "platform/ui/Application.h"
#include "platform/ui/ColumnWidths.h"
#include "platform/ui/DBLookupCombo.h"

using namespace ui;
using db::testing::TVectorDataSet;

namespace {

class LookupTest : public ::testing::Test {
protected:
    void SetUp() override {
        uitest::App();
        // The handler captures this fixture while Application() outlives it, so TearDown has to
        // clear it.
        Application().OnException = [this](const std::string& m) { errors.push_back(m); };
        payees.FieldDefs().Add("PayeeID", db::ftInteger);
        payees.FieldDefs().Add("Payee", db::ftString, 20);
        payees.FieldDefs().Add("Expense", db::ftBoolean);
        payees.Open();
        payees.AddRow({int32_t(1), std::string("Acme"), true});
        payees.AddRow({int32_t(2), std::string("Bolt"), false});
        // The lower-case name sorts its matches apart from "Bolt": a search that respects case
        // must pass over one to reach the other.
        payees.AddRow({int32_t(3), std::string("bolster"), true});
        payees.First();
        reg.FieldDefs().Add("PayeeID", db::ftInteger);
        reg.FieldDefs().Add("Memo", db::ftString, 20);
        reg.Open();
        // The rows cover a known key, a null key, another known key and a key, 99, that no payee
        // has. First then puts the register on key 2, so each test starts with the combo showing
        // "Bolt".
        reg.AddRow({int32_t(2), std::string("Standard")});
        reg.AddRow({rtl::Null(), std::string("")});
        reg.AddRow({int32_t(1), std::string("Standard")});
        reg.AddRow({int32_t(99), std::string("Checks")});
        reg.First();
        source.SetDataSet(&reg);
        combo = std::make_unique<DBLookupCombo>();
        // Field name, width in characters and column title, separated by tabs.
        combo->Selected = {"Payee\t20\tPayee"};
        combo->LookupField = "PayeeID";
        combo->SetLookupTable(&payees);
        combo->SetDataSource(&source);
        combo->SetDataField("PayeeID");
    }
    // The combo goes first, while the source and tables it was given still exist and the error
    // handler can still record what its destruction raises.
    void TearDown() override {
        combo.reset();
        Application().OnException = nullptr;
    }
    // Replaces the whole text at once and then finishes the entry. No key events are sent, so
    // neither focus nor a visible window is needed.
    void Type(const std::string& text) {
        combo->lineEdit()->setText(QString::fromStdString(text));
        combo->FinishTyping();
    }
    int PayeeID() { return reg.FieldByName("PayeeID")->AsInteger(); }
    std::string LookupRow() { return payees.FieldByName("Payee")->AsString(); }

    // Members are destroyed in reverse order, so the tables declared first outlive the source and
    // the combo that point at them.
    TVectorDataSet payees, reg;
    db::TDataSource source;
    std::unique_ptr<DBLookupCombo> combo;
    std::vector<std::string> errors;
};

}  // namespace

// The register is walked through keys 2, null, 1 and 99. The lookup table moves only when a key is
// found, so its row tells which match came last.
TEST_F(LookupTest, ShowsTheBoundValueAndKeepsTheLookupTableOnItsRow) {
    EXPECT_EQ(combo->Entries(), (std::vector<std::string>{"Acme", "Bolt", "bolster"}));
    EXPECT_EQ(combo->Text(), "Bolt");
    EXPECT_EQ(LookupRow(), "Bolt");
    reg.Next();  // null: empty text, the lookup table stays
    EXPECT_EQ(combo->Text(), "");
    EXPECT_EQ(LookupRow(), "Bolt");
    reg.Next();
    EXPECT_EQ(combo->Text(), "Acme");
    EXPECT_EQ(LookupRow(), "Acme");
    reg.Next();  // unknown key
    EXPECT_EQ(combo->Text(), "");
    EXPECT_EQ(LookupRow(), "Acme");
    EXPECT_TRUE(errors.empty());
}

TEST_F(LookupTest, TypingSearchesAndChoosingWritesTheKey) {
    struct Search {
        const char* typed;
        bool caseSensitive;
        int index;
    };
    // The index is that of the first entry starting with the typed text, or -1. In Acme, Bolt,
    // bolster, "bol" without case stops at Bolt (1), "bols" fits bolster alone (2), and "bo" with
    // case skips Bolt and gives 2. Empty text finds nothing, although it is a prefix of each
    // entry.
    const Search searches[] = {{"bo", false, 1}, {"bol", false, 1}, {"bols", false, 2}, {"bo", true, 2},
                               {"Bo", true, 1},  {"x", false, -1},  {"", false, -1}};
    for (const Search& s : searches) {
        combo->SearchCaseSensitive = s.caseSensitive;
        EXPECT_EQ(combo->SearchIndex(s.typed), s.index) << s.typed;
    }
    combo->SearchCaseSensitive = false;
    Type("ACME");
    // Choosing a row puts the register in edit state and writes the key, but leaves the posting to
    // the caller.
    EXPECT_EQ(reg.State(), db::dsEdit);
    EXPECT_EQ(PayeeID(), 1);
    EXPECT_EQ(combo->Text(), "Acme");
    EXPECT_EQ(LookupRow(), "Acme");
    reg.Post();
    // The list follows the lookup table's filter at once.
    payees.SetOnFilterRecordValue([](db::TDataSet* d, bool& accept) { accept = d->FieldByName("Expense")->AsBoolean(); });
    // Bolt has Expense false and drops out; the two remaining names keep their table order.
    payees.SetFilteredValue(true);
    payees.First();
    combo->Reload();
    EXPECT_EQ(combo->Entries(), (std::vector<std::string>{"Acme", "bolster"}));
    EXPECT_TRUE(errors.empty());
}

// Every change of the shown text raises OnChange, also when the bound value
// shows a row (a scroll, or a typed name put in the list's spelling).
TEST_F(LookupTest, EveryChangeOfTheShownTextRaisesOnChange) {
    std::vector<std::string> seen;
    // The handler reads the text back from the combo, so the new text must already be in place
    // when OnChange is raised.
    combo->OnChange = [&](DBLookupCombo& c) { seen.push_back(c.Text()); };
    reg.Next();
    reg.Next();
    EXPECT_EQ(seen, (std::vector<std::string>{"", "Acme"}));
    seen.clear();
    // Two steps back from key 1 return to key 2, so "bolt" names the row that is already bound and
    // only the spelling can change.
    reg.Prior();
    reg.Prior();
    Type("bolt");  // the same row typed in another case
    // Setting the text may report the typed spelling first, so just the last report is checked.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), "Bolt");
    seen.clear();
    Type("ACME");
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), "Acme");
    EXPECT_EQ(combo->Text(), "Acme");
    EXPECT_TRUE(errors.empty());
}

// The drop-down's rows are as high as their text, its columns follow the
// width rule and the list fills its popup.
TEST_F(LookupTest, TheDropDownHasTextHighRowsAndFillsItsPopup) {
    combo->Selected = {"Payee\t20\tPayee", "PayeeID\t6\tNo."};
    combo->Reload();
    combo->resize(80, combo->sizeHint().height());  // narrower than the list
    combo->show();
    combo->showPopup();
    // Lets pending layout and resize events run before the popup is measured.
    QCoreApplication::processEvents();
    auto* view = qobject_cast<QTableView*>(combo->view());
    ASSERT_NE(view, nullptr);
    const int text = QFontMetrics(view->font()).height();
    EXPECT_LE(view->rowHeight(0), text + 6);
    EXPECT_EQ(view->columnWidth(0), CharsToPixels(view->font(), view, 20));
    // The last column asks for 6 characters but may be wider: its right edge has to reach the
    // viewport's, so that no empty strip is left beside it.
    const int last = view->model()->columnCount() - 1;
    EXPECT_GE(view->columnWidth(last), CharsToPixels(view->font(), view, 6));
    EXPECT_GE(view->columnViewportPosition(last) + view->columnWidth(last), view->viewport()->width());
    // 26 is the sum of the two column widths, 20 and 6, so the popup is sized by its columns and
    // not by the 80-pixel combo.
    EXPECT_GE(view->window()->width(), CharsToPixels(view->font(), view, 26));
    combo->hidePopup();
}

// A user typing on after the list dropped down: every key still goes into the
// text (the list has the keyboard while it is shown), and Tab closes the list
// and leaves the box, which then takes the typed name.
TEST_F(LookupTest, TypingGoesOnIntoTheTextWhileTheListIsDown) {
    auto* window = new QWidget;
    auto* layout = new QVBoxLayout(window);
    combo->AutoDropDown = true;
    // The layout makes the window the combo's Qt parent while the fixture's unique_ptr still owns
    // it; this is undone before the window is deleted.
    layout->addWidget(combo.get());
    auto* next = new QLineEdit(window);
    layout->addWidget(next);
    std::vector<std::string> notInList;
    combo->OnNotInList = [&](DBLookupCombo&, db::TDataSet*, const std::string& value, bool& accept) {
        notInList.push_back(value);
        accept = false;
    };
    window->show();
    window->activateWindow();
    // Keyboard focus needs an active window, so there is no point in going on without one.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, 30000));
    struct Case {
        const char* typed;
        int payeeID;             // the key written at Tab
        const char* notInList;   // "" when the name is an entry
    };
    for (const Case& c : {Case{"Acme", 1, ""}, Case{"Zed Shop", 2, "Zed Shop"}}) {
        reg.First();
        notInList.clear();
        combo->setFocus();
        // With the old name selected, the first key replaces it instead of adding to it.
        combo->lineEdit()->selectAll();
        // The focus widget is looked up again for each key, because the popup can take the focus
        // after the first one.
        for (const char* k = c.typed; *k; ++k) QTest::keyClick(QApplication::focusWidget(), *k);
        EXPECT_NE(QApplication::activePopupWidget(), nullptr) << "the list drops down as the user types";
        EXPECT_EQ(combo->lineEdit()->text().toStdString(), c.typed);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << c.typed;
        EXPECT_EQ(QApplication::focusWidget(), next) << c.typed;
        EXPECT_EQ(PayeeID(), c.payeeID) << c.typed;
        // Builds the expected list with no element when the name is an entry and with one element
        // when the handler should have been asked once.
        EXPECT_EQ(notInList, std::vector<std::string>(*c.notInList ? 1 : 0, c.notInList)) << c.typed;
        // Drops the unposted key 1 of the first round, so the second starts from key 2 again. That
        // is why a refused "Zed Shop" is expected to leave 2.
        reg.Cancel();
    }
    // Deleting the window deletes its children, and the unique_ptr would then free the combo a
    // second time. It is detached first.
    layout->removeWidget(combo.get());
    combo->setParent(nullptr);
    delete window;
    EXPECT_TRUE(errors.empty());
}

TEST(SlateStyle, DisabledEditsLookDisabled) {
    uitest::App();
    // The style applies to the whole application, so the palette is kept here and put back at the
    // end for the tests that follow.
    const QPalette saved = QApplication::palette();
    ApplySlateStyle();
    const QPalette p = QApplication::palette();
    EXPECT_NE(p.color(QPalette::Disabled, QPalette::Base), p.color(QPalette::Active, QPalette::Base));
    EXPECT_NE(p.color(QPalette::Disabled, QPalette::Text), p.color(QPalette::Active, QPalette::Text));
    EXPECT_NE(p.color(QPalette::Disabled, QPalette::WindowText), p.color(QPalette::Active, QPalette::WindowText));
    QLineEdit on, off;
    for (QLineEdit* e : {&on, &off}) {
        e->setText("Standard");
        e->resize(120, 24);
    }
    off.setEnabled(false);
    // Both edits have the same text and size, so a difference between the pictures comes from the
    // disabled state.
    EXPECT_NE(on.grab().toImage(), off.grab().toImage());
    QApplication::setPalette(saved);
    qApp->setStyleSheet(QString());
}

TEST_F(LookupTest, NotInListAndClearing) {
    std::vector<std::string> asked;
    // The handler itself adds the missing row, with key 4, before it accepts. The combo must then
    // find that row in the table, since it is handed nothing but the accept flag.
    combo->OnNotInList = [&](DBLookupCombo&, db::TDataSet* table, const std::string& value, bool& accept) {
        asked.push_back(value);
        accept = value == "Crux";
        if (accept) static_cast<TVectorDataSet*>(table)->AddRow({int32_t(4), std::string("Crux"), true});
    };
    Type("Nobody");  // refused: the text returns to the bound value's
    EXPECT_EQ(combo->Text(), "Bolt");
    EXPECT_EQ(PayeeID(), 2);
    // A refused name must not even begin an edit of the register.
    EXPECT_EQ(reg.State(), db::dsBrowse);
    Type("Crux");  // accepted: the new row is chosen
    EXPECT_EQ(asked, (std::vector<std::string>{"Nobody", "Crux"}));
    EXPECT_EQ(PayeeID(), 4);
    EXPECT_EQ(combo->Text(), "Crux");
    EXPECT_EQ(combo->Entries().back(), "Crux");
    reg.Post();

    Type("");  // without AllowClearKey the text returns
    EXPECT_EQ(combo->Text(), "Crux");
    EXPECT_EQ(PayeeID(), 4);
    // With clearing allowed, empty text writes a null key, not 0.
    combo->AllowClearKey = true;
    Type("");
    EXPECT_TRUE(reg.FieldByName("PayeeID")->IsNull());
    EXPECT_EQ(combo->Text(), "");
    EXPECT_TRUE(errors.empty());
}

TEST_F(LookupTest, TypingStopsAtTheSizeOfTheTextField) {
    // A name longer than the list's field holds would be cut when it is added.
    combo->setFocus();
    combo->lineEdit()->clear();
    // The limit comes from the Payee field's size of 20, so the last 5 of the 25 keys are dropped.
    QTest::keyClicks(combo->lineEdit(), QString(25, 'x'));
    EXPECT_EQ(combo->lineEdit()->text().size(), 20);
    EXPECT_EQ(combo->lineEdit()->maxLength(), 20);
}

TEST(ListCombo, DistinctValuesInTableOrderAndBackToTheRecord) {
    uitest::App();
    TVectorDataSet templates;
    templates.FieldDefs().Add("Name", db::ftString, 20);
    templates.Open();
    // The empty name and the second "Standard" are there to be left out of the list.
    for (const char* n : {"Standard", "", "Wallet", "Standard", "Business"}) templates.AddRow({std::string(n)});
    // Moves to the third row, "Wallet". Reload has to read through the table, and must come back
    // to this record afterwards.
    templates.First();
    templates.Next();
    templates.Next();
    DBListCombo list;
    list.ListSource = &templates;
    list.ListField = "Name";
    list.Reload();
    EXPECT_EQ(list.Items(), (std::vector<std::string>{"Standard", "Wallet", "Business"}));
    EXPECT_EQ(templates.FieldByName("Name")->AsString(), "Wallet");
    list.SetText("Business");
    EXPECT_EQ(list.Text(), "Business");
    EXPECT_FALSE(list.isEditable());
}
