// Data sources, links, master/detail, screen-update control and calculated
// fields.
#include <gtest/gtest.h>

#include "platform/db/tests/DataSetFixture.h"

using namespace db;
using namespace dbtest;

namespace {

// Links a detail dataset to a master through a data source and attaches a recording grid link, so
// the tests can check both which detail rows are visible and which events the link receives.
// Moving, editing or closing the master changes the range of the detail, and disabling the
// master's controls holds both detail and link back until the last enable. Separate tests cover
// the events of a data source and a field link that acts as an edit control. A second fixture
// computes one field from another and checks when the result is refreshed.
class MasterDetail : public ::testing::Test {
protected:
    void SetUp() override {
        DefineAndFill(master, 3);
        detail.FieldDefs().Add("MasterID", ftInteger);
        detail.FieldDefs().Add("Text", ftString, 10);
        detail.Open();
        // Master m gets m detail rows, 1 + 2 + 3 = 6 in all, so both the keys and their number
        // show which range is active.
        for (int m = 1; m <= 3; ++m)
            for (int k = 0; k < m; ++k) detail.AddRow({int32_t(m), "m" + std::to_string(m)});
        masterSource.SetDataSet(&master);
        detail.DetailFields = "MasterID";
        detail.SetMasterFields("ID");
        // Comes after the field names on both sides, so the link is fully described when the
        // source is attached; the detail is then limited to master row 1.
        detail.SetMasterSource(&masterSource);
        grid.SetBufferCount(3);
        grid.SetDataSource(&masterSource);
        // Drops the events caused by the wiring itself, so a test sees only what its own steps
        // produce.
        log.clear();
    }
    // Lists the keys of the rows within the current range, such as "2 2". It moves the detail and
    // leaves it at the end, so a test that needs a certain detail row must position it again.
    std::string DetailRows() {
        std::string out;
        detail.First();
        while (!detail.Eof()) {
            out += (out.empty() ? "" : " ") + detail.FieldByName("MasterID")->AsString();
            detail.Next();
        }
        return out;
    }
    TVectorDataSet master, detail;
    TDataSource masterSource;
    std::string log;
    // Must stay below log, whose address it takes; members are destroyed in reverse order, so the
    // link goes before the log and the data source it uses.
    RecordingLink grid{&log};
};

TEST_F(MasterDetail, DetailFollowsScrollPostedKeyEditAndClose) {
    EXPECT_EQ(DetailRows(), "1");
    master.Next();
    EXPECT_EQ(DetailRows(), "2 2");
    master.Last();
    EXPECT_EQ(DetailRows(), "3 3 3");

    master.First();
    master.Edit();
    master.FieldByName("ID")->SetAsInteger(3);
    master.Post();
    // The master has not moved: its first row now carries key 3, and posting that is enough to
    // shift the range.
    EXPECT_EQ(DetailRows(), "3 3 3");

    master.Close();
    EXPECT_FALSE(detail.Ranged());
    EXPECT_EQ(detail.RecordCount(), 6) << "the range is cancelled when the master closes";
}

TEST_F(MasterDetail, NewDetailRowTakesTheMasterKeyBeforeOnNewRecord) {
    master.Next();
    int seen = -1;
    detail.OnNewRecord = [&](TDataSet* d) { seen = d->FieldByName("MasterID")->AsInteger(); };
    detail.Append();
    EXPECT_EQ(seen, 2);
    detail.FieldByName("Text")->SetAsString("new");
    detail.Post();
    // Two rows existed for key 2; the new one is visible as a third because the key was filled in
    // from the master.
    EXPECT_EQ(DetailRows(), "2 2 2");
}

TEST_F(MasterDetail, MasterMovePostsAPendingDetailEdit) {
    detail.Edit();
    detail.FieldByName("Text")->SetAsString("edited");
    master.Next();
    EXPECT_EQ(detail.State(), dsBrowse);
    // Moving on has changed the range to key 2, so the master must return before the edited row
    // can be read again.
    master.First();
    detail.First();
    EXPECT_EQ(detail.FieldByName("Text")->AsString(), "edited");
}

TEST_F(MasterDetail, DisabledControlsKeepLinksAndDetailSilentUntilTheLastEnable) {
    master.DisableControls();
    master.DisableControls();
    master.Next();
    master.Next();
    EXPECT_EQ(log, "");
    EXPECT_EQ(detail.FieldByName("MasterID")->AsInteger(), 1) << "the detail does not follow meanwhile";
    // Disabling is counted: after two calls the first enable changes nothing, and the links hear
    // of the moves only at the second, as one DataSetChanged in place of two scrolls.
    master.EnableControls();
    EXPECT_EQ(log, "");
    EXPECT_TRUE(master.ControlsDisabled());
    EXPECT_EQ(detail.FieldByName("MasterID")->AsInteger(), 1);
    master.EnableControls();
    EXPECT_EQ(log, "L.DataSetChanged");
    EXPECT_FALSE(master.ControlsDisabled());
    EXPECT_EQ(DetailRows(), "3 3 3");
}

TEST_F(MasterDetail, CloseWhileDisabledReportsTheActiveChangeAtEnable) {
    master.DisableControls();
    master.Close();
    master.Open();
    EXPECT_EQ(log, "");
    master.EnableControls();
    // The dataset is open both before and after, so a layout change is reported instead of an
    // active change; in the second round it ends closed and ActiveChanged is sent.
    EXPECT_EQ(log, "L.LayoutChanged");
    log.clear();
    master.DisableControls();
    master.Close();
    master.EnableControls();
    EXPECT_EQ(log, "L.ActiveChanged");
}

TEST_F(MasterDetail, CircularLinksAreRefused) {
    TDataSource detailSource;
    detailSource.SetDataSet(&detail);
    // The search goes through the dataset to the source that it follows itself. This is how the
    // attempt below is recognised: master would follow detail, which already follows master.
    EXPECT_TRUE(detailSource.IsLinkedTo(&master)) << "its dataset follows the master";
    EXPECT_FALSE(masterSource.IsLinkedTo(&detail));
    EXPECT_TRUE(masterSource.IsLinkedTo(&master));
    try {
        master.SetMasterSource(&detailSource);
        ADD_FAILURE();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), "Circular data links are not allowed");
    }
}

