/*
 * Implements the virtual methods of TDataSet over a vector of rows, each an id with a packed image
 * of its fields. GetRecord copies rows into the base class's buffers and moves the single cursor
 * FCursor, passing over rows that Visible rejects when it steps forwards or backwards. Field reads
 * and writes go to the buffer that ActiveRecBuf picks for the current state, and WithRow uses this
 * to examine any row without moving the cursor. Posting copies the buffer back into the row with
 * the same id or inserts a new row. InternalOpen has to come first, as it works out the offsets
 * and sizes the buffers depend on.
 */
#pragma once
// TVectorDataSet: a dataset class over rows kept in memory, for the tests of
// the framework and of the layers built on it (grids, bound controls, the
// report engine). Not linked into any program.
//
// Use: define the columns with FieldDefs().Add(...) (or persistent fields),
// Open(), then add rows with AddRow({values...}) or the ordinary
// Append/Insert + Post. Rows keep a stable identity (the 4-byte bookmark), so
// bookmarks survive inserts and deletes of other rows.
// It filters with OnFilterRecord when Filtered, follows a master through
// MasterSource/MasterFields/DetailFields (the detail shows the rows whose
// DetailFields equal the master's MasterFields; a new row takes the master's
// values before OnNewRecord), keeps BLOB values in memory, and implements
// Locate and Lookup by scanning.
//
// Record buffer: the record part (per column one has-value byte and the
// column's buffer form), the calculated part, then the row id and the
// bookmark flag.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/DataSet.h"
#include "platform/db/DataSource.h"
#include "platform/db/FieldTypes.h"
#include "platform/rtl/ScopeGuard.h"
#include "platform/rtl/Strings.h"

namespace db::testing {

// Closing keeps FRows and FBlobs, so reopening shows the same rows. Stored rows are not converted
// to a new layout, so the column definitions must stay the same once there are rows.
class TVectorDataSet : public TDataSet {
public:
    explicit TVectorDataSet(rtl::TComponent* owner = nullptr) : TDataSet(owner), FMasterLink(this) {
        // A change in the master rebuilds the range and moves to its first row; losing the master
        // lifts the range and shows all rows again.
        FMasterLink.OnMasterChange = [this](TMasterDataLink*) { ApplyMasterRange(); };
        FMasterLink.OnMasterDisable = [this](TMasterDataLink*) { CancelRange(); };
    }

    bool ReadOnly = false;

    // Appends a row (the dataset must be open and browsing); values in field order.
    void AddRow(const std::vector<Variant>& values) {
        // Goes through Append and Post, so events fire as for a user's insert. Clear values are
        // skipped, which leaves what the new record already holds, such as the master's values;
        // values beyond the field count are ignored.
        Append();
        for (size_t i = 0; i < values.size() && i < static_cast<size_t>(FieldCount()); ++i)
            if (!rtl::VarIsClear(values[i])) Fields()[static_cast<int>(i)]->SetValue(values[i]);
        Post();
    }
    int RowCount() const { return static_cast<int>(FRows.size()); }

    // --- master/detail
    TDataSource* MasterSource() const { return FMasterLink.DataSource(); }
    void SetMasterSource(TDataSource* source) {
        // Refuses a source that already depends on this dataset, since master and detail would
        // then keep updating each other. Null is allowed and detaches the master.
        if (source && source->IsLinkedTo(this)) DatabaseError(texts::CircularDataLink);
        FMasterLink.SetDataSource(source);
    }
    void SetMasterFields(const std::string& names) { FMasterLink.SetFieldNames(names); }
    std::string DetailFields;
    bool Ranged() const { return FRangeActive; }
    // The row the cursor stands on (-1 before the first, the row count after the last).
    int CursorRow() const { return FCursor; }
    TDataSource* GetDataSource() override { return FMasterLink.DataSource(); }

