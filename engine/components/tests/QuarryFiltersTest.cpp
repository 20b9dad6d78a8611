// Filters, the Find operations, Locate and Lookup: one table of cases run on
// a table with an index that serves the fields and on one without, plain,
// filtered and ranged.
#include <gtest/gtest.h>

#include <memory>

#include "engine/components/QuarryTable.h"
#include "engine/components/tests/ComponentsFixture.h"
#include "platform/db/FieldTypes.h"

namespace quarry::componenttest {
namespace {

using rtl::Variant;

// Sets up two tables with the same six rows, one with extra indexes on the names and one with just
// the primary key, so that a search can be run both ways and must give the same answer.
class FiltersTest : public ComponentsTest {
protected:
    FiltersTest() {
        database.SetDatabaseName("Work");
        database.SetDirectory(dir.Path());
        database.Open();
        for (const char* table : {"indexed", "plain"}) {
            database.Execute(std::string("CREATE TABLE ") + table +
                             " (id INTEGER, surname VARCHAR(20), first VARCHAR(20), age INTEGER, note MEMO, "
                             "PRIMARY KEY (id))");
            // The rows are chosen to collide: Smith twice, smith once in lower case, Smythe
            // sharing a prefix, and a missing first name in row 6. Changing one alters the ids and
            // counts expected throughout the tests.
            const char* rows[] = {"1, 'Smith', 'Ann', 40",  "2, 'Smythe', 'Bob', 4", "3, 'smith', 'Cy', 25",
                                  "4, 'Jones', 'Di', 33",   "5, 'Smith', 'Ed', 17",  "6, 'Brown', NULL, 60"};
            for (const char* r : rows)
                database.Execute(std::string("INSERT INTO ") + table + " (id, surname, first, age) VALUES (" + r + ")");
        }
        // The two indexes cover the two kinds of search: ByName tells upper from lower case and
        // includes the first name, ByNameNoCase serves comparisons that ignore case.
        database.Execute("CREATE INDEX ByName ON indexed (surname, first)");
        database.Execute("CREATE NOCASE INDEX ByNameNoCase ON indexed (surname)");
    }
    // Returns a table that is already open; the caller owns it, and it is freed at the end of the
    // test's scope.
    std::unique_ptr<TQuarryTable> Open(const char* table) {
        auto t = std::make_unique<TQuarryTable>();
        t->SetDatabaseName("Work");
        t->SetTableName(table);
        t->Open();
        return t;
    }
    TQuarryDatabase database;
};

// One search and the id of the record it must stop on.
struct LocateCase {
    const char* Fields;
    Variant Values;
    db::TLocateOptions Options;
    int Id;  // 0: no match
};

std::vector<LocateCase> LocateCases() {
    using V = std::vector<Variant>;
    // Where several rows match, the first counts: SMITH without case matches 1, 3 and 5 and gives
    // 1. A partial key works on text, so "Sm" finds Smith, but not on numbers: 2 doesn't find age
    // 25. One value for two fields leaves the second null, which matches row 6, whose first name
    // is NULL.
    return {
        {"surname", Variant("Smith"), {}, 1},
        {"surname", Variant("smith"), {}, 3},
        {"surname", Variant("SMITH"), {db::loCaseInsensitive}, 1},
        {"surname", Variant("Sm"), {db::loPartialKey}, 1},
        {"surname", Variant("smy"), {db::loPartialKey, db::loCaseInsensitive}, 2},
        {"surname;first", Variant(V{Variant("Smith"), Variant("Ed")}), {}, 5},
        {"surname;first", Variant("Brown"), {}, 6},  // the second field is compared with null
        {"surname;first", Variant(V{Variant("Smith"), Variant("Zed")}), {}, 0},
        {"age", Variant(int32_t(4)), {db::loPartialKey}, 2},
        {"age", Variant(int32_t(2)), {db::loPartialKey}, 0},  // no partial match on a number
        {"surname;first;age", Variant(V{Variant("Smith"), Variant("Ann"), Variant(int32_t(40))}), {}, 1},
        {"surname", Variant("Nobody"), {}, 0},
    };
}

// Runs the cases and returns a line for each wrong answer, so an empty string means success and
// one failure doesn't hide the others.
std::string RunLocates(TQuarryTable& table) {
    std::string out;
    for (const LocateCase& c : LocateCases()) {
        table.First();
        // Starts from the second record, so a match on the first one has to move backwards and
        // can't pass by standing still.
        table.Next();
        const int before = table.FieldByName("id")->AsInteger();
        const bool found = table.Locate(c.Fields, c.Values, c.Options);
        const int at = table.FieldByName("id")->AsInteger();
        // Reports three kinds of mistake: a wrong found flag, a hit on the wrong record, and a
        // miss that moved the cursor away from where it was.
        if (found != (c.Id != 0) || (found && at != c.Id) || (!found && at != before))
            out += std::string(c.Fields) + ": found " + std::to_string(found) + " at " + std::to_string(at) + "\n";
    }
    return out;
}

TEST_F(FiltersTest, LocateGivesTheSameAnswersThroughAnIndexAndWithout) {
    auto indexed = Open("indexed");
    auto plain = Open("plain");
    EXPECT_EQ(RunLocates(*indexed), "");
    EXPECT_EQ(RunLocates(*plain), "");
    // Lookup leaves the position and the state alone.
    plain->Last();
    EXPECT_EQ(plain->Lookup("surname;first", Variant(std::vector<Variant>{Variant("Jones"), Variant("Di")}), "age")
                  .AsInteger(),
              33);
    // Several result fields come back as one array value in the order they were asked for.
    const Variant both = indexed->Lookup("id", Variant(int32_t(3)), "surname;first");
    EXPECT_EQ(both[0].AsString(), "smith");
    EXPECT_EQ(both[1].AsString(), "Cy");
    // No match gives a null value rather than an error.
    EXPECT_TRUE(indexed->Lookup("id", Variant(int32_t(9)), "surname").IsNull());
    // Still 6, the record reached by Last, although the Lookup above matched row 4.
    EXPECT_EQ(plain->FieldByName("id")->AsInteger(), 6);
    EXPECT_EQ(plain->State(), db::dsBrowse);
}

TEST_F(FiltersTest, AFilteredOrRangedTableLocatesOnlyAmongItsRecords) {
    for (const char* name : {"indexed", "plain"}) {
        auto table = Open(name);
        table->SetFilter("age > 20");
        table->SetFilteredValue(true);
        // Of the ages 40, 4, 25, 33, 17 and 60, four are above 20.
        EXPECT_EQ(table->RecordCount(), 4) << name;
        // Ed Smith exists but is 17, so the filter hides him from Locate as well.
        EXPECT_FALSE(table->Locate("surname;first", Variant(std::vector<Variant>{Variant("Smith"), Variant("Ed")}),
                                   {}))
            << name;
        EXPECT_TRUE(table->Locate("surname", Variant("SMITH"), {db::loCaseInsensitive})) << name;
        EXPECT_EQ(table->FieldByName("id")->AsInteger(), 1) << name;
    }
    auto ranged = Open("indexed");
    ranged->SetIndexName("ByName");
    // The range gives a value for the first index field alone, so it takes in every first name
    // under Smith. ByName respects case, which leaves out "smith" and keeps ids 1 and 5.
    ranged->SetRange({Variant("Smith")}, {Variant("Smith")});
    EXPECT_EQ(ranged->RecordCount(), 2);
    // The search is on a field that doesn't lead the index, yet it stays within the range: Ed (5)
    // is inside, Cy (3) isn't.
    EXPECT_TRUE(ranged->Locate("first", Variant("Ed"), {}));
    EXPECT_FALSE(ranged->Locate("first", Variant("Cy"), {}));
}

TEST_F(FiltersTest, FiltersAreAppliedOnOpenAndFindHonoursThemWhenNotFiltered) {
    TQuarryTable table;
    table.SetDatabaseName("Work");
    table.SetTableName("plain");
    // Filter and switch are set while the table is closed and must take effect when it opens: two
    // of the six rows are exactly 'Smith'.
    table.SetFilter("surname = 'Smith'");
    table.SetFilteredValue(true);
    table.Open();
    EXPECT_EQ(table.RecordCount(), 2);
    table.SetFilteredValue(false);
    EXPECT_EQ(table.RecordCount(), 6);
    // Filtering is off, yet the Find calls still go by the filter text: 1, then 5, then no further
    // match.
    EXPECT_TRUE(table.FindFirst());
    EXPECT_EQ(table.FieldByName("id")->AsInteger(), 1);
    EXPECT_TRUE(table.FindNext());
    EXPECT_EQ(table.FieldByName("id")->AsInteger(), 5);
    EXPECT_FALSE(table.FindNext());
    EXPECT_TRUE(table.FindLast());
    EXPECT_EQ(table.FieldByName("id")->AsInteger(), 5);
    EXPECT_EQ(table.RecordCount(), 6) << "the find leaves the dataset unfiltered";
    // An event filter, and one that raises: the record keeps its answer.
    table.SetOnFilterRecordValue([](db::TDataSet* ds, bool& accept) {
        if (ds->FieldByName("id")->AsInteger() == 4) throw rtl::Exception("bad row");
        accept = ds->FieldByName("age")->AsInteger() < 30;
    });
    std::vector<std::string> reported;
    // Collects the errors raised inside the filter event, which go to this handler instead of
    // ending the loop below.
    db::SetApplicationExceptionHandler([&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            reported.push_back(x.what());
        }
    });
    // The text is cleared so that the event alone decides which records pass.
    table.SetFilter("");
    table.SetFilteredValue(true);
    std::string ids;
    for (table.First(); !table.Eof(); table.Next()) ids += table.FieldByName("id")->AsString() + " ";
    // The handler refers to the local list of messages, so it is removed before that list goes out
    // of scope.
    db::SetApplicationExceptionHandler(nullptr);
    // Ages under 30 give 2, 3 and 5. Row 4 is 33 and appears because its handler raised and it
    // stayed accepted.
    EXPECT_EQ(ids, "2 3 4 5 ");
    // Checks that something was reported without fixing a count, since the event may run more than
    // once for a record.
    EXPECT_FALSE(reported.empty());
}

TEST_F(FiltersTest, MisuseIsRefusedBeforeTheCursorMoves) {
    auto table = Open("plain");
    // Moves to id 2, so that a refused Locate which still moved the cursor would be noticed.
    table->Next();
    EXPECT_EQ(DatabaseErrorOf([&] { table->Locate("", Variant(int32_t(1)), {}); }), "No fields specified for locate");
    EXPECT_EQ(DatabaseErrorOf([&] { table->Locate("note", Variant("x"), {}); }),
              "Blob field 'note' not allowed in locate or lookup");
    EXPECT_EQ(DatabaseErrorOf([&] { table->Locate("nope", Variant("x"), {}); }), "Field 'nope' not found");
    EXPECT_EQ(table->FieldByName("id")->AsInteger(), 2);
    // A filter that does not parse keeps the one in place.
    table->SetFilter("age < 30");
    table->SetFilteredValue(true);
    // While filtering is on, a new filter text is parsed at once, so the mistake is reported here
    // and the old filter goes on giving 3 rows: ages 4, 25 and 17.
    EXPECT_EQ(DatabaseErrorOf([&] { table->SetFilter("age <"); }), "engine error 10051");
    EXPECT_EQ(table->RecordCount(), 3);
    // Switching a filter on that does not parse leaves the dataset unfiltered
    // and says so.
    table->SetFilteredValue(false);
    // With filtering off the same kind of text is accepted without complaint; it is parsed when
    // the filter is switched on.
    table->SetFilter("age <<");
    EXPECT_EQ(DatabaseErrorOf([&] { table->SetFilteredValue(true); }), "engine error 10051");
    EXPECT_FALSE(table->Filtered());
    EXPECT_EQ(table->RecordCount(), 6);
}

// A calculated field has no column: Locate and Lookup say it is not found.
TEST_F(FiltersTest, LocateOnACalculatedFieldIsNotFound) {
    TQuarryTable table;
    table.SetDatabaseName("Work");
    table.SetTableName("plain");
    // The fields are made by hand before Open, as a calculated field has to be declared by the
    // program and can't come from the table's columns.
    auto* id = new db::TIntegerField(&table);
    id->SetFieldName("id");
    id->SetDataSet(&table);
    auto* label = new db::TStringField(&table);
    label->SetFieldName("label");
    label->SetSize(20);
    label->SetFieldKind(db::TFieldKind::fkCalculated);
    label->SetDataSet(&table);
    // Works out the label from the current id, so record 3 would show "row 3". The searches below
    // ask for a value that does exist on screen, and are refused because of the field, not for
    // lack of a match.
    table.OnCalcFields = [&](db::TDataSet* d) { label->SetAsString("row " + d->FieldByName("id")->AsString()); };
    table.Open();
    table.Next();
    EXPECT_EQ(label->AsString(), "row 2");
    EXPECT_EQ(DatabaseErrorOf([&] { table.Locate("label", Variant("row 3"), {}); }), "Field 'label' not found");
    // One calculated field in the list is enough to refuse the search, even though id 3 alone
    // would match.
    EXPECT_EQ(DatabaseErrorOf([&] { table.Locate("id;label", Variant(std::vector<Variant>{Variant(int32_t(3)),
                                                                                          Variant("row 3")}),
                                                 {}); }),
              "Field 'label' not found");
    // Lookup applies the same rule to its key fields.
    EXPECT_EQ(DatabaseErrorOf([&] { table.Lookup("label", Variant("row 3"), "id"); }), "Field 'label' not found");
    EXPECT_EQ(id->AsInteger(), 2) << "the cursor stayed";
}

}  // namespace
}  // namespace quarry::componenttest
