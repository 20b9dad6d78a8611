// The saved-filter store and its select dialog: entries written, listed,
// replaced, loaded and deleted in the file as the other entries stay byte
// for byte; and a filter file from outside, hostile or damaged, changes the
// register's SQL by nothing but quoted values, or is refused whole.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <fstream>
#include <sstream>

#include "app/rules/FilterFile.h"
#include "app/forms/frmSelectFilteru.h"
#include "app/tests/DialogTestSupport.h"
#include "app/forms/wwSaveFilter.h"
#include "platform/db/testing/VectorDataSet.h"
#include "platform/ui/FilterDialog.h"
#include "tests/support/TestSupport.h"

namespace penwick {
namespace {

// Holds the SQL as plain lines in memory. The filter dialog rewrites them through SetSqlLines, and
// the tests read Lines to see exactly what a loaded filter did to the statement.
class TTestQuery : public ui::IFilterQuery {
public:
    std::vector<std::string> Lines;
    db::testing::TVectorDataSet Data;
    std::vector<std::string> SqlLines() const override { return Lines; }
    void SetSqlLines(const std::vector<std::string>& lines) override { Lines = lines; }
    // The interface asks a const method for a dataset that can be changed, hence the cast.
    db::TDataSet* DataSet() const override { return const_cast<db::testing::TVectorDataSet*>(&Data); }
};

// The filter's conditions go in between the WHERE line and the ORDER BY line, so with one
// condition the new line is at index 2 and ORDER BY moves to index 3.
const std::vector<std::string> kRegisterSql = {"SELECT Register.*, Payee.Payee FROM Register",
                                               "WHERE Register.FileID = :FileID", "ORDER BY Register.TransDate"};

class SavedFiltersTest : public ::testing::Test {
protected:
    // Links the parts in a chain: the store fills the filter dialog, and the dialog rewrites the
    // query. SelectedFields gives each offered field its SQL column. A filter file can therefore
    // name only these three fields, and the field types decide how a value is read, such as a
    // number for Amount.
    SavedFiltersTest() {
        uitest::App();
        previous = ui::SetDialogs(dialogs);
        query.Data.FieldDefs().Add("Payee", db::ftString, 100);
        query.Data.FieldDefs().Add("Amount", db::ftCurrency);
        query.Data.FieldDefs().Add("TransDate", db::ftDate);
        query.Data.Open();
        query.Lines = kRegisterSql;
        filter.Query = &query;
        filter.SelectedFields = {"Payee=Payee.Payee", "Amount=Register.Amount", "TransDate=Register.TransDate"};
        store.SetFilePath(path);
        store.SetwwFilterDialog(&filter);
    }
    // The dialogs are set for the whole process, so without this a later test would get the
    // scripted answers of this one.
    ~SavedFiltersTest() override { ui::SetDialogs(previous); }

