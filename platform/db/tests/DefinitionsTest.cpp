// Field and index definitions, the connection, and refresh/resync.
#include <gtest/gtest.h>

#include "platform/db/Connection.h"
#include "platform/db/tests/DataSetFixture.h"

using namespace db;
using namespace dbtest;

namespace {

// Runs a callable and returns the message of the rtl::Exception it throws, or "no error", so that
// the tests can compare error texts as plain strings. The tests around it are independent of each
// other. They cover how definitions are found and turned into fields, which index serves a field
// list, how a connection opens and closes its datasets, where the cursor lands when its row
// vanishes, and how a link's buffer count widens the dataset's ring.
template <class F>
std::string ErrorOf(F f) {
    try {
        f();
    } catch (const rtl::Exception& e) {
        return e.Message();
    }
    return "no error";
}

TEST(FieldDefinitions, FindCreateAndNotify) {
    TVectorDataSet ds;
    TFieldDefs& defs = ds.FieldDefs();
    TFieldDef* name = defs.Add("Name", ftString, 30, true);
    defs.Add("Amount", ftCurrency);
    EXPECT_EQ(defs.Count(), 2);
    // Names are compared without regard to case. Find raises an error for an unknown name, so its
    // result needs no null check.
    EXPECT_EQ(defs.Find("NAME"), name);
    EXPECT_TRUE(name->Required());
    // FieldNo counts from 1, while IndexOf below counts from 0: "Amount" is the second definition
    // and has index 1.
    EXPECT_EQ(name->FieldNo, 1);
    EXPECT_EQ(ErrorOf([&] { defs.Find("Nope"); }), "Field 'Nope' not found");
    EXPECT_EQ(ErrorOf([&] { defs.Add("", ftInteger); }), "Field name missing");
    EXPECT_EQ(defs.IndexOf("amount"), 1);
    rtl::TStringList names;
    defs.GetItemNames(names);
    EXPECT_EQ(names.CommaText(), "Name,Amount");

    TField* field = name->CreateField(&ds);
    EXPECT_EQ(field->FieldName(), "Name");
    EXPECT_EQ(field->Size(), 30);
    EXPECT_TRUE(field->Required);
    EXPECT_EQ(field->DataSet(), &ds);
    EXPECT_NE(dynamic_cast<TStringField*>(field), nullptr);

    TFieldDef* fixed = defs.Add("Code", ftString, 4);
    fixed->SetAttributes(TFieldAttributes{faFixed, faReadonly});
    // An explicit name replaces the one of the definition. The attributes set above become
    // FixedChar and ReadOnly on the field.
    TField* code = fixed->CreateField(&ds, nullptr, "CodeField");
    EXPECT_EQ(code->FieldName(), "CodeField");
    EXPECT_TRUE(dynamic_cast<TStringField*>(code)->FixedChar);
    EXPECT_TRUE(code->ReadOnly);
}

TEST(IndexDefinitions, FindForFieldsByWholeListThenByLeadingFields) {
    TVectorDataSet ds;
    TIndexDefs defs(&ds);
    defs.Updated = true;
    // Its field list equals "Name" exactly, yet the lookup for "Name" below must pass over it
    // because it is an expression index.
    defs.Add("ByExpr", "Name", TIndexOptions{ixExpression});
    defs.Add("NameX", "NameX", TIndexOptions{});
    defs.Add("NameDate", "Name;Date", TIndexOptions{});
    defs.Add("Primary", "ID", TIndexOptions{ixPrimary, ixUnique});
    defs.Add("NameCI", "Name;Amount", TIndexOptions{ixCaseInsensitive});
    struct Case {
        const char* fields;
        bool caseInsensitive;
        const char* index;  // nullptr: none
    };
    const Case cases[] = {
        {"Name", false, "NameDate"},  // second pass: begins with Name followed by ";"
        {"name;date", false, "NameDate"},
        {"Name", true, "NameCI"},
        {"ID", false, "Primary"},
        {"ID", true, nullptr},
        {"Date", false, nullptr},
        {"NameX", false, "NameX"},
    };
    for (const Case& c : cases) {
        // The case option has to match as well: "ID" is found in "Primary" when case matters, but
        // gives null when a case-insensitive index is asked for. "NameX" does not serve "Name",
        // since a leading field must end at a semicolon.
        TIndexDef* def = defs.GetIndexForFields(c.fields, c.caseInsensitive);
        if (!c.index) {
            EXPECT_EQ(def, nullptr) << c.fields;
        } else {
            // ASSERT stops the test here, so the name is not read through a null pointer.
            ASSERT_NE(def, nullptr) << c.fields;
            EXPECT_EQ(def->Name(), c.index) << c.fields;
        }
    }
    EXPECT_EQ(ErrorOf([&] { defs.FindIndexForFields("Date"); }), "No index for fields 'Date'");
    EXPECT_EQ(ErrorOf([&] { defs.Find("Missing"); }), "Index 'Missing' not found");
    EXPECT_EQ(defs.Find("primary")->Fields, "ID");
}

class Database : public TCustomConnection {
public:
    explicit Database(std::string* log) : FLog(log) {}
    bool FailConnect = false;
    bool Up = false;

protected:
    void DoConnect() override {
        Append(*FLog, "DoConnect");
        // Thrown before Up is set, so Connected stays false after a failed attempt.
        if (FailConnect) throw EDatabaseError("no server");
        Up = true;
    }
    void DoDisconnect() override {
        Append(*FLog, "DoDisconnect");
        // The loop counts upwards over the live list, so it relies on Close leaving the datasets
        // registered.
        for (int i = 0; i < DataSetCount(); ++i) DataSets(i)->Close();
        Up = false;
    }
    bool GetConnected() override { return Up; }

private:
    std::string* FLog;
};

TEST(Connection, OpenAndCloseInOrderAndCloseTheDatasets) {
    std::string log;
    Database db(&log);
    db.BeforeConnect = [&](TCustomConnection*) { Append(log, "BeforeConnect"); };
    db.AfterConnect = [&](TCustomConnection*) { Append(log, "AfterConnect"); };
    db.BeforeDisconnect = [&](TCustomConnection*) { Append(log, "BeforeDisconnect"); };
    db.AfterDisconnect = [&](TCustomConnection*) { Append(log, "AfterDisconnect"); };
    db.FailConnect = true;
    EXPECT_THROW(db.Open(), EDatabaseError);
    EXPECT_FALSE(db.Connected());
    // A failed connect ends without AfterConnect.
    EXPECT_EQ(log, "BeforeConnect,DoConnect");
    log.clear();
    db.FailConnect = false;
    db.Open();
    db.Open();
    EXPECT_EQ(log, "BeforeConnect,DoConnect,AfterConnect");
    // Allocated on the heap so that it can be destroyed while still registered; the connection
    // must forget it before Close walks the list.
    auto* a = new TVectorDataSet;
    TVectorDataSet b;
    DefineAndFill(*a, 1);
    DefineAndFill(b, 1);
    db.RegisterClient(a);
    db.RegisterClient(&b);
    EXPECT_EQ(db.DataSetCount(), 2);
    delete a;
    EXPECT_EQ(db.DataSetCount(), 1) << "a deleted dataset leaves the connection";
    log.clear();
    db.Close();
    EXPECT_EQ(log, "BeforeDisconnect,DoDisconnect,AfterDisconnect");
    EXPECT_FALSE(b.Active());
    log.clear();
    db.Close();
    EXPECT_EQ(log, "");
}

TEST(Refresh, EventsAndResyncModes) {
    TVectorDataSet ds;
    DefineAndFill(ds, 3);
    ds.Next();
    std::string log;
    RecordEvents(ds, log);
    ds.Refresh();
    // The refresh returns to the same row, so no scroll events are logged.
    EXPECT_EQ(log, "BeforeRefresh,AfterRefresh");
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 2);
    // The current row vanished: an exact resync fails, a plain one moves on.
    ds.SetOnFilterRecordValue([](TDataSet* d, bool& accept) { accept = d->FieldByName("ID")->AsInteger() != 2; });
    ds.SetFilteredValue(true);
    ds.First();
    ds.Next();
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 3);
    // The new filter hides row 3, which is current, and lets row 2 through again. No visible row
    // follows 3, so the plain resync falls back to 2.
    ds.SetOnFilterRecordValue([](TDataSet* d, bool& accept) { accept = d->FieldByName("ID")->AsInteger() != 3; });
    EXPECT_EQ(ErrorOf([&] { ds.Resync(TResyncMode{rmExact}); }), "Record not found");
    ds.Resync(TResyncMode{});
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 2);
    EXPECT_TRUE(ds.Locate("Name", Variant("R1"), TLocateOptions{loCaseInsensitive}));
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 1);
    // Row "r3" exists but the filter hides it, so Locate does not find it.
    EXPECT_FALSE(ds.Locate("Name", Variant("r3"), TLocateOptions{}));
    EXPECT_TRUE(ds.Locate("Name", Variant("r"), TLocateOptions{loPartialKey}));
}

