// Cached updates: a private copy of the table in an in-memory database of a
// private session, edited instead of the table and applied to it in one go.
// The copy keeps each record's ID; what it held when it was filled is
// remembered per record ID (the source's record number and a digest of the
// values), so applying finds the records inserted, changed and deleted in the
// copy by comparing, whatever the copy's writes did to record numbers.
#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/database/DataTable.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/routines/MD5.h"
#include "engine/core/routines/PathRoutines.h"
#include "engine/core/tables/DataFile.h"
#include "engine/core/tables/IndexFile.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "engine/cursor/exchange/TableStreamFormat.h"
#include "engine/cursor/filters/Filter.h"
#include "platform/rtl/ScopeGuard.h"

namespace quarry {

struct TDataCursor::TCachedUpdatesCopy {
    TDataEngine* Engine = nullptr;
    TDataSession* Session = nullptr;
    TDataDirectory* Directory = nullptr;
    std::unique_ptr<TDataCursor> Cursor;
    TCreateTableParams Params;
    std::vector<TFieldDefinition> Fields;
    uint8_t IndexCount = 0;
    std::array<TIndexDefinition, 32> Indexes{};
    std::vector<uint16_t> SourceFields;  // copy position -> source position
    struct TFilled {
        int32_t SourceNumber;
        TMD5Digest Digest;
        TMD5Digest SourceHash;  // the table's record as it was filled
    };
    std::unordered_map<int32_t, TFilled> Filled;  // by record ID
};

void TDataCursor::TCachedUpdatesCopyDeleter::operator()(TCachedUpdatesCopy* copy) const {
    if (!copy) return;
    try {
        if (copy->Cursor) copy->Cursor->CloseCursor(true);
    } catch (...) {
    }
    copy->Cursor.reset();
    try {
        if (copy->Directory) copy->Session->CloseDataDirectory(*copy->Directory);
    } catch (...) {
    }
    copy->Directory = nullptr;
    try {
        if (copy->Session) copy->Engine->CloseDataSession(copy->Session);
    } catch (...) {
    }
    delete copy;
}

namespace {

TMD5Digest ValuesDigest(const uint8_t* record, int32_t size) {
    return MD5Digest(record + RecordHeaderSize, size_t(size) - RecordHeaderSize);
}

int32_t RecordID(const uint8_t* record) {
    int32_t id = 0;
    std::memcpy(&id, record + RecordIDOffset, 4);
    return id;
}

// The copy holds the records the cursor's active filters let through (those
// of a live result's WHERE among them), so that every record it shows is found
// again in the cursor when the changes are applied.
bool PassesActiveFilters(TDataCursor& cursor, int32_t recordNumber, const uint8_t* record) {
    for (size_t k = 0; k < cursor.FilterCount(); ++k) {
        TFilter* filter = cursor.FilterAt(k);
        if (filter->IsActive() && !filter->VerifyRecord(recordNumber, record)) return false;
    }
    return true;
}

}  // namespace

TDataCursor* TDataCursor::GetCachedUpdatesCursor() {
    if (!FCacheCopy) {
        std::unique_ptr<TCachedUpdatesCopy, TCachedUpdatesCopyDeleter> copy(new TCachedUpdatesCopy);
        TCachedUpdatesCopy& c = *copy;
        c.Engine = &DataEngine();
        c.Session = c.Engine->StartDataSession();
        c.Directory = &c.Session->OpenDataDirectory("Memory", "Temp", false);
        // The fields the application sees, numbered by their places in the copy.
        std::vector<uint16_t> copyPosOf(size_t(FFieldCount) + 1, 0);
        for (uint16_t pos = 1; pos <= FFieldCount; ++pos) {
            TFieldDefinition f = StoredFieldImage(*FDataTable->GetFieldDefinitionByPos(pos));
            if (f.Hidden) continue;
            f.FieldNum = uint16_t(c.Fields.size() + 1);
            c.Fields.push_back(f);
            c.SourceFields.push_back(pos);
            copyPosOf[pos] = f.FieldNum;
        }
        // An index comes along when every key field does; a primary index over
        // a hidden field gives way to the automatic one.
        auto mapped = [&](const TIndexDefinition& source, TIndexDefinition& result) {
            result = source;
            for (size_t k = 0; k < MaxIndexKeyFields && source.KeyFields[k] != 0; ++k) {
                const uint16_t n = source.KeyFields[k];
                if (n == RecordIDFieldNum || n == RecordHashFieldNum) continue;
                if (n > FFieldCount || copyPosOf[n] == 0) return false;
                result.KeyFields[k] = copyPosOf[n];
            }
            return true;
        };
        for (auto& d : c.Indexes) d = EmptyIndexDefinition();
        if (!mapped(*FDataTable->GetIndexDefinition(0), c.Indexes[0])) c.Indexes[0] = AutoPrimaryIndexDefinition();
        for (uint8_t pos = 1; pos <= FDataTable->IndexCount(); ++pos) {
            TIndexDefinition d;
            if (mapped(*FDataTable->GetIndexDefinition(pos), d)) c.Indexes[++c.IndexCount] = d;
        }
        const TIndexDefinition& sourceText = *FDataTable->GetIndexDefinition(FullTextIndexPos);
        TIndexDefinition text = sourceText;
        size_t kept = 0;
        std::memset(static_cast<void*>(text.KeyFields), 0, sizeof text.KeyFields);
        for (size_t k = 0; k < MaxIndexKeyFields && sourceText.KeyFields[k] != 0; ++k) {
            const uint16_t n = sourceText.KeyFields[k];
            if (n <= FFieldCount && copyPosOf[n] != 0) text.KeyFields[kept++] = copyPosOf[n];
        }
        text.KeyFieldCount = uint8_t(kept);
        c.Indexes[FullTextIndexPos] = text;

        c.Params.NewLocaleID = FLocaleID;
        c.Params.NewUserMajorVersion = FDataTable->UserMajorVersion();
        c.Params.NewUserMinorVersion = FDataTable->UserMinorVersion();
        c.Params.NewDescription = FDataTable->Description();
        c.Params.NewIndexPageSize = FDataTable->IndexPageSize();
        c.Params.NewBlobBlockSize = FDataTable->BlobBlockSize();
        c.Params.NewLastAutoIncID = LastAutoIncID();
        c.Params.OverwriteExisting = true;
        c.Params.LeaveOpen = true;

        c.Cursor = std::make_unique<TDataCursor>(*c.Directory);
        TDataCursor& cursor = *c.Cursor;
        cursor.SetTableName(RemoveFileExt(c.Directory->GetTempDataTableName(), DataEngine().DataExtension()));
        cursor.SetErrorTableName(ProperTableName());
        cursor.SetTemporary(true);
        cursor.SetExclusive(true);
        cursor.SetSuppressTriggers(true);
        cursor.CreateTable(c.Params, c.Fields, c.IndexCount, c.Indexes);
        cursor.FCachedUpdates = true;
        cursor.FCacheOfSource = &c;
        if (FIndexPos == PhysicalIndexPos)
            cursor.SetIndexPos(PhysicalIndexPos);
        else if (!FIndexName->empty() && cursor.IndexExists(*FIndexName))
            cursor.SetIndexName(*FIndexName);
        FCacheCopy = std::move(copy);
    }
    PopulateCachedUpdates();
    return FCacheCopy->Cursor.get();
}

void TDataCursor::PopulateCachedUpdates() {
    if (!FCacheCopy) return;
    TCachedUpdatesCopy& c = *FCacheCopy;
    TDataCursor& copy = *c.Cursor;
    copy.FCachedUpdates = false;
    rtl::TFinally mark{[&copy]() noexcept {
        copy.FCachedUpdates = true;
        try {
            if (copy.IsOpen()) copy.ForceRefresh();
        } catch (...) {
        }
    }};
    // A fresh, empty copy table with the same definitions.
    const uint8_t indexPos = copy.IndexPos();
    copy.CloseCursor(true);
    copy.CreateTable(c.Params, c.Fields, c.IndexCount, c.Indexes);
    c.Filled.clear();
    // The copy's records keep the IDs they have in the table.
    copy.SetSuppressRecordIDs(true);
    rtl::TFinally ids{[&copy]() noexcept { copy.SetSuppressRecordIDs(false); }};
    // A remote table's slots are the server's: its records are read through a
    // cursor of their own there (in its primary order: the wire names indexes,
    // and physical order has no name), each with its number, ID and hash.
    std::unique_ptr<TDataCursor> reader;
    if (FRemote) {
        reader = std::make_unique<TDataCursor>(FDataDirectory);
        reader->SetTableName(FTableName);
        reader->SetErrorTableName(ProperTableName());
        reader->OpenCursor();
        reader->SetToBegin();
    }
    TDataCursor& from = reader ? *reader : *this;
    if (!reader) BeginRead();
    try {
        const int32_t used = reader ? reader->RecordCount() : FDataTable->PhysicalRecordsUsed();
        std::vector<uint8_t> source(size_t(FRecordSize), 0);
        std::vector<uint8_t> record(size_t(copy.RecordSize()), 0);
        for (int32_t slot = 1; slot <= used; ++slot) {
            int32_t number = slot;
            if (reader) {
                if (reader->GetNextRecord(source.data()) != 0) break;
                number = GetRecordNo(source.data());
            } else if (!ReadRecordSlot(number, source.data())) {
                continue;
            }
            if (!PassesActiveFilters(*this, number, source.data())) continue;
            std::fill(record.begin(), record.end(), 0);
            std::memcpy(record.data(), source.data(), RecordHeaderSize);
            record[0] = rsActive;
            for (uint16_t pos = 1; pos <= copy.FieldCount(); ++pos) {
                const TFieldDefinition& to = copy.FieldDefinition(pos);
                const uint16_t sourcePos = c.SourceFields[pos - 1];
                const TFieldDefinition& field = FFieldDefinitions[sourcePos - 1];
                // A BLOB's blocks are the source's: the copy gets the value.
                if (field.DataType == ftBlob) {
                    if (source[field.Offset] != 0)
                        copy.WriteWholeBlob(pos, record.data(), from.ReadWholeBlob(sourcePos, source));
                    continue;
                }
                std::memcpy(record.data() + to.Offset, source.data() + field.Offset, field.DataSize + 1u);
            }
            try {
                copy.AppendRecord(record.data(), {.SkipAutoInc = true, .CopyRecordNo = true});
            } catch (...) {
                copy.CancelAllBlobs(record.data());
                copy.FreeRecordBlobs(record.data());
                throw;
            }
            copy.FreeRecordBlobs(record.data());
            // What was filled is remembered as the copy stored it.
            std::vector<uint8_t> stored(size_t(copy.RecordSize()), 0);
            copy.ReadRecordSlot(GetRecordNo(record.data()), stored.data());
            c.Filled[RecordID(stored.data())] = {number, ValuesDigest(stored.data(), copy.RecordSize()),
                                                 GetRecordHash(source.data())};
        }
    } catch (...) {
        if (!reader) EndRead();
        throw;
    }
    if (!reader) EndRead();
    copy.DataTable()->DataFile().SetLastAutoIncID(LastAutoIncID());
    copy.DataTable()->DataFile().SetLastRecordID(std::max(LastRecordID(), copy.LastRecordID()));
    if (indexPos != copy.IndexPos() && indexPos != NoIndexPos) copy.SetIndexPos(indexPos);
}

void TDataCursor::SetCacheErrorCallback(void* clientData, pCacheErrorCallback callback) {
    FCacheErrorClientData = callback ? clientData : nullptr;
    FCacheErrorCallback = callback;
}

void TDataCursor::CacheError(int32_t recordNumber, const uint8_t* recordBuffer, const uint8_t* oldRecordBuffer,
                             const std::exception& e, uint8_t operationType, bool retrying, uint8_t& response) {
    response = 0;
    if (FCacheErrorCallback)
        FCacheErrorCallback(FCacheErrorClientData, recordNumber, uint16_t(FRecordSize), recordBuffer, oldRecordBuffer, e,
                            operationType, retrying, response);
}

void TDataCursor::FreeCachedUpdates() { FCacheCopy.reset(); }

namespace {

enum : uint8_t { utInsert = 0, utUpdate = 1, utDelete = 2 };

// The copy numbered its inserts from the counter it was filled with, while
// the table may have handed out the same numbers since. An inserted record
// keeps its number only while that is above every number the table gave
// out; otherwise the table numbers it afresh, so no two records share one
// and the counter never goes back.
void FreshAutoIncValues(TDataCursor& dest, uint8_t* record) {
    const uint16_t count = dest.FieldCount();
    for (uint16_t pos = 1; pos <= count; ++pos) {
        const TFieldDefinition& f = dest.FieldDefinition(pos);
        if (f.DataType != ftInteger || f.SubType != fstAutoInc) continue;
        bool isBlank = true;
        int32_t value = 0;
        dest.GetField(pos, record, reinterpret_cast<uint8_t*>(&value), isBlank);
        if (!isBlank && value > dest.LastAutoIncID()) continue;
        dest.PutField(pos, record, nullptr);
    }
}

struct TApplyStep {
    uint8_t Type;
    int32_t SourceNumber;  // 0 for an insert
    int32_t RecordID;
    std::vector<uint8_t> Copy;  // the copy's record (inserts and updates)
    TMD5Digest SourceHash{};    // the table's record as it was filled
};

}  // namespace

void TDataCursor::ApplyCachedUpdatesToCursor(TDataCursor& dest, bool sendErrors) {
    if (!FCachedUpdates || !FCacheOfSource) return;
    if (dest.IsRemote()) {
        // A remote table's records are reached by the server only: the copy's
        // changes travel as one change stream, which the server applies,
        // asking this side's error handler about each record that fails.
        // As here, all of them go in or none: inside a transaction of their
        // own, which an abort of the error handler rolls back.
        std::vector<uint8_t> changes;
        SaveToStream(changes, smChanges, false);
        struct TWatch {
            void* ClientData;
            pCacheErrorCallback Callback;
            bool Aborted = false;
        } watch{dest.FCacheErrorClientData, dest.FCacheErrorCallback};
        auto watching = [](void* data, int32_t number, uint16_t size, const uint8_t* record, const uint8_t* old,
                           const std::exception& e, uint8_t type, bool retrying, uint8_t& response) {
            auto& w = *static_cast<TWatch*>(data);
            const bool result = w.Callback(w.ClientData, number, size, record, old, e, type, retrying, response);
            if (response == 1) w.Aborted = true;
            return result;
        };
        TDataDirectory& folder = dest.DataDirectory();
        const bool ownTransaction = !folder.InTransaction();
        if (ownTransaction) {
            const std::vector<std::string> tables{dest.TableName()};
            folder.StartTransaction(false, &tables);
        }
        if (watch.Callback) dest.SetCacheErrorCallback(&watch, watching);
        {
            // The handler is the caller's again before a failed load is undone.
            rtl::TOnFailure undo{[&] {
                if (ownTransaction) {
                    try {
                        folder.RollbackTransaction();
                    } catch (...) {
                    }
                }
                try {
                    dest.ForceRefresh();
                } catch (...) {
                }
            }};
            rtl::TFinally handlerBack{[&] { dest.SetCacheErrorCallback(watch.ClientData, watch.Callback); }};
            dest.LoadFromStream(changes.data(), changes.size(), smChanges, false, sendErrors);
        }
        if (ownTransaction) {
            if (watch.Aborted)
                folder.RollbackTransaction();
            else
                folder.CommitTransaction(true, true);
        }
        dest.ForceRefresh();
        return;
    }
    TCachedUpdatesCopy& c = *FCacheOfSource;
    // What changed since the copy was filled: deletes first, so that a key a
    // deleted record gave up is free for the records that take it.
    std::vector<TApplyStep> deletes, updates, inserts;
    std::unordered_set<int32_t> seen;
    const int32_t used = FDataTable->PhysicalRecordsUsed();
    std::vector<uint8_t> record(size_t(FRecordSize), 0);
    for (int32_t number = 1; number <= used; ++number) {
        if (!ReadRecordSlot(number, record.data())) continue;
        const int32_t id = RecordID(record.data());
        auto filled = c.Filled.find(id);
        if (filled == c.Filled.end()) {
            inserts.push_back({utInsert, 0, id, record, {}});
            continue;
        }
        seen.insert(id);
        if (std::memcmp(filled->second.Digest.Bytes, ValuesDigest(record.data(), FRecordSize).Bytes, 16) != 0)
            updates.push_back({utUpdate, filled->second.SourceNumber, id, record, filled->second.SourceHash});
    }
    for (const auto& [id, filled] : c.Filled)
        if (!seen.count(id)) deletes.push_back({utDelete, filled.SourceNumber, id, {}, filled.SourceHash});
    std::sort(deletes.begin(), deletes.end(), [](const TApplyStep& a, const TApplyStep& b) { return a.SourceNumber < b.SourceNumber; });

    // The destination works in physical order without range while the
    // changes go in; its index and range come back afterwards.
    rtl::TFinally indexBack{[&dest, pos = dest.IndexPos(), range = dest.FRangeInEffect, begin = dest.FBeginBuffer,
                             end = dest.FEndBuffer]() noexcept {
        try {
            if (!dest.IsOpen()) return;
            if (dest.IndexPos() != pos) dest.SetIndexPos(pos);
            if (range) {
                dest.FBeginBuffer = begin;
                dest.FEndBuffer = end;
                dest.FRangeInEffect = true;
                dest.RefreshRangeAndFilters();
                dest.SetToBegin();
            }
        } catch (...) {
        }
    }};
    dest.SetIndexPos(PhysicalIndexPos);
    TDataDirectory& folder = dest.DataDirectory();
    const bool ownTransaction = !folder.InTransaction();
    if (ownTransaction) {
        const std::vector<std::string> tables{dest.TableName()};
        folder.StartTransaction(false, &tables);
    }
    auto rollBack = [&] {
        if (!ownTransaction) return;
        try {
            folder.RollbackTransaction();
        } catch (...) {
        }
        try {
            dest.ForceRefresh();
        } catch (...) {
        }
    };
    const int32_t destSize = dest.RecordSize();
    // The copy's values over a record of the destination (BLOBs through
    // buffers of the destination); hidden fields keep what the destination
    // record holds.
    auto merge = [&](const std::vector<uint8_t>& from, std::vector<uint8_t>& into) {
        for (uint16_t pos = 1; pos <= FFieldCount; ++pos) {
            const TFieldDefinition& f = FFieldDefinitions[pos - 1];
            const uint16_t destPos = c.SourceFields[pos - 1];
            if (f.DataType == ftBlob) {
                dest.WriteWholeBlob(destPos, into.data(), from[f.Offset] != 0 ? ReadWholeBlob(pos, from) : std::vector<uint8_t>());
                continue;
            }
            const TFieldDefinition& d = dest.FieldDefinition(destPos);
            std::memcpy(into.data() + d.Offset, from.data() + f.Offset, f.DataSize + 1u);
        }
    };
    std::vector<uint8_t> newRecord(size_t(destSize), 0), oldRecord(size_t(destSize), 0);
    {
        rtl::TOnFailure undo{rollBack};
        for (std::vector<TApplyStep>* list : {&deletes, &updates, &inserts}) {
            for (TApplyStep& step : *list) {
                bool retrying = false;
                for (;;) {
                    std::fill(oldRecord.begin(), oldRecord.end(), 0);
                    std::fill(newRecord.begin(), newRecord.end(), 0);
                    try {
                        if (step.Type != utInsert) {
                            // The record is still the one the copy was filled
                            // from, unchanged by other writers since.
                            int32_t bookmark = step.SourceNumber;
                            if (!dest.SetToBookmark(reinterpret_cast<const uint8_t*>(&bookmark)) ||
                                dest.GetCurrentRecord(oldRecord.data()) != 0 ||
                                RecordID(oldRecord.data()) != step.RecordID ||
                                GetRecordHash(oldRecord.data()) != step.SourceHash)
                                dest.RaiseError(QUARRY_KEYORRECDELETED);
                        }
                        if (step.Type == utDelete) {
                            dest.DeleteRecord(oldRecord.data(), false);
                        } else if (step.Type == utUpdate) {
                            newRecord = oldRecord;
                            merge(step.Copy, newRecord);
                            dest.GetCurrentRecord(oldRecord.data(), true);
                            dest.ModifyRecord(newRecord.data(), {.UnlockIt = true});
                        } else {
                            dest.InitRecord(newRecord.data());
                            merge(step.Copy, newRecord);
                            FreshAutoIncValues(dest, newRecord.data());
                            dest.AppendRecord(newRecord.data(), {.SetRecordHash = true});
                        }
                        dest.FreeRecordBlobs(newRecord.data());
                        break;
                    } catch (const std::exception& e) {
                        try {
                            dest.CancelAllBlobs(newRecord.data());
                            dest.FreeRecordBlobs(newRecord.data());
                        } catch (...) {
                        }
                        uint8_t response = 0;
                        dest.CacheError(step.SourceNumber, step.Type == utDelete ? nullptr : newRecord.data(),
                                        step.Type == utInsert ? nullptr : oldRecord.data(), e, step.Type, retrying,
                                        response);
                        if (response == 0) throw;
                        if (response == 1) {
                            rollBack();
                            return;
                        }
                        if (response == 2) {
                            retrying = true;
                            continue;
                        }
                        break;  // skipped
                    }
                }
            }
        }
    }
    if (ownTransaction) folder.CommitTransaction(true, true);
    dest.ForceRefresh();
}

}  // namespace quarry