    // --- find and locate by scanning the visible rows
    bool Locate(const std::string& keyFields, const Variant& keyValues, TLocateOptions options) override {
        // Settles a pending edit first, so that the scan compares stored rows that include it.
        CheckBrowseMode();
        const int row = FindRow(keyFields, keyValues, options);
        // A miss returns before the scroll events and leaves the cursor where it was.
        if (row < 0) return false;
        DoBeforeScroll();
        // The cursor is set directly, and Resync then refills the buffers around it.
        FCursor = row;
        Resync(TResyncMode{rmExact, rmCenter});
        DoAfterScroll();
        return true;
    }
    // Leaves the cursor and a pending edit alone. It reads the stored rows, so values typed but
    // not yet posted are not found.
    Variant Lookup(const std::string& keyFields, const Variant& keyValues, const std::string& resultFields) override {
        const int row = FindRow(keyFields, keyValues, TLocateOptions{});
        if (row < 0) return rtl::Null();
        return RowValues(row, resultFields);
    }

    // Asks only whether the row still exists; the bookmark of a row hidden by a filter or range
    // counts as valid.
    bool BookmarkValid(const TBookmark& bookmark) override {
        return bookmark.size() == 4 && IndexOfId(IdOf(bookmark.data())) >= 0;
    }
    int CompareBookmarks(const TBookmark& a, const TBookmark& b) override {
        if (a.empty() || b.empty()) return TDataSet::CompareBookmarks(a, b);
        // Compares positions, not ids: a row inserted in the middle has a higher id than the rows
        // after it but still sorts before them. A deleted row gives -1 and sorts before the
        // existing ones.
        const int x = IndexOfId(IdOf(a.data())), y = IndexOfId(IdOf(b.data()));
        return x < y ? -1 : (x == y ? 0 : 1);
    }
    // With a filter or range on, record numbers no longer match positions in FRows.
    bool IsSequenced() override { return !Filtered() && !FRangeActive; }

    // False means the field is null or there is no row to read. An empty buffer is allowed and
    // asks only whether there is a value.
    bool GetFieldData(TField* field, TValueBuffer buffer) override {
        const TRecordBuffer rec = ActiveRecBuf();
        if (!rec) return false;
        if (field->FieldKind() == TFieldKind::fkData) {
            const int n = field->FieldNo();
            // Field numbers start at 1, while the offset and size tables start at 0.
            if (n <= 0 || n > static_cast<int>(FOffsets.size())) return false;
            const size_t size = static_cast<size_t>(FSizes[static_cast<size_t>(n - 1)]);
            const uint8_t* p = rec.At(static_cast<size_t>(FOffsets[static_cast<size_t>(n - 1)]), 1 + size);
            if (!p[0]) return false;
            if (buffer) std::memcpy(buffer.At(0, size), p + 1, size);
            return true;
        }
        if (!CalcFieldsReadable()) return false;
        // Calculated values lie behind the record part, so their area starts at FRecordSize.
        return ReadCalcField(rec, static_cast<size_t>(FRecordSize), field, buffer);
    }

    void SetFieldData(TField* field, TConstValueBuffer buffer) override {
        CheckFieldWrite(field, buffer.Data());
        const TRecordBuffer rec = ActiveRecBuf();
        if (!rec) DatabaseError(texts::NotEditing);
        if (field->FieldKind() == TFieldKind::fkData) {
            const int n = field->FieldNo();
            const size_t size = static_cast<size_t>(FSizes[static_cast<size_t>(n - 1)]);
            uint8_t* p = rec.At(static_cast<size_t>(FOffsets[static_cast<size_t>(n - 1)]), 1 + size);
            // An empty buffer stores null: the has-value byte becomes 0 and the old bytes are
            // wiped.
            p[0] = buffer ? 1 : 0;
            if (buffer) std::memcpy(p + 1, buffer.At(0, size), size);
            else std::memset(p + 1, 0, size);
        } else {
            WriteCalcField(rec, static_cast<size_t>(FRecordSize), field, buffer);
        }
        // Comes after the bytes are stored, so that code notified of the change reads the new
        // value.
        FieldWritten(field);
    }