TEST_F(MasterDetail, GridWindowFollowsTheCurrentRecord) {
    EXPECT_EQ(grid.RecordCount(), 3);
    EXPECT_EQ(grid.ActiveRecord(), 0);
    master.Last();
    EXPECT_EQ(grid.ActiveRecord(), 2);
    master.AddRow({int32_t(4), "r4"});
    EXPECT_EQ(master.FieldByName("ID")->AsInteger(), 4);
    EXPECT_EQ(grid.ActiveRecord(), 2) << "the window scrolled to keep the new row";
    grid.SetActiveRecord(0);
    // The three-row window now covers rows 2 to 4, so position 0 is ID 2. Field reads follow the
    // link's active position, which is why it is set back to 2 before the master moves.
    EXPECT_EQ(master.FieldByName("ID")->AsInteger(), 2);
    grid.SetActiveRecord(2);
    master.First();
    EXPECT_EQ(grid.ActiveRecord(), 0);
}

TEST(DataSourceEvents, SourceEventsAndAutoEdit) {
    TVectorDataSet ds;
    DefineAndFill(ds, 2);
    TDataSource src;
    std::string log;
    src.OnStateChange = [&](TDataSource* s) { Append(log, "State" + std::to_string(s->State())); };
    src.OnDataChange = [&](TDataSource*, TField* f) { Append(log, "Data(" + (f ? f->FieldName() : "") + ")"); };
    src.OnUpdateData = [&](TDataSource*) { Append(log, "Update"); };
    src.SetDataSet(&ds);
    EXPECT_EQ(log, "State1");
    log.clear();
    src.Edit();
    EXPECT_EQ(ds.State(), dsEdit);
    ds.FieldByName("Name")->SetAsString("x");
    ds.Post();
    // State numbers are 0 inactive, 1 browse and 2 edit. Update comes before the return to browse,
    // so a control can still write its pending text into the record being posted.
    EXPECT_EQ(log, "State2,Data(),Data(Name),Update,State1,Data()");
    src.AutoEdit = false;
    src.Edit();
    EXPECT_EQ(ds.State(), dsBrowse);
    log.clear();
    src.SetEnabled(false);
    // The dataset itself stays open; a disabled source reports inactive to whatever is attached to
    // it.
    EXPECT_EQ(log, "State0");
    EXPECT_EQ(src.State(), dsInactive);
}

TEST(FieldDataLinkTest, FollowsItsFieldAndWritesAtUpdateRecord) {
    TVectorDataSet ds;
    DefineAndFill(ds, 2);
    TDataSource src;
    src.SetDataSet(&ds);
    TFieldDataLink link;
    std::string shown, pending;
    // The handler also runs when the dataset closes and the link has no field any more, so it has
    // to allow for null.
    link.OnDataChange = [&] { shown = link.Field() ? link.Field()->AsString() : "<none>"; };
    link.OnUpdateData = [&] { link.Field()->SetAsString(pending); };
    link.SetFieldName("Name");
    link.SetDataSource(&src);
    EXPECT_EQ(shown, "r1");
    ds.Next();
    EXPECT_EQ(shown, "r2");
    EXPECT_TRUE(link.Edit());
    pending = "typed";
    // Tells the link that the control holds text not yet written; Post then calls OnUpdateData,
    // which moves "typed" into the field.
    link.Modified();
    ds.Post();
    EXPECT_EQ(ds.FieldByName("Name")->AsString(), "typed");
    ds.ReadOnly = true;
    EXPECT_FALSE(link.CanModify());
    ds.Close();
    EXPECT_EQ(link.Field(), nullptr);
    EXPECT_EQ(shown, "<none>");
}

