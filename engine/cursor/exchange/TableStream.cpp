// The cursor's records into and out of the binary table stream
// (TableStreamFormat.h): writing the current view or the changed slots of a
// cached-updates copy, and appending or applying a stream's records.
#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_set>

#include "engine/core/database/DataTable.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/tables/DataFile.h"
#include "engine/cursor/records/BlobText.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "engine/cursor/exchange/ExchangeRecords.h"
#include "engine/cursor/records/ReadBracket.h"
#include "engine/cursor/exchange/TableStreamFormat.h"
#include "engine/cursor/remote/RemotePath.h"
#include "engine/expr/ExpressionEvaluator.h"

namespace quarry {

namespace {

template <typename F>
struct TOnExit {
    F Action;
    ~TOnExit() { Action(); }
};
template <typename F>
TOnExit(F) -> TOnExit<F>;

// Room for a value of either field's size and for a text made from it.
size_t ValueRoom(uint16_t streamSize, uint16_t tableSize) {
    return size_t(std::max<uint16_t>({streamSize, tableSize, 512})) + 9;
}

}  // namespace

void TDataCursor::SaveToStream(std::vector<uint8_t>& destBuffer, uint8_t mode, bool sendProgress) {
    if (FRemote) return FRemote->SaveToStream(destBuffer, mode, sendProgress);
    destBuffer.clear();
    TStreamWriter writer;
    TStreamHeader header;
    header.Signature = DataEngine().SignatureDigest();
    uint16_t largest = 0;
    for (uint16_t pos = 1; pos <= FFieldCount; ++pos) {
        const TFieldDefinition& f = FieldDefinition(pos);
        header.Fields.push_back({f.DataType, f.DataSize, f.DataDecimals, f.FieldName.Get()});
        largest = std::max<uint16_t>(largest, uint16_t(f.DataSize));
    }
    writer.WriteHeader(header);
    // Every value but a BLOB's takes its field's full size: a record of the
    // view takes at most this much, and the output is made that large once.
    size_t recordBytes = mode == smPlain ? 0 : 25;
    for (const TStreamField& f : header.Fields) recordBytes += 1 + (f.DataType == ftBlob ? 4 : size_t(f.DataSize));

    std::vector<uint8_t> record(size_t(FRecordSize), 0);
    std::vector<uint8_t> value(size_t(largest) + 1, 0);
    exchange::TProgressSteps progress(*this);
    // Field positions are the cursor's numbers for the BLOB calls.
    auto writeBlob = [&](uint16_t pos, uint8_t* buffer) {
        int32_t size = 0;
        OpenBlob(pos, buffer, bmReadOnly, false, true, size);
        try {
            writer.WriteBlob(size, [&](uint8_t* out) {
                int32_t got = 0;
                GetBlob(pos, buffer, 0, out, size, got, false);
                if (got != size) RaiseError(QUARRY_ENDOFBLOB, "", FieldDefinition(pos).FieldName.Get());
            });
        } catch (...) {
            FreeBlob(pos, buffer, false, true);
            throw;
        }
        FreeBlob(pos, buffer, false, true);
    };
    auto writeRecord = [&](uint8_t* buffer, bool withInfo) {
        if (withInfo) {
            TStreamRecordInfo info;
            std::memcpy(&info.RecordNo, buffer + RecordNumberOffset, 4);
            std::memcpy(&info.RecordID, buffer + RecordIDOffset, 4);
            std::memcpy(info.Hash.Bytes, buffer + RecordHashOffset, 16);
            info.Status = buffer[0];
            writer.WriteRecordInfo(info);
        }
        for (uint16_t pos = 1; pos <= FFieldCount; ++pos) {
            const TFieldDefinition& f = FieldDefinition(pos);
            bool isBlank = true;
            exchange::GetField(*this, f, buffer, value.data(), isBlank);
            if (isBlank) {
                writer.WriteNull();
            } else if (f.DataType == ftBlob) {
                // A deleted slot's chain may be gone; its values are only
                // skipped by the reader.
                if (withInfo && buffer[0] == ssDeleted && mode == smChanges)
                    writer.WriteNull();
                else
                    writeBlob(pos, buffer);
            } else {
                writer.WriteValue(value.data(), f.DataSize);
            }
        }
    };

    if (mode == smChanges) {
        const uint8_t savedPos = FIndexPos;
        const bool savedRange = FRangeInEffect;
        auto restore = [&] {
            InternalSetIndexPos(savedPos);
            FRangeInEffect = savedRange;
            UpdateFiltersInEffect();
            RefreshRangeAndFilters();
        };
        bool restored = false;
        TOnExit onFailure{[&] {
            if (restored) return;
            try {
                restore();
            } catch (...) {
                // the error that ended the save is the one reported
            }
        }};
        InternalSetIndexPos(PhysicalIndexPos);
        FRangeInEffect = false;
        const int32_t count = FDataTable->PhysicalRecordsUsed();
        for (int32_t number = 1; number <= count; ++number) {
            TRecord* slot = nullptr;
            if (!FDataTable->GetRecord(nullptr, number, false, 0, slot)) RaiseError(QUARRY_FILECORRUPT);
            std::memcpy(record.data(), slot->Buffer(), SlotImageSize());
            FDataTable->PutRecord(slot);
            if (record[0] != ssUnchanged) writeRecord(record.data(), true);
            progress.Report(number, count);
        }
        restored = true;
        restore();
    } else {
        const int32_t count = RecordCount();
        writer.ReserveOutput(writer.Size() + size_t(std::max(0, count)) * recordBytes);
        int32_t done = 0;
        exchange::FirstRecord(*this);
        while (exchange::NextRecord(*this, record.data())) {
            writeRecord(record.data(), mode == smRecordInfo);
            progress.Report(++done, count);
        }
    }
    progress.Finish();
    destBuffer = writer.Finish();
}

void TDataCursor::LoadFromStream(const uint8_t* sourceBuffer, size_t sourceBufferSize, uint8_t mode, bool sendProgress,
                                 bool sendErrors) {
    if (FRemote) return FRemote->LoadFromStream(sourceBuffer, sourceBufferSize, mode, sendProgress, sendErrors);
    exchange::TProgressSteps progress(*this);
    if (!sourceBuffer || sourceBufferSize < 1) {
        progress.Finish();
        return;
    }
    TStreamReader reader(sourceBuffer, sourceBufferSize);
    TStreamHeader header;
    try {
        reader.ReadHeader(header, [this](const TMD5Digest& d) { return DataEngine().AcceptsSignatureDigest(d); });
    } catch (const EStreamFault& fault) {
        exchange::RaiseCursorError(*this, QUARRY_LOADSTREAMERROR, fault.Detail);
    }
    std::vector<const TFieldDefinition*> targets;
    targets.reserve(header.Fields.size());
    std::vector<uint16_t> positions;
    for (const TStreamField& f : header.Fields) {
        const TFieldDefinition& target = exchange::FieldByName(*this, f.Name);
        targets.push_back(&target);
        uint16_t pos = 1;
        while (pos < FFieldCount && &FieldDefinition(pos) != &target) ++pos;
        positions.push_back(pos);
    }
    progress.Report(int64_t(reader.Position()), int64_t(sourceBufferSize));
    if (reader.AtEnd()) {
        progress.Finish();
        return;
    }

    const uint8_t savedPos = FIndexPos;
    const bool savedRange = FRangeInEffect;
    const bool savedSuppress = FSuppressRecordIDs;
    // A changes stream edits in place: only appends are loaded in bulk.
    std::optional<exchange::TLoadCaches> caches;
    if (mode != smChanges) caches.emplace(*this);
    auto restore = [&] {
        std::exception_ptr unresolved;
        try {
            FinishDeferredReposition();
        } catch (...) {
            unresolved = std::current_exception();
        }
        if (caches) {
            try {
                caches->Finish();
            } catch (...) {
                if (!unresolved) unresolved = std::current_exception();
            }
        }
        FSuppressRecordIDs = savedSuppress;
        if (mode == smChanges) {
            InternalSetIndexPos(savedPos);
            FRangeInEffect = savedRange;
            UpdateFiltersInEffect();
        }
        if (mode != smRecordInfo) ForceRefresh();
        if (unresolved) std::rethrow_exception(unresolved);
    };
    bool restored = false;
    TOnExit onFailure{[&] {
        if (restored) return;
        try {
            restore();
        } catch (...) {
            // the error that ended the load is the one reported
        }
    }};
    if (mode == smChanges) {
        InternalSetIndexPos(PhysicalIndexPos);
        FRangeInEffect = false;
    }
    if (mode == smRecordInfo) FSuppressRecordIDs = true;

    // Hidden fields the stream does not carry keep their stored values when a
    // record is changed: a cached-updates copy never holds them.
    std::vector<const TFieldDefinition*> kept;
    for (uint16_t pos = 1; pos <= FFieldCount; ++pos) {
        const TFieldDefinition& f = FieldDefinition(pos);
        if (f.Hidden && std::find(targets.begin(), targets.end(), &f) == targets.end()) kept.push_back(&f);
    }

    std::vector<uint8_t> record(size_t(FRecordSize), 0);
    std::vector<uint8_t> original(size_t(FRecordSize), 0);
    size_t room = 0;
    for (size_t i = 0; i < header.Fields.size(); ++i)
        room = std::max(room, ValueRoom(header.Fields[i].DataSize, targets[i]->DataSize));
    std::vector<uint8_t> value(room, 0);

    // One record's values into the record buffer; a delete entry's are only skipped.
    auto readValues = [&](bool deleteEntry) {
        for (size_t i = 0; i < header.Fields.size(); ++i) {
            const TStreamField& source = header.Fields[i];
            const TFieldDefinition& target = *targets[i];
            const TStreamValue v = reader.ReadFieldValue(source, int(i), target.DataType == ftBlob, deleteEntry);
            if (deleteEntry) continue;
            if (!v.HasValue) {
                exchange::PutField(*this, target, record.data(), nullptr);
            } else if (target.DataType == ftBlob) {
                int32_t size = 0;
                OpenBlob(positions[i], record.data(), bmReadWrite, false, true, size);
                if (size > 0) TruncateBlob(positions[i], record.data(), 0, false);
                PutBlob(positions[i], record.data(), 0, v.Data, v.Length, false);
            } else {
                std::fill(value.begin(), value.end(), 0);
                std::memcpy(value.data(), v.Data, size_t(v.Length));
                if ((source.DataType != target.DataType || source.DataSize != target.DataSize) &&
                    !ConvertFieldValue(source.DataType, source.DataSize, source.DataDecimals, target.DataType,
                                       target.DataSize, target.DataDecimals, value.data(), value.size()))
                    throw EStreamFault{StreamBadDataValue, int(i)};
                exchange::PutField(*this, target, record.data(), value.data());
            }
        }
    };

    // The slot of a stream record made current; 8708 for one that is not there.
    auto makeCurrent = [&](int32_t number) {
        if (number < 1 || number > FDataTable->PhysicalRecordsUsed()) RaiseError(QUARRY_KEYORRECDELETED);
        FCurRecordNumber = number;
        FBOF = FEOF = false;
        RefreshCurrentRecord(0);
        if (FCurrentRecord[0] == rsDeleted) RaiseError(QUARRY_KEYORRECDELETED);
    };

    // The cached-update error callback's answer for a failed change: 0 raise,
    // 1 stop the load, 2 apply the entry again, anything else skip it.
    auto changeFailed = [&](int32_t number, const std::exception& e, uint8_t operation, bool retrying) -> uint8_t {
        uint8_t response = 0;
        CacheError(number, record.data(), original.data(), e, operation, retrying, response);
        return response;
    };

    // Applies one entry of a changes stream; false when the load is to stop.
    auto applyChange = [&](const TStreamRecordInfo& info) {
        const bool deleted = info.Status == ssDeleted;
        if (deleted) {
            readValues(true);
            if (info.RecordNo == 0) return true;  // made and deleted again in the copy
        } else {
            exchange::InitRecord(*this, record.data());
            readValues(false);
        }
        std::memcpy(record.data() + RecordIDOffset, &info.RecordID, 4);
        std::memcpy(record.data() + RecordHashOffset, info.Hash.Bytes, 16);
        const uint8_t operation = info.RecordNo == 0 ? 0 : deleted ? 2 : 1;  // insert, update, delete
        const std::vector<uint8_t> entry = record;
        for (int attempt = 0;; ++attempt) {
            const bool retrying = attempt > 0;
            try {
                record = entry;
                if (operation == 0) {
                    original = record;
                    AppendRecord(record.data(), {.RefreshFilter = true, .SetRecordHash = true});
                } else if (operation == 2) {
                    makeCurrent(info.RecordNo);
                    original = FCurrentRecord;
                    PutRecordNo(record.data(), info.RecordNo);
                    DeleteRecord(record.data(), true);
                } else {
                    makeCurrent(info.RecordNo);
                    // The lock check wants the hash the copy saw; the stored
                    // record comes back in the second buffer.
                    original = record;
                    PutRecordNo(original.data(), info.RecordNo);
                    GetCurrentRecord(original.data(), true);
                    for (const TFieldDefinition* f : kept)
                        std::memcpy(record.data() + f->Offset, original.data() + f->Offset, size_t(f->DataSize) + 1);
                    PutRecordNo(record.data(), info.RecordNo);
                    ModifyRecord(record.data(), {.UnlockIt = true, .RefreshFilter = true});
                }
                return true;
            } catch (const EStreamFault&) {
                throw;
            } catch (const std::exception& e) {
                const uint8_t response = changeFailed(info.RecordNo, e, operation, retrying);
                if (response == 0 || (response == 2 && attempt >= MaxWriteRetries)) throw;
                if (response == 1) return false;
                if (response == 2) continue;
                return true;  // skipped
            }
        }
    };

    // Records keep the stream's IDs: each must be one the table could have
    // given and none may be there twice, counting the records already in it.
    std::unordered_set<int32_t> recordIDs;
    if (mode == smRecordInfo) {
        TReadBracket read(*this, FInRead);
        const int32_t used = FDataTable->PhysicalRecordsUsed();
        for (int32_t number = 1; number <= used; ++number)
            if (ReadRecordSlot(number, record.data())) recordIDs.insert(GetRecordID(record.data()));
    }

    // Plain and record-information streams only append.
    if (mode != smChanges) BeginDeferredReposition();
    try {
        while (!reader.AtEnd()) {
            // Without fields and record information a record has no bytes:
            // what is left cannot be records.
            if (mode == smPlain && header.Fields.empty()) throw EStreamFault{StreamBadFieldCount};
            TStreamRecordInfo info;
            if (mode != smPlain) reader.ReadRecordInfo(header.Version, info);
            if (mode == smRecordInfo && (info.RecordID < 1 || !recordIDs.insert(info.RecordID).second))
                throw EStreamFault{StreamBadRecordInfo};
            if (mode == smChanges) {
                if (!applyChange(info)) break;
            } else {
                exchange::InitRecord(*this, record.data());
                readValues(false);
                if (mode == smRecordInfo) {
                    PutRecordNo(record.data(), info.RecordNo);
                    std::memcpy(record.data() + RecordIDOffset, &info.RecordID, 4);
                    // The hash is the one the stored record gives: a stream's
                    // hash of another layout, or a damaged one, would leave a
                    // record that reads as corrupt.
                    AppendRecord(record.data(), {.RefreshFilter = true, .SetRecordHash = true, .CopyRecordNo = true});
                } else {
                    AppendRecord(record.data(), {.RefreshFilter = true, .SetRecordHash = true});
                }
            }
            FreeAllBlobs(false, true);
            progress.Report(int64_t(reader.Position()), int64_t(sourceBufferSize));
        }
    } catch (const EStreamFault& fault) {
        FreeAllBlobs(false, true);
        const std::string field =
            fault.Field >= 0 && size_t(fault.Field) < header.Fields.size() ? header.Fields[size_t(fault.Field)].Name : "";
        exchange::RaiseCursorError(*this, QUARRY_LOADSTREAMERROR, fault.Detail, field);
    } catch (...) {
        FreeAllBlobs(false, true);
        throw;
    }
    restored = true;
    restore();
    progress.Finish();
}

}  // namespace quarry