    // The caller owns the stream and must destroy it before the dataset and the field, because its
    // destructor still writes to both.
    std::unique_ptr<rtl::TStream> CreateBlobStream(TField* field, TBlobStreamMode mode) override {
        return std::make_unique<BlobStream>(this, field, mode);
    }

protected:
    // --- buffers
    size_t RecordBufferSize() override { return static_cast<size_t>(FRecBufSize); }
    int GetRecordSize() override { return FRecordSize; }
    void ClearCalcFields(TRecordBuffer buffer) override {
        const size_t size = static_cast<size_t>(CalcFieldsSize());
        if (size > 0) std::memset(buffer.At(static_cast<size_t>(FRecordSize), size), 0, size);
    }

    TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool) override {
        const int size = static_cast<int>(FRows.size());
        int i = FCursor;
        switch (mode) {
            case gmCurrent:
                // The current mode does not look for another row: a hidden row, or a cursor past
                // the end, reports the end.
                if (i < 0) return grBOF;
                if (i >= size || !Visible(i)) return grEOF;
                break;
            case gmNext:
                // From -1 the search starts at row 0, otherwise at the row after the cursor. When
                // nothing visible is left, the cursor parks at the row count, from where gmPrior
                // can come back.
                i = i < 0 ? 0 : i + 1;
                while (i < size && !Visible(i)) ++i;
                if (i >= size) {
                    FCursor = size;
                    return grEOF;
                }
                break;
            case gmPrior:
                // From the row count this starts at the last row: with 3 rows and the cursor at 3,
                // i becomes 2.
                i = (i > size ? size : i) - 1;
                while (i >= 0 && !Visible(i)) --i;
                if (i < 0) {
                    FCursor = -1;
                    return grBOF;
                }
                break;
        }
        FCursor = i;
        std::memcpy(buffer.At(0, static_cast<size_t>(FRecordSize)), FRows[static_cast<size_t>(i)].Data.data(),
                    static_cast<size_t>(FRecordSize));
        // The id travels with the buffer, which lets a post or a return to this record find the
        // row after the cursor has moved on.
        SetId(buffer, FRows[static_cast<size_t>(i)].Id);
        SetBookmarkFlag(buffer, bfCurrent);
        // Runs once the row's bytes are in the buffer, since calculated fields are worked out from
        // them.
        GetCalcFields(buffer);
        return grOK;
    }

    // --- opening
    void InternalOpen() override {
        // There is no table to read columns from, so the definitions given by the program are
        // taken as they are.
        FieldDefs().Updated = true;
        FOffsets.clear();
        FSizes.clear();
        // Each column takes one has-value byte plus its value. For ID (integer) and Name (string
        // of 20) the offsets are 0 and 5, the sizes 4 and 21, and the record part ends at 27.
        int offset = 0;
        for (int i = 0; i < FieldDefs().Count(); ++i) {
            TFieldDef* def = FieldDefs()[i];
            def->FieldNo = i + 1;
            const int size = BufferSize(def->DataType(), def->Size());
            FOffsets.push_back(offset);
            FSizes.push_back(size);
            offset += 1 + size;
        }
        FRecordSize = offset;
        if (DefaultFields()) CreateFields();
        BindFields(true);
        // The 5 extra bytes are the 4-byte row id and the bookmark flag. The size of the
        // calculated part is asked for only after the fields exist and are bound.
        FRecBufSize = FRecordSize + CalcFieldsSize() + 5;
        SetBookmarkSize(4);
        FOldBuffer.assign(static_cast<size_t>(FRecordSize), 0);
        FFilterRow.assign(static_cast<size_t>(FRecBufSize), 0);
        FCursor = -1;
        FOpen = true;
    }
    void InternalClose() override {
        // The fields are unbound before the default ones are destroyed.
        BindFields(false);
        if (DefaultFields()) DestroyFields();
        FOpen = false;
    }
    bool IsCursorOpen() const override { return FOpen; }
    void InternalInitFieldDefs() override {}

