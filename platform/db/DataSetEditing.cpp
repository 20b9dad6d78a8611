// Editing members of TDataSet: insert, append, edit, post, cancel, delete and
// the browse-mode check, in the order of their events.
#include "platform/db/DataSet.h"
#include "platform/db/DataSource.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/ScopeGuard.h"

namespace db {

void TDataSet::CheckCanModify() {
    if (!GetCanModify()) DatabaseError(texts::DataSetReadOnly);
}

// Runs operation until it succeeds or the handler gives up. The action starts as daFail, so
// without a handler the error is rethrown; daAbort calls rtl::Abort, and another action goes round
// the loop. operation must therefore bear being run again after a failure. Exceptions other than
// EDatabaseError pass straight through.
void TDataSet::CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& errorEvent) {
    for (;;) {
        try {
            operation();
            return;
        } catch (EDatabaseError& e) {
            TDataAction action = daFail;
            if (errorEvent) errorEvent(this, e, action);
            if (action == daFail) throw;
            if (action == daAbort) rtl::Abort();
        }
    }
}

void TDataSet::UpdateRecord() {
    if (!IsEditMode(FState)) DatabaseError(texts::NotEditing);
    DataEvent(deUpdateRecord, 0);
}

// Settles pending work before a move. Controls hand over their text in UpdateRecord, so FModified
// is tested after it: a changed row is posted, an untouched one cancelled.
void TDataSet::CheckBrowseMode() {
    CheckActive();
    DataEvent(deCheckBrowseMode, 0);
    switch (FState) {
        case dsEdit:
        case dsInsert:
            UpdateRecord();
            if (FModified) Post();
            else Cancel();
            break;
        case dsSetKey:
            Post();
            break;
        default:
            break;
    }
}

void TDataSet::BeginInsertAppend() {
    CheckBrowseMode();
    CheckCanModify();
    DoBeforeInsert();
    DoBeforeScroll();
}

void TDataSet::EndInsertAppend() {
    SetState(dsInsert);
    {
        // OnNewRecord runs in dsInsert so that its handler can fill fields. If it throws, the
        // half-made row is dropped by returning to browse and reading the window again.
        rtl::TOnFailure undo{[&] {
            UpdateCursorPos();
            SetState(dsBrowse);
            Resync(TResyncMode{});
        }};
        DoOnNewRecord();
    }
    // Values set by OnNewRecord don't count as changes: a new row left untouched is cancelled by
    // CheckBrowseMode, not posted.
    FModified = false;
    DataEvent(deDataSetChange, 0);
    DoAfterInsert();
    DoAfterScroll();
}

void TDataSet::Insert() {
    BeginInsertAppend();
    // Taken before MoveBuffer puts another buffer in the active slot; the new row borrows this
    // bookmark as its place in the set.
    const TBookmark current = Bookmark();
    MoveBuffer(FRecordCount, FActiveRecord);
    TRecordBuffer buffer = ActiveBuffer();
    InitRecord(buffer);
    if (FRecordCount == 0) SetBookmarkFlag(buffer, bfBOF);
    else if (!current.empty()) SetBookmarkData(buffer, current.data());
    // With a full window the count stays, so the row now at index FRecordCount leaves the window
    // and its buffer is the spare.
    if (FRecordCount < FBufferCount) ++FRecordCount;
    CursorPosChanged();
    InternalInsert();
    EndInsertAppend();
}

void TDataSet::Append() {
    BeginInsertAppend();
    // The window is rebuilt from its end: the new row takes buffer 0, flagged bfEOF, and
    // GetPriorRecords then reads the rows that go before it.
    ClearBuffers();
    TRecordBuffer buffer = FBuffers[0];
    InitRecord(buffer);
    SetBookmarkFlag(buffer, bfEOF);
    FRecordCount = 1;
    FBOF = false;
    GetPriorRecords();
    InternalLast();
    CursorPosChanged();
    InternalInsert();
    EndInsertAppend();
}