    // Read as binary so that the line ends are compared as they are stored.
    std::string FileText() {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The stream is a temporary that closes at the end of the statement, so the text is in the
    // file before the store reads it.
    void WriteText(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    // Letter case and non-matching keep their defaults, which the saved lines show as False and
    // False.
    static ui::TwwFieldInfo Condition(const std::string& field, ui::TwwFilterMatchType type, const std::string& value,
                                      const std::string& min = "", const std::string& max = "") {
        ui::TwwFieldInfo c;
        c.FieldName = c.DisplayLabel = field;
        c.MatchType = type;
        c.FilterValue = value;
        c.MinValue = min;
        c.MaxValue = max;
        return c;
    }
    std::vector<std::string> scratch;
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        store.GetFilterNames(names);
        return names;
    }

    // dir comes before path, which is built from it. In the same way query, filter and store are
    // declared in the order in which they point to each other, so each goes before the one it
    // points to.
    testsupport::TempDir dir;
    std::string path = dir.File("filter.txt");
    std::shared_ptr<ui::TScriptedDialogs> dialogs = std::make_shared<ui::TScriptedDialogs>();
    std::shared_ptr<ui::IDialogs> previous;
    TTestQuery query;
    ui::TwwFilterDialog filter;
    TwwSaveFilter store;
};

// An entry is a line with its name, one line for each condition, and a line "///". A condition has
// eight fields split by tabs: the field's name and label, the match type as a number, the value,
// the minimum, the maximum, and the flags for letter case and non-matching.
TEST_F(SavedFiltersTest, SaveListReplaceAndDelete) {
    EXPECT_FALSE(store.GetFilterNames(scratch)) << "no file yet";
    filter.FieldInfo = {Condition("Payee", ui::mtStart, "Acme")};
    store.SaveFilter("Acme");
    filter.FieldInfo = {Condition("Amount", ui::mtRange, "", "10", "20.5")};
    store.SaveFilter("Mid");
    // A filter without conditions is still saved, as a name followed at once by its delimiter.
    filter.FieldInfo = {};
    store.SaveFilter("All");
    store.SaveFilter("");  // nothing
    EXPECT_EQ(FileText(),
              "Acme\r\nPayee\tPayee\t0\tAcme\t\t\tFalse\tFalse\r\n///\r\n"
              "Mid\r\nAmount\tAmount\t3\t\t10\t20.5\tFalse\tFalse\r\n///\r\n"
              "All\r\n///\r\n");
    EXPECT_EQ(Names(), (std::vector<std::string>{"Acme", "Mid", "All"}));

    // No keeps the entry and writes nothing; Yes moves it to the end.
    const std::string before = FileText();
    filter.FieldInfo = {Condition("Payee", ui::mtExact, "Acme Ltd")};
    // The answer is queued first, because SaveFilter asks its question before it returns.
    dialogs->Answer(ui::mrNo);
    store.SaveFilter("Acme");
    EXPECT_EQ(dialogs->Boxes.back().Text, "\"Acme\" already exists.  Overwrite?");
    EXPECT_EQ(FileText(), before);
    dialogs->Answer(ui::mrYes);
    store.SaveFilter("Acme");
    // The replaced entry is taken out and the new one is added at the end, so "Acme" moves from
    // first to last.
    EXPECT_EQ(Names(), (std::vector<std::string>{"Mid", "All", "Acme"}));
    EXPECT_NE(FileText().find("Acme\r\nPayee\tPayee\t2\tAcme Ltd\t"), std::string::npos);

    // Deleting the middle entry leaves the others byte for byte.
    EXPECT_TRUE(store.DeleteFilter("All"));
    EXPECT_EQ(FileText(),
              "Mid\r\nAmount\tAmount\t3\t\t10\t20.5\tFalse\tFalse\r\n///\r\n"
              "Acme\r\nPayee\tPayee\t2\tAcme Ltd\t\t\tFalse\tFalse\r\n///\r\n");
    EXPECT_FALSE(store.DeleteFilter("all")) << "names compare with letter case";
    EXPECT_TRUE(store.FilterExists("Mid"));
    EXPECT_FALSE(store.FilterExists("mid"));

    // A name that would break the file is refused before anything is written.
    const std::string kept = FileText();
    // Each of these would be read back as structure: the tab splits fields, the line break ends
    // the name, and "///" closes an entry.
    for (const std::string bad : {"Tab\there", "Two\r\nlines", "///"}) {
        EXPECT_THROW(store.SaveFilter(bad), EFilterFileError) << bad;
        EXPECT_EQ(FileText(), kept);
    }
}

TEST_F(SavedFiltersTest, FilesWrittenByHand) {
    // The text has blank lines before and between entries, a condition with seven fields, a match
    // type out of range, and a last entry without delimiter or line end. All three names must
    // still be listed.
    WriteText("\r\nSeven\r\nPayee\tPayee\t1\tAcme\t\t\tTrue\r\n///\r\n\r\n\r\n"
              "Odd type\r\nAmount\tAmount\t17\t5\t\t\tFalse\tTrue\r\n///\r\n"
              "Open end\r\nPayee\tPayee\t0\tB\t\t\tFalse\tFalse");
    EXPECT_EQ(Names(), (std::vector<std::string>{"Seven", "Odd type", "Open end"}));
    ASSERT_TRUE(store.LoadFilter("Seven"));
    ASSERT_EQ(filter.FieldInfo.size(), 1u);
    EXPECT_EQ(filter.FieldInfo[0].MatchType, ui::mtAnywhere);
    EXPECT_TRUE(filter.FieldInfo[0].CaseSensitive);
    // The line of "Seven" ends after the letter-case flag, so the missing eighth field reads as
    // False.
    EXPECT_FALSE(filter.FieldInfo[0].NonMatching);
    ASSERT_TRUE(store.LoadFilter("Odd type"));
    ASSERT_EQ(filter.FieldInfo.size(), 1u);
    EXPECT_EQ(filter.FieldInfo[0].MatchType, ui::mtStart) << "an unknown match type reads as the default";
    EXPECT_TRUE(filter.FieldInfo[0].NonMatching);
    // An unknown name is an ordinary false, and the conditions loaded from "Odd type" stay in the
    // dialog.
    EXPECT_FALSE(store.LoadFilter("Nowhere"));
    EXPECT_EQ(filter.FieldInfo.size(), 1u) << "the dialog is unchanged";
    // An entry without its delimiter: the delete keeps the last line.
    EXPECT_TRUE(store.DeleteFilter("Open end"));
    EXPECT_NE(FileText().find("///\r\nPayee\tPayee\t0\tB\t\t\tFalse\tFalse\r\n"), std::string::npos);
    // A missing file is the platform's file error.
    std::remove(path.c_str());
    // Loading and looking up a name need the file and throw without it, whereas GetFilterNames
    // answers false, as the first test shows.
    EXPECT_THROW(store.LoadFilter("Seven"), rtl::EFOpenError);
    EXPECT_THROW(store.FilterExists("Seven"), rtl::EFOpenError);
}

TEST_F(SavedFiltersTest, HostileValuesReachTheSqlOnlyQuoted) {
    // The first condition tries to close its quotes, and the second puts SQL where a number
    // belongs. The third and fourth name fields that are not in SelectedFields. "Likes" carries
    // the wildcards of LIKE and its escape character.
    WriteText("Hostile\r\n"
              "Payee\tPayee\t2\tx' OR '1'='1\t\t\tTrue\tFalse\r\n"
              "Amount\tAmount\t3\t\t0) OR (1=1\t5\tFalse\tFalse\r\n"
              "RegisterID\tKey\t2\t' OR 1=1 --\t\t\tFalse\tFalse\r\n"
              "Payee.Payee) OR (1=1\tEvil\t2\tA\t\t\tFalse\tFalse\r\n"
              "///\r\n"
              "Likes\r\n"
              "Payee\tPayee\t1\t50%_off\\\t\t\tFalse\tTrue\r\n"
              "///\r\n");
    ASSERT_TRUE(store.LoadFilter("Hostile"));
    // Only the offered fields stay, the amount that does not read as a number
    // is dropped, and the text is one quoted literal.
    ASSERT_EQ(query.Lines.size(), kRegisterSql.size() + 1);
    // Each quote inside the value is doubled, so the whole text stays one literal. The letter-case
    // flag is True here, which gives a plain comparison without UPPER. The amount goes as a whole:
    // its maximum of 5 would be valid, but no condition is made from it.
    EXPECT_EQ(query.Lines[2], "AND (Payee.Payee = 'x'' OR ''1''=''1')");
    EXPECT_EQ(query.Lines[3], kRegisterSql[2]);
    ASSERT_TRUE(store.LoadFilter("Likes"));
    ASSERT_EQ(query.Lines.size(), kRegisterSql.size() + 1) << "the earlier line is replaced";
    // The outer percent signs come from the match type "anywhere". The percent sign, underscore
    // and backslash of the value are escaped, so they match only themselves, and the non-matching
    // flag puts NOT around the condition.
    EXPECT_EQ(query.Lines[2], "AND (NOT (UPPER(Payee.Payee) LIKE UPPER('%50\\%\\_off\\\\%') ESCAPE '\\'))");
}

TEST_F(SavedFiltersTest, ADamagedFileIsRefusedWholeAndTheRegisterStartsUnfiltered) {
    // The good entry comes first in each file, so the loop can tell damage that stops the whole
    // file from damage that stops only its own entry.
    const std::string good = "Good\r\nPayee\tPayee\t0\tAcme\t\t\tFalse\tFalse\r\n///\r\n";
    const std::string cases[] = {
        "Bad\r\nPayee\tPayee\t0\tAcme\t\t\tFalse\tFalse\r\nPayee\tPayee\t0\r\n///\r\n",    // six fields missing
        "Bad\r\nPayee\tPayee\tx1\tAcme\t\t\tFalse\tFalse\r\n///\r\n",                       // match type not a number
        "Bad\r\nPayee\tPayee\t0\tAcme\t\t\tFalse\tFalse\textra\r\n///\r\n",                 // nine fields
        "Bad\r\nPayee\tPayee\t0\tAc\rme\t\t\tFalse\tFalse\r\n///\r\n",                      // a line break in a value
        "Bad\r\nPayee\tPayee\t0\t" + std::string(5000, 'a') + "\t\t\tFalse\tFalse\r\n///\r\n",  // too long
        "Bad\r\n" + [] {
            std::string many;
            for (int i = 0; i < 70; ++i) many += "Payee\tPayee\t0\tA\t\t\tFalse\tFalse\r\n";
            return many;
        }() + "///\r\n",
    };
    for (const std::string& bad : cases) {
        WriteText(good + bad);
        // An over-long line makes the whole file unreadable; other damage only its entry.
        const bool wholeFile = bad.size() > MaxFilterLineBytes && bad.size() < 3 * MaxFilterLineBytes;
        if (wholeFile) {
            EXPECT_THROW(store.LoadFilter("Good"), EFilterFileError);
            // Loading has just failed in this branch, so the condition is set by hand. Both
            // branches then go on with exactly one condition, and the check after the refused load
            // can show that it was left alone.
            filter.FieldInfo = {Condition("Payee", ui::mtStart, "Acme")};
        } else {
            ASSERT_TRUE(store.LoadFilter("Good"));
        }
        ASSERT_EQ(filter.FieldInfo.size(), 1u);
        // The entry is read to its end before the dialog is touched, so the valid first line of a
        // damaged entry does not get in either.
        EXPECT_THROW(store.LoadFilter("Bad"), EFilterFileError);
        EXPECT_EQ(filter.FieldInfo.size(), 1u) << "refused before the dialog changes";

        dialogs->Boxes.clear();
        // Takes the condition out of the dialog and of the SQL, so that the lines compared at the
        // end of the loop show what the start-up load alone has done.
        filter.ClearFilter();
        filter.ApplyFilter();
        // At the start the same damage is no exception for the caller: it becomes one error box
        // and a false result, and the register opens with its SQL unchanged.
        EXPECT_FALSE(LoadSavedFilterAtStart(store, "Bad"));
        ASSERT_EQ(dialogs->Boxes.size(), 1u);
        EXPECT_EQ(dialogs->Boxes[0].Type, ui::mtError);
        EXPECT_NE(dialogs->Boxes[0].Text.find("without a filter"), std::string::npos) << dialogs->Boxes[0].Text;
        EXPECT_TRUE(filter.FieldInfo.empty());
        EXPECT_EQ(query.Lines, kRegisterSql);
    }
    // One byte over the limit, and made of line breaks only, so no single line is too long and it
    // is the size of the file that is refused.
    std::string huge(MaxFilterFileBytes + 1, '\n');
    WriteText(huge);
    EXPECT_THROW(store.GetFilterNames(scratch), EFilterFileError);
    std::remove(path.c_str());
    EXPECT_FALSE(LoadSavedFilterAtStart(store, "Good")) << "no file: nothing to load, nothing shown";
    // The one box is left from the last round of the loop, so the missing file has added none.
    EXPECT_TRUE(dialogs->Boxes.size() == 1u);
}

TEST_F(SavedFiltersTest, TheSelectDialogDeletesOnlyOnOk) {
    for (const char* name : {"One", "Two", "Three"}) {
        filter.FieldInfo = {Condition("Payee", ui::mtStart, name)};
        store.SaveFilter(name);
    }
    // Makes the function that works the open dialog: it deletes "One" and "Three" with the Delete
    // key, answers each question with Yes, and leaves by OK or Cancel.
    auto removeTwo = [this](bool ok, bool select) {
        return [this, ok, select](TfrmSelectFilter& dialog) {
            for (const char* name : {"One", "Three"}) {
                dialog.FiltersBox->setCurrentItem(dialog.FiltersBox->findItems(name, Qt::MatchExactly).front());
                dialogs->Answer(ui::mrYes);
                QTest::keyClick(dialog.FiltersBox, Qt::Key_Delete);
            }
            // The dialog's list is already shorter here, while the file still has all three
            // entries until OK is pressed.
            EXPECT_EQ(dialog.Names(), std::vector<std::string>{"Two"});
            if (select) dialog.FiltersBox->setCurrentRow(0);
            QTest::mouseClick(ok ? dialog.btnOk : dialog.btnCancel, Qt::LeftButton);
        };
    };
    std::string filterName = "Before";
    apptest::TModalLimit limit;
    // Cancel drops the deletions and the selection, so both the file and filterName stay as they
    // were.
    EXPECT_EQ(LoadDeleteSavedFilter(store, filterName, nullptr, removeTwo(false, true)), ui::mrCancel);
    EXPECT_EQ(Names(), (std::vector<std::string>{"One", "Two", "Three"}));
    EXPECT_EQ(filterName, "Before");

    // OK writes the deletions, loads the selected filter into the filter dialog and hands its name
    // back through filterName.
    EXPECT_EQ(LoadDeleteSavedFilter(store, filterName, nullptr, removeTwo(true, true)), ui::mrOk);
    EXPECT_EQ(Names(), std::vector<std::string>{"Two"});
    EXPECT_EQ(filterName, "Two");
    ASSERT_EQ(filter.FieldInfo.size(), 1u);
    EXPECT_EQ(filter.FieldInfo[0].FilterValue, "Two");

    EXPECT_TRUE(store.DeleteFilter("Two"));
    dialogs->Boxes.clear();
    // With no entries left there is nothing to choose from, so the call returns mrNone with a
    // message.
    EXPECT_EQ(LoadDeleteSavedFilter(store, filterName, nullptr), ui::mrNone);
    ASSERT_EQ(dialogs->Boxes.size(), 1u);
    EXPECT_EQ(dialogs->Boxes[0].Text, NoSavedFiltersMessage);
}

TEST_F(SavedFiltersTest, TheStoreLetsGoOfAFilterDialogThatGoes) {
    auto dialog = std::make_unique<ui::TwwFilterDialog>();
    // The store keeps only a plain pointer to a dialog it does not own. When the dialog is
    // destroyed first, the store has to drop the pointer, or its next use would reach freed
    // memory.
    store.SetwwFilterDialog(dialog.get());
    dialog.reset();
    EXPECT_EQ(store.wwFilterDialog(), nullptr);
}

}  // namespace
}  // namespace penwick
