/*
 * Checks that controls bound to a dataset field show the current record, start an edit on a key or
 * click, and hand their value back on Post or when the focus leaves. The fixture joins an
 * in-memory dataset, a data source and a shown window, and its tests work them through keys,
 * clicks, focus changes and dataset calls. Errors raised while the focus moves arrive at the
 * application's OnException handler, which collects them in a list. The tests for the spin range,
 * the date's century and calculated labels build their own dataset and source. Focus changes need
 * the event queue to run before their effect is checked.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCalendarWidget>
#include <QDate>
#include <QTimer>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

#include "QtTestApp.h"
#include "platform/db/DataSource.h"
#include "platform/db/Field.h"
#include "platform/db/FieldTypes.h"
#include "platform/db/testing/VectorDataSet.h"
#include "platform/rtl/DateTimeText.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/ui/Application.h"
#include "platform/ui/DBControls.h"

using namespace ui;
using db::testing::TVectorDataSet;

namespace {

// A window with bound controls over an in-memory dataset of two rows.
class BoundControls : public ::testing::Test {
protected:
    // The order matters: the application comes before any widget, the field definitions before
    // Open, and the first row is current before the controls are bound. The handler captures this
    // fixture, so TearDown has to remove it.
    void SetUp() override {
        uitest::App();
        Application().Initialize();
        Application().OnException = [this](const std::string& m) { errors.push_back(m); };
        ds.FieldDefs().Add("Name", db::ftString, 10);
        ds.FieldDefs().Add("Count", db::ftInteger);
        ds.FieldDefs().Add("Cleared", db::ftBoolean);
        ds.FieldDefs().Add("Amount", db::ftFloat);
        ds.Open();
        ds.AddRow({std::string("Acme"), int32_t(3), true, 12.5});
        ds.AddRow({std::string("Bolt"), int32_t(7), false, 1.0});
        ds.First();
        source.SetDataSet(&ds);
        windowPtr = std::make_unique<QWidget>();
        QWidget& window = *windowPtr;
        auto* layout = new QVBoxLayout(&window);
        name = new DBEdit(&window);
        count = new DBEdit(&window);
        spin = new DBSpinEdit(&window);
        cleared = new DBCheckBox(&window);
        label = new DBText(&window);
        for (QWidget* w : std::initializer_list<QWidget*>{name, count, spin, cleared, label}) layout->addWidget(w);
        name->SetDataSource(&source);
        name->SetDataField("Name");
        count->SetDataSource(&source);
        count->SetDataField("Count");
        // The spin edit shares the Count field with the plain edit. Its range of 1 to 9 and step
        // of 2 are its own and do not limit the other.
        spin->SetDataSource(&source);
        spin->SetDataField("Count");
        spin->MinValue = 1;
        spin->MaxValue = 9;
        spin->Increment = 2;
        cleared->SetDataSource(&source);
        cleared->SetDataField("Cleared");
        label->SetDataSource(&source);
        label->SetDataField("Amount");
        window.show();
        // Qt gives keyboard focus only within the active window, and the tests depend on focus
        // moving.
        QApplication::setActiveWindow(&window);
        Settle();
    }
    void TearDown() override {
        // The window goes first, while the data source and dataset its controls are bound to still
        // exist.
        windowPtr.reset();
        Application().OnException = nullptr;
    }

    // Several rounds, because handling one event may post another.
    static void Settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    void Focus(QWidget* w) {
        w->setFocus(Qt::TabFocusReason);
        Settle();
    }

    // Declared in this order so that destruction runs window, source, dataset. The control
    // pointers below are owned by the window and must not be deleted.
    TVectorDataSet ds;
    db::TDataSource source;
    std::unique_ptr<QWidget> windowPtr;
    DBEdit* name = nullptr;
    DBEdit* count = nullptr;
    DBSpinEdit* spin = nullptr;
    DBCheckBox* cleared = nullptr;
    DBText* label = nullptr;
    std::vector<std::string> errors;
};

}  // namespace

TEST_F(BoundControls, ShowTheRecordAndFollowScrolls) {
    EXPECT_EQ(name->text(), "Acme");
    EXPECT_EQ(count->text(), "3");
    EXPECT_TRUE(cleared->isChecked());
    EXPECT_EQ(label->text(), "12.5");
    // The length limit comes from the field's size, 10 in SetUp.
    EXPECT_EQ(name->maxLength(), 10);
    // No events are run from here on: the controls must follow the scroll, and go blank on Close,
    // within the call itself.
    ds.Next();
    EXPECT_EQ(name->text(), "Bolt");
    EXPECT_FALSE(cleared->isChecked());
    ds.Close();
    EXPECT_EQ(name->text(), "");
    EXPECT_EQ(label->text(), "");
    EXPECT_FALSE(cleared->isChecked());
    EXPECT_TRUE(name->isReadOnly());
}

TEST_F(BoundControls, TypingEditsPostWritesCancelRestores) {
    Focus(name);
    name->selectAll();
    QTest::keyClicks(name, "Zed");
    EXPECT_EQ(ds.State(), db::dsEdit);
    EXPECT_EQ(ds.FieldByName("Name")->AsString(), "Acme");  // written at UpdateRecord only
    // Post has the control write its pending text first, which is how "Zed" gets into the field
    // although the focus never left.
    ds.Post();
    EXPECT_EQ(ds.FieldByName("Name")->AsString(), "Zed");
    EXPECT_EQ(name->text(), "Zed");

    name->selectAll();
    QTest::keyClicks(name, "Lost");
    // The typed text was never written to the field, so Cancel must also make the control drop it
    // and show the stored value again.
    ds.Cancel();
    EXPECT_EQ(ds.State(), db::dsBrowse);
    EXPECT_EQ(name->text(), "Zed");

    // Leaving the control writes its text at once.
    name->selectAll();
    QTest::keyClicks(name, "Left");
    Focus(count);
    // Leaving writes the field but does not post: the record is still being edited.
    EXPECT_EQ(ds.FieldByName("Name")->AsString(), "Left");
    EXPECT_EQ(ds.State(), db::dsEdit);
    EXPECT_TRUE(errors.empty());
}

TEST_F(BoundControls, ConversionErrorGoesToTheGuardAndTheFocusReturns) {
    Focus(count);
    count->end(false);
    QTest::keyClicks(count, "x");
    // Leaving tries to turn "3x" into an integer. The failure must be reported once, the focus
    // must come back with the text kept for correction, and the field must still hold 3.
    Focus(name);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "'3x' is not a valid integer value");
    EXPECT_TRUE(count->hasFocus());
    EXPECT_EQ(count->text(), "3x");
    EXPECT_EQ(ds.FieldByName("Count")->AsInteger(), 3);

    // Post meets the same error; the record stays in edit mode with the text.
    EXPECT_THROW(ds.Post(), rtl::EConvertError);
    Settle();
    EXPECT_EQ(ds.State(), db::dsEdit);
    EXPECT_TRUE(count->hasFocus());
    EXPECT_EQ(count->text(), "3x");
    // Correcting the text is enough to recover: the same record then posts. 42 is accepted because
    // the range of 9 belongs to the spin edit alone.
    count->selectAll();
    QTest::keyClicks(count, "42");
    ds.Post();
    EXPECT_EQ(ds.FieldByName("Count")->AsInteger(), 42);
}

TEST_F(BoundControls, ReadOnlyFieldsAndDatasetsRefuseKeys) {
    struct Case {
        bool fieldReadOnly, dataSetReadOnly;
    };
    // One flag at a time: the second round sets the field flags back to false, so only the
    // dataset's own flag can refuse the keys.
    for (Case c : {Case{true, false}, Case{false, true}}) {
        ds.Close();
        ds.ReadOnly = c.dataSetReadOnly;
        ds.Open();
        ds.FieldByName("Name")->ReadOnly = c.fieldReadOnly;
        ds.FieldByName("Cleared")->ReadOnly = c.fieldReadOnly;
        // The field flags are set after Open, so the source is detached and attached again to have
        // the controls look at them anew.
        source.SetDataSet(nullptr);
        source.SetDataSet(&ds);
        Settle();
        EXPECT_TRUE(name->isReadOnly());
        Focus(name);
        QTest::keyClicks(name, "Q");
        // A refused key must not even start an edit, and must not raise an error.
        EXPECT_EQ(ds.State(), db::dsBrowse);
        cleared->click();
        EXPECT_EQ(ds.State(), db::dsBrowse);
        // The streamed text is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(errors.empty()) << errors.front();
    }
}

TEST_F(BoundControls, CheckBoxWritesTheOtherValueAndSpinEditStepsAndClamps) {
    // A check box writes at once, without waiting for the focus to leave: True becomes False on
    // the click.
    cleared->click();
    EXPECT_EQ(ds.State(), db::dsEdit);
    EXPECT_EQ(ds.FieldByName("Cleared")->AsString(), "False");
    EXPECT_FALSE(cleared->isChecked());
    ds.Cancel();
    EXPECT_TRUE(cleared->isChecked());

    Focus(spin);
    // One step up from 3 with an increment of 2 gives 5; the 7 typed next goes behind it, making
    // 57.
    QTest::keyClick(spin->Edit(), Qt::Key_Up);
    EXPECT_EQ(spin->Text(), "5");
    QTest::keyClicks(spin->Edit(), "-a7");  // neither minus (MinValue 1) nor letters
    EXPECT_EQ(spin->Text(), "57");
    Focus(name);
    EXPECT_EQ(ds.FieldByName("Count")->AsInteger(), 9);  // clamped to MaxValue when left
    EXPECT_EQ(spin->Text(), "9");
    Focus(spin);
    spin->Edit()->selectAll();
    // An emptied edit is written as null, not clamped to the minimum of 1.
    QTest::keyClick(spin->Edit(), Qt::Key_Delete);
    Focus(name);
    EXPECT_TRUE(ds.FieldByName("Count")->IsNull());
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST(DBSpinEditRange, StepsStopAtTheEndsOfTheRangeWithoutWrapping) {
    uitest::App();
    TVectorDataSet ds;
    ds.FieldDefs().Add("Big", db::ftLargeint);
    ds.Open();
    db::TDataSource source;
    source.SetDataSet(&ds);
    struct Case {
        int64_t value;
        int steps;
        int64_t increment;
        int64_t result;
    };
    // Steps times increment is added and held at the ends of int64_t. Three steps from one below
    // the maximum stop at the maximum; an increment of -5 makes a step up go down; with two steps
    // of INT64_MAX the product alone would already overflow. The last case is an ordinary step, 5
    // - 2 = 3.
    const Case cases[] = {
        {INT64_MAX, 1, 1, INT64_MAX},
        {INT64_MAX - 1, 3, 1, INT64_MAX},
        {INT64_MIN, -1, 1, INT64_MIN},
        {INT64_MIN + 2, 1, -5, INT64_MIN},
        {0, 2, INT64_MAX, INT64_MAX},
        {5, -1, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " " + std::to_string(c.steps) + "x" + std::to_string(c.increment));
        ds.AddRow({c.value});
        // Puts the row just added under the control, so it starts from this case's value.
        ds.Last();
        DBSpinEdit spin;
        spin.SetDataSource(&source);
        spin.SetDataField("Big");
        spin.Increment = c.increment;  // MinValue = MaxValue: no range
        spin.stepBy(c.steps);
        EXPECT_EQ(spin.Text(), std::to_string(c.result));
        // Drops the edit that stepping began, so the next case adds its row with no edit pending.
        ds.Cancel();
    }
}

// A bound date edit under a two-digit-year format: the field's date, a day
// picked in the calendar and the date read back keep their century; a typed
// text goes through Field.Text.
TEST(DBDateEditCentury, ShownAndPickedDatesKeepTheirCentury) {
    uitest::App();
    const rtl::TFormatSettings saved = rtl::GetFormatSettings();
    rtl::TFormatSettings twoDigits = saved;
    twoDigits.DateSeparator = '/';
    twoDigits.ShortDateFormat = "m/d/yy";
    rtl::SetFormatSettings(twoDigits);
    // The format settings are shared by the whole process. The destructor puts them back even when
    // an ASSERT leaves the test early.
    struct TRestore {
        rtl::TFormatSettings settings;
        ~TRestore() { rtl::SetFormatSettings(settings); }
    } restore{saved};
    std::vector<std::string> errors;
    Application().OnException = [&](const std::string& m) { errors.push_back(m); };
    TVectorDataSet ds;
    ds.FieldDefs().Add("Name", db::ftString, 10);
    ds.FieldDefs().Add("Paid", db::ftDate);
    ds.Open();
    ds.AddRow({std::string("Old"), rtl::Null()});
    ds.Edit();
    // In this format 1931 shows as "31", so the text alone has lost the century; Date() must still
    // give 1931.
    ds.FieldByName("Paid")->SetAsDateTime(rtl::EncodeDate(1931, 6, 15));
    ds.Post();
    db::TDataSource source;
    source.SetDataSet(&ds);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* other = new DBEdit(&window);
    auto* date = new DBDateEdit(&window);
    layout->addWidget(other);
    layout->addWidget(date);
    other->SetDataSource(&source);
    other->SetDataField("Name");
    date->SetDataSource(&source);
    date->SetDataField("Paid");
    window.show();
    QApplication::setActiveWindow(&window);
    auto settle = [] {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    };
    settle();
    db::TField* paid = ds.FieldByName("Paid");
    EXPECT_EQ(date->Text(), "6/15/31");
    EXPECT_EQ(date->Date(), rtl::EncodeDate(1931, 6, 15));
    // A day picked in the calendar is written as that day.
    QDate opened;
    // Queued before the click, since it can fire only once events run again, by which time the
    // popup is open. If no calendar is found, opened stays an invalid date and the check below
    // fails.
    QTimer::singleShot(0, date, [&] {
        QWidget* popup = QApplication::activePopupWidget();
        auto* calendar = popup ? popup->findChild<QCalendarWidget*>() : nullptr;
        if (calendar == nullptr) {
            if (popup) popup->close();
            return;
        }
        opened = calendar->selectedDate();
        // Raises the calendar's own signal in place of a mouse click on the day's cell.
        emit calendar->clicked(QDate(1931, 7, 4));
    });
    // Closes a popup still open after ten seconds, so a failed pick ends the test instead of
    // hanging it. With date as its context, the timer lapses when the control is destroyed.
    QTimer::singleShot(10000, date, [] {
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    });
    date->CalendarButton()->click();
    settle();
    EXPECT_EQ(opened, QDate(1931, 6, 15));
    EXPECT_EQ(date->Text(), "7/4/31");
    ds.Post();
    EXPECT_EQ(paid->AsDateTime(), rtl::EncodeDate(1931, 7, 4));
    EXPECT_EQ(date->Date(), rtl::EncodeDate(1931, 7, 4));
    // Entering and leaving the edit unchanged writes nothing new.
    QApplication::setActiveWindow(&window);  // back from the calendar's popup
    // The shown "7/4/31" must not be read back as a date on leaving, as that could change the
    // century.
    date->Edit()->setFocus(Qt::TabFocusReason);
    settle();
    EXPECT_EQ(date->Date(), rtl::EncodeDate(1931, 7, 4));
    other->setFocus(Qt::TabFocusReason);
    settle();
    EXPECT_EQ(paid->AsDateTime(), rtl::EncodeDate(1931, 7, 4));
    // A typed date is read as typed.
    date->Edit()->setFocus(Qt::TabFocusReason);
    settle();
    ASSERT_TRUE(date->Edit()->hasFocus());
    date->Edit()->selectAll();
    QTest::keyClicks(date->Edit(), "8/1/31");
    other->setFocus(Qt::TabFocusReason);
    settle();
    ds.Post();
    // The expected date comes from the same parser and format, so the test does not fix which
    // century a typed "31" means.
    EXPECT_EQ(paid->AsDateTime(), rtl::StrToDate("8/1/31", twoDigits));
    EXPECT_TRUE(errors.empty()) << errors.front();
    Application().OnException = nullptr;
}

// A label of a calculated field follows the data field it is made from while
// the record is edited, as it follows a scroll.
TEST(DBTextCalculated, FollowsAChangeOfADataFieldOfTheRecord) {
    uitest::App();
    TVectorDataSet ds;
    ds.FieldDefs().Add("PayeeID", db::ftString, 10);
    auto* id = new db::TStringField(&ds);
    id->SetFieldName("PayeeID");
    id->SetSize(10);
    id->SetDataSet(&ds);
    auto* line = new db::TStringField(&ds);
    line->SetFieldName("Payee2");
    line->SetSize(20);
    line->SetFieldKind(db::TFieldKind::fkCalculated);
    line->SetDataSet(&ds);
    // The calculated text depends on PayeeID alone: "a1" gives "line of a1". For an empty key
    // nothing is set, which is why the label is blank after Clear below.
    ds.OnCalcFields = [&](db::TDataSet* d) {
        const std::string key = d->FieldByName("PayeeID")->AsString();
        if (!key.empty()) line->SetAsString("line of " + key);
    };
    ds.Open();
    // Only PayeeID gets a value; the calculated field is not stored with the row.
    ds.AddRow({std::string("a1")});
    ds.AddRow({std::string("b2")});
    ds.First();
    db::TDataSource source;
    source.SetDataSet(&ds);
    QWidget window;
    auto* label = new DBText(&window);
    auto* plain = new DBText(&window);
    label->SetDataSource(&source);
    label->SetDataField("Payee2");
    plain->SetDataSource(&source);
    plain->SetDataField("PayeeID");
    EXPECT_EQ(label->text(), "line of a1");
    ds.Next();
    EXPECT_EQ(label->text(), "line of b2");
    ds.Edit();
    // The label must change on the assignment itself, before any Post and without running events;
    // the window is never shown.
    ds.FieldByName("PayeeID")->SetAsString("c3");
    EXPECT_EQ(label->text(), "line of c3");
    EXPECT_EQ(plain->text(), "c3");
    ds.FieldByName("PayeeID")->Clear();
    EXPECT_EQ(label->text(), "");
    // Cancel brings back the stored "b2", and the calculated text has to be worked out again from
    // it.
    ds.Cancel();
    EXPECT_EQ(label->text(), "line of b2");
    // A new record follows the same rule: its line appears as soon as the key is set, although
    // nothing has been posted.
    ds.Insert();
    ds.FieldByName("PayeeID")->SetAsString("d4");
    EXPECT_EQ(label->text(), "line of d4");
    ds.Cancel();
}
