/*
 * Turns recurring rows into due rows up to a given day. PostDue collects the keys of tblReoccur,
 * then PostRow finds each row again, has WriteDueRow copy it into tblDue and moves its date on or
 * deletes it. The filters and new-row handler from InstallRecurringFilters must be in place first:
 * they decide which rows the walk sees and give each due row its key.
 */
#include "app/rules/ReoccurPosting.h"

#include <cmath>
#include <vector>

#include "app/rules/RecordKeys.h"
#include "app/rules/RegisterData.h"
#include "app/rules/RepeatSteps.h"
#include "app/rules/TableFields.h"
#include "platform/rtl/ScopeGuard.h"

namespace penwick {

namespace {

// Dates count in days with the time as the fraction, so 45000.75 becomes 45000 and comparisons are
// by whole day.
rtl::TDateTime DayOf(rtl::TDateTime value) {
    return std::floor(value);
}

// Keeps null apart from empty text: a null source clears the target instead of writing "".
void CopyText(db::TField& to, const db::TField& from) {
    if (from.IsNull()) to.Clear();
    else to.SetAsString(from.AsString());
}

}  // namespace

void InstallRecurringFilters(TRegisterData& data) {
    data.tblReoccur.SetOnFilterRecordValue([&data](db::TDataSet* dataSet, bool& accept) {
        const db::TField* file = dataSet->FieldByName(ReoccurFields::FileID);
        accept = file->IsNull() || file->AsString().empty() || file->AsString() == data.FileID();
    });
    data.tblDue.SetOnFilterRecordValue([&data](db::TDataSet* dataSet, bool& accept) {
        const std::string current = data.FileID();
        // Without an open file, current is "" and would equal the FileID of a due row that has
        // none, so the emptiness test comes first and hides every row.
        accept = !current.empty() && dataSet->FieldByName(DueFields::FileID)->AsString() == current &&
                 !dataSet->FieldByName(DueFields::Reviewed)->AsBoolean();
    });
    data.tblDue.SetFilteredValue(true);
    data.tblDue.OnNewRecord = [](db::TDataSet* dataSet) {
        dataSet->FieldByName(DueFields::DueID)->SetAsString(NewID());
        dataSet->FieldByName(DueFields::Reviewed)->SetAsBoolean(false);
    };
}

TReoccurPoster::TReoccurPoster(TRegisterData& data, TReport report) : data_(data), report_(std::move(report)) {}

int TReoccurPoster::PostDue(rtl::TDateTime today) {
    quarry::TQuarryTable& reoccur = data_.tblReoccur;
    if (!reoccur.Active() || !data_.tblDue.Active()) return 0;
    today = DayOf(today);
    reoccur.Refresh();
    // The keys first: deleting "Once" rows and moving dates then cannot
    // disturb the walk.
    std::vector<std::string> keys;
    for (reoccur.First(); !reoccur.Eof(); reoccur.Next())
        keys.push_back(reoccur.FieldByName(ReoccurFields::ReoccurID)->AsString());

    int written = 0;
    data_.PWDB.StartTransaction();
    {
        // Commit stands inside the guarded scope, so a failing commit is undone like a failing
        // row. The rollback is asked for only while a transaction is still open, and the refreshes
        // make both tables show the restored rows.
        rtl::TOnFailure undo{[&] {
            if (data_.PWDB.InTransaction()) data_.PWDB.Rollback();
            reoccur.Refresh();
            data_.tblDue.Refresh();
        }};
        for (const std::string& key : keys) written += PostRow(key, today);
        data_.PWDB.Commit();
    }
    return written;
}

int TReoccurPoster::PostRow(const std::string& reoccurID, rtl::TDateTime today) {
    quarry::TQuarryTable& reoccur = data_.tblReoccur;
    if (!reoccur.Locate(ReoccurFields::ReoccurID, db::Variant(reoccurID), {})) return 0;
    db::TField& next = *reoccur.FieldByName(ReoccurFields::NextDate);
    const db::TField& repeatField = *reoccur.FieldByName(ReoccurFields::Repeat);
    const std::string repeat = repeatField.IsNull() ? std::string() : repeatField.AsString();
    const TRepeatKind kind = RepeatKind(repeat);
    if (kind == TRepeatKind::Disabled) return 0;
    if (next.IsNull()) {
        Report(reoccurID, "A reoccurring transaction has no 'Next Date'; it is not posted until one is set.");
        return 0;
    }
    if (kind == TRepeatKind::Unknown) {
        Report(reoccurID, "A reoccurring transaction repeats \"" + repeat +
                              "\", which is not a known interval; it is not posted until one is set.");
        return 0;
    }
    const db::TField& before = *reoccur.FieldByName(ReoccurFields::DaysBefore);
    // A Weekly row dated day 100 with 3 days before, on day 108: the threshold is 97, so 100 is
    // posted and the date moves to 107. The threshold is then 107 without the allowance, so 107 is
    // posted too. At 114 the loop stops with two rows written.
    rtl::TDateTime threshold = DayOf(next.AsDateTime()) - (before.IsNull() ? 0 : before.AsInteger());
    int written = 0;
    // Ends only because "Once" breaks out and the other kinds let through move the date. A step
    // that returned the same date would keep the threshold still and post forever.
    while (today >= threshold) {
        // Must run before the row is deleted or stepped, since it reads NextDate and the other
        // values from the current row of tblReoccur.
        WriteDueRow();
        ++written;
        if (kind == TRepeatKind::Once) {
            reoccur.Delete();
            break;
        }
        const rtl::TDateTime stepped = StepByRepeat(repeat, next.AsDateTime());
        reoccur.Edit();
        next.SetAsDateTime(stepped);
        reoccur.Post();
        threshold = DayOf(stepped);
    }
    return written;
}

void TReoccurPoster::WriteDueRow() {
    const quarry::TQuarryTable& reoccur = data_.tblReoccur;
    quarry::TQuarryTable& due = data_.tblDue;
    due.Insert();
    CopyText(*due.FieldByName(DueFields::UserID), *reoccur.FieldByName(ReoccurFields::UserID));
    const db::TField& file = *reoccur.FieldByName(ReoccurFields::FileID);
    // The due row takes the open file's key here, as the filter on tblDue would hide a row with an
    // empty FileID.
    if (file.IsNull() || file.AsString().empty())
        due.FieldByName(DueFields::FileID)->SetAsString(data_.FileID());
    else
        CopyText(*due.FieldByName(DueFields::FileID), file);
    for (const char* name : {"PayTypeID", "PayeeID", "MemoID"}) CopyText(*due.FieldByName(name), *reoccur.FieldByName(name));
    due.FieldByName(DueFields::DueDate)->SetAsDateTime(reoccur.FieldByName(ReoccurFields::NextDate)->AsDateTime());
    for (const char* name : {"Amount", "Expense", "Cleared"}) due.FieldByName(name)->SetValue(reoccur.FieldByName(name)->Value());
    due.Post();
}

bool TReoccurPoster::HasUnreviewedDue() {
    quarry::TQuarryTable& due = data_.tblDue;
    if (!due.Active()) return false;
    due.Refresh();
    // The filter on tblDue has already dropped reviewed rows and other files' rows, so one
    // remaining row is enough for true.
    return !due.IsEmpty();
}

void TReoccurPoster::Report(const std::string& reoccurID, const std::string& text) {
    // The set is keyed by row, not by text: once a row has been reported, a different problem with
    // it stays silent as well.
    if (!reported_.insert(reoccurID).second) return;
    if (report_) report_(text);
}

}  // namespace penwick