void TDataSet::Edit() {
    if (FState == dsEdit || FState == dsInsert) return;
    // An empty dataset has no row to edit, so the call becomes an insert, with the insert events.
    if (FRecordCount == 0) {
        Insert();
        return;
    }
    CheckBrowseMode();
    CheckCanModify();
    DoBeforeEdit();
    // The ring's reads leave the cursor on the last row read (the window's
    // last row when a grid shows several): seat it on the row being edited,
    // which InternalEdit reads again and locks.
    UpdateCursorPos();
    // The state is still dsBrowse here, so a failed InternalEdit leaves the dataset browsing.
    CheckOperation([this] { InternalEdit(); }, OnEditError);
    GetCalcFields(ActiveBuffer());
    SetState(dsEdit);
    DataEvent(deRecordChange, 0);
    DoAfterEdit();
}

void TDataSet::CheckRequiredFields() {
    for (TField* f : FFields.FList) {
        if (f->Required && !f->ReadOnly && f->FieldKind() == TFieldKind::fkData && f->IsNull()) {
            // Focus is requested before the throw, which ends the loop at the first missing field.
            f->FocusControl();
            DatabaseErrorFmt(texts::FieldRequired, {f->DisplayName()});
        }
    }
}

void TDataSet::FreeFieldBuffers() {
    for (TField* field : FFields) field->FreeBuffers();
}

void TDataSet::Post() {
    UpdateRecord();
    switch (FState) {
        case dsEdit:
        case dsInsert: {
            DataEvent(deCheckBrowseMode, 0);
            DoBeforePost();
            // Checked after BeforePost, so that its handler can still supply required values.
            CheckRequiredFields();
            UpdateCursorPos();
            // If this fails for good, the exception skips the lines below: the dataset stays in
            // its edit state with the field buffers kept, and the user can correct the row.
            CheckOperation([this] { InternalPost(); }, OnPostError);
            FreeFieldBuffers();
            SetState(dsBrowse);
            // A walk that edits every row with the controls disabled would
            // otherwise read the whole window again for each row it posts.
            if (ControlsDisabled()) {
                rtl::TFinally restore{[&] { DataEvent(deDataSetChange, 0); }};
                if (!ResyncCurrentOnly()) ResyncRing(TResyncMode{});
            } else {
                Resync(TResyncMode{});
            }
            DoAfterPost();
            break;
        }
        default:
            break;
    }
}

void TDataSet::Cancel() {
    switch (FState) {
        case dsEdit:
        case dsInsert: {
            DataEvent(deCheckBrowseMode, 0);
            DoBeforeCancel();
            UpdateCursorPos();
            // InternalCancel answers an earlier InternalEdit, so an insert skips it; the Resync
            // below replaces the new row in the window.
            if (FState == dsEdit) InternalCancel();
            FreeFieldBuffers();
            SetState(dsBrowse);
            Resync(TResyncMode{});
            DoAfterCancel();
            break;
        }
        default:
            break;
    }
}

void TDataSet::Delete() {
    CheckActive();
    // A row still being inserted is not stored yet, so deleting it means cancelling it.
    if (FState == dsInsert || FState == dsSetKey) {
        Cancel();
        return;
    }
    if (FRecordCount == 0) DatabaseError(texts::DataSetEmpty);
    CheckCanModify();
    DataEvent(deCheckBrowseMode, 0);
    DoBeforeDelete();
    DoBeforeScroll();
    UpdateCursorPos();
    CheckOperation([this] { InternalDelete(); }, OnDeleteError);
    FreeFieldBuffers();
    SetState(dsBrowse);
    {
        // On failure the links are told here. On success the event waits until FEOF is settled
        // below, so that listeners see the final value.
        rtl::TOnFailure undo{[&] { DataEvent(deDataSetChange, 0); }};
        ResyncRing(TResyncMode{});
    }
    // The deleted record was the last one: the new last one is current and
    // the walk that deleted it ends.
    if (FLastResyncFromPrior) FEOF = true;
    DataEvent(deDataSetChange, 0);
    DoAfterDelete();
    DoAfterScroll();
}

}  // namespace db
