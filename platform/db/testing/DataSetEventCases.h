/*
 * Pairs dataset operations with the exact log each must leave, and returns failures as text, so
 * that a test in whatever framework only has to compare the result with an empty string. For a
 * case, the maker supplies a fresh dataset, a recording link is tied to it through a data source,
 * the preparation runs, the event handlers are attached, the log is emptied and the operation
 * runs. Events and link hooks write into one string, which makes their order relative to each
 * other checkable. The editing rules run without a link and check states, record counts and the
 * rows left behind.
 */
#pragma once
// The cases every dataset class must pass: the events and data-link hooks of
// each operation in their order, and the editing rules around them. One table
// of cases, run by the framework's tests on the vector dataset and by the
// engine's tests on its datasets, with the same expected strings.
//
// A maker gives an open dataset of two columns, ID (integer) and Name
// (string of 20), holding the rows 1..n named "r1".."rn" in that order, at
// its first row.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/DataSet.h"
#include "platform/db/DataSource.h"

namespace db::testing {

using TDataSetMaker = std::function<std::unique_ptr<TDataSet>(int rows)>;

// Writes the data-link hooks into a log, as the events are.
class TRecordingLink : public TDataLink {
public:
    // The link only borrows the log, so the string has to outlive it; RunEventCases declares the
    // log before the link for that.
    explicit TRecordingLink(std::string* log) : FLog(log) {}

protected:
    void ActiveChanged() override { Add("L.ActiveChanged"); }
    void CheckBrowseMode() override { Add("L.CheckBrowseMode"); }
    void DataSetChanged() override { Add("L.DataSetChanged"); }
    void DataSetScrolled(int distance) override { Add("L.DataSetScrolled(" + std::to_string(distance) + ")"); }
    void EditingChanged() override { Add("L.EditingChanged"); }
    void LayoutChanged() override { Add("L.LayoutChanged"); }
    // The field may be null, as when Edit reports the whole record; that is logged with empty
    // parentheses, "L.RecordChanged()".
    void RecordChanged(TField* field) override { Add("L.RecordChanged(" + (field ? field->FieldName() : "") + ")"); }
    void UpdateData() override { Add("L.UpdateData"); }

private:
    // The comma goes in front of an entry only when the log already has text, the same rule as in
    // RecordAllEvents, so both sources build one list without a leading comma.
    void Add(const std::string& s) { *FLog += (FLog->empty() ? "" : ",") + s; }
    std::string* FLog;
};

// Overwrites the handlers a preparation may have set on these events, which matters when a new
// case wants a handler of its own.
inline void RecordAllEvents(TDataSet& ds, std::string& log) {
    auto on = [&log](const char* name) {
        // Only the pointer to the name is captured, which is enough because the names passed below
        // are string literals.
        return [&log, name](TDataSet*) { log += (log.empty() ? "" : ",") + std::string(name); };
    };
    ds.BeforeOpen = on("BeforeOpen");
    ds.AfterOpen = on("AfterOpen");
    ds.BeforeClose = on("BeforeClose");
    ds.AfterClose = on("AfterClose");
    ds.BeforeInsert = on("BeforeInsert");
    ds.AfterInsert = on("AfterInsert");
    ds.BeforeEdit = on("BeforeEdit");
    ds.AfterEdit = on("AfterEdit");
    ds.BeforePost = on("BeforePost");
    ds.AfterPost = on("AfterPost");
    ds.BeforeCancel = on("BeforeCancel");
    ds.AfterCancel = on("AfterCancel");
    ds.BeforeDelete = on("BeforeDelete");
    ds.AfterDelete = on("AfterDelete");
    ds.BeforeScroll = on("BeforeScroll");
    ds.AfterScroll = on("AfterScroll");
    ds.BeforeRefresh = on("BeforeRefresh");
    ds.AfterRefresh = on("AfterRefresh");
    ds.OnNewRecord = on("OnNewRecord");
}

// Tests for closed and empty first, since the fields have no row to read then. Null fields give
// empty text, so a fresh insert reads as " ", the two empty values around the blank.
inline std::string CurrentRow(TDataSet& ds) {
    if (!ds.Active()) return "closed";
    if (ds.IsEmpty()) return "empty";
    return ds.FieldByName("ID")->AsString() + " " + ds.FieldByName("Name")->AsString() +
           (ds.Bof() ? " bof" : "") + (ds.Eof() ? " eof" : "");
}

// The IDs of the rows in order (moves to the end).
inline std::string RowIds(TDataSet& ds) {
    // Gives an empty string for a dataset without rows, because Eof holds right after First; rows
    // 2 and 4 give "2 4".
    std::string out;
    ds.First();
    while (!ds.Eof()) {
        out += (out.empty() ? "" : " ") + ds.FieldByName("ID")->AsString();
        ds.Next();
    }
    return out;
}

// Events must match the whole log, so a surplus event fails as well, while After is only a prefix:
// "1 r1" also accepts "1 r1 bof".
struct TEventCase {
    const char* Name;
    std::function<void(TDataSet&)> Prepare;    // not recorded
    std::function<void(TDataSet&)> Operation;  // recorded
    const char* Events;
    const char* After;  // how CurrentRow begins after the operation
};

inline const std::vector<TEventCase>& EventCases() {
    // Built once, on the first call. The expected strings count on three rows r1 to r3 and a start
    // on the first, so another row count in RunEventCases would break cases such as Last.
    static const std::vector<TEventCase> cases = {
        {"Close", nullptr, [](TDataSet& d) { d.Close(); }, "BeforeClose,L.ActiveChanged,AfterClose", "closed"},
        {"Open", [](TDataSet& d) { d.Close(); }, [](TDataSet& d) { d.Open(); },
         "BeforeOpen,L.ActiveChanged,AfterOpen,AfterScroll", "1 r1"},
        {"Open while open", nullptr, [](TDataSet& d) { d.Open(); }, "", "1 r1 bof"},
        {"Insert", [](TDataSet& d) { d.Next(); }, [](TDataSet& d) { d.Insert(); },
         "L.CheckBrowseMode,BeforeInsert,BeforeScroll,L.EditingChanged,OnNewRecord,L.DataSetChanged,AfterInsert,"
         "AfterScroll",
         " "},
        {"Field write while inserting", [](TDataSet& d) { d.Next(), d.Insert(); },
         [](TDataSet& d) { d.FieldByName("ID")->SetAsInteger(10); }, "L.RecordChanged(ID)", "10 "},
        {"Post of an insert",
         [](TDataSet& d) {
             // The insert begins at row 2, and the posted row has to stay current, hence "10 ten"
             // rather than "2 r2".
             d.Next();
             d.Insert();
             d.FieldByName("ID")->SetAsInteger(10);
             d.FieldByName("Name")->SetAsString("ten");
         },
         [](TDataSet& d) { d.Post(); },
         "L.UpdateData,L.CheckBrowseMode,BeforePost,L.EditingChanged,L.DataSetChanged,AfterPost", "10 ten"},
        {"Edit", nullptr, [](TDataSet& d) { d.Edit(); },
         "L.CheckBrowseMode,BeforeEdit,L.EditingChanged,L.RecordChanged(),AfterEdit", "1 r1 bof"},
        {"Post of an edit",
         [](TDataSet& d) {
             // The write to Name logs L.RecordChanged(Name) here too, as the link is already
             // attached; clearing the log before the operation drops it.
             d.Next();
             d.Edit();
             d.FieldByName("Name")->SetAsString("two");
         },
         [](TDataSet& d) { d.Post(); },
         "L.UpdateData,L.CheckBrowseMode,BeforePost,L.EditingChanged,L.DataSetChanged,AfterPost", "2 two"},
        {"Cancel of an edit",
         [](TDataSet& d) {
             // The name is changed first so that the expected "1 r1" proves the old value came
             // back.
             d.Edit();
             d.FieldByName("Name")->SetAsString("changed");
         },
         [](TDataSet& d) { d.Cancel(); },
         "L.CheckBrowseMode,BeforeCancel,L.EditingChanged,L.DataSetChanged,AfterCancel", "1 r1"},
        {"Cancel of an insert", [](TDataSet& d) { d.Next(), d.Insert(); }, [](TDataSet& d) { d.Cancel(); },
         "L.CheckBrowseMode,BeforeCancel,L.EditingChanged,L.DataSetChanged,AfterCancel", "2 r2"},
        {"Cancel while browsing", nullptr, [](TDataSet& d) { d.Cancel(); }, "", "1 r1 bof"},
        {"Delete", nullptr, [](TDataSet& d) { d.Delete(); },
         "L.CheckBrowseMode,BeforeDelete,BeforeScroll,L.DataSetChanged,AfterDelete,AfterScroll", "2 r2"},
        {"Delete of the last row", [](TDataSet& d) { d.Last(); }, [](TDataSet& d) { d.Delete(); },
         "L.CheckBrowseMode,BeforeDelete,BeforeScroll,L.DataSetChanged,AfterDelete,AfterScroll", "2 r2 eof"},
        {"Next", nullptr, [](TDataSet& d) { d.Next(); },
         "L.CheckBrowseMode,BeforeScroll,L.DataSetScrolled(1),AfterScroll", "2 r2"},
        {"First", [](TDataSet& d) { d.Next(); }, [](TDataSet& d) { d.First(); },
         "L.CheckBrowseMode,BeforeScroll,L.DataSetChanged,AfterScroll", "1 r1 bof"},
        {"Last", nullptr, [](TDataSet& d) { d.Last(); },
         "L.CheckBrowseMode,BeforeScroll,L.DataSetChanged,AfterScroll", "3 r3 eof"},
        {"Next at the end", [](TDataSet& d) { d.Last(); }, [](TDataSet& d) { d.Next(); },
         "L.CheckBrowseMode,BeforeScroll", "3 r3 eof"},
        {"Prior at the start", nullptr, [](TDataSet& d) { d.Prior(); }, "L.CheckBrowseMode,BeforeScroll",
         "1 r1 bof"},
        {"Refresh", [](TDataSet& d) { d.Next(); }, [](TDataSet& d) { d.Refresh(); },
         "L.CheckBrowseMode,BeforeRefresh,L.DataSetChanged,AfterRefresh", "2 r2"},
    };
    return cases;
}

// Runs every case on a dataset of three rows from the maker; the failures as
// text, one line each (empty when all pass).
inline std::string RunEventCases(const TDataSetMaker& make) {
    std::string failures;
    for (const TEventCase& c : EventCases()) {
        // A new dataset per case keeps the inserts, edits and deletes of one case away from the
        // next.
        std::unique_ptr<TDataSet> ds = make(3);
        std::string log;
        TDataSource source;
        TRecordingLink link(&log);
        source.SetDataSet(ds.get());
        link.SetDataSource(&source);
        if (c.Prepare) c.Prepare(*ds);
        // Attached after Prepare, so its events go unrecorded.
        RecordAllEvents(*ds, log);
        // The link has been logging since it was attached, so its entries from the attachment and
        // from Prepare have to go before the operation.
        log.clear();
        c.Operation(*ds);
        const std::string after = CurrentRow(*ds);
        if (log != c.Events) failures += std::string(c.Name) + ": events " + log + "\n";
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        if (after.rfind(c.After, 0) != 0) failures += std::string(c.Name) + ": then at " + after + "\n";
        // Detaching may call link hooks again; the log has been compared by then, so they cannot
        // affect the result.
        source.SetDataSet(nullptr);
    }
    return failures;
}

// The editing rules: a browse-mode check posts what the program set and
// cancels what only OnNewRecord set; Edit on an empty dataset inserts;
// deleting inside a walk visits every row once and ends after the last.
inline std::string RunEditingRules(const TDataSetMaker& make) {
    std::string failures;
    // Notes a failure and goes on, so one broken rule does not hide the others; an exception still
    // ends the run.
    auto expect = [&failures](bool ok, const std::string& what) {
        if (!ok) failures += what + "\n";
    };
    {
        std::unique_ptr<TDataSet> ds = make(2);
        ds->OnNewRecord = [](TDataSet* d) { d->FieldByName("Name")->SetAsString("default"); };
        ds->Insert();
        // Only the handler has written a field so far, so this check must drop the new row and
        // leave the count at 2.
        ds->CheckBrowseMode();
        expect(ds->State() == dsBrowse && ds->RecordCount() == 2, "an insert only OnNewRecord filled was kept");
        ds->Insert();
        // One write by the program is enough to make the row worth posting: the count goes from 2
        // to 3, and the handler's "default" is kept with it.
        ds->FieldByName("ID")->SetAsInteger(7);
        ds->CheckBrowseMode();
        expect(ds->RecordCount() == 3 && ds->FieldByName("Name")->AsString() == "default",
               "an insert the program filled was not posted");
    }
    {
        std::unique_ptr<TDataSet> ds = make(0);
        ds->Edit();
        expect(ds->State() == dsInsert, "Edit on an empty dataset did not insert");
        ds->FieldByName("ID")->SetAsInteger(1);
        ds->Post();
        expect(ds->RecordCount() == 1, "the insert of Edit was not posted");
    }
    struct Walk {
        int Rows;
        const char* Kept;
        const char* Visited;
    };
    // Five rows end the walk with a delete of the last row, four end it with Next past the last,
    // and one leaves the dataset empty.
    for (const Walk& w : {Walk{5, "2 4", "1 2 3 4 5"}, Walk{4, "2 4", "1 2 3 4"}, Walk{1, "", "1"}}) {
        std::unique_ptr<TDataSet> ds = make(w.Rows);
        std::string visited;
        // The limit of 100 steps ends the loop if Eof is never reached, and the visited list then
        // shows what went wrong.
        for (int steps = 0; !ds->Eof() && steps < 100; ++steps) {
            const int id = ds->FieldByName("ID")->AsInteger();
            visited += (visited.empty() ? "" : " ") + std::to_string(id);
            // No Next after a delete: the following row has moved into place, so after deleting 1
            // the cursor is on 2, and a Next would skip it.
            if (id % 2 == 1) ds->Delete();
            else ds->Next();
        }
        expect(visited == w.Visited, "walk of " + std::to_string(w.Rows) + " visited " + visited);
        expect(RowIds(*ds) == w.Kept, "walk of " + std::to_string(w.Rows) + " kept " + RowIds(*ds));
    }
    return failures;
}

}  // namespace db::testing