class Calculated : public ::testing::Test {
protected:
    void SetUp() override {
        ds.FieldDefs().Add("Amount", ftFloat);
        // Twice has no field definition and must be created by hand, and Amount is created the
        // same way beside it. The dataset is passed as owner, and nothing here deletes the fields.
        auto* amount = new TFloatField(&ds);
        amount->SetFieldName("Amount");
        amount->SetDataSet(&ds);
        twice = new TFloatField(&ds);
        twice->SetFieldName("Twice");
        twice->SetFieldKind(TFieldKind::fkCalculated);
        twice->SetDataSet(&ds);
        // Leaves Twice unset when Amount is null, so a missing amount does not turn into 0.
        ds.OnCalcFields = [this](TDataSet* d) {
            ++calcs;
            if (!d->FieldByName("Amount")->IsNull())
                twice->SetAsFloat(d->FieldByName("Amount")->AsFloat() * 2);
        };
        ds.Open();
        ds.AddRow({1.5, Variant()});
        ds.AddRow({4.0, Variant()});
        ds.First();
    }
    TVectorDataSet ds;
    TFloatField* twice = nullptr;
    int calcs = 0;
};

TEST_F(Calculated, FollowsADataChangeInEditMode) {
    EXPECT_DOUBLE_EQ(twice->AsFloat(), 3.0);
    ds.Edit();
    ds.FieldByName("Amount")->SetAsFloat(5);
    EXPECT_DOUBLE_EQ(twice->AsFloat(), 10.0);
    ds.Cancel();
    // Cancel brings Amount back to 1.5, and the computed value has to follow it back.
    EXPECT_DOUBLE_EQ(twice->AsFloat(), 3.0);

    ds.AutoCalcFields = false;
    ds.Edit();
    ds.FieldByName("Amount")->SetAsFloat(7);
    // Twice still shows 2 × 1.5 although Amount is already 7; it catches up at Post with 14.
    EXPECT_DOUBLE_EQ(twice->AsFloat(), 3.0) << "no recalculation without AutoCalcFields";
    ds.Post();
    EXPECT_DOUBLE_EQ(twice->AsFloat(), 14.0) << "recalculated when the record is read again";
}

TEST_F(Calculated, ReadsNullInTheFilterStateAndRefusesDataWrites) {
    int nullsSeen = 0, rows = 0;
    // Filtering decides by stored data: during the callback the calculated field reads null, so a
    // condition on Twice could not work. With Amount > 2 the row with 4.0 remains.
    ds.SetOnFilterRecordValue([&](TDataSet* d, bool& accept) {
        ++rows;
        if (twice->IsNull()) ++nullsSeen;
        accept = d->FieldByName("Amount")->AsFloat() > 2;
    });
    ds.SetFilteredValue(true);
    EXPECT_GT(rows, 0);
    EXPECT_EQ(nullsSeen, rows);
    EXPECT_EQ(ds.RecordCount(), 1);
    EXPECT_DOUBLE_EQ(twice->AsFloat(), 8.0);

    // While calculated fields are being computed, data fields cannot be written; Refresh triggers
    // the computation, and the error reaches the caller.
    ds.OnCalcFields = [](TDataSet* d) { d->FieldByName("Amount")->SetAsFloat(1); };
    try {
        ds.Refresh();
        ADD_FAILURE();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), "Dataset is not in edit or insert mode");
    }
}

TEST_F(Calculated, LookupFieldTakesTheValueOfTheOtherDataset) {
    TVectorDataSet names;
    names.FieldDefs().Add("Code", ftFloat);
    names.FieldDefs().Add("Label", ftString, 10);
    names.Open();
    names.AddRow({4.0, "four"});
    // The dataset is closed while the new field is set up and attached, then opened again with it
    // in place.
    ds.Close();
    auto* label = new TStringField(&ds);
    label->SetFieldName("Label");
    label->SetSize(10);
    label->SetFieldKind(TFieldKind::fkLookup);
    label->LookupDataSet = &names;
    label->KeyFields = "Amount";
    label->LookupKeyFields = "Code";
    label->LookupResultField = "Label";
    label->SetDataSet(&ds);
    ds.Open();
    // Amount 1.5 has no matching Code, which gives null and no error; the next row's 4.0 finds
    // "four".
    EXPECT_TRUE(label->IsNull());
    ds.Next();
    EXPECT_EQ(label->AsString(), "four");
}

}  // namespace
