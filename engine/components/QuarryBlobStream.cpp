/*
 * Maps stream calls onto the cursor's BLOB calls for one field of one record buffer, both fixed
 * when the stream is made. The constructor enters the stream in the dataset's list and opens the
 * BLOB; reads and writes then run at FPosition, and changes flag both the stream and the field.
 * That field flag decides at the end whether the BLOB is freed or stays open for the edit's post
 * or cancel. FOpened guards the cursor calls, and a stream that never opened answers with zero or
 * does nothing.
 */
#include "engine/components/QuarryBlobStream.h"

#include <algorithm>
#include <limits>

#include "engine/components/QuarryDataSet.h"
#include "engine/components/QuarryRecord.h"
#include "platform/db/DBErrors.h"
#include "platform/rtl/ScopeGuard.h"

namespace quarry {

namespace {
// The cursor's BLOB calls take 32-bit counts and offsets.
int32_t ClampToInt32(int64_t value) {
    // Negative values become 0 and 3,000,000,000 becomes 2,147,483,647, so one call may move fewer
    // bytes than asked; the returned count tells.
    return int32_t(std::clamp<int64_t>(value, 0, std::numeric_limits<int32_t>::max()));
}
}  // namespace

TQuarryBlobStream::TQuarryBlobStream(db::TBlobField* field, db::TBlobStreamMode mode)
    : FField(field), FDataSet(dynamic_cast<TQuarryBaseDataSet*>(field->DataSet())), FFieldNo(field->FieldNo()) {
    if (FDataSet == nullptr) throw rtl::EInvalidCast();
    FDataSet->AttachBlobStream(this);
    // A constructor that throws never reaches the destructor, so the entry just made must be taken
    // back here or the dataset would keep a dangling pointer.
    rtl::TOnFailure leave{[&] { FDataSet->DetachBlobStream(this); }};
    if (!FDataSet->GetActiveRecordBuffer(FBuffer) || FDataSet->Handle() == nullptr) {
        FBuffer = db::TRecordBuffer();
        return;
    }
    TDataCursor& cursor = *FDataSet->Handle();
    // A BLOB already changed in this edit is used as it is; opening it again is skipped, and
    // openMode then matters only for the truncation below.
    const bool alreadyOpen = FField->Modified && cursor.ValidBlobHandle(FieldNum(), Record(), Physical());
    // 1 opens for reading, 2 for reading and writing; it stays 1 unless the dataset is in an edit
    // or insert.
    uint8_t openMode = 1;
    if (!ReadOnlyState() && mode != db::bmRead) {
        if (FField->ReadOnly) db::DatabaseErrorFmt(db::texts::FieldReadOnly, {FField->FieldName()});
        const db::TDataSetState state = FDataSet->State();
        const bool editing = state == db::dsEdit || state == db::dsInsert;
        if (editing) {
            openMode = 2;
            FInEdit = true;
        } else if (dynamic_cast<TQuarryDataSet*>(FDataSet) != nullptr) {
            throw rtl::EDatabaseError(db::texts::NotEditing);
        }
    }
    if (!alreadyOpen) {
        int32_t size = 0;
        cursor.OpenBlob(FieldNum(), Record(), openMode, Physical(), false, size);
    }
    FOpened = true;
    // Emptying counts as a change at once, so a write stream that is freed without a single write
    // still leaves the field modified.
    if (mode == db::bmWrite && openMode == 2) {
        cursor.TruncateBlob(FieldNum(), Record(), 0, Physical());
        MarkModified();
    }
}

TQuarryBlobStream::~TQuarryBlobStream() {
    if (FDataSet == nullptr) return;
    FDataSet->DetachBlobStream(this);
    // After its edit the post or cancel has released the BLOB; the record
    // buffer now belongs to another record or edit.
    if (!FOpened || EditEnded()) return;
    try {
        if (FModified) FField->Modified = true;
        // A modified BLOB is kept open, because its contents are still needed by the post. The
        // change event follows, once per changed stream and not once per write.
        if (ReadOnlyState() || !FField->Modified) FDataSet->Handle()->FreeBlob(FieldNum(), Record(), Physical(), false);
        if (FModified) FDataSet->DataEvent(db::deFieldChange, reinterpret_cast<intptr_t>(FField));
    } catch (...) {
        // A stream that goes cannot report; the edit's post or cancel finds
        // the BLOB in the state it was left.
    }
}

void TQuarryBlobStream::Release() {
    if (FDataSet == nullptr || !FOpened || EditEnded()) return;
    // Cleared before the free, so that a failure in FreeBlob cannot lead to a second attempt.
    // Swallowing the error also lets the dataset go on to its remaining streams.
    FOpened = false;
    try {
        TDataCursor* cursor = FDataSet->Handle();
        if (cursor != nullptr && (ReadOnlyState() || !FField->Modified)) {
            cursor->FreeBlob(FieldNum(), Record(), Physical(), false);
        }
    } catch (...) {
        // The close goes on; the cursor frees what is left with it.
    }
}

void TQuarryBlobStream::Detach() {
    FOpened = false;
    FDataSet = nullptr;
    FField = nullptr;
    FBuffer = db::TRecordBuffer();
}

void TQuarryBlobStream::CheckAttached() const {
    if (FDataSet == nullptr) throw rtl::EDatabaseError(db::texts::DataSetClosed);
}

bool TQuarryBlobStream::EditEnded() const {
    if (FDataSet == nullptr) return true;
    const db::TDataSetState state = FDataSet->State();
    // Only a stream opened for writing has FInEdit set; an attached read stream therefore never
    // counts as ended, whatever state the dataset moves to.
    return FInEdit && state != db::dsEdit && state != db::dsInsert;
}

// The field is marked at once, so that a post or cancel while the stream is
// still open writes and releases the BLOB as it does for a freed stream.
void TQuarryBlobStream::MarkModified() {
    FModified = true;
    FField->Modified = true;
}

void TQuarryBlobStream::CheckEditing() const {
    if (EditEnded()) throw rtl::EDatabaseError(db::texts::NotEditing);
}

bool TQuarryBlobStream::ReadOnlyState() const {
    if (FDataSet == nullptr) return true;
    const db::TDataSetState state = FDataSet->State();
    return state == db::dsFilter || state == db::dsOldValue;
}

int64_t TQuarryBlobStream::Read(void* buffer, int64_t count) {
    CheckAttached();
    if (!FOpened || count <= 0) return 0;
    int32_t actual = 0;
    FDataSet->Handle()->GetBlob(FieldNum(), Record(), FPosition, buffer, ClampToInt32(count), actual, Physical());
    // Advances by what the cursor delivered, not by count, so the next read continues correctly
    // after a short one.
    FPosition += actual;
    return actual;
}

int64_t TQuarryBlobStream::Write(const void* buffer, int64_t count) {
    CheckAttached();
    if (!FOpened || count < 0) return 0;
    CheckEditing();
    const int32_t bytes = ClampToInt32(count);
    FDataSet->Handle()->PutBlob(FieldNum(), Record(), FPosition, buffer, bytes, Physical());
    // Position and flags change only after PutBlob has succeeded; if it throws, the stream stands
    // where it was.
    FPosition += bytes;
    MarkModified();
    return bytes;
}

// With a BLOB of 100 bytes, soEnd and -30 give 70, and soCurrent with -200 from there gives 0. The
// BLOB's size sets no upper limit. Only soEnd asks the cursor, so only it raises after the dataset
// has closed.
int64_t TQuarryBlobStream::Seek(int64_t offset, rtl::TSeekOrigin origin) {
    switch (origin) {
        case rtl::TSeekOrigin::soBeginning: FPosition = ClampToInt32(offset); break;
        case rtl::TSeekOrigin::soCurrent: FPosition = ClampToInt32(int64_t(FPosition) + offset); break;
        case rtl::TSeekOrigin::soEnd: FPosition = ClampToInt32(GetSize() + offset); break;
    }
    return FPosition;
}

int64_t TQuarryBlobStream::GetSize() {
    CheckAttached();
    if (!FOpened) return 0;
    int32_t size = 0;
    FDataSet->Handle()->GetBlobSize(FieldNum(), Record(), size, Physical());
    return size;
}

void TQuarryBlobStream::SetSize(int64_t newSize) {
    CheckAttached();
    if (!FOpened) return;
    CheckEditing();
    const int32_t target = ClampToInt32(newSize);
    const int64_t size = GetSize();
    if (target == size) return;
    if (target > size) {
        // Writing zero bytes at the target offset is what extends the BLOB: from 100 to 250 it is
        // a put at 250. FPosition is left alone in both directions, and an equal size returned
        // earlier without marking the field.
        FDataSet->Handle()->PutBlob(FieldNum(), Record(), target, nullptr, 0, Physical());
    } else {
        FDataSet->Handle()->TruncateBlob(FieldNum(), Record(), target, Physical());
    }
    MarkModified();
}

void TQuarryBlobStream::Truncate() {
    CheckAttached();
    if (!FOpened) return;
    CheckEditing();
    FDataSet->Handle()->TruncateBlob(FieldNum(), Record(), FPosition, Physical());
    MarkModified();
}

// The engine datasets' BLOB streams.
std::unique_ptr<rtl::TStream> TQuarryDataSet::CreateBlobStream(db::TField* field, db::TBlobStreamMode mode) {
    auto* blobField = dynamic_cast<db::TBlobField*>(field);
    if (blobField == nullptr) throw rtl::EInvalidCast();
    return std::make_unique<TQuarryBlobStream>(blobField, mode);
}

// Identical to the table version on purpose of type only: whether a write stream outside an edit
// raises or falls back to reading is decided in the stream's constructor.
std::unique_ptr<rtl::TStream> TQuarryRecordDataSet::CreateBlobStream(db::TField* field, db::TBlobStreamMode mode) {
    auto* blobField = dynamic_cast<db::TBlobField*>(field);
    if (blobField == nullptr) throw rtl::EInvalidCast();
    return std::make_unique<TQuarryBlobStream>(blobField, mode);
}

}  // namespace quarry