    // --- navigation
    void InternalFirst() override { FCursor = -1; }
    void InternalLast() override { FCursor = static_cast<int>(FRows.size()); }
    void InternalSetToRecord(TRecordBuffer buffer) override { SetCursorToId(GetId(buffer)); }
    void InternalGotoBookmark(const uint8_t* bookmark) override { SetCursorToId(IdOf(bookmark)); }
    TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override {
        return static_cast<TBookmarkFlag>(*buffer.At(static_cast<size_t>(FRecBufSize - 1), 1));
    }
    void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override {
        *buffer.At(static_cast<size_t>(FRecBufSize - 1), 1) = flag;
    }
    void GetBookmarkData(TRecordBuffer buffer, uint8_t* data) override {
        // The bookmark is the row id itself, read from the same four bytes that GetId uses.
        std::memcpy(data, buffer.At(static_cast<size_t>(FRecBufSize - 5), 4), 4);
    }
    void SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) override {
        std::memcpy(buffer.At(static_cast<size_t>(FRecBufSize - 5), 4), data, 4);
    }
    // Tests every row anew on each call, so with a filter on, OnFilterRecord runs once per row
    // that is in range.
    int GetRecordCount() override {
        int count = 0;
        for (int i = 0; i < static_cast<int>(FRows.size()); ++i)
            if (Visible(i)) ++count;
        return count;
    }
    int GetRecNo() override {
        TRecordBuffer b = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
        // A buffer not flagged as an existing row, such as one being inserted, has no number and
        // gives 0.
        if (!b || IsEmpty() || GetBookmarkFlag(b) != bfCurrent) return 0;
        const int index = IndexOfId(GetId(b));
        int n = 0;
        // Counts visible rows up to and including this one: if row 1 of rows 0 to 3 is hidden, row
        // 2 has number 2.
        for (int i = 0; i <= index; ++i)
            if (Visible(i)) ++n;
        return n;
    }

public:
    void SetRecNo(int value) override {
        CheckBrowseMode();
        if (value == RecNo()) return;
        int n = 0;
        for (int i = 0; i < static_cast<int>(FRows.size()); ++i) {
            // The counter goes up only for visible rows, because the first test short-circuits. A
            // number beyond the last visible row falls out of the loop without moving or firing
            // events.
            if (!Visible(i) || ++n != value) continue;
            DoBeforeScroll();
            FCursor = i;
            Resync(TResyncMode{rmCenter});
            DoAfterScroll();
            return;
        }
    }

protected:
    // --- editing
    void InternalInitRecord(TRecordBuffer buffer) override {
        // Zero bytes make every field null, and the id 0 belongs to no row, since InsertRow starts
        // at 1.
        std::memset(buffer.At(0, static_cast<size_t>(FRecBufSize)), 0, static_cast<size_t>(FRecBufSize));
    }
    void InternalEdit() override {
        // Keeps the values from before the edit, which ActiveRecBuf hands out in state dsOldValue.
        std::memcpy(FOldBuffer.data(), ActiveBuffer().At(0, static_cast<size_t>(FRecordSize)),
                    static_cast<size_t>(FRecordSize));
    }
    void InternalPost() override {
        TRecordBuffer b = ActiveBuffer();
        if (State() == dsEdit) {
            // Looked up by id because the cursor may have moved to another row while buffers were
            // being filled.
            const int index = IndexOfId(GetId(b));
            if (index < 0) DatabaseError(texts::RecordNotFound);
            std::memcpy(FRows[static_cast<size_t>(index)].Data.data(), b.At(0, static_cast<size_t>(FRecordSize)),
                        static_cast<size_t>(FRecordSize));
            FCursor = index;
            return;
        }
        // A buffer flagged bfEOF comes from an append and goes to the end; otherwise the row goes
        // in at the cursor.
        InsertRow(b, GetBookmarkFlag(b) == bfEOF);
    }
    void InternalAddRecord(TRecordBuffer buffer, bool append) override { InsertRow(buffer, append); }
    void InternalDelete() override {
        if (FCursor < 0 || FCursor >= static_cast<int>(FRows.size())) DatabaseError(texts::RecordNotFound);
        // The cursor index stays and now means the following row. Deleting row 0 of 3 makes the
        // old row 1 current; deleting the last leaves the cursor at the row count.
        FRows.erase(FRows.begin() + FCursor);
    }
    bool GetCanModify() override { return !ReadOnly; }
    void DoOnNewRecord() override {
        if (FMasterLink.Active() && !FMasterLink.Fields().empty()) {
            std::vector<TField*> detail;
            GetFieldList(detail, DetailFields);
            // Detail and master fields are paired by position, and the shorter list sets how many
            // are copied.
            for (size_t i = 0; i < detail.size() && i < FMasterLink.Fields().size(); ++i)
                detail[i]->SetValue(FMasterLink.Fields()[i]->Value());
        }
        TDataSet::DoOnNewRecord();
    }
    void SetFiltered(bool value) override {
        if (value == Filtered()) return;
        // A pending edit is settled while the old filter setting still applies.
        if (Active()) CheckBrowseMode();
        TDataSet::SetFiltered(value);
        // The current row may be hidden under the new setting, so the view starts again from the
        // first visible row.
        if (Active()) First();
    }

