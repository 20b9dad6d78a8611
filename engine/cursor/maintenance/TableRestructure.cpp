// A new structure for an existing table: new field and index definitions and
// table settings, with the records kept. The work is the least the change
// needs: texts and settings only are written in place; changed indexes are
// built again in place with a copy of the index file to fall back on; a change
// of the records' layout copies every record into a new table that replaces
// the old one. Nothing of the old table is given up before what replaces it
// is complete and on the disk (TableSwap.h).
#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/database/DataTable.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/core/routines/PathRoutines.h"
#include "engine/core/routines/StringRoutines.h"
#include "engine/core/tables/DataFile.h"
#include "engine/core/tables/IndexFile.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "engine/cursor/remote/RemotePath.h"
#include "engine/cursor/maintenance/FieldConversion.h"
#include "engine/core/database/TableSwap.h"
#include "platform/os/FileSystem.h"
#include "platform/os/OSLocale.h"
#include "platform/rtl/ScopeGuard.h"

namespace quarry {

namespace {

using rtl::TFinally;

const TFieldDefinition* FindByNumber(const std::vector<TFieldDefinition>& fields, uint16_t number) {
    for (const TFieldDefinition& f : fields)
        if (f.FieldNum == number) return &f;
    return nullptr;
}

// Field numbers become positions, and the index key fields follow them.
void RenumberFields(std::vector<TFieldDefinition>& fields, std::array<TIndexDefinition, 32>& indexes,
                    uint8_t numberOfIndexes) {
    auto position = [&](uint16_t number) -> uint16_t {
        if (number == RecordIDFieldNum || number == RecordHashFieldNum || number == 0) return number;
        for (size_t i = 0; i < fields.size(); ++i)
            if (fields[i].FieldNum == number) return uint16_t(i + 1);
        return number;
    };
    for (uint8_t pos = 0; pos < 32; ++pos) {
        if (pos > numberOfIndexes && pos != FullTextIndexPos) continue;
        for (size_t k = 0; k < MaxIndexKeyFields && indexes[pos].KeyFields[k] != 0; ++k)
            indexes[pos].KeyFields[k] = position(indexes[pos].KeyFields[k]);
    }
    for (size_t i = 0; i < fields.size(); ++i) fields[i].FieldNum = uint16_t(i + 1);
}

void SyncFile(const std::string& name) {
    os::TOpenMode mode;
    mode.Access = os::TAccess::ReadWrite;
    std::unique_ptr<os::TOSFile> file = os::FileSystem().OpenFile(name, mode);
    if (file) file->Sync();
}

// Steps of progress in whole percents, each reported once.
class TProgressSteps {
public:
    TProgressSteps(TDataCursor& cursor, bool send, uint16_t step) : FCursor(cursor), FSend(send), FStep(std::max<uint16_t>(step, 1)) {}
    void At(int64_t done, int64_t total) {
        if (!FSend || total <= 0) return;
        const uint16_t percent = uint16_t(std::min<int64_t>(100, done * 100 / total));
        if (percent >= FLast + FStep || (percent == 100 && FLast < 100)) {
            FLast = percent;
            FCursor.DoProgress(percent);
        }
    }
    void Done() {
        if (FSend && FLast < 100) FCursor.DoProgress(100);
        FLast = 100;
    }

private:
    TDataCursor& FCursor;
    bool FSend;
    uint16_t FStep;
    uint16_t FLast = 0;
};

std::string TextOf(const uint8_t* bytes, size_t size) {
    const char* p = reinterpret_cast<const char*>(bytes);
    return std::string(p, strnlen(p, size));
}

// Errors of reading, writing, creating or syncing a file: the device's, not
// the record's.
bool FileLayerError(uint16_t code) {
    return code == QUARRY_READERR || code == QUARRY_WRITEERR || code == QUARRY_DATABASEFULL ||
           (code >= QUARRY_OSENOENT && code <= QUARRY_OSUNKNOWN);
}

}  // namespace

TDataCursor::TAlterKind TDataCursor::AlterTable(const TAlterTableParams& given, std::vector<TFieldDefinition> fields,
                                                uint8_t numberOfIndexes, std::array<TIndexDefinition, 32> indexes) {
    CheckTransaction();
    CheckNotOpen();
    CheckExclusive();
    CheckNotReadOnly();
    TAlterTableParams params = given;
    params.NewIndexPageSize = int32_t(RoundUpToMultiple(params.NewIndexPageSize, 8));
    params.NewBlobBlockSize = int32_t(RoundUpToMultiple(params.NewBlobBlockSize, 8));
    if (IsRemote()) {  // the server does the work and does not say which kind it was
        RemotePath().AlterTable(params.NewLocaleID, params.NewUserMajorVersion, params.NewUserMinorVersion,
                                params.NewEncrypted, params.NewPassword, params.NewDescription, params.NewIndexPageSize,
                                params.NewBlobBlockSize, params.NewLastAutoIncID, fields, numberOfIndexes, indexes,
                                params.SuppressBackups, params.SendProgress, params.SendDataLost);
        return TAlterKind::FullRebuild;
    }
    // The journals of the work below are written and removed under the
    // table's lock; a restructure or optimise of this table that was cut
    // short is finished first.
    TTableSwapLock lock(FDataDirectory, FTableName);
    RecoverAlterTable(FDataDirectory, FTableName);
    // Closing the cursor forgets its callbacks; the caller's stay set.
    void* progressData = FProgressClientData;
    pProgressCallback progress = FProgressCallback;
    void* lostData = FDataLostClientData;
    pDataLostCallback lost = FDataLostCallback;
    OpenCursor();
    FProgressClientData = progressData;
    FProgressCallback = progress;
    FDataLostClientData = lostData;
    FDataLostCallback = lost;
    TFinally close{[&] {
        try {
            CloseCursor(false);
        } catch (...) {
        }
        FProgressClientData = progressData;
        FProgressCallback = progress;
        FDataLostClientData = lostData;
        FDataLostCallback = lost;
    }};
    InternalSetIndexPos(PhysicalIndexPos);
    // Hidden fields hold values the application keeps out of sight, not values
    // to lose: those that no new definition names stay, after the given fields.
    for (uint16_t pos = 1; pos <= FFieldCount; ++pos) {
        const TFieldDefinition& old = *FDataTable->GetFieldDefinitionByPos(pos);
        if (old.Hidden && !FindByNumber(fields, old.FieldNum)) fields.push_back(StoredFieldImage(old));
    }
    CheckTableParams(params.NewLocaleID, params.NewEncrypted, params.NewPassword, params.NewIndexPageSize,
                     params.NewBlobBlockSize, fields, numberOfIndexes, indexes, false);
    // The counter never goes below what the table has handed out.
    params.NewLastAutoIncID = std::max(params.NewLastAutoIncID, LastAutoIncID());
    // Full-text settings not given are the table's.
    const TCharSet none{};
    FAlterText.StopWords = params.NewTextIndexStopWords ? *params.NewTextIndexStopWords : TextStopWords();
    FAlterText.SpaceChars = params.NewTextIndexSpaceChars == none ? TextSpaceChars() : params.NewTextIndexSpaceChars;
    FAlterText.IncludeChars =
        params.NewTextIndexIncludeChars == none ? TextIncludeChars() : params.NewTextIndexIncludeChars;
    const std::vector<std::string>& oldWords = TextStopWords();
    bool sameWords = oldWords.size() == FAlterText.StopWords.size();
    for (size_t i = 0; sameWords && i < oldWords.size(); ++i)
        sameWords = os::CompareNames(oldWords[i], FAlterText.StopWords[i]) == 0;
    FAlterText.Changed = !sameWords || !(FAlterText.SpaceChars == TextSpaceChars()) ||
                         !(FAlterText.IncludeChars == TextIncludeChars());
    TAlterKind kind = ChooseAlterKind(params, fields, numberOfIndexes, indexes);
    std::vector<int32_t> dropped;
    if (kind == TAlterKind::IndexRebuild) {
        bool cancelled = false;
        if (AlterIndexRebuild(params, fields, numberOfIndexes, indexes, dropped, cancelled) || cancelled) return kind;
        // Records must leave for the new unique keys: that changes the data
        // file, which only a copy does safely.
        kind = TAlterKind::FullRebuild;
    }
    if (kind == TAlterKind::HeaderUpdate) {
        AlterHeaderUpdate(params, fields, numberOfIndexes, indexes);
        FDataTable->FlushBuffers(false, true, true, false, true);
        return kind;
    }
    std::vector<uint16_t> sourceFields;
    for (const TFieldDefinition& f : fields) {
        uint16_t source = 0;
        for (uint16_t pos = 1; pos <= FFieldCount; ++pos)
            if (FFieldDefinitions[pos - 1].FieldNum == f.FieldNum) source = pos;
        sourceFields.push_back(source);
    }
    AlterFullRebuild(params, fields, numberOfIndexes, indexes, sourceFields, dropped);
    return kind;
}

TDataCursor::TAlterKind TDataCursor::ChooseAlterKind(const TAlterTableParams& params,
                                                     const std::vector<TFieldDefinition>& fields,
                                                     uint8_t numberOfIndexes,
                                                     const std::array<TIndexDefinition, 32>& indexes) {
    TDataTable& table = *FDataTable;
    if (params.NewEncrypted != table.Encrypted() || (params.NewEncrypted && params.NewPassword != table.Password()) ||
        params.NewIndexPageSize != table.IndexPageSize() || params.NewBlobBlockSize != table.BlobBlockSize() ||
        params.NewLocaleID != table.LocaleID() || fields.size() != FFieldCount)
        return TAlterKind::FullRebuild;
    for (uint16_t pos = 1; pos <= FFieldCount; ++pos)
        if (FieldDefinitionChanged(*table.GetFieldDefinitionByPos(pos), fields[pos - 1])) return TAlterKind::FullRebuild;
    if (numberOfIndexes != table.IndexCount() || FAlterText.Changed) return TAlterKind::IndexRebuild;
    for (uint8_t pos = 0; pos <= numberOfIndexes; ++pos)
        if (IndexDefinitionChanged(*table.GetIndexDefinition(pos), indexes[pos], fields)) return TAlterKind::IndexRebuild;
    if (IndexDefinitionChanged(*table.GetIndexDefinition(FullTextIndexPos), indexes[FullTextIndexPos], fields))
        return TAlterKind::IndexRebuild;
    return TAlterKind::HeaderUpdate;
}

void TDataCursor::AlterHeaderUpdate(const TAlterTableParams& params, const std::vector<TFieldDefinition>& fields,
                                    uint8_t numberOfIndexes, const std::array<TIndexDefinition, 32>& indexes) {
    TDataTable& table = *FDataTable;
    for (uint16_t pos = 1; pos <= fields.size(); ++pos) table.DataFile().UpdateFieldDefinitionByPos(pos, fields[pos - 1]);
    for (uint8_t pos = 0; pos < 32; ++pos) {
        if (pos > numberOfIndexes && pos != FullTextIndexPos) continue;
        TIndexDefinition definition = indexes[pos];
        // The collator version beside the keys stays with them.
        std::memcpy(definition.EmptySpace, table.GetIndexDefinition(pos)->EmptySpace, sizeof(definition.EmptySpace));
        table.IndexFile().UpdateIndexDefinition(pos, definition);
    }
    table.UpdateDataHeader(params.NewLocaleID, params.NewUserMajorVersion, params.NewUserMinorVersion,
                           params.NewEncrypted, params.NewPassword, params.NewDescription, params.NewIndexPageSize,
                           params.NewBlobBlockSize, params.NewLastAutoIncID);
    table.IndexFile().WriteIndexDefinitions(true);
}

bool TDataCursor::AlterIndexRebuild(const TAlterTableParams& params, const std::vector<TFieldDefinition>& fields,
                                    uint8_t numberOfIndexes, const std::array<TIndexDefinition, 32>& indexes,
                                    std::vector<int32_t>& droppedSlots, bool& cancelled) {
    TDataTable& table = *FDataTable;
    TTableSwap swap(FDataDirectory, FTableName);
    swap.SetWaitForOpeners(true);
    cancelled = false;
    // The copy of the index file is synced, and only then the journal says
    // the index is being changed: a stop from here on brings the copy back.
    table.InternalBackupIndex(FDataDirectory);
    if (swap.Journaled()) SyncFile(swap.FileName(FTableName, 1, true));
    TSwapJournal journal;
    journal.State = TSwapState::Index;
    journal.KeepBackups = !params.SuppressBackups && !FDataDirectory.InMemory();
    swap.WriteJournal(journal);
    auto restore = [&] {
        InternalSetIndexPos(NoIndexPos);
        table.FreeBuffers({});
        table.InternalRestoreIndex(FDataDirectory, false, true);
        table.FreeBuffers({.ReadHeaders = true, .ReadIndexes = true});
        // The full-text settings are the restored file's again.
        if (FAlterText.Changed) ReadTextIndexParams();
        swap.RemoveJournal();
    };
    bool doContinue = true;
    bool stopAsking = false;
    std::array<bool, 32> marked{};
    try {
        InternalSetIndexPos(NoIndexPos);
        const uint8_t oldCount = table.IndexCount();
        for (int pos = oldCount; pos > numberOfIndexes; --pos) DeleteIndexByPos(uint8_t(pos), false, true);
        const uint32_t version = DataEngine().GetLocaleCollationVersion(params.NewLocaleID);
        for (uint8_t pos = 0; pos < 32; ++pos) {
            if (pos > numberOfIndexes && pos != FullTextIndexPos) continue;
            const bool existed = pos <= oldCount || pos == FullTextIndexPos;
            const bool newWords = pos == FullTextIndexPos && FAlterText.Changed;
            if (existed && !newWords && !IndexDefinitionChanged(*table.GetIndexDefinition(pos), indexes[pos], fields))
                continue;
            if (existed && table.GetRootPageNumber(pos) != 0) {
                InternalSetIndexPos(pos);
                FreeIndexPages(table.GetRootPageNumber(pos), 1);
                InternalSetIndexPos(NoIndexPos);
            }
            table.SetRootPageNumber(pos, 0);
            TIndexDefinition definition = indexes[pos];
            StoreCollationVersion(definition, version);
            table.IndexFile().SetIndexDefinition(pos, definition);
            marked[pos] = true;
        }
        table.IndexFile().SetIndexCount(numberOfIndexes);
        if (FAlterText.Changed)
            SetTextIndexParams(&FAlterText.StopWords, FAlterText.SpaceChars, FAlterText.IncludeChars);
        const int32_t used = table.PhysicalRecordsUsed();
        TProgressSteps steps(*this, params.SendProgress, DataSession().ProgressPercent());
        std::vector<uint8_t> buffer(size_t(FRecordSize), 0);
        std::vector<uint8_t> key(MaxKeyBufferSize, 0);
        const bool anyMarked = std::find(marked.begin(), marked.end(), true) != marked.end();
        // A rebuilt index is written bottom-up once every record was read;
        // a unique one checks each record's key against the keys gathered
        // so far, as it would against its growing tree.
        DeferIndexKeys([&](uint8_t pos) { return marked[pos]; });
        for (int32_t number = 1; anyMarked && number <= used && doContinue; ++number) {
            steps.At(number, used);
            if (!ReadRecordSlot(number, buffer.data())) continue;
            std::string violated;
            bool violation = false;
            for (uint8_t pos = 0; pos <= numberOfIndexes && !violation; ++pos) {
                if (!marked[pos]) continue;
                InternalSetIndexPos(pos);
                if (!FKeyUnique) continue;
                std::fill(key.begin(), key.end(), 0);
                GetKeyValues(buffer.data(), key.data());
                if (KeyExists(key.data())) {
                    violation = true;
                    violated = pos == 0 ? "Primary" : *FIndexName;
                }
            }
            if (violation) {
                AskDataLost(dlKeyViolation, violated, doContinue, stopAsking, params.SendDataLost);
                if (doContinue) droppedSlots.push_back(number);
                continue;
            }
            for (uint8_t pos = 0; pos <= numberOfIndexes; ++pos) {
                if (!marked[pos]) continue;
                InternalSetIndexPos(pos);
                std::fill(key.begin(), key.end(), 0);
                GetKeyValues(buffer.data(), key.data());
                InsertKey(key.data(), number);
            }
            if (marked[FullTextIndexPos]) {
                InternalSetIndexPos(NoIndexPos);
                BuildTextIndexWords(buffer.data());
            }
        }
        steps.Done();
        if (doContinue && droppedSlots.empty())
            BuildDeferredIndexes();
        else
            DiscardDeferredKeys();
        InternalSetIndexPos(NoIndexPos);
    } catch (...) {
        DiscardDeferredKeys();
        restore();
        throw;
    }

    if (!doContinue) {
        cancelled = true;
        restore();
        return false;
    }
    if (!droppedSlots.empty()) {
        restore();
        return false;
    }
    try {
        AlterHeaderUpdate(params, fields, numberOfIndexes, indexes);
        table.FlushBuffers(false, true, true, false, true);
    } catch (...) {
        restore();
        throw;
    }
    // The copy stays as the table's index backup unless backups are not kept.
    if (!journal.KeepBackups) table.InternalRestoreIndex(FDataDirectory, true, true);
    swap.RemoveJournal();
    return true;
}

void TDataCursor::AlterFullRebuild(const TAlterTableParams& params, const std::vector<TFieldDefinition>& fields,
                                   uint8_t numberOfIndexes, const std::array<TIndexDefinition, 32>& indexes,
                                   const std::vector<uint16_t>& sourceFields, const std::vector<int32_t>& droppedSlots) {
    std::vector<TFieldDefinition> newFields = fields;
    std::array<TIndexDefinition, 32> newIndexes = indexes;
    RenumberFields(newFields, newIndexes, numberOfIndexes);

    TTableSwap swap(FDataDirectory, FTableName);
    swap.SetWaitForOpeners(true);
    const std::string base = RemoveFileExt(ExtractFileName(FTableName), DataEngine().DataExtension());
    TSwapJournal journal;
    journal.NewBase = swap.UnusedNewBase();
    journal.KeepBackups = !params.SuppressBackups && !FDataDirectory.InMemory();
    journal.OldHas = swap.FilesOf(base);
    journal.State = TSwapState::Building;
    swap.WriteJournal(journal);

    // An encrypted new table opens with its password, known to the session
    // for the length of the rebuild only.
    TDataSession& session = DataSession();
    const bool registered = params.NewEncrypted && !session.CheckForPassword(params.NewPassword);
    if (registered) session.AddPassword(params.NewPassword);
    TFinally forget{[&] {
        if (registered) session.DeletePassword(params.NewPassword);
    }};

    auto target = std::make_unique<TDataCursor>(FDataDirectory);
    target->SetTableName(journal.NewBase);
    target->SetErrorTableName(ProperTableName());
    target->SetExclusive(true);
    // The records keep their IDs; the new table has no triggers to run yet.
    target->SetSuppressRecordIDs(true);
    target->SetSuppressTriggers(true);
    auto discard = [&] {
        try {
            if (target) {
                target->CloseCursor(false);
                if (FDataDirectory.DataTableExists(journal.NewBase, false, false)) target->DeleteTable();
            }
        } catch (...) {
        }
        swap.DeleteTableFiles(journal.NewBase);
        swap.RemoveJournal();
    };
    bool doContinue = true;
    bool stopAsking = false;
    try {
        TCreateTableParams create;
        create.NewLocaleID = params.NewLocaleID;
        create.NewUserMajorVersion = params.NewUserMajorVersion;
        create.NewUserMinorVersion = params.NewUserMinorVersion;
        create.NewEncrypted = params.NewEncrypted;
        create.NewPassword = params.NewPassword;
        create.NewDescription = params.NewDescription;
        create.NewIndexPageSize = params.NewIndexPageSize;
        create.NewBlobBlockSize = params.NewBlobBlockSize;
        create.NewLastAutoIncID = params.NewLastAutoIncID;
        create.LeaveOpen = true;
        target->CreateTable(create, newFields, numberOfIndexes, newIndexes);
        target->SetTextIndexParams(&FAlterText.StopWords, FAlterText.SpaceChars, FAlterText.IncludeChars);
        // The indexes are written bottom-up after the copy; the appends check
        // unique keys against the keys gathered so far.
        target->DeferIndexKeys();

        const int32_t newSize = target->RecordSize();
        std::vector<int16_t> targetOf(size_t(FFieldCount) + 1, 0);
        for (size_t i = 0; i < sourceFields.size(); ++i)
            if (sourceFields[i] != 0) targetOf[sourceFields[i]] = int16_t(i + 1);
        const std::unordered_set<int32_t> dropped(droppedSlots.begin(), droppedSlots.end());

        const int32_t used = FDataTable->PhysicalRecordsUsed();
        TProgressSteps steps(*this, params.SendProgress, DataSession().ProgressPercent());
        std::vector<uint8_t> oldRecord(size_t(FRecordSize), 0);
        std::vector<uint8_t> newRecord(size_t(newSize), 0);
        std::vector<uint8_t> value;
        int64_t highestAutoInc = 0;
        for (int32_t number = 1; number <= used && doContinue; ++number) {
            steps.At(number, used);
            if (!ReadRecordSlot(number, oldRecord.data()) || dropped.count(number)) continue;
            target->InitRecord(newRecord.data());
            std::memcpy(newRecord.data(), oldRecord.data(), RecordHeaderSize);
            newRecord[0] = rsActive;
            PutRecordNo(newRecord.data(), 0);  // a new record: its slot comes with the append
            for (uint16_t pos = 1; pos <= FFieldCount && doContinue; ++pos) {
                const TFieldDefinition& from = FFieldDefinitions[pos - 1];
                if (from.ExpressionField) continue;
                const std::string name = from.FieldName.Get();
                if (targetOf[pos] == 0) {
                    AskDataLost(dlFieldDeletion, name, doContinue, stopAsking, params.SendDataLost);
                    continue;
                }
                const TFieldDefinition& to = target->FieldDefinition(uint16_t(targetOf[pos]));
                uint8_t* slot = newRecord.data() + to.Offset;
                if (oldRecord[from.Offset] == 0) {
                    std::memset(slot, 0, to.DataSize + 1u);
                    continue;
                }
                if (from.DataType == ftBlob || to.DataType == ftBlob) {
                    // BLOB into BLOB keeps the whole value; a memo and a text
                    // trade their characters (a text shorter than the memo
                    // keeps its start). Anything else has no value to keep.
                    TConversionResult result = TConversionResult::Lost;
                    std::vector<uint8_t> bytes;
                    if (from.DataType == ftBlob)
                        bytes = ReadWholeBlob(pos, oldRecord);
                    else if (from.DataType == ftString) {
                        const std::string text = TextOf(oldRecord.data() + from.Offset + 1, from.DataSize);
                        bytes.assign(text.begin(), text.end());
                    }
                    if (to.DataType == ftBlob && (from.DataType == ftBlob || to.SubType == fstMemo) &&
                        (from.DataType != ftString || from.SubType != fstWideChar)) {
                        target->WriteWholeBlob(uint16_t(targetOf[pos]), newRecord.data(), bytes);
                        result = TConversionResult::Kept;
                    } else if (to.DataType == ftString && to.SubType != fstWideChar && from.SubType == fstMemo) {
                        const std::string text = TextOf(bytes.data(), bytes.size());
                        const size_t room = to.DataSize - 1u;
                        std::memset(slot, 0, to.DataSize + 1u);
                        slot[0] = 1;
                        std::memcpy(slot + 1, text.data(), std::min(room, text.size()));
                        result = text.size() <= room ? TConversionResult::Kept : TConversionResult::Cut;
                    }
                    if (result == TConversionResult::Kept) continue;
                    AskDataLost(dlFieldConversion, name, doContinue, stopAsking, params.SendDataLost);
                    if (result == TConversionResult::Cut && !doContinue) std::memset(slot, 0, to.DataSize + 1u);
                    continue;
                }
                value.assign(to.DataSize, 0);
                const TConversionResult result =
                    ConvertRestructureValue(from, oldRecord.data() + from.Offset + 1, to, value.data());
                if (result == TConversionResult::Kept) {
                    slot[0] = 1;
                    std::memcpy(slot + 1, value.data(), to.DataSize);
                    continue;
                }
                AskDataLost(dlFieldConversion, name, doContinue, stopAsking, params.SendDataLost);
                // Part of a value is worth keeping when the caller goes on; a
                // value that did not convert leaves the field its default.
                if (result == TConversionResult::Cut && doContinue) {
                    slot[0] = 1;
                    std::memcpy(slot + 1, value.data(), to.DataSize);
                }
            }
            if (!doContinue) break;
            // The BLOB buffers opened for this record go once it is stored.
            auto freeBlobs = [&] { target->FreeRecordBlobs(newRecord.data()); };
            try {
                target->AppendRecord(newRecord.data(), {.SetRecordHash = true, .SkipAutoInc = true});
                freeBlobs();
            } catch (const EQuarryEngineError& e) {
                // A file that cannot be read or written is no record to drop:
                // the new table is not whole, so the rebuild ends and the old
                // table stays.
                if (FileLayerError(e.ErrorCode)) throw;
                target->CancelAllBlobs(newRecord.data());
                freeBlobs();
                uint8_t cause = dlUnknown;
                std::string context;
                if (e.ErrorCode == QUARRY_KEYVIOL) {
                    cause = dlKeyViolation;
                    context = e.ErrorIndexName;
                } else if (e.ErrorCode == QUARRY_MINVALERR || e.ErrorCode == QUARRY_MAXVALERR ||
                           e.ErrorCode == QUARRY_REQDERR) {
                    cause = dlValidityCheckFail;
                    context = e.ErrorFieldName;
                }
                AskDataLost(cause, context, doContinue, stopAsking, params.SendDataLost);
                continue;
            }
            for (uint16_t pos = 1; pos <= target->FieldCount(); ++pos) {
                const TFieldDefinition& f = target->FieldDefinition(pos);
                if (f.SubType != fstAutoInc || newRecord[f.Offset] == 0) continue;
                int32_t v = 0;
                std::memcpy(&v, newRecord.data() + f.Offset + 1, std::min<size_t>(4, f.DataSize));
                highestAutoInc = std::max<int64_t>(highestAutoInc, v);
            }
        }
        steps.Done();
        if (!doContinue) {
            discard();
            return;
        }
        target->BuildDeferredIndexes();
        TDataTable& made = *target->DataTable();
        made.DataFile().SetLastRecordID(std::max(made.DataFile().GetLastRecordID(), LastRecordID()));
        made.DataFile().SetLastAutoIncID(
            int32_t(std::max<int64_t>({made.DataFile().GetLastAutoIncID(), params.NewLastAutoIncID, highestAutoInc})));
        // Complete and on the disk before anything of the old table moves.
        made.FlushBuffers(false, true, true, true, true);
        target->CloseCursor(false);
        target.reset();
        // The journal says the files are being exchanged before the old table
        // is let go, so that an opener meanwhile waits for the exchange.
        journal.NewHas = swap.FilesOf(journal.NewBase);
        journal.State = TSwapState::Swapping;
        swap.WriteJournal(journal);
        CloseCursor(false);
    } catch (...) {
        discard();
        throw;
    }
    try {
        swap.Exchange(journal);
    } catch (...) {
        // When the old files cannot be put back either, the journal stays and
        // the next open finishes the exchange.
        swap.RollBack(journal);
        throw;
    }
    // The new table is in place: what is left to tidy never undoes it.
    swap.FinishExchange(journal);
}

bool TDataCursor::RecoverAlterTable(TDataDirectory& folder, const std::string& tableName) {
    folder.CheckTableName(tableName);
    TTableSwap swap(folder, tableName);
    // A table open in this folder has its files in place (or is the one being
    // rebuilt); a read-only folder cannot be put right and opens as it is.
    if (!swap.Pending() || folder.ReadOnly() || folder.DataTableExists(tableName, true, false)) return false;
    // A journal whose writer holds the lock is that writer's work in hand.
    // While it builds, it holds the table itself and the open is refused as
    // usual; while it exchanges the files the table is briefly missing, so
    // the opener waits for the exchange (as long as for a write lock).
    auto lock = std::make_unique<TTableSwapLock>(folder, tableName, false);
    if (!lock->Held()) {
        if (!swap.Exchanging()) return false;
        lock.reset();
        lock = std::make_unique<TTableSwapLock>(folder, tableName, true);
    }
    TSwapJournal journal;
    if (!swap.ReadJournal(journal)) return false;
    swap.Recover(journal);
    return true;
}

}  // namespace quarry
