// A dataset bound to a database by name: it holds the database while open,
// the database closes it when it disconnects, and it lets go when destroyed.
#include <gtest/gtest.h>

#include <memory>

#include "engine/components/QuarryDBDataSet.h"
#include "engine/components/tests/ComponentsFixture.h"

namespace quarry::componenttest {
namespace {

// The smallest dataset that can open: it supplies the two handle hooks and leaves the binding to
// the database to the base class. It owns the cursor, and the base gets a plain pointer to it.
class TNamedTable : public TQuarryDBDataSet {
public:
    // Read when the cursor is created, so it has to be set before Open.
    std::string TableName;

protected:
    TDataCursor* CreateHandle() override {
        auto cursor = std::make_unique<TDataCursor>(*DBHandle());
        cursor->SetTableName(TableName);
        cursor->OpenCursor();
        // Kept only once OpenCursor has succeeded; if that throws, the local pointer frees the
        // cursor and FCursor is left as it was.
        FCursor = std::move(cursor);
        return FCursor.get();
    }
    void FreeHandle() override { FCursor.reset(); }

private:
    std::unique_ptr<TDataCursor> FCursor;
};

class DBDataSetTest : public ComponentsTest {
protected:
    DBDataSetTest() {
        database.SetDatabaseName("Work");
        database.SetDirectory(dir.Path());
        database.Open();
        database.Execute("CREATE TABLE payee (id INTEGER, name VARCHAR(20), PRIMARY KEY (id))");
        database.Execute("INSERT INTO payee VALUES (1, 'Grocer')");
    }
    std::unique_ptr<TNamedTable> Table() {
        auto table = std::make_unique<TNamedTable>();
        table->SetDatabaseName("Work");
        table->TableName = "payee";
        return table;
    }
    // Outlives the tables of the tests, which are locals of the test bodies.
    TQuarryDatabase database;
};

TEST_F(DBDataSetTest, AnOpenDataSetUsesItsDatabaseAndClosesWithIt) {
    auto table = Table();
    table->Open();
    EXPECT_EQ(table->Database(), &database);
    EXPECT_EQ(table->DBHandle(), database.Handle());
    EXPECT_EQ(database.DataSetCount(), 1);
    EXPECT_EQ(table->FieldByName("name")->AsString(), "Grocer");
    EXPECT_EQ(DatabaseErrorOf([&] { table->SetDatabaseName("Other"); }),
              "Cannot perform this operation on an open dataset");
    // Closing from the database's side closes the dataset and ends its hold, which is why the name
    // refused above can be changed below.
    database.Close();
    EXPECT_FALSE(table->Active());
    EXPECT_EQ(table->Database(), nullptr);
    EXPECT_EQ(database.DataSetCount(), 0);
    table->SetDatabaseName("Other");
    EXPECT_EQ(table->DatabaseName(), "Other");
}

TEST_F(DBDataSetTest, ADataSetDestroyedWhileOpenGivesItsDatabaseBack) {
    auto table = Table();
    table->Open();
    table->Edit();
    // Never posted, so the reopened table must still read "Grocer".
    table->FieldByName("name")->SetAsString("pending");
    table.reset();
    EXPECT_EQ(database.DataSetCount(), 0);
    auto again = Table();
    again->Open();
    EXPECT_EQ(again->FieldByName("name")->AsString(), "Grocer");
    again->Edit();  // the record lock went with the first cursor
    again->Cancel();
}

TEST_F(DBDataSetTest, UseFlagsHoldTheDatabaseUntilTheLastIsCleared) {
    auto table = Table();
    // The result matches the flag's state before the call: false when 3 is first set, true when it
    // is cleared. Setting the flag holds the database although the dataset is not open.
    EXPECT_FALSE(table->SetDBFlag(3, true));
    EXPECT_EQ(database.DataSetCount(), 1);
    table->Open();
    table->Close();
    EXPECT_EQ(table->Database(), &database) << "flag 3 still holds it";
    EXPECT_TRUE(table->SetDBFlag(3, false));
    EXPECT_EQ(table->Database(), nullptr);
    EXPECT_FALSE(table->SetDBFlag(16, true)) << "no such flag";
    EXPECT_EQ(table->Database(), nullptr);
}

}  // namespace
}  // namespace quarry::componenttest
