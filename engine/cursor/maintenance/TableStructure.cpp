// The checks every table structure passes before anything is written, and the
// operations that make, delete and rename tables.
#include <cstring>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/database/DataTable.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/routines/StringRoutines.h"
#include "engine/core/tables/FieldTypes.h"
#include "engine/core/tables/HeaderChecks.h"
#include "engine/core/tables/IndexFile.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "engine/cursor/remote/RemotePath.h"
#include "platform/os/OSLocale.h"

namespace quarry {

// This guard and the ones after it raise an error instead of returning a result, so an operation
// can simply list them ahead of its work.
void TDataCursor::CheckExclusive() const {
    if (!FExclusive) RaiseError(QUARRY_NEEDEXCLACCESS);
}

void TDataCursor::CheckNotReadOnly() const {
    if (FReadOnly) RaiseError(QUARRY_OSEACCES);
}

void TDataCursor::CheckNotOpen() const {
    if (FIsOpen) RaiseError(QUARRY_TABLEOPEN);
}

// A result set is spared the directory's transaction check unless it is also a source table; any
// other table goes through it.
void TDataCursor::CheckTransaction() {
    if (!FResultSet || FSourceTable) FDataDirectory.CheckTransaction();
}

// Checks the structure and also completes it: fields and indexes are changed in place, with
// trimmed names, offsets, data sizes and key sizes, so the caller has to write these and not what
// it started from. Fields go before indexes, because key sizes are worked out from the data sizes
// set for the fields.
void TDataCursor::CheckTableParams(int32_t newLocaleID, bool newEncrypted, const std::string& newPassword,
                                   int32_t newIndexPageSize, int32_t newBlobBlockSize,
                                   std::vector<TFieldDefinition>& fields, uint8_t numberOfIndexes,
                                   std::array<TIndexDefinition, 32>& indexes, bool allowExpressionFields) {
    // The trimmed password is what gets measured, so one made of blanks counts as empty.
    if (newEncrypted) {
        const std::string password = TrimStr(newPassword);
        if (password.empty() || password.size() > 128) RaiseError(QUARRY_INVALIDPASSWORD);
    }
    // Locale 0 passes without a look at the installed locales.
    if (newLocaleID != 0 && !os::IsLocaleInstalled(newLocaleID)) RaiseError(QUARRY_CANNOTLOADLDDRV);
    if (fields.empty() || fields.size() > MaxFieldCount) RaiseError(QUARRY_FLDLIMIT);
    // These are plain bounds; whether a given key fits the page is judged index by index in
    // CheckIndexDefinitions.
    if (newIndexPageSize < 1024 || newIndexPageSize > 16384 || numberOfIndexes > MaxSecondaryIndexes)
        RaiseError(QUARRY_INDEXLIMIT);
    if (newBlobBlockSize < 64 || newBlobBlockSize > 65536) RaiseError(QUARRY_BLOBLIMIT);
    CheckFieldDefinitions(true, fields, allowExpressionFields);
    CheckIndexDefinitions(newLocaleID, newIndexPageSize, numberOfIndexes, indexes, fields);
}

// Offsets run on from RecordHeaderSize in the order of the list, so the order of fields is the
// order of their data in the record. Without assignOffsets the Offset values stay as they came,
// while names, lengths and sizes are still rewritten.
void TDataCursor::CheckFieldDefinitions(bool assignOffsets, std::vector<TFieldDefinition>& fields,
                                        bool allowExpressionFields) {
    uint32_t offset = RecordHeaderSize;
    std::vector<std::string> names;
    // Gathered before the loop shortens names, so that duplicates are looked for in the full
    // trimmed text.
    for (TFieldDefinition& f : fields) names.push_back(TrimStr(f.FieldName.Get()));
    for (size_t i = 0; i < fields.size(); ++i) {
        TFieldDefinition& f = fields[i];
        const std::string raw = TrimStr(f.FieldName.Get());
        // The stored name is cut to 60 so that it can be shown in the errors; the checks below use
        // raw, the whole name.
        f.FieldName.Set(LeftChars(raw, 60));
        const std::string name = f.FieldName.Get();
        if (raw.empty() || os::CompareNames(raw, "RecordID") == 0 || os::CompareNames(raw, "RecordHash") == 0 ||
            !IsIdentifierStart(raw[0]) || raw.size() > MaxFieldNameLength)
            RaiseError(QUARRY_INVALIDFIELDNAME, "", name);
        for (size_t j = 0; j < fields.size(); ++j)
            if (j != i && os::CompareNames(names[j], raw) == 0) RaiseError(QUARRY_INVALIDFIELDNAME, "", name);
        // Numbers other than the two pseudo fields' must be unique, because FindField returns the
        // first field with a matching number.
        if (f.FieldNum != RecordIDFieldNum && f.FieldNum != RecordHashFieldNum)
            for (size_t j = 0; j < fields.size(); ++j)
                if (j != i && fields[j].FieldNum == f.FieldNum) RaiseError(QUARRY_INVALIDFLDTYPE, "", name);
        if (f.DataType == ftUnknown) RaiseError(QUARRY_INVALIDFLDTYPE, "", name);
        if (f.DataType == ftString || f.DataType == ftBytes || f.DataType == ftVarBytes) {
            // The wide-character subtype halves the longest length allowed, from 512 to 256.
            const uint16_t limit = f.SubType == fstWideChar ? 256 : 512;
            if (f.Length < 1 || f.Length > limit) RaiseError(QUARRY_INVALIDFLDTYPE, "", name);
        } else {
            // Other types have no length of their own, so a stray value from the caller is cleared
            // and not stored.
            f.Length = 0;
        }
        // An empty text means that no default or bound is set, and it is not checked.
        for (const std::string& text : {f.Default.Get(), f.Minimum.Get(), f.Maximum.Get()})
            if (!text.empty() && !IsValidFieldValueText(text, f.DataType)) RaiseError(QUARRY_INVALIDVCHKSTRUCT, "", name);
        // Compression 0 suits any type; a nonzero level needs a BLOB field and must be below 10.
        if (f.Compression != 0 && !(f.DataType == ftBlob && f.Compression < 10)) RaiseError(QUARRY_INVALIDFLDTYPE, "", name);
        if (f.ExpressionField && !allowExpressionFields) RaiseError(QUARRY_INVALIDFLDTYPE, "", name);
        if (f.DataType != ftBCD) f.Decimals = 0;
        // Called once Length and Decimals have their final values, since both calls work on the
        // definition as it then stands.
        SetFieldDataSize(f);
        SetFieldDataDecimals(f);
        // An expression field takes no room in the record. Another field takes its data plus one
        // flag byte in front: DataSize 4 at offset 25 puts the next field at 30.
        if (!f.ExpressionField) {
            if (assignOffsets) f.Offset = uint16_t(offset);
            offset += f.DataSize + 1u;
        }
    }
}

namespace {
// Searches by FieldNum, not by position, and gives nullptr when no field has the number. The
// pointer leads into the caller's vector, so it must not be kept once that vector grows.
const TFieldDefinition* FindField(const std::vector<TFieldDefinition>& fields, uint16_t number) {
    for (const TFieldDefinition& f : fields)
        if (f.FieldNum == number) return &f;
    return nullptr;
}
}  // namespace

// Position 0 is the primary index, 1 to numberOfIndexes are the secondary ones, and the full-text
// index has its own position and is handled after the loop. KeySize and KeyFieldCount are worked
// out from the key fields here, whatever the caller put in them.
void TDataCursor::CheckIndexDefinitions(int32_t, int32_t indexPageSize, uint8_t numberOfIndexes,
                                        std::array<TIndexDefinition, 32>& indexes,
                                        const std::vector<TFieldDefinition>& fields) {
    for (uint8_t pos = 0; pos <= numberOfIndexes; ++pos) {
        TIndexDefinition& d = indexes[pos];
        std::string name;
        if (pos == 0) {
            d.IndexName.Set("");
            d.KeyUnique = 1;
            // A primary index without key fields becomes the automatic one; the assignment
            // replaces the whole definition, not just its fields.
            if (d.KeyFields[0] == 0) d = AutoPrimaryIndexDefinition();
            name = "Primary";
        } else {
            const std::string raw = TrimStr(d.IndexName.Get());
            d.IndexName.Set(LeftChars(raw, 60));
            name = d.IndexName.Get();
            if (raw.empty() || !IsIdentifierStart(raw[0]) || raw.size() > 60) RaiseError(QUARRY_INVALIDINDEXNAME, name);
            // Secondary names are compared among themselves; the primary index is left out, its
            // name having been set to empty.
            for (uint8_t other = 1; other <= numberOfIndexes; ++other)
                if (other != pos && os::CompareNames(TrimStr(indexes[other].IndexName.Get()), raw) == 0)
                    RaiseError(QUARRY_INDEXEXISTS, name);
        }
        uint32_t size = 0;
        uint8_t count = 0;
        bool ended = false;
        for (size_t i = 0; i < MaxIndexKeyFields; ++i) {
            // Key fields must fill the array from the front. After the first 0 another number is
            // an error: 3, 0, 5 is refused, with 5 in the message.
            const uint16_t n = d.KeyFields[i];
            if (n == 0) {
                ended = true;
                continue;
            }
            if (ended) RaiseError(QUARRY_INVALIDIDXDESC, name, std::to_string(n));
            // The two pseudo fields have no definition to look up, so their key sizes stand here
            // as numbers. GetMaxPageSize uses the same ones, and a change has to be made in both.
            if (n == RecordIDFieldNum) {
                size += 5;
            } else if (n == RecordHashFieldNum) {
                size += 17;
            } else {
                const TFieldDefinition* f = FindField(fields, n);
                if (!f) RaiseError(QUARRY_INVALIDIDXDESC, name, std::to_string(n));
                if (f->DataType == ftBlob) RaiseError(QUARRY_SEARCHCOLREQD, name, f->FieldName.Get());
                size += GetFieldKeySize(*f) + 1u;
            }
            ++count;
        }
        // A key that is not unique takes 4 bytes more than its fields: fields adding up to 21 give
        // a KeySize of 25, or 21 when unique. A size of 0 means that no key field was listed.
        if (size < 1 || !KeyFitsIndexPage(size + (d.KeyUnique ? 0 : 4), indexPageSize))
            RaiseError(QUARRY_INVALIDKEY, name);
        d.KeySize = uint16_t(size + (d.KeyUnique ? 0 : 4));
        d.KeyFieldCount = count;
    }
    // The full-text index gets its fixed name, key size and compression whatever the caller
    // supplied; its key fields alone are the caller's choice.
    TIndexDefinition& text = indexes[FullTextIndexPos];
    text.IndexName.Set(FullTextIndexName);
    text.KeySize = FullTextKeySize;
    text.KeyCompressionType = icFull;
    text.NoKeyStatistics = 1;
    // The count is the fields listed, whatever the caller gave, so that what
    // is written is what the header check accepts.
    text.KeyFieldCount = 0;
    bool ended = false;
    for (size_t i = 0; i < MaxIndexKeyFields; ++i) {
        const uint16_t n = text.KeyFields[i];
        // The rule against gaps is the same as for ordinary keys, but an empty list is allowed
        // here and leaves the count at 0.
        if (n == 0) {
            ended = true;
            continue;
        }
        ++text.KeyFieldCount;
        if (ended) RaiseError(QUARRY_INVALIDIDXDESC, FullTextIndexName, std::to_string(n));
        const TFieldDefinition* f = FindField(fields, n);
        if (!f) RaiseError(QUARRY_INVALIDIDXDESC, FullTextIndexName, std::to_string(n));
        if (!(f->DataType == ftString || (f->DataType == ftBlob && f->SubType == fstMemo)))
            RaiseError(QUARRY_SEARCHCOLREQD, FullTextIndexName, f->FieldName.Get());
    }
}

// Chooses an index page size from the widest key among the primary and secondary indexes. It works
// on copies, so the caller's definitions stay as they are, and it raises no error of its own for a
// faulty key.
int32_t TDataCursor::GetMaxPageSize(const std::vector<TFieldDefinition>& fields, uint8_t numberOfIndexes,
                                    const std::array<TIndexDefinition, 32>& indexes) {
    uint32_t largest = 0;
    for (uint8_t pos = 0; pos <= numberOfIndexes; ++pos) {
        TIndexDefinition d = indexes[pos];
        if (pos == 0) {
            d.KeyUnique = 1;
            if (d.KeyFields[0] == 0) d = AutoPrimaryIndexDefinition();
        }
        uint32_t size = 0;
        for (size_t i = 0; i < MaxIndexKeyFields && d.KeyFields[i] != 0; ++i) {
            const uint16_t n = d.KeyFields[i];
            if (n == RecordIDFieldNum) {
                size += 5;
            } else if (n == RecordHashFieldNum) {
                size += 17;
            } else if (const TFieldDefinition* f = FindField(fields, n)) {
                // The data size is worked out on a copy, so the result does not depend on whether
                // the fields have been through CheckFieldDefinitions.
                TFieldDefinition sized = *f;
                SetFieldDataSize(sized);
                size += GetFieldKeySize(sized) + 1u;
            }
            // a key field that names no field adds nothing: the create checks it
        }
        if (!d.KeyUnique) size += 4;
        largest = std::max(largest, size);
    }
    // A widest key of 256 bytes still gets 4096, one of 300 gets 8192 and one of 513 gets 16384.
    // Without any key the answer is 4096.
    return largest <= 256 ? 4096 : largest <= 512 ? 8192 : 16384;
}

// The name is not compared, so a field that was merely renamed counts as unchanged.
bool TDataCursor::FieldDefinitionChanged(const TFieldDefinition& oldField, const TFieldDefinition& newField) {
    if (oldField.FieldNum != newField.FieldNum || oldField.DataType != newField.DataType) return true;
    // Turning a field of subtype 0 into an autoinc field counts as a change; this is the one place
    // where the subtypes are looked at.
    if (newField.SubType == fstAutoInc && oldField.SubType == 0) return true;
    if (oldField.DataSize != newField.DataSize || oldField.DataDecimals != newField.DataDecimals ||
        oldField.Required != newField.Required || oldField.CharCase != newField.CharCase ||
        oldField.Compression != newField.Compression)
        return true;
    return os::CompareNames(oldField.Default.Get(), newField.Default.Get()) != 0 ||
           os::CompareNames(oldField.Minimum.Get(), newField.Minimum.Get()) != 0 ||
           os::CompareNames(oldField.Maximum.Get(), newField.Maximum.Get()) != 0;
}

// oldIndex refers to this cursor's FFieldDefinitions and newIndex to newFields. An index counts as
// changed when its own settings differ, and also when a field in its key does.
bool TDataCursor::IndexDefinitionChanged(const TIndexDefinition& oldIndex, const TIndexDefinition& newIndex,
                                         const std::vector<TFieldDefinition>& newFields) {
    if (oldIndex.KeySize != newIndex.KeySize || oldIndex.KeyFieldCount != newIndex.KeyFieldCount ||
        oldIndex.KeyCaseInsensitive != newIndex.KeyCaseInsensitive || oldIndex.KeyUnique != newIndex.KeyUnique ||
        oldIndex.KeyCompressionType != newIndex.KeyCompressionType ||
        oldIndex.NoKeyStatistics != newIndex.NoKeyStatistics)
        return true;
    // The field counts were found equal above, so walking the new key covers the old one as well.
    for (size_t i = 0; i < MaxIndexKeyFields && newIndex.KeyFields[i] != 0; ++i) {
        const uint16_t oldNum = oldIndex.KeyFields[i];
        const uint16_t newNum = newIndex.KeyFields[i];
        if (oldIndex.KeyDescendingFields[i] != newIndex.KeyDescendingFields[i]) return true;
        const bool oldPseudo = oldNum == RecordIDFieldNum || oldNum == RecordHashFieldNum;
        const bool newPseudo = newNum == RecordIDFieldNum || newNum == RecordHashFieldNum;
        // Pseudo fields have no definition to compare, so the numbers alone settle it.
        if (oldPseudo || newPseudo) {
            if (oldNum != newNum) return true;
            continue;
        }
        const TFieldDefinition* newField = FindField(newFields, newNum);
        if (!newField) RaiseError(QUARRY_OUTOFRANGE, "", std::to_string(newNum));
        // The old number serves as a position, oldNum - 1, in the current definitions, so it is
        // bounded first; 0 or a number past the end counts as a change.
        if (oldNum == 0 || oldNum > FFieldDefinitions.size()) return true;
        const TFieldDefinition& oldField = FFieldDefinitions[oldNum - 1];
        if (oldField.FieldNum != newNum || FieldDefinitionChanged(oldField, *newField)) return true;
    }
    return false;
}

// fields and indexes come in by value because the checks rewrite them. For a local table the
// cursor ends up open when LeaveOpen is set; otherwise the new table is closed and FDataTable is
// null again.
void TDataCursor::CreateTable(const TCreateTableParams& params, std::vector<TFieldDefinition> fields,
                              uint8_t numberOfIndexes, std::array<TIndexDefinition, 32> indexes) {
    CheckTransaction();
    CheckExclusive();
    CheckNotReadOnly();
    CheckNotOpen();
    // Rounded before the checks, so that the limits apply to the sizes the local table gets: 1020
    // becomes 1024 and passes the lower limit.
    const int32_t pageSize = int32_t(RoundUpToMultiple(params.NewIndexPageSize, 8));
    const int32_t blockSize = int32_t(RoundUpToMultiple(params.NewBlobBlockSize, 8));
    CheckTableParams(params.NewLocaleID, params.NewEncrypted, params.NewPassword, pageSize, blockSize, fields,
                     numberOfIndexes, indexes, false);
    if (IsRemote()) {
        RemotePath().CreateTable(params, fields, numberOfIndexes, indexes);
        if (params.LeaveOpen) OpenCursor();
        return;
    }
    if (FDataDirectory.DataTableExists(FTableName, false, FTemporary) && !params.OverwriteExisting)
        RaiseError(QUARRY_TABLEEXISTS);
    TNewTableParams table;
    table.NewLocaleID = params.NewLocaleID;
    table.NewUserMajorVersion = params.NewUserMajorVersion;
    table.NewUserMinorVersion = params.NewUserMinorVersion;
    table.NewEncrypted = params.NewEncrypted;
    table.NewPassword = params.NewPassword;
    table.NewDescription = params.NewDescription;
    table.NewIndexPageSize = pageSize;
    table.NewBlobBlockSize = blockSize;
    table.NewLastAutoIncID = params.NewLastAutoIncID;
    table.FieldDefinitions = fields;
    table.NumberOfIndexes = numberOfIndexes;
    const uint32_t version = DataEngine().GetLocaleCollationVersion(params.NewLocaleID);
    // The definitions go in with the collation mark in spare bytes that are
    // otherwise zero, as they are stored.
    for (uint8_t pos = 0; pos <= numberOfIndexes; ++pos) {
        std::memset(indexes[pos].EmptySpace, 0, sizeof indexes[pos].EmptySpace);
        StoreCollationVersion(indexes[pos], version);
    }
    table.IndexDefinitions = indexes;
    table.KeepIndexSpareBytes = true;
    table.UseTemporaryFlag = params.LeaveOpen;
    table.IsResultSet = FResultSet;
    // From here the cursor holds a table without being open yet, so the handler below has to tell
    // those two states apart.
    FDataTable = &FDataDirectory.CreateDataTable(FTableName, table, FTemporary);
    try {
        // The table was made with the marks stored; a definition without its
        // mark gets it here and the definitions are written again.
        bool marked = false;
        for (uint8_t pos = 0; pos <= numberOfIndexes; ++pos) {
            TIndexDefinition* stored = FDataTable->GetIndexDefinition(pos);
            TIndexDefinition wanted = *stored;
            StoreCollationVersion(wanted, version);
            // wanted is a copy with the mark put in; when its spare bytes equal the stored ones,
            // the mark was already there.
            if (std::memcmp(wanted.EmptySpace, stored->EmptySpace, sizeof wanted.EmptySpace) == 0) continue;
            StoreCollationVersion(*stored, version);
            FDataTable->IndexFile().UpdateIndexDefinition(pos, *stored);
            marked = true;
        }
        // The definitions are written once after the loop, and not at all when each already had
        // its mark.
        if (marked) FDataTable->IndexFile().WriteIndexDefinitions(true);
        if (params.LeaveOpen) {
            OpenCursor(false, true);
        } else {
            // FDataTable is cleared before the close, so that a close that throws is not tried
            // again by the handler.
            TDataTable* created = FDataTable;
            FDataTable = nullptr;
            FDataDirectory.CloseDataTable(*created, {.IsResultSet = FResultSet, .IsSourceTable = FSourceTable});
        }
    } catch (...) {
        // An open cursor is closed through CloseCursor; a table that was only created is closed
        // through the directory. A second error in that close is dropped, so that the caller gets
        // the one that stopped the work.
        if (FIsOpen) {
            CloseCursor(false);
        } else if (FDataTable) {
            TDataTable* created = FDataTable;
            FDataTable = nullptr;
            try {
                FDataDirectory.CloseDataTable(*created, {.IsResultSet = FResultSet, .IsSourceTable = FSourceTable});
            } catch (...) {
            }
        }
        throw;
    }
}

// The transaction and open checks run for remote tables too; existence is checked here for local
// ones.
void TDataCursor::DeleteTable() {
    CheckTransaction();
    CheckNotOpen();
    if (IsRemote()) return RemotePath().Remote().DeleteTable(FTableName);
    if (!FDataDirectory.DataTableExists(FTableName, false, FTemporary)) RaiseError(QUARRY_OSENOENT);
    FDataDirectory.DeleteDataTable(FTableName);
}

void TDataCursor::RenameTable(const std::string& newTableName) {
    CheckTransaction();
    CheckNotOpen();
    if (IsRemote()) return RemotePath().Remote().RenameTable(FTableName, newTableName);
    if (!FDataDirectory.DataTableExists(FTableName, false, FTemporary)) RaiseError(QUARRY_OSENOENT);
    // Onto another table: that table's name in the error, and both stay.
    if (os::CompareNames(newTableName, FTableName) != 0 && FDataDirectory.DataTableExists(newTableName, false, false)) {
        TErrorContext context;
        context.TableName = newTableName;
        context.DatabaseName = FDataDirectory.ProperDataDirectoryName();
        DataEngine().RaiseError(QUARRY_TABLEEXISTS, context);
    }
    FDataDirectory.RenameDataTable(FTableName, FDataDirectory, newTableName, false);
}

}  // namespace quarry