private:
    struct Row {
        int32_t Id = 0;
        std::vector<uint8_t> Data;
    };

    // Works on a copy of the value in memory. The field itself holds only a 64-bit key into
    // FBlobs, and a changed copy is stored under a new key when the stream is destroyed.
    class BlobStream : public rtl::TMemoryStream {
    public:
        BlobStream(TVectorDataSet* ds, TField* field, TBlobStreamMode mode) : FDataSet(ds), FField(field), FMode(mode) {
            if (mode != bmRead && !IsEditMode(ds->State())) DatabaseError(texts::NotEditing);
            if (mode != bmRead && field->ReadOnly) DatabaseErrorFmt(texts::FieldReadOnly, {field->DisplayName()});
            int64_t id = 0;
            if (field->GetData(&id)) {
                const auto it = ds->FBlobs.find(id);
                if (it != ds->FBlobs.end() && mode != bmWrite) {
                    Write(it->second.data(), static_cast<int64_t>(it->second.size()));
                    SetPosition(0);
                }
            }
            // Opening for writing counts as a change by itself, so a stream closed without a write
            // stores an empty value.
            if (mode == bmWrite) FDirty = true;
        }
        int64_t Write(const void* buffer, int64_t count) override {
            if (FMode != bmRead && count > 0) FDirty = true;
            return rtl::TMemoryStream::Write(buffer, count);
        }
        void SetSize(int64_t size) override {
            if (FMode != bmRead) FDirty = true;
            rtl::TMemoryStream::SetSize(size);
        }
        ~BlobStream() override {
            if (!FDirty || FMode == bmRead) return;
            // A new key is taken instead of overwriting the old bytes: the stored row keeps the
            // old key until the post, so cancelling the edit brings back the old content.
            const int64_t id = ++FDataSet->FLastBlobId;
            // Stored before the field receives the key, so that a reader notified by SetData finds
            // the bytes.
            FDataSet->FBlobs[id] = Bytes();
            if (auto* blob = dynamic_cast<TBlobField*>(FField)) blob->Modified = true;
            // An exception must not leave a destructor, as it would end the program, so it goes to
            // the dataset's handler.
            try {
                FField->SetData(&id);
            } catch (...) {
                FDataSet->InternalHandleException(std::current_exception());
            }
        }

    private:
        TVectorDataSet* FDataSet;
        TField* FField;
        TBlobStreamMode FMode;
        bool FDirty = false;
    };

    static int BufferSize(TFieldType type, int size) {
        switch (type) {
            case ftString:
            case ftWideString:
            case ftFixedChar:
            // Text gets one byte more than its length: a string of 20 takes 21, and without a size
            // a GUID takes 39.
            case ftGuid: return (size > 0 ? size : (type == ftGuid ? 38 : 20)) + 1;
            case ftSmallint:
            case ftWord:
            case ftBoolean: return 2;
            case ftInteger:
            case ftAutoInc:
            case ftDate:
            case ftTime: return 4;
            case ftBCD: return 34;
            case ftBytes:
            case ftVarBytes: return size > 0 ? size : 16;
            // The 8-byte default also covers BLOB columns, whose stored form is the 64-bit key.
            default: return 8;
        }
    }

    static int32_t IdOf(const uint8_t* p) {
        int32_t id;
        // Copied bytewise because the id can lie at an unaligned place in the buffer.
        std::memcpy(&id, p, 4);
        return id;
    }
    int32_t GetId(TRecordBuffer b) const { return IdOf(b.At(static_cast<size_t>(FRecBufSize - 5), 4)); }
    void SetId(TRecordBuffer b, int32_t id) const { std::memcpy(b.At(static_cast<size_t>(FRecBufSize - 5), 4), &id, 4); }
    int IndexOfId(int32_t id) const {
        for (size_t i = 0; i < FRows.size(); ++i)
            if (FRows[i].Id == id) return static_cast<int>(i);
        return -1;
    }
    void SetCursorToId(int32_t id) {
        const int index = IndexOfId(id);
        // An unknown id, such as that of a deleted row, leaves the cursor unchanged.
        if (index >= 0) FCursor = index;
    }

    void InsertRow(TRecordBuffer buffer, bool append) {
        Row row;
        row.Id = ++FLastId;
        const uint8_t* bytes = buffer.At(0, static_cast<size_t>(FRecordSize));
        row.Data.assign(bytes, bytes + FRecordSize);
        const int size = static_cast<int>(FRows.size());
        // The new row takes the cursor's place and pushes that row down. Clamping turns -1, before
        // the first row, into 0 and keeps a cursor past the end at the row count.
        int pos = append ? size : std::clamp(FCursor, 0, size);
        FRows.insert(FRows.begin() + pos, std::move(row));
        FCursor = pos;
    }

    TRecordBuffer ActiveRecBuf() {
        switch (State()) {
            case dsBrowse:
            // An empty dataset yields no buffer, so its fields read as null.
            case dsBlockRead: return IsEmpty() ? TRecordBuffer() : ActiveBuffer();
            case dsEdit:
            case dsInsert:
            case dsNewValue: return ActiveBuffer();
            case dsCalcFields: return CalcBuffer();
            case dsFilter: return FFilterBuffer;
            case dsOldValue: return TRecordBuffer(FOldBuffer.empty() ? nullptr : FOldBuffer.data(), FOldBuffer.size());
            default: return TRecordBuffer();
        }
    }

    // Reads fields of a row that is not current (filter state, calculated
    // fields without value).
    template <class F>
    auto WithRow(int index, F f) {
        // One scratch row serves all calls and its bytes are not saved, so f must not lead to
        // another WithRow and then go on reading fields.
        std::memcpy(FFilterRow.data(), FRows[static_cast<size_t>(index)].Data.data(),
                    static_cast<size_t>(FRecordSize));
        const TRecordBuffer saved = FFilterBuffer;
        FFilterBuffer = TRecordBuffer(FFilterRow.data(), FFilterRow.size());
        // In filter state ActiveRecBuf returns the scratch row, so ordinary field access inside f
        // reads the chosen row.
        const TDataSetState old = SetTempState(dsFilter);
        // Puts the state and the buffer back even when f throws.
        rtl::TFinally restore{[this, old, saved] {
            RestoreState(old);
            FFilterBuffer = saved;
        }};
        return f();
    }

    bool Visible(int index) {
        // The range is tested before the filter, so OnFilterRecord is not called for rows of
        // another master.
        if (FRangeActive) {
            std::vector<TField*> detail;
            GetFieldList(detail, DetailFields);
            const bool inRange = WithRow(index, [&] {
                for (size_t i = 0; i < detail.size() && i < FRangeValues.size(); ++i)
                    if (!(detail[i]->Value() == FRangeValues[i])) return false;
                return true;
            });
            if (!inRange) return false;
        }
        if (Filtered() && OnFilterRecord()) {
            return WithRow(index, [&] {
                // Starts as true, so a handler that does nothing keeps the row.
                bool accept = true;
                try {
                    OnFilterRecord()(this, accept);
                } catch (...) {
                    InternalHandleException(std::current_exception());
                }
                return accept;
            });
        }
        return true;
    }

    Variant RowValues(int index, const std::string& names) {
        std::vector<TField*> fields;
        GetFieldList(fields, names);
        return WithRow(index, [&] {
            // One field gives its bare value, several give an array in the order of the names.
            if (fields.size() == 1) return fields[0]->Value();
            std::vector<Variant> values;
            for (TField* f : fields) values.push_back(f->Value());
            return Variant(std::move(values));
        });
    }

    int FindRow(const std::string& keyFields, const Variant& keyValues, TLocateOptions options) {
        std::vector<TField*> fields;
        GetFieldList(fields, keyFields);
        // Scans from the first row, not from the cursor, so the result is the first visible match
        // wherever the cursor stands.
        for (int i = 0; i < static_cast<int>(FRows.size()); ++i) {
            if (!Visible(i)) continue;
            const bool match = WithRow(i, [&] {
                for (size_t k = 0; k < fields.size(); ++k) {
                    // A single value is compared with the first key field, and further fields are
                    // then compared with Null; an array supplies one value per field.
                    const Variant want = keyValues.IsArray() ? keyValues[static_cast<int>(k)]
                                         : k == 0           ? keyValues
                                                            : rtl::Null();
                    const Variant have = fields[k]->Value();
                    if (have.Type() == rtl::TVarType::varString && want.Type() == rtl::TVarType::varString) {
                        std::string a = have.AsString(), b = want.AsString();
                        // A partial match applies to the last key field only: "Smith" is cut to
                        // "Sm" when "Sm" is wanted.
                        if (options.Contains(loPartialKey) && k + 1 == fields.size() && a.size() > b.size())
                            a.resize(b.size());
                        if (options.Contains(loCaseInsensitive) ? !rtl::SameText(a, b) : a != b) return false;
                    } else if (!(have == want)) {
                        return false;
                    }
                }
                return true;
            });
            if (match) return i;
        }
        return -1;
    }

    void ApplyMasterRange() {
        if (!Active()) return;
        // A pending edit is settled before the range changes under it.
        CheckBrowseMode();
        FRangeValues.clear();
        // The master's values are copied, so the range stays fixed until the next change notice.
        for (TField* f : FMasterLink.Fields()) FRangeValues.push_back(f->Value());
        FRangeActive = true;
        First();
    }

    void CancelRange() {
        if (!FRangeActive) return;
        // Cleared even when the dataset is closed, so that a later open does not start with the
        // old range.
        FRangeActive = false;
        if (!Active()) return;
        CheckBrowseMode();
        // Puts the cursor back on the current record before the buffers are refilled, so the user
        // stays on the same row among all rows.
        UpdateCursorPos();
        Resync(TResyncMode{});
    }

    TMasterDataLink FMasterLink;
    std::vector<Row> FRows;
    // Indexed by field number minus 1 and rebuilt at each open.
    std::vector<int> FOffsets, FSizes;
    std::vector<uint8_t> FOldBuffer, FFilterRow;
    TRecordBuffer FFilterBuffer;
    std::map<int64_t, std::vector<uint8_t>> FBlobs;
    std::vector<Variant> FRangeValues;
    bool FRangeActive = false;
    int FRecordSize = 0;
    int FRecBufSize = 5;
    // Runs from -1, before the first row, to the row count, after the last; code that indexes
    // FRows with it has to rule out both ends.
    int FCursor = -1;
    // Only counts up, so the id of a deleted row is not given out again and an old bookmark cannot
    // point to a newer row.
    int32_t FLastId = 0;
    int64_t FLastBlobId = 0;
    bool FOpen = false;
};

}  // namespace db::testing