TEST(BufferCount, LinksWidenTheRingAndShrinkItBack) {
    TVectorDataSet ds;
    DefineAndFill(ds, 10);
    TDataSource src;
    src.SetDataSet(&ds);
    std::string log;
    RecordingLink grid(&log);
    grid.SetDataSource(&src);
    EXPECT_EQ(ds.BufferCount(), 1);
    grid.SetBufferCount(4);
    EXPECT_EQ(ds.BufferCount(), 4);
    EXPECT_EQ(grid.RecordCount(), 4);
    // Six steps from row 1 lead to row 7. The four buffers then hold rows 4 to 7, with the current
    // one in the last slot, 3.
    for (int i = 0; i < 6; ++i) ds.Next();
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 7);
    EXPECT_EQ(grid.ActiveRecord(), 3);
    // Choosing slot 0 makes the fields read row 4 without moving the dataset. Slot 3 is restored
    // before the ring shrinks, so that row 7 is the one to be kept.
    grid.SetActiveRecord(0);
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 4);
    grid.SetActiveRecord(3);
    grid.SetBufferCount(2);
    EXPECT_EQ(ds.BufferCount(), 2);
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 7) << "the current record stays";
    grid.SetDataSource(nullptr);
    EXPECT_EQ(ds.BufferCount(), 1);
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 7);
    // One step back gives 6, so the cursor still agrees with the single buffer that is left after
    // the shrinking.
    ds.Prior();
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 6);
}

}  // namespace
