// Cached updates through a table component: changes stay in the cache until
// applied, are applied all together or not at all, and the dataset's
// filters, range and master link come back when caching ends.
#include <gtest/gtest.h>

#include <memory>

#include "engine/components/QuarryEngineError.h"
#include "engine/components/QuarryQuery.h"
#include "engine/components/QuarryRecord.h"
#include "engine/components/QuarryTable.h"
#include "engine/components/tests/ComponentsFixture.h"

namespace quarry::componenttest {
namespace {

using rtl::Variant;

// Fixture of the cached-update tests. Its constructor opens the database as "Work", fills acct
// with four rows and leaves the member acct open on it, so a test starts with the rows a1 to a4
// and no caching.
class CachedUpdatesTest : public ComponentsTest {
protected:
    CachedUpdatesTest() {
        database.SetDatabaseName("Work");
        database.SetDirectory(dir.Path());
        database.Open();
        database.Execute("CREATE TABLE acct (id INTEGER, owner INTEGER, name VARCHAR(20), PRIMARY KEY (id))");
        database.Execute("CREATE INDEX ByOwner ON acct (owner)");
        // Owners alternate, giving (1, 1, a1), (2, 2, a2), (3, 1, a3) and (4, 2, a4). An owner
        // filter or range thus picks every other row, and the order of ByOwner differs from the
        // order of the primary key.
        const int owners[] = {1, 2, 1, 2};
        for (int i = 1; i <= 4; ++i)
            database.Execute("INSERT INTO acct VALUES (" + std::to_string(i) + ", " + std::to_string(owners[i - 1]) +
                             ", 'a" + std::to_string(i) + "')");
        acct = Table("acct");
    }
    std::unique_ptr<TQuarryTable> Table(const std::string& name) {
        auto t = std::make_unique<TQuarryTable>();
        t->SetDatabaseName("Work");
        t->SetTableName(name);
        t->Open();
        return t;
    }
    // Walks the dataset itself, so the result shows what its filter, range, master link or cache
    // lets through, in its current order. The walk leaves the dataset at Eof; code that then needs
    // a certain record has to move to it first, as Rename does with Locate.
    static std::string Names(db::TDataSet& ds) {
        std::string out;
        for (ds.First(); !ds.Eof(); ds.Next()) out += (out.empty() ? "" : " ") + ds.FieldByName("name")->AsString();
        return out;
    }
    // The names the table holds, read by a component of its own.
    std::string Stored() { return Names(*Table("acct")); }
    // Posts into the cache while acct is caching, and into the table otherwise. A failed
    // ASSERT_TRUE returns from this helper only, and the calling test goes on.
    void Rename(int id, const std::string& name) {
        ASSERT_TRUE(acct->Locate("id", Variant(int32_t(id)), {}));
        acct->Edit();
        acct->FieldByName("name")->SetAsString(name);
        acct->Post();
    }
    // Cached: a1 renamed, a3 deleted, a5 added.
    void ChangeInCache() {
        acct->BeginCachedUpdates();
        Rename(1, "one");
        ASSERT_TRUE(acct->Locate("id", Variant(int32_t(3)), {}));
        acct->Delete();
        acct->Append();
        acct->FieldByName("id")->SetAsInteger(5);
        acct->FieldByName("owner")->SetAsInteger(1);
        acct->FieldByName("name")->SetAsString("a5");
        acct->Post();
    }

