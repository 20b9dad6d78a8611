// The field and index definitions of CREATE TABLE, CREATE INDEX and ALTER
// TABLE, built from the parse tree and, for the last two, from the table.
#include <algorithm>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/database/DataTable.h"
#include "engine/sql/prepare/DataQuery.h"
#include "platform/os/OSLocale.h"

namespace quarry {

namespace {


// Closes the preparation's cursor on every path.
struct TCloseOnExit {
    TDataCursor* Cursor;
    ~TCloseOnExit() {
        // The guard can run while an error is already unwinding the stack, where a second
        // exception would end the program.
        try {
            if (Cursor) Cursor->CloseCursor(false);
        } catch (...) {
        }
    }
};

// Returns the zero-based position in the list, not the field's FieldNum, or -1 when no name
// matches. The two numbers differ as soon as a column has been moved, inserted or dropped.
int FindFieldByName(const std::vector<TFieldDefinition>& fields, const std::string& name) {
    for (size_t i = 0; i < fields.size(); ++i)
        if (os::SameNames(fields[i].FieldName.Get(), name)) return int(i);
    return -1;
}

}  // namespace

// Gives each definition statement a zeroed set of slots. The array is allocated on first use and
// reused afterwards, and the preparation methods dereference FIndexSlots without a test, so this
// has to be their first step.
void TDataQuery::ClearDefinitions() {
    FFieldDefinitions.clear();
    if (!FIndexSlots) FIndexSlots = std::make_unique<std::array<TIndexDefinition, 32>>();
    ZeroIndexDefinitions(FIndexSlots->data(), FIndexSlots->size());
    FIndexCount = 0;
}

TFieldDefinition TDataQuery::FieldFromColumn(const TCreateField& column, uint16_t fieldNum) const {
    TFieldDefinition f = EmptyFieldDefinition();
    f.FieldNum = fieldNum;
    f.FieldName.Set(column.FFieldName);
    f.Description.Set(column.FDescription);
    f.DataType = column.FDataType;
    f.SubType = column.FSubType;
    // Length and decimals are copied just for the types that use them; other types keep the values
    // of the empty definition, whatever the tree holds.
    if (f.DataType == ftString || f.DataType == ftBytes || f.DataType == ftVarBytes) f.Length = column.FLength;
    if (f.DataType == ftBCD) f.Decimals = column.FDecimals;
    f.Required = column.FRequired;
    f.CharCase = column.FCharCase;
    f.Default.Set(column.FDefaultValue);
    f.Minimum.Set(column.FMinimumValue);
    f.Maximum.Set(column.FMaximumValue);
    f.Compression = column.FCompression;
    f.ExpressionField = 0;
    return f;
}

// Turns an index element of the tree into a physical definition by looking up its column names in
// the given field list. The caller chooses that list, so ALTER TABLE can pass the columns as they
// stand after its changes.
TIndexDefinition TDataQuery::IndexFromElement(const TCreateIndex& element,
                                              const std::vector<TFieldDefinition>& fields) const {
    TIndexDefinition d = EmptyIndexDefinition();
    d.IndexName.Set(element.FIndexName);
    d.KeyUnique = element.FUnique;
    d.KeyCaseInsensitive = element.FCaseInsensitive;
    d.KeyCompressionType = element.FCompressionLevel;
    d.NoKeyStatistics = element.FNoKeyStats;
    // Checked before the loop, which writes one entry of the fixed key arrays per column and would
    // otherwise run past their end.
    if (element.FFieldsList.size() > MaxIndexKeyFields)
        FVerifier.GeneralError(element.FLine, element.FColumn,
                               "Maximum number of index columns (" + std::to_string(MaxIndexKeyFields) + ") exceeded");
    for (size_t i = 0; i < element.FFieldsList.size(); ++i) {
        const TCreateIndexField& key = element.FFieldsList[i];
        uint16_t number;
        // The two pseudo-fields are tested before the list because they have reserved numbers and
        // no entry of their own to find.
        if (os::SameNames(key.FFieldName, "RecordID")) {
            number = RecordIDFieldNum;
        } else if (os::SameNames(key.FFieldName, "RecordHash")) {
            number = RecordHashFieldNum;
        } else {
            int pos = FindFieldByName(fields, key.FFieldName);
            if (pos < 0) {
                // The error points at the column's own token when there is one, otherwise at the
                // index element. Neither call may return, since pos is -1 and is used as an index
                // next.
                if (key.FExpressionTokens) FVerifier.ExpectedExpressionError(key.FExpressionTokens.get(), "column name");
                FVerifier.GeneralError(element.FLine, element.FColumn, "Expected column name");
            }
            number = fields[size_t(pos)].FieldNum;
        }
        // The key holds the FieldNum, not the list position. If a column with number 4 was
        // inserted at the front of columns 1, 2 and 3, a key on it stores 4.
        d.KeyFields[i] = number;
        d.KeyDescendingFields[i] = key.FDescending;
        // A summary flag for the whole index: one descending column is enough to set it, while
        // KeyDescendingFields records the direction column by column.
        if (key.FDescending) d.KeyDescending = 1;
    }
    d.KeyFieldCount = uint8_t(element.FFieldsList.size());
    return d;
}

namespace {

// Keeps the key columns and their count from the given definition and overrides the rest, so name,
// uniqueness, direction, case and compression options written for the text index have no effect.
TIndexDefinition TextIndexFrom(const TIndexDefinition& keys) {
    TIndexDefinition d = keys;
    d.IndexName.Set("Sys Text");
    d.KeyUnique = 0;
    d.KeyDescending = 0;
    std::fill(std::begin(d.KeyDescendingFields), std::end(d.KeyDescendingFields), uint8_t(0));
    d.KeyCaseInsensitive = 0;
    d.KeyCompressionType = icFull;
    d.NoKeyStatistics = 1;
    return d;
}

}  // namespace

void TDataQuery::PrepareCreateTable() {
    ClearDefinitions();
    OpenResultTableCursor();
    const TSqlStatement& t = *FTree;
    for (size_t i = 0; i < t.FCreateFields.size(); ++i)
        FFieldDefinitions.push_back(FieldFromColumn(t.FCreateFields[i], uint16_t(i + 1)));
    for (size_t i = 0; i < t.FCreateIndexes.size(); ++i) {
        const TCreateIndex& element = t.FCreateIndexes[i];
        // Slot 0 holds the primary index and secondary indexes start at slot 1, so i equal to
        // MaxSecondaryIndexes is still allowed. The test precedes the write into the slot array.
        if (i > MaxSecondaryIndexes)
            FVerifier.GeneralError(element.FLine, element.FColumn,
                                   "Maximum number of secondary indexes (" + std::to_string(MaxSecondaryIndexes) +
                                       ") exceeded");
        (*FIndexSlots)[i] = IndexFromElement(element, FFieldDefinitions);
    }
    // A nameless element is a PRIMARY KEY (column attribute or clause): a
    // table has one. When it is not the first element it becomes a
    // secondary index, which needs a name: its first column's, made unique.
    const TCreateIndex* primary = nullptr;
    for (size_t i = 0; i < t.FCreateIndexes.size(); ++i) {
        const TCreateIndex& element = t.FCreateIndexes[i];
        if (!element.FIndexName.empty()) continue;
        if (primary) FVerifier.GeneralError(element.FLine, element.FColumn, "A table can have only one PRIMARY KEY");
        primary = &element;
        if (i == 0) continue;
        const std::string base = element.FFieldsList.empty() ? std::string("PrimaryKey")
                                                             : element.FFieldsList[0].FFieldName;
        // Compares with the names of the other elements in the tree. With a first column City and
        // another index already called City, the loop below tries City, then City_1, and City_2 if
        // that is taken too.
        auto taken = [&](const std::string& name) {
            for (size_t j = 0; j < t.FCreateIndexes.size(); ++j)
                if (j != i && os::SameNames(t.FCreateIndexes[j].FIndexName, name)) return true;
            return false;
        };
        std::string name = base;
        for (size_t n = 1; taken(name); ++n) name = base + "_" + std::to_string(n);
        (*FIndexSlots)[i].IndexName.Set(name);
    }
    // A table without declared indexes still gets a primary index, the automatic one, in slot 0.
    if (t.FCreateIndexes.empty()) (*FIndexSlots)[0] = AutoPrimaryIndexDefinition();
    // The count leaves out the primary: three elements give 2, the highest secondary slot. The
    // empty case is handled apart because 0 - 1 would wrap to 255 in a uint8_t.
    FIndexCount = t.FCreateIndexes.empty() ? 0 : uint8_t(t.FCreateIndexes.size() - 1);
    // The text index has its own fixed slot and is not part of FIndexCount.
    if (t.FCreateTextIndex) (*FIndexSlots)[TextIndexSlot] = TextIndexFrom(IndexFromElement(*t.FCreateTextIndex, FFieldDefinitions));
}

// Describes just the new index, in slot 0; the table's existing indexes are not loaded and
// FIndexCount stays 0. The table is opened to read its fields for the name look-up, and the guard
// closes it on return.
void TDataQuery::PrepareCreateIndex() {
    ClearDefinitions();
    OpenResultTableCursor();
    // Both options are set before OpenCursor so that they apply to the opening itself.
    FResultTable->SetExclusive(true);
    FResultTable->SetTemporary(false);
    FResultTable->OpenCursor();
    TCloseOnExit close{FResultTable};
    std::vector<TFieldDefinition> fields;
    for (uint16_t pos = 1; pos <= FResultTable->FieldCount(); ++pos) fields.push_back(FResultTable->FieldDefinition(pos));
    if (!FTree->FCreateIndexes.empty()) (*FIndexSlots)[0] = IndexFromElement(FTree->FCreateIndexes[0], fields);
}

// Works out the complete definition the table should have: it starts from the table's current
// properties, fields and indexes and applies the statement's items to them. Column items are
// applied before index items, so a key can name a column that the same statement adds or renames.
void TDataQuery::PrepareAlterTable() {
    ClearDefinitions();
    OpenResultTableCursor();
    FResultTable->SetExclusive(true);
    FResultTable->SetTemporary(false);
    // Not const: properties the statement leaves out are filled into the tree from the table, so
    // that TableParams later finds a full set there.
    TSqlStatement& t = *FTree;
    // For a missing table under the exists option, the method stops before the open, with no
    // fields, zeroed index slots and FStructureAltered still false.
    if (t.FOnlyIfExists && !FResultDataDirectory->DataTableExists(FResultTable->TableName(), false, false)) return;
    FResultTable->OpenCursor();
    TCloseOnExit close{FResultTable};
    TDataTable& table = *FResultTable->DataTable();
    // Starts from the parser's verdict; the steps below can raise the flag to true but do not
    // clear it.
    FStructureAltered = t.FStructureAltered;

    // 1. Table properties: the statement's, else the table's.
    auto take = [&](bool given, auto& value, auto tableValue) {
        // A property that was written counts as a change even when it equals the table's current
        // value.
        if (given) FStructureAltered = true;
        else value = tableValue;
    };
    // One flag covers both encryption and password, so the pair comes whole from either the
    // statement or the table.
    if (t.FEncryptedSet) {
        FStructureAltered = true;
    } else {
        t.FEncrypted = table.Encrypted();
        t.FEncryptionPassword = table.Password();
    }
    take(t.FLocaleIDSet, t.FLocaleID, FResultTable->LocaleID());
    take(t.FIndexPageSizeSet, t.FIndexPageSize, FResultTable->IndexPageSize());
    take(t.FBlobBlockSizeSet, t.FBlobBlockSize, FResultTable->BlobBlockSize());
    take(t.FDescriptionSet, t.FDescription, table.Description());
    take(t.FUserMajorVersionSet, t.FUserMajorVersion, table.UserMajorVersion());
    take(t.FUserMinorVersionSet, t.FUserMinorVersion, table.UserMinorVersion());
    if (t.FStopWordsSet || t.FSpaceCharsSet || t.FIncludeCharsSet) FStructureAltered = true;

    // 2. The table's fields, up to its first hidden one.
    uint16_t highest = 0;
    for (uint16_t pos = 1; pos <= FResultTable->FieldCount(); ++pos) {
        const TFieldDefinition& f = FResultTable->FieldDefinition(pos);
        if (f.Hidden) break;
        FFieldDefinitions.push_back(f);
        // Takes the largest number rather than the field count, because numbers can have gaps:
        // fields 1, 2 and 4 make the next added column 5.
        highest = std::max(highest, f.FieldNum);
    }

    // 3. Column items, in the order written.
    auto columnError = [&](const TCreateField& item) {
        if (item.FExpressionTokens) FVerifier.ExpectedTokenTypesError(item.FExpressionTokens.get(),
                                                                      TExpTokenTypeSet().set(etFIELD));
        FVerifier.GeneralError(0, 0, "Expected column name");
    };
    // Each item sees the list as the earlier items left it, so positions are looked up afresh by
    // name.
    for (const TAlterItem& entry : t.FAlterItems) {
        if (entry.FIsIndex) continue;
        const TCreateField& item = t.FCreateFields[entry.FIndex];
        int pos = FindFieldByName(FFieldDefinitions, item.FFieldName);
        if (item.FAddField) {
            if (pos >= 0) {
                if (item.FOnlyIfNotExists) continue;
                const TExpToken* at = item.FExpressionTokens.get();
                FVerifier.GeneralError(at ? at->FLine : 0, at ? at->FColumn : 0,
                                       "Duplicate " + item.FFieldName + " column not allowed");
            }
            // A dropped column does not lower highest, so numbers are not reused within the
            // statement and can run out before the column count does. The second test keeps the
            // incremented number at 0xFFFD or below.
            if (FFieldDefinitions.size() >= MaxFieldDefinitions || highest >= 0xFFFD)
                FVerifier.GeneralError(item.FExpressionTokens.get(), "Maximum number of columns (" +
                                                                         std::to_string(MaxFieldDefinitions) +
                                                                         ") exceeded");
            TFieldDefinition added = FieldFromColumn(item, ++highest);
            // FAtPos is 1-based and 0 means not given. With three columns, 2 inserts before the
            // second, 4 lands at the end, and 9 is simply appended. The position does not affect
            // the new FieldNum.
            if (item.FAtPos > 0 && item.FAtPos <= FFieldDefinitions.size() + 1)
                FFieldDefinitions.insert(FFieldDefinitions.begin() + (item.FAtPos - 1), added);
            else
                FFieldDefinitions.push_back(added);
            FStructureAltered = true;
        } else if (item.FRedefineField) {
            if (pos < 0) {
                if (item.FOnlyIfExists) continue;
                columnError(item);
            }
            if (item.FAtPos > 0) {
                TFieldDefinition moved = FFieldDefinitions[size_t(pos)];
                FFieldDefinitions.erase(FFieldDefinitions.begin() + pos);
                // The target counts in the list after the erase. Moving A to position 3 in A, B,
                // C, D leaves B, C, D, gives target 2, and yields B, C, A, D; a position too large
                // ends up last.
                size_t target = std::min<size_t>(item.FAtPos - 1, FFieldDefinitions.size());
                FFieldDefinitions.insert(FFieldDefinitions.begin() + target, moved);
                pos = int(target);
            }
            if (!item.FNewFieldName.empty()) {
                const int other = FindFieldByName(FFieldDefinitions, item.FNewFieldName);
                // Finding the column itself is allowed, so a rename may change just the case of
                // its name. This relies on pos having been updated by the move above.
                if (other >= 0 && other != pos) {
                    const TExpToken* at = item.FExpressionTokens.get();
                    FVerifier.GeneralError(at ? at->FLine : 0, at ? at->FColumn : 0,
                                           "Duplicate " + item.FNewFieldName + " column not allowed");
                }
            }
            // The reference is taken after the move, because erase and insert would invalidate an
            // earlier one.
            TFieldDefinition& f = FFieldDefinitions[size_t(pos)];
            if (item.FDataTypeSet) {
                f.DataType = item.FDataType;
                f.SubType = item.FSubType;
                // A new type brings its own length and decimals: a string column of length 30
                // redefined as an integer gets length 0 rather than keeping 30.
                f.Length = (f.DataType == ftString || f.DataType == ftBytes || f.DataType == ftVarBytes) ? item.FLength : 0;
                f.Decimals = f.DataType == ftBCD ? item.FDecimals : 0;
                FStructureAltered = true;
            }
            // Attributes the item does not mention keep the table's value, and those it does
            // mention mark the structure as altered.
            auto change = [&](bool given, auto apply) {
                if (!given) return;
                apply();
                FStructureAltered = true;
            };
            change(!item.FNewFieldName.empty(), [&] { f.FieldName.Set(item.FNewFieldName); });
            change(item.FDescriptionSet, [&] { f.Description.Set(item.FDescription); });
            change(item.FCharCaseSet, [&] { f.CharCase = item.FCharCase; });
            change(item.FRequiredSet, [&] { f.Required = item.FRequired; });
            change(item.FDefaultValueSet, [&] { f.Default.Set(item.FDefaultValue); });
            change(item.FMinimumValueSet, [&] { f.Minimum.Set(item.FMinimumValue); });
            change(item.FMaximumValueSet, [&] { f.Maximum.Set(item.FMaximumValue); });
            change(item.FCompressionSet, [&] { f.Compression = item.FCompression; });
            f.ExpressionField = 0;
        } else if (item.FDropField) {
            if (pos < 0) {
                if (item.FOnlyIfExists) continue;
                columnError(item);
            }
            // The remaining fields move up in position but keep their FieldNum, which is what
            // index keys refer to.
            FFieldDefinitions.erase(FFieldDefinitions.begin() + pos);
            FStructureAltered = true;
        }
    }

    // 4. The table's indexes.
    FIndexCount = FResultTable->IndexCount();
    // Copies the primary and secondary slots; the second bound keeps the loop out of the text
    // index slot, filled in step 6.
    for (uint8_t pos = 0; pos <= FIndexCount && pos < TextIndexSlot; ++pos)
        (*FIndexSlots)[pos] = *table.GetIndexDefinition(pos);

    // 5. Primary key items, in the order written.
    bool automatic = FResultTable->AutoPrimaryIndex();
    // Remembers a DROP for the rest of the statement, whereas automatic turns false again once a
    // key is defined.
    bool droppedBefore = false;
    for (const TAlterItem& entry : t.FAlterItems) {
        if (!entry.FIsIndex) continue;
        const TCreateIndex& item = t.FCreateIndexes[entry.FIndex];
        FStructureAltered = true;
        if (item.FDropIndex) {
            (*FIndexSlots)[0] = AutoPrimaryIndexDefinition();
            automatic = true;
            droppedBefore = true;
            continue;
        }
        // ADD is accepted when the current primary index is the automatic one or a DROP came
        // earlier in the statement. DROP followed by ADD therefore passes, while ADD alone on a
        // table with a declared key is refused; without ADD, the item replaces the key.
        if (item.FAddIndex && !automatic && !droppedBefore)
            FVerifier.GeneralError(item.FLine, item.FColumn,
                                   "Cannot REDEFINE an existing primary index using the ADD keyword");
        (*FIndexSlots)[0] = IndexFromElement(item, FFieldDefinitions);
        automatic = false;
    }

    // 6. The text index.
    (*FIndexSlots)[TextIndexSlot] = *table.GetIndexDefinition(TextIndexSlot);
    // The table's text index, copied above, stays unless the statement produced a new one, whose
    // columns are looked up in the altered field list.
    if (t.FCreateTextIndex)
        (*FIndexSlots)[TextIndexSlot] = TextIndexFrom(IndexFromElement(*t.FCreateTextIndex, FFieldDefinitions));
}

}  // namespace quarry
