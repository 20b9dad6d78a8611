// Editing rows while a control with a window of several rows (a grid) shows
// the dataset: the ring's reads leave the cursor on the window's last row, and
// every edit must still read, lock and write the row it was made on; for a
// table and for a canned query result, walking forward and backward.
#include <gtest/gtest.h>

#include <memory>

#include "engine/components/QuarryQuery.h"
#include "engine/components/QuarryTable.h"
#include "engine/components/tests/ComponentsFixture.h"
#include "platform/db/DataSource.h"

namespace quarry::componenttest {
namespace {

class GridWindowEditTest : public ComponentsTest {
protected:
    GridWindowEditTest() {
        database.SetDatabaseName("Work");
        database.SetDirectory(dir.Path());
        database.Open();
        database.Execute("CREATE TABLE rows (ID INTEGER, Amount INTEGER, PRIMARY KEY (ID))");
        for (int i = 1; i <= 12; ++i)
            database.Execute("INSERT INTO rows VALUES (" + std::to_string(i) + ", " + std::to_string(i) + ")");
    }
    // Every row's ID and Amount, in order: "1=1 2=2 ...".
    static std::string Rows(db::TDataSet& ds) {
        std::string out;
        for (ds.First(); !ds.Eof(); ds.Next())
            out += (out.empty() ? "" : " ") + ds.FieldByName("ID")->AsString() + "=" +
                   ds.FieldByName("Amount")->AsString();
        return out;
    }
    // Amount := Amount + 100 * ID on every row, walking forward or backward.
    static void EditEveryRow(db::TDataSet& ds, bool backward) {
        db::TField* id = ds.FieldByName("ID");
        db::TField* amount = ds.FieldByName("Amount");
        auto edit = [&] {
            ds.Edit();
            amount->SetAsInteger(amount->AsInteger() + 100 * id->AsInteger());
            ds.Post();
        };
        if (backward)
            for (ds.Last(); !ds.Bof(); ds.Prior()) edit();
        else
            for (ds.First(); !ds.Eof(); ds.Next()) edit();
    }
    static std::string Expected() {
        std::string out;
        for (int i = 1; i <= 12; ++i) out += (i > 1 ? " " : "") + std::to_string(i) + "=" + std::to_string(101 * i);
        return out;
    }

    TQuarryDatabase database;
};

TEST_F(GridWindowEditTest, EditsLandOnTheirOwnRowsWithAWindowOfSeveralRows) {
    for (const bool backward : {false, true}) {
        for (const int window : {1, 5, 20}) {
            SCOPED_TRACE(std::string(backward ? "backward" : "forward") + ", window " + std::to_string(window));
            database.Execute("UPDATE rows SET Amount = ID");
            // The table.
            TQuarryTable table;
            table.SetDatabaseName("Work");
            table.SetTableName("rows");
            table.Open();
            db::TDataSource tableSource;
            tableSource.SetDataSet(&table);
            db::TDataLink tableGrid;
            tableGrid.SetBufferCount(window);
            tableGrid.SetDataSource(&tableSource);
            EXPECT_EQ(DatabaseErrorOf([&] { EditEveryRow(table, backward); }), "");
            EXPECT_EQ(Rows(table), Expected());
            tableGrid.SetDataSource(nullptr);
            table.Close();

            // A canned result, edited in memory.
            TQuarryQuery query;
            query.SetDatabaseName("Work");
            query.SetSQL("SELECT ID, Amount FROM rows ORDER BY ID");
            query.Open();
            db::TDataSource querySource;
            querySource.SetDataSet(&query);
            db::TDataLink queryGrid;
            queryGrid.SetBufferCount(window);
            queryGrid.SetDataSource(&querySource);
            database.Execute("UPDATE rows SET Amount = ID");
            query.Close();
            query.Open();
            EXPECT_EQ(DatabaseErrorOf([&] { EditEveryRow(query, backward); }), "");
            EXPECT_EQ(Rows(query), Expected());
            queryGrid.SetDataSource(nullptr);
        }
    }
}

}  // namespace
}  // namespace quarry::componenttest