    // Declared before acct because members are destroyed in reverse order: the table component
    // goes first, while its database still exists.
    TQuarryDatabase database;
    std::unique_ptr<TQuarryTable> acct;
};

TEST_F(CachedUpdatesTest, ChangesStayInTheCacheUntilApplied) {
    acct->ApplyCachedUpdates();  // not caching: nothing
    EXPECT_FALSE(acct->CachingUpdates());
    ChangeInCache();
    EXPECT_TRUE(acct->CachingUpdates());
    // The cache already shows its own rename, delete and insert, while Stored reads through a
    // second component that sees the table alone.
    EXPECT_EQ(Names(*acct), "one a2 a4 a5");
    EXPECT_EQ(Stored(), "a1 a2 a3 a4") << "the table is not touched";
    acct->ApplyCachedUpdates();
    EXPECT_FALSE(acct->CachingUpdates());
    EXPECT_EQ(Stored(), "one a2 a4 a5");
    EXPECT_EQ(Names(*acct), "one a2 a4 a5");

    // Cancel, Refresh and Close all drop what the cache holds.
    acct->BeginCachedUpdates();
    Rename(2, "two");
    acct->Refresh();
    EXPECT_EQ(Names(*acct), "one a2 a4 a5") << "a refresh fills the cache again from the table";
    EXPECT_TRUE(acct->CachingUpdates());
    // Caching is still on after the refresh, so this rename goes into the cache without a new
    // BeginCachedUpdates, and the cancel below has a change to drop.
    Rename(2, "two");
    acct->CancelCachedUpdates();
    EXPECT_EQ(Names(*acct), "one a2 a4 a5");
    acct->BeginCachedUpdates();
    Rename(4, "four");
    acct->Close();
    EXPECT_FALSE(acct->CachingUpdates());
    acct->Open();
    EXPECT_EQ(Names(*acct), "one a2 a4 a5");
    EXPECT_EQ(Stored(), "one a2 a4 a5");
}

TEST_F(CachedUpdatesTest, AFailureHalfWayAppliesNothingKeepsTheCacheAndTellsTheEvent) {
    acct->BeginCachedUpdates();
    // This change could go in by itself, while the one of record 4 fails. If the apply were not
    // all or nothing, the failing cases would show "one" instead of "a1" in the table.
    Rename(1, "one");
    Rename(4, "four");
    // Meanwhile another writer takes record 4 away: its change cannot go in.
    database.Execute("DELETE FROM acct WHERE id = 4");

    struct TCase {
        // The answer the handler gives in this case; the members below are what the test then
        // expects.
        TUpdateAction Action;
        bool Raises;
        bool StillCaching;
        const char* Stored;
    };
    // The order matters. After uaFail and uaAbort the cache still holds both renames, so the next
    // case applies the same changes again; uaSkip ends caching and has to come last. With uaSkip
    // record 1 goes in and the change of record 4 is passed over, which gives "one a2 a3".
    const TCase cases[] = {
        {TUpdateAction::uaFail, true, true, "a1 a2 a3"},
        {TUpdateAction::uaAbort, false, true, "a1 a2 a3"},
        {TUpdateAction::uaSkip, false, false, "one a2 a3"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(int(c.Action));
        std::vector<std::string> told;
        // The handler captures told and c of this pass by reference, so it must be replaced before
        // a later apply can call it; the next pass and the uaApplied step below both do that.
        acct->OnCachedUpdateError = [&](TQuarryDataSet* sender, TQuarryRecord&, const std::exception& e,
                                        TUpdateKind kind, TUpdateAction& action) {
            EXPECT_EQ(sender, acct.get());
            EXPECT_EQ(action, TUpdateAction::uaFail) << "preset";
            // The event hands over a plain std::exception, so the code is reached by a cast. Any
            // other exception type would be recorded as 0 and fail the comparison with 8708.
            const auto* engine = dynamic_cast<const EQuarryEngineError*>(&e);
            told.push_back(std::to_string(int(kind)) + " " + std::to_string(engine ? engine->ErrorCode : 0));
            action = c.Action;
        };
        bool raised = false;
        try {
            acct->ApplyCachedUpdates();
        } catch (const EQuarryEngineError& e) {
            raised = true;
            EXPECT_EQ(e.ErrorCode, 8708);
        }
        EXPECT_EQ(raised, c.Raises);
        EXPECT_EQ(told, std::vector<std::string>{"1 8708"}) << "one modify that failed";
        // After uaAbort nothing was applied although no exception came out, so CachingUpdates is
        // what tells the caller that the changes are still waiting.
        EXPECT_EQ(acct->CachingUpdates(), c.StillCaching);
        EXPECT_EQ(Stored(), c.Stored);
        if (c.StillCaching) { EXPECT_EQ(Names(*acct), "one a2 a3 four") << "the cache is kept whole"; }
    }
    // uaApplied goes on like uaSkip.
    acct->BeginCachedUpdates();
    Rename(2, "two");
    Rename(3, "three");
    // Record 2 is gone when its rename is applied, but record 3 is still there. Going on after the
    // failure therefore leaves "one three" in the table.
    database.Execute("DELETE FROM acct WHERE id = 2");
    acct->OnCachedUpdateError = [](TQuarryDataSet*, TQuarryRecord&, const std::exception&, TUpdateKind,
                                   TUpdateAction& action) { action = TUpdateAction::uaApplied; };
    acct->ApplyCachedUpdates();
    EXPECT_FALSE(acct->CachingUpdates());
    EXPECT_EQ(Stored(), "one three");
    // Puts record 2 back, and the refresh lets acct read it, so that Rename can locate it in the
    // next step.
    database.Execute("INSERT INTO acct VALUES (2, 2, 'a2')");
    acct->Refresh();

    // Without the event the failure is raised as it is.
    acct->OnCachedUpdateError = nullptr;
    acct->BeginCachedUpdates();
    Rename(2, "two");
    database.Execute("DELETE FROM acct WHERE id = 2");
    EXPECT_EQ(DatabaseErrorOf([&] { acct->ApplyCachedUpdates(); }), "engine error 8708");
    EXPECT_TRUE(acct->CachingUpdates());
    // The raised failure left caching on, so it takes a cancel to return to the table, where
    // record 2 no longer exists.
    acct->CancelCachedUpdates();
    EXPECT_EQ(Names(*acct), "one three");
}

TEST_F(CachedUpdatesTest, FiltersRangesAndTheMasterLinkComeBack) {
    acct->SetFilter("owner = 2");
    acct->SetFilteredValue(true);
    EXPECT_EQ(Names(*acct), "a2 a4");
    // ChangeInCache locates records 1 and 3, which belong to owner 1 and are hidden by the filter.
    // It works here because the cache starts unfiltered.
    ChangeInCache();
    EXPECT_FALSE(acct->Filtered()) << "the cache starts without the table's filter";
    EXPECT_EQ(Names(*acct), "one a2 a4 a5");
    acct->ApplyCachedUpdates();
    EXPECT_TRUE(acct->Filtered());
    EXPECT_EQ(acct->Filter(), "owner = 2");
    EXPECT_EQ(Names(*acct), "a2 a4");

    // A range comes back too.
    acct->SetFilteredValue(false);
    acct->SetIndexName("ByOwner");
    // Both bounds are owner 1. Record 3 was deleted by the apply above, so the range holds record
    // 1, now "one", and the added record 5.
    acct->SetRange({Variant(int32_t(1))}, {Variant(int32_t(1))});
    EXPECT_EQ(Names(*acct), "one a5");
    acct->BeginCachedUpdates();
    EXPECT_FALSE(acct->Ranged());
    // Without the range all four rows show, still in ByOwner order: owner 1 with records 1 and 5,
    // then owner 2 with records 2 and 4.
    EXPECT_EQ(Names(*acct), "one a5 a2 a4");
    acct->CancelCachedUpdates();
    EXPECT_TRUE(acct->Ranged());
    EXPECT_EQ(Names(*acct), "one a5");

    // A detail of a master: caching detaches it, the end attaches it again.
    database.Execute("CREATE TABLE owner (id INTEGER, PRIMARY KEY (id))");
    database.Execute("INSERT INTO owner VALUES (1)");
    database.Execute("INSERT INTO owner VALUES (2)");
    auto owners = Table("owner");
    db::TDataSource source;
    source.SetDataSet(owners.get());
    auto detail = std::make_unique<TQuarryTable>();
    detail->SetDatabaseName("Work");
    detail->SetTableName("acct");
    detail->SetIndexName("ByOwner");
    // The link matches the master's id with owner, the column of the detail's index. The master
    // stands on id 1 when the detail opens, so the detail shows "one a5".
    detail->SetMasterSource(&source);
    detail->SetMasterFields("id");
    detail->Open();
    EXPECT_EQ(Names(*detail), "one a5");
    detail->BeginCachedUpdates();
    EXPECT_EQ(Names(*detail), "one a5 a2 a4") << "the cache holds the whole table, in the index's order";
    // Moves the master to id 2 while the detail is detached. The cancel has to pick up this new
    // position, not the one from before caching, hence "a2 a4" afterwards.
    owners->Next();
    EXPECT_EQ(Names(*detail), "one a5 a2 a4") << "the master does not move the cache";
    detail->CancelCachedUpdates();
    EXPECT_EQ(detail->MasterSource(), &source);
    EXPECT_EQ(Names(*detail), "a2 a4") << "the master's current record rules again";
    owners->First();
    EXPECT_EQ(Names(*detail), "one a5");
}

TEST_F(CachedUpdatesTest, MisuseAndTeardown) {
    auto closed = std::make_unique<TQuarryTable>();
    closed->SetDatabaseName("Work");
    closed->SetTableName("acct");
    EXPECT_EQ(DatabaseErrorOf([&] { closed->BeginCachedUpdates(); }),
              "Cannot perform this operation on a closed dataset");
    closed->CancelCachedUpdates();  // not caching: nothing
    // An edit under way is posted into the cache before the apply.
    acct->BeginCachedUpdates();
    acct->BeginCachedUpdates();  // once is enough
    acct->Edit();
    acct->FieldByName("name")->SetAsString("pending");
    // The edit above was never posted by the test, so "pending" can reach the table only if the
    // apply posts it first.
    acct->ApplyCachedUpdates();
    EXPECT_EQ(Stored(), "pending a2 a3 a4");
    // A table freed while caching and editing lets go of its cache.
    acct->BeginCachedUpdates();
    acct->Edit();
    acct->FieldByName("name")->SetAsString("gone");
    acct.reset();
    EXPECT_EQ(Stored(), "pending a2 a3 a4");
}

// A record another writer changed after the cache was filled is not
// overwritten or deleted by the cache's change of it: 8708, nothing applied.
TEST_F(CachedUpdatesTest, ARecordChangedByAnotherWriterMeanwhileIsNotOverwritten) {
    for (bool deleteIt : {false, true}) {
        SCOPED_TRACE(deleteIt ? "delete" : "modify");
        acct->BeginCachedUpdates();
        // A change without a conflict goes along in both passes; "a1" in the table afterwards
        // proves that it was held back together with the refused one.
        Rename(1, "one");
        ASSERT_TRUE(acct->Locate("id", Variant(int32_t(2)), {}));
        if (deleteIt) acct->Delete(); else Rename(2, "mine");
        // Record 2 still exists under the same key, so the conflict lies in its changed contents,
        // not in a missing record.
        database.Execute("UPDATE acct SET name = 'theirs' WHERE id = 2");
        // Stays 0 when the apply raises nothing, which makes the check for 8708 fail.
        int32_t code = 0;
        try {
            acct->ApplyCachedUpdates();
        } catch (const EQuarryEngineError& e) {
            code = e.ErrorCode;
        }
        EXPECT_EQ(code, 8708);
        EXPECT_TRUE(acct->CachingUpdates());
        EXPECT_EQ(Stored(), "a1 theirs a3 a4") << "nothing applied, the other writer's change kept";
        // The failed apply keeps the cache, so the pass drops it and restores the name a2; the
        // delete pass then starts from the same four rows as the modify pass.
        acct->CancelCachedUpdates();
        database.Execute("UPDATE acct SET name = 'a2' WHERE id = 2");
    }
}

TEST_F(CachedUpdatesTest, ACannedResultCachesInMemoryAndALiveOneAppliesToItsTable) {
    // The canned pass comes first because it leaves the table as it was, so the live pass finds
    // the same rows.
    for (bool live : {false, true}) {
        TQuarryQuery query;
        query.SetDatabaseName("Work");
        query.SetRequestLive(live);
        query.SetSQL("SELECT * FROM acct WHERE owner = 2");
        query.Open();
        // A live result is only requested above; the rest of the pass depends on having got the
        // kind of result it is about.
        ASSERT_EQ(query.ResultIsLive(), live);
        query.BeginCachedUpdates();
        EXPECT_EQ(Names(query), "a2 a4") << "the cache holds the result's rows only";
        query.First();
        query.Edit();
        query.FieldByName("name")->SetAsString("two");
        query.Post();
        query.Last();
        // The last row of the result is a4, so the cache now holds a2 renamed to "two", a4 deleted
        // and, after the append, a6 for owner 2.
        query.Delete();
        query.Append();
        query.FieldByName("id")->SetAsInteger(6);
        query.FieldByName("owner")->SetAsInteger(2);
        query.FieldByName("name")->SetAsString("a6");
        query.Post();
        EXPECT_EQ(Stored(), "a1 a2 a3 a4") << "nothing reaches the table before the apply";
        query.ApplyCachedUpdates();
        EXPECT_FALSE(query.CachingUpdates());
        if (!live) {
            EXPECT_EQ(Names(query), "two a6") << "applied to the result";
            EXPECT_EQ(Stored(), "a1 a2 a3 a4") << "a canned result never reaches the table";
        } else {
            EXPECT_EQ(Names(query), "two a6");
            EXPECT_EQ(Stored(), "a1 two a3 a6") << "the rows the result hides are untouched";
        }
    }
}

}  // namespace
}  // namespace quarry::componenttest
