// The table component's operations on the table itself: creating and
// restructuring it from the component's field and index definitions, adding
// and deleting indexes, emptying, deleting, renaming, copying, optimising,
// verifying, repairing and upgrading it. Each runs on the open table's cursor
// or on one made for it, holds the use flag of its kind while it runs, and
// reports through the table's events.
#include <algorithm>
#include <array>
#include <memory>

#include "engine/components/FieldDefsTypeMap.h"
#include "engine/components/QuarryDataSetBridges.h"
#include "engine/components/QuarryDBFlagHold.h"
#include "engine/components/QuarryTable.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/locales/CharSet.h"
#include "platform/db/DBErrors.h"
#include "platform/os/AnsiCodePage.h"
#include "platform/os/OSLocale.h"
#include "platform/rtl/ScopeGuard.h"
#include "platform/rtl/Strings.h"

namespace quarry {

namespace {

// These two flags split the operations into kinds: indexes added or deleted hold the second, the
// rest hold the first. TDBFlagHold takes the flag in its constructor, so declaring the hold as a
// local keeps the flag up to the end of the method, on a raised error as well.
constexpr int TableOperationFlag = 3;
constexpr int IndexDefinitionsFlag = 5;
// Counted in ANSI bytes, since Cut converts before it measures. It bounds a field's default,
// minimum, maximum and description, and the table's description.
constexpr size_t MaxDefinitionText = 100;

// 9487 naming the table: more index definitions than the slots hold.
[[noreturn]] void RaiseIndexLimit(TDataCursor& cursor) {
    TErrorContext context;
    context.TableName = cursor.ProperTableName();
    context.DatabaseName = cursor.DataDirectory().Name();
    // The function is declared as not returning, so it relies on RaiseError to throw. The callers
    // continue as if the limit holds.
    cursor.DataEngine().RaiseError(QUARRY_INDEXLIMIT, context);
}

// Breaks a semicolon list into names, trimming spaces and dropping empty parts. "A; B;" gives "A",
// then " B" trimmed to "B"; the last pass starts at 5, the length of the text, reads an empty part
// and drops it. An empty list yields no names.
std::vector<std::string> SplitNames(const std::string& names) {
    std::vector<std::string> list;
    size_t start = 0;
    while (start <= names.size()) {
        // Without a further semicolon find returns npos, which the minimum turns into the end of
        // the text. The start then moves one past the end and the loop stops.
        const size_t end = std::min(names.find(';', start), names.size());
        std::string name = names.substr(start, end - start);
        while (!name.empty() && name.front() == ' ') name.erase(name.begin());
        while (!name.empty() && name.back() == ' ') name.pop_back();
        if (!name.empty()) list.push_back(name);
        start = end + 1;
    }
    return list;
}

// Converts before cutting, because the limit is for the ANSI form that the engine stores, not for
// the UTF-8 text, whose byte length can differ.
std::string Cut(const std::string& utf8, size_t length) {
    std::string text = os::Utf8ToAnsi(utf8);
    if (text.size() > length) text.resize(length);
    return text;
}

// Translates one component definition into the engine's record. It begins from the empty
// definition, so a member that the field's type does not use keeps the empty value.
TFieldDefinition EngineFieldDefinition(const TFieldDefValues& values) {
    TFieldDefinition d = EmptyFieldDefinition();
    d.FieldNum = uint16_t(values.FieldNo);
    d.FieldName.Set(Cut(values.Name, MaxFieldNameLength));
    const TEngineFieldType type = FieldTypeToEngine(values.DataType);
    d.DataType = type.DataType;
    d.SubType = type.SubType;
    // Size means different things by type: a length for strings and bytes, a number of decimals
    // for BCD. For types not listed here it is ignored, and Length and Decimals stay as the empty
    // definition has them.
    switch (values.DataType) {
        case db::ftString: case db::ftBytes: case db::ftVarBytes: case db::ftFixedChar: case db::ftWideString:
            d.Length = uint16_t(values.Size);
            break;
        // The length is fixed for this type, whatever Size the definition carries.
        case db::ftGuid: d.Length = 38; break;
        case db::ftBCD: d.Decimals = uint8_t(values.Size); break;
        default: break;
    }
    d.Required = values.Required ? 1 : 0;
    d.Default.Set(Cut(values.DefaultValue, MaxDefinitionText));
    d.Minimum.Set(Cut(values.MinValue, MaxDefinitionText));
    d.Maximum.Set(Cut(values.MaxValue, MaxDefinitionText));
    d.Description.Set(Cut(values.Description, MaxDefinitionText));
    d.CharCase = values.CharCase;
    d.Compression = values.Compression;
    return d;
}

// Takes a plain copy of a definition. BuildDefinitions calls it after the numbering, so the copied
// FieldNo is the final one.
TFieldDefValues ValuesOf(const TQuarryFieldDef& def) {
    TFieldDefValues v;
    v.FieldNo = def.FieldNo;
    v.Name = def.Name();
    v.DataType = def.DataType();
    v.Size = def.Size();
    v.Required = def.Required();
    v.DefaultValue = def.DefaultValue;
    v.MinValue = def.MinValue;
    v.MaxValue = def.MaxValue;
    v.Description = def.Description;
    v.CharCase = def.CharCase;
    v.Compression = def.Compression;
    return v;
}

}  // namespace

// The engine's definitions of a create or alter, with the names and numbers
// index keys are looked up by.
struct TQuarryTable::TEngineDefinitions {
    // Parallel to Fields: entry i of both describes the same field, as they are filled together.
    std::vector<TFieldDefValues> Values;
    std::vector<TFieldDefinition> Fields;
    // Slot 0 is for the primary index and stays empty when there is none. Secondary indexes follow
    // from slot 1, and the text index has its own slot at FullTextIndexPos.
    std::array<TIndexDefinition, 32> Indexes{};
    // Counts neither the primary index nor the text index.
    uint8_t SecondaryCount = 0;
};

// Builds the engine's record of one index, turning field names into field numbers through
// FTableFieldDefs. Those definitions must be loaded and numbered before the call: AddIndex updates
// them first, and BuildDefinitions numbers them first.
TIndexDefinition TQuarryTable::EngineIndexDefinition(const std::string& name, const std::string& fields,
                                                     db::TIndexOptions options, const std::string& descFields,
                                                     uint8_t compression, bool noKeyStatistics) {
    TIndexDefinition d = EmptyIndexDefinition();
    d.IndexName.Set(Cut(name, MaxFieldNameLength));
    d.KeyDescending = options.Contains(db::ixDescending) ? 1 : 0;
    d.KeyCaseInsensitive = options.Contains(db::ixCaseInsensitive) ? 1 : 0;
    d.KeyUnique = options.Contains(db::ixUnique) ? 1 : 0;
    // The two system fields are recognised before the table's own definitions are searched, as
    // they have fixed numbers and need no definition. A name found in neither place raises an
    // error, so the lambda has no return at its end.
    auto numberOf = [this](const std::string& field) -> uint16_t {
        if (os::CompareNames(field, "RecordID") == 0) return RecordIDFieldNum;
        if (os::CompareNames(field, "RecordHash") == 0) return RecordHashFieldNum;
        for (int i = 0; i < FTableFieldDefs.Count(); ++i) {
            const TQuarryFieldDef* def = FTableFieldDefs.Items(i);
            if (os::CompareNames(def->Name(), field) == 0) return uint16_t(def->FieldNo);
        }
        db::DatabaseErrorFmt(tabletexts::FieldNotFound, {field});
    };
    const std::vector<std::string> keys = SplitNames(fields);
    // Must come before the loop below, which writes into the fixed KeyFields array by position.
    if (keys.size() > MaxIndexKeyFields) db::DatabaseError(tabletexts::FieldIndexOutOfRange);
    for (size_t i = 0; i < keys.size(); ++i) d.KeyFields[i] = numberOf(keys[i]);
    d.KeyFieldCount = uint8_t(keys.size());
    // Descending without named fields: every key field descends.
    const std::string descending =
        options.Contains(db::ixDescending) && descFields.empty() ? fields : descFields;
    // Marks descending keys by position in the key, not by field number. With fields "A;B" and
    // descending "B", the number of B matches KeyFields[1], so KeyDescendingFields[1] becomes 1
    // and position 0 is untouched. A name that is a table field but not a key field matches
    // nothing; an unknown name raises an error.
    for (const std::string& desc : SplitNames(descending)) {
        const uint16_t number = numberOf(desc);
        for (size_t i = 0; i < keys.size(); ++i)
            if (d.KeyFields[i] == number) d.KeyDescendingFields[i] = 1;
    }
    d.KeyCompressionType = compression;
    d.NoKeyStatistics = noKeyStatistics ? 1 : 0;
    return d;
}

// Moves a primary index found further down to the front and keeps the order of the others: ByName,
// Primary, ByDate becomes Primary, ByName, ByDate. BuildDefinitions depends on this when it
// assigns slots.
void TQuarryTable::PutPrimaryIndexFirst() {
    int primary = -1;
    // The search starts at 1 because a primary index already in front needs no move. With no
    // primary found from there on, the list is left as it is.
    for (int i = 1; i < FIndexDefs.Count(); ++i)
        if (FIndexDefs.Items(i)->Options().Contains(db::ixPrimary)) {
            primary = i;
            break;
        }
    if (primary < 0) return;
    if (FIndexDefs.Items(0)->Options().Contains(db::ixPrimary)) db::DatabaseError(tabletexts::OnePrimaryIndex);
    // The new order is built in a separate list because Clear below removes the definitions that
    // the copies are read from.
    TQuarryIndexDefs ordered(nullptr);
    auto copy = [](TQuarryIndexDefs& into, const TQuarryIndexDef& from) {
        into.AddIndexDef()->SetValues(from.Name(), from.Fields(), from.Options(), from.DescFields(),
                                      from.Compression(), from.NoKeyStatistics());
    };
    copy(ordered, *FIndexDefs.Items(primary));
    for (int i = 0; i < FIndexDefs.Count(); ++i)
        if (i != primary) copy(ordered, *FIndexDefs.Items(i));
    FIndexDefs.BeginUpdate();
    FIndexDefs.Clear();
    for (int i = 0; i < ordered.Count(); ++i) copy(FIndexDefs, *ordered.Items(i));
    FIndexDefs.EndUpdate();
}

// Gathers the field and index definitions into the form the engine takes. It also changes the
// component: it may fill FTableFieldDefs, writes the field numbers into it and may reorder
// FIndexDefs. Callers must test the number of index definitions first, as the slots are a fixed
// array.
TQuarryTable::TEngineDefinitions TQuarryTable::BuildDefinitions(const TNewTableOptions& options, bool keepNumbers) {
    // The definitions as they stand, else the persistent fields, else the
    // framework's definitions.
    if (FTableFieldDefs.Count() == 0) {
        for (db::TField* field : Fields()) {
            // Calculated, lookup and other non-data fields have no column in the table, so they
            // are passed over.
            if (field->FieldKind() != db::TFieldKind::fkData) continue;
            TFieldDefValues v;
            v.FieldNo = field->FieldNo();
            v.Name = field->FieldName();
            v.DataType = field->DataType();
            v.Size = field->Size();
            v.Required = field->Required;
            FTableFieldDefs.Add(v);
        }
    }
    if (FTableFieldDefs.Count() == 0) {
        for (int i = 0; i < FieldDefs().Count(); ++i) FTableFieldDefs.AddFieldDef()->Assign(*FieldDefs().Items(i));
    }
    // Numbers: 1 to n for a new table; a restructure keeps the numbers that
    // name existing fields and gives new ones the numbers after the highest.
    int32_t highest = 0;
    // The highest number is found over the whole list before any new one is given. With numbers 1,
    // 0, 4, 0 a restructure yields 1, 5, 4, 6, while a new table gets 1, 2, 3, 4. Numbers missing
    // in between, here 2 and 3, are not reused, so a new field is not taken for an old one.
    for (int i = 0; i < FTableFieldDefs.Count(); ++i) highest = std::max(highest, FTableFieldDefs.Items(i)->FieldNo);
    for (int i = 0; i < FTableFieldDefs.Count(); ++i) {
        TQuarryFieldDef* def = FTableFieldDefs.Items(i);
        if (!keepNumbers) def->FieldNo = i + 1;
        else if (def->FieldNo == 0) def->FieldNo = ++highest;
    }
    TEngineDefinitions result;
    for (int i = 0; i < FTableFieldDefs.Count(); ++i) {
        result.Values.push_back(ValuesOf(*FTableFieldDefs.Items(i)));
        result.Fields.push_back(EngineFieldDefinition(result.Values.back()));
    }
    // Has to precede the reading of FIndexDefs below, where just the first definition is tested
    // for being primary.
    PutPrimaryIndexFirst();
    // All 32 slots get the engine's empty definition, so the ones not assigned below hold that
    // rather than zeroed members.
    for (auto& d : result.Indexes) d = EmptyIndexDefinition();
    const int count = FIndexDefs.Count();
    const bool firstPrimary = count > 0 && FIndexDefs.Items(0)->Options().Contains(db::ixPrimary);
    // Three definitions with a primary fill slots 0, 1 and 2 and count 2 secondary indexes. Three
    // without one fill slots 1, 2 and 3 and count 3, leaving slot 0 empty.
    size_t slot = firstPrimary ? 0 : 1;
    for (int i = 0; i < count; ++i, ++slot) {
        const TQuarryIndexDef& def = *FIndexDefs.Items(i);
        result.Indexes[slot] = EngineIndexDefinition(def.Name(), def.Fields(), def.Options(), def.DescFields(),
                                                     def.Compression(), def.NoKeyStatistics());
    }
    result.SecondaryCount = uint8_t(firstPrimary ? count - 1 : count);
    // The text index is written even when no text fields are given; its key then has a field count
    // of 0. It goes in after the loop, straight to its own slot.
    TIndexDefinition text = EngineIndexDefinition("Sys Text", options.NewTextIndexFields, {}, "", icFull, true);
    result.Indexes[FullTextIndexPos] = text;
    return result;
}

namespace {

// The text settings of the options, the unset ones from the cursor.
void ApplyTextSettings(TDataCursor& cursor, const TNewTableOptions& options) {
    // Nothing set means nothing to write, so the table's present settings stay.
    if (!options.NewTextIndexStopWords && options.NewTextIndexSpaceChars.empty() &&
        options.NewTextIndexIncludeChars.empty())
        return;
    std::vector<std::string> words;
    // A null list means not set and takes the cursor's words. A list that is present but empty
    // counts as set and leaves no stop words.
    if (options.NewTextIndexStopWords)
        for (int i = 0; i < options.NewTextIndexStopWords->Count(); ++i)
            words.push_back(os::Utf8ToAnsi((*options.NewTextIndexStopWords)[i]));
    else
        words = cursor.TextStopWords();
    const TCharSet space = options.NewTextIndexSpaceChars.empty()
                               ? cursor.TextSpaceChars()
                               : StrToCharSet(os::Utf8ToAnsi(options.NewTextIndexSpaceChars));
    const TCharSet include = options.NewTextIndexIncludeChars.empty()
                                 ? cursor.TextIncludeChars()
                                 : StrToCharSet(os::Utf8ToAnsi(options.NewTextIndexIncludeChars));
    // The three settings are written in one call, which is why the unset ones had to be read back
    // from the cursor first.
    cursor.SetTextIndexParams(&words, space, include);
}

}  // namespace

// Creates the table from the component's definitions, numbering the fields from 1, and then writes
// any text settings in a second step. The component must be closed; the work is done on a
// temporary cursor.
void TQuarryTable::CreateTable(const TNewTableOptions& options) {
    CheckInactive();
    TDBFlagHold hold(*this, TableOperationFlag);
    std::unique_ptr<TDataCursor> cursor = TemporaryCursor(false, true);
    cursor->SetReadOnly(false);
    // This test protects the fixed slots before they are filled. It allows one definition more
    // than the secondary limit, since one may be primary; the test after the build refuses that
    // number when none of them is.
    if (FIndexDefs.Count() > int(MaxSecondaryIndexes) + 1) RaiseIndexLimit(*cursor);
    TEngineDefinitions defs = BuildDefinitions(options, false);
    if (defs.SecondaryCount > MaxSecondaryIndexes) RaiseIndexLimit(*cursor);
    TCreateTableParams params;
    params.NewLocaleID = options.NewLocaleID;
    params.NewUserMajorVersion = options.NewUserMajorVersion;
    params.NewUserMinorVersion = options.NewUserMinorVersion;
    params.NewEncrypted = options.NewEncrypted;
    params.NewPassword = os::Utf8ToAnsi(options.NewPassword);
    params.NewDescription = Cut(options.NewDescription, MaxDefinitionText);
    params.NewIndexPageSize = options.NewIndexPageSize;
    params.NewBlobBlockSize = options.NewBlobBlockSize;
    // A negative value is raised to 0 here. AlterTable hands the value on unchanged.
    params.NewLastAutoIncID = std::max(0, options.NewLastAutoIncValue);
    // The password serves the creation; a session that did not know it
    // does not keep it.
    TDataSession& session = cursor->DataSession();
    // Whether the session already knows the password is recorded before it is added, so that a
    // password it held beforehand is not deleted at the end.
    const bool addPassword = params.NewEncrypted && !session.CheckForPassword(params.NewPassword);
    if (addPassword) session.AddPassword(params.NewPassword);
    // Runs on leaving the method, also after an error. As it is declared after the cursor, it runs
    // before the cursor is destroyed, while the session reference is still usable, and the
    // password is still known when the cursor is opened below.
    rtl::TFinally forget{[&] {
        if (addPassword) session.DeletePassword(params.NewPassword);
    }};
    cursor->CreateTable(params, defs.Fields, defs.SecondaryCount, defs.Indexes);
    // The creation parameters carry no stop words or character sets, so these are written
    // afterwards, on the newly created table opened for the purpose.
    if (options.NewTextIndexStopWords || !options.NewTextIndexSpaceChars.empty() ||
        !options.NewTextIndexIncludeChars.empty()) {
        cursor->OpenCursor();
        ApplyTextSettings(*cursor, options);
        cursor->CloseCursor(false);
    }
    // The definitions are marked out of date so that they are read again from the table when next
    // updated.
    FIndexDefs.Updated = false;
}

// Restructures the closed table to match the component's definitions. Unlike CreateTable it keeps
// existing field numbers, which tie the new definitions to the fields already there.
void TQuarryTable::AlterTable(const TNewTableOptions& options, bool suppressBackups) {
    CheckInactive();
    TDBFlagHold hold(*this, TableOperationFlag);
    // Definitions the program never read or gave are the table's own: a
    // restructure that only adds a field keeps the fields and indexes.
    if (FTableFieldDefs.Count() == 0) FieldDefs().Update();
    // An empty list that is marked as updated is taken as the program's wish to have no indexes,
    // so it is not refilled. One that was not updated is read from the table.
    if (FIndexDefs.Count() == 0 && !FIndexDefs.Updated) UpdateIndexDefs();
    std::unique_ptr<TDataCursor> cursor = TemporaryCursor(false, true);
    cursor->SetReadOnly(false);
    if (FIndexDefs.Count() > int(MaxSecondaryIndexes) + 1) RaiseIndexLimit(*cursor);
    TEngineDefinitions defs = BuildDefinitions(options, true);
    if (defs.SecondaryCount > MaxSecondaryIndexes) RaiseIndexLimit(*cursor);
    // Declared outside the block that fills it because params holds a pointer to it; it must live
    // until the cursor's AlterTable returns.
    std::vector<std::string> words;
    TDataCursor::TAlterTableParams params;
    params.NewLocaleID = options.NewLocaleID;
    params.NewUserMajorVersion = options.NewUserMajorVersion;
    params.NewUserMinorVersion = options.NewUserMinorVersion;
    params.NewEncrypted = options.NewEncrypted;
    params.NewPassword = os::Utf8ToAnsi(options.NewPassword);
    params.NewDescription = Cut(options.NewDescription, MaxDefinitionText);
    params.NewIndexPageSize = options.NewIndexPageSize;
    params.NewBlobBlockSize = options.NewBlobBlockSize;
    params.NewLastAutoIncID = options.NewLastAutoIncValue;
    // With no list given, the pointer in params keeps its default instead of pointing to an empty
    // list.
    if (options.NewTextIndexStopWords) {
        for (int i = 0; i < options.NewTextIndexStopWords->Count(); ++i)
            words.push_back(os::Utf8ToAnsi((*options.NewTextIndexStopWords)[i]));
        params.NewTextIndexStopWords = &words;
    }
    params.NewTextIndexSpaceChars = StrToCharSet(os::Utf8ToAnsi(options.NewTextIndexSpaceChars));
    params.NewTextIndexIncludeChars = StrToCharSet(os::Utf8ToAnsi(options.NewTextIndexIncludeChars));
    params.SuppressBackups = suppressBackups;
    // Progress is requested just when the event has a handler, although the callback is installed
    // either way.
    params.SendProgress = bool(OnAlterProgress);
    params.SendDataLost = bool(OnDataLost);
    // These callbacks need no removal: the cursor is local and goes when the method ends. AddIndex
    // and CopyTable may work on the open table's cursor, so they do remove theirs.
    cursor->SetProgressCallback(this, &bridges::Progress<&TQuarryTableEvents::OnAlterProgress>);
    // Only a listener may let records go: without one a duplicate key fails the build.
    if (OnDataLost) cursor->SetDataLostCallback(this, &bridges::DataLost);
    cursor->AlterTable(params, defs.Fields, defs.SecondaryCount, defs.Indexes);
    FieldDefs().Updated = false;
    FIndexDefs.Updated = false;
}

// ------------------------------------------------------------------ indexes

void TQuarryTable::AddIndex(const std::string& name, const std::string& fields, db::TIndexOptions options,
                            const std::string& descFields, uint8_t compression, bool noKeyStatistics) {
    // The key's names are resolved through the field definitions, so these must be current before
    // EngineIndexDefinition runs.
    FieldDefs().Update();
    const std::string desc = options.Contains(db::ixDescending) && descFields.empty() ? fields : descFields;
    const TIndexDefinition definition =
        EngineIndexDefinition(name, fields, options, desc, compression, noKeyStatistics);
    TDBFlagHold hold(*this, IndexDefinitionsFlag);
    // Owns the cursor made for a closed table and stays empty for an open one. The raw pointer
    // below serves both cases and owns nothing.
    std::unique_ptr<TDataCursor> temporary;
    TDataCursor* cursor = FHandle;
    if (cursor) {
        // An open table must be out of edit or insert mode before its indexes change under the
        // current record.
        CheckBrowseMode();
        CursorPosChanged();
    } else {
        temporary = TemporaryCursor(true, true);
        cursor = temporary.get();
    }
    cursor->SetProgressCallback(this, &bridges::Progress<&TQuarryTableEvents::OnIndexProgress>);
    // Only a listener may let records go: without one a duplicate key fails the build.
    if (OnDataLost) cursor->SetDataLostCallback(this, &bridges::DataLost);
    // The open table's cursor outlives this call, so the callbacks into the component must come
    // off, on failure too. Being declared after the temporary cursor, this block runs while that
    // cursor still exists. The index definitions are marked out of date even when the build fails.
    rtl::TFinally uninstall{[&] {
        cursor->SetProgressCallback(nullptr, nullptr);
        cursor->SetDataLostCallback(nullptr, nullptr);
        FIndexDefs.Updated = false;
    }};
    if (options.Contains(db::ixPrimary))
        cursor->AddPrimaryIndex(definition, false, bool(OnIndexProgress), bool(OnDataLost));
    else
        cursor->AddSecondaryIndex(definition, false, bool(OnIndexProgress), bool(OnDataLost));
    // A temporary cursor has no records on show, so the refresh is for the open table alone.
    if (cursor == FHandle) {
        // A new primary index changes the bookmarks of the index in use.
        CursorIndexChanged();
        Resync(db::TResyncMode{});
    }
}

// Deletes one index, on the open cursor or on a temporary one. On an open table the component's
// own index choice and its record buffers must then be brought into line.
void TQuarryTable::DeleteIndex(const std::string& name) {
    TDBFlagHold hold(*this, IndexDefinitionsFlag);
    if (FHandle) {
        CheckBrowseMode();
        CursorPosChanged();
        FHandle->DeleteIndex(os::Utf8ToAnsi(name));
        FIndexDefs.Updated = false;
        // If the deleted index is the one selected by name, the selection is cleared before the
        // resync, which would otherwise read through an index that is gone. With FFieldsIndex set,
        // the name is not compared.
        if (!FFieldsIndex && os::CompareNames(FIndexName, name) == 0) SetIndexName("");
        CursorIndexChanged();
        Resync(db::TResyncMode{});
        return;
    }
    TemporaryCursor(true, true)->DeleteIndex(os::Utf8ToAnsi(name));
    FIndexDefs.Updated = false;
}

void TQuarryTable::DeleteAllIndexes() {
    TDBFlagHold hold(*this, IndexDefinitionsFlag);
    if (FHandle) {
        CheckBrowseMode();
        CursorPosChanged();
        FHandle->DeleteAllIndexes();
        FIndexDefs.Updated = false;
        // Whatever index was selected no longer exists, so both parts of the selection are reset
        // directly and the cursor is given an empty index name. The cursor then goes to the
        // beginning before the buffers are filled again.
        FIndexName.clear();
        FFieldsIndex = false;
        FHandle->SetIndexName("");
        CursorIndexChanged();
        FHandle->SetToBegin();
        Resync(db::TResyncMode{});
        return;
    }
    TemporaryCursor(true, true)->DeleteAllIndexes();
    FIndexDefs.Updated = false;
}

// ------------------------------------------------------------------ records and files

void TQuarryTable::EmptyTable() {
    // There is no check for a closed table here: an open one is emptied in place through its own
    // cursor.
    TDBFlagHold hold(*this, TableOperationFlag);
    if (Active()) {
        CheckBrowseMode();
        FHandle->EmptyTable();
        // The records are gone, so the cursor is moved to the beginning before Resync rebuilds the
        // buffers.
        FHandle->SetToBegin();
        Resync(db::TResyncMode{});
        return;
    }
    TemporaryCursor(true, true)->EmptyTable();
}

void TQuarryTable::DeleteTable() {
    CheckInactive();
    TDBFlagHold hold(*this, TableOperationFlag);
    // The temporary cursor is destroyed at the end of this statement, before the flag is released.
    TemporaryCursor(false, true)->DeleteTable();
}

void TQuarryTable::RenameTable(const std::string& newTableName) {
    CheckInactive();
    TDBFlagHold hold(*this, TableOperationFlag);
    std::unique_ptr<TDataCursor> cursor = TemporaryCursor(false, true);
    // Kept to tell whether the cursor took on a new name. If it did, the component stores the
    // cursor's form, converted back to UTF-8; if it still reports the old one, the component
    // stores the name as the caller gave it.
    const std::string oldName = cursor->TableName();
    cursor->RenameTable(os::Utf8ToAnsi(newTableName));
    // Stored directly: no property change follows.
    FTableName = cursor->TableName() != oldName ? os::AnsiToUtf8(cursor->TableName()) : newTableName;
}

// Copies through the open table's cursor when there is one, so the table need not be closed. A
// closed table is copied through a temporary cursor.
void TQuarryTable::CopyTable(const std::string& newDatabaseName, const std::string& newTableName, bool copyData) {
    TDBFlagHold hold(*this, TableOperationFlag);
    std::unique_ptr<TDataCursor> temporary;
    TDataCursor* cursor = FHandle;
    if (cursor) {
        CheckBrowseMode();
        CursorPosChanged();
    } else {
        temporary = TemporaryCursor(true, false);
        cursor = temporary.get();
    }
    cursor->SetProgressCallback(this, &bridges::Progress<&TQuarryTableEvents::OnCopyProgress>);
    // Needed for the open table's cursor, which would otherwise go on calling back into the
    // component after the copy, also when the copy fails.
    rtl::TFinally uninstall{[&] { cursor->SetProgressCallback(nullptr, nullptr); }};
    cursor->CopyTable(EngineDatabaseName(newDatabaseName), os::Utf8ToAnsi(newTableName), true, bool(OnCopyProgress),
                      copyData);
}

void TQuarryTable::OptimizeTable(const std::string& optimizeIndexName, bool suppressBackups) {
    CheckInactive();
    TDBFlagHold hold(*this, TableOperationFlag);
    std::unique_ptr<TDataCursor> cursor = TemporaryCursor(false, true);
    cursor->SetProgressCallback(this, &bridges::Progress<&TQuarryTableEvents::OnOptimizeProgress>);
    // The index name is converted to ANSI like other names handed to the engine; progress is sent
    // just when the event has a handler.
    cursor->OptimizeTable(os::Utf8ToAnsi(optimizeIndexName), suppressBackups, bool(OnOptimizeProgress));
}

// Runs the engine's repair routine with VerifyOnly set and returns its result. It reports through
// the verify events, so a program can tell it from a repair.
bool TQuarryTable::VerifyTable() {
    CheckInactive();
    TDBFlagHold hold(*this, TableOperationFlag);
    std::unique_ptr<TDataCursor> cursor = TemporaryCursor(false, true);
    cursor->SetSteppedProgressCallback(this, &bridges::SteppedProgress<&TQuarryTableEvents::OnVerifyProgress>);
    cursor->SetLogCallback(this, &bridges::Log<&TQuarryTableEvents::OnVerifyLog>);
    TDataCursor::TRepairOptions options;
    options.VerifyOnly = true;
    options.SendProgress = bool(OnVerifyProgress);
    options.SendLog = bool(OnVerifyLog);
    return cursor->RepairTable(options);
}

// Shares the engine routine with VerifyTable but leaves VerifyOnly at its default and uses the
// repair events.
bool TQuarryTable::RepairTable(bool forceIndexRebuild) {
    CheckInactive();
    TDBFlagHold hold(*this, TableOperationFlag);
    std::unique_ptr<TDataCursor> cursor = TemporaryCursor(false, true);
    cursor->SetSteppedProgressCallback(this, &bridges::SteppedProgress<&TQuarryTableEvents::OnRepairProgress>);
    cursor->SetLogCallback(this, &bridges::Log<&TQuarryTableEvents::OnRepairLog>);
    TDataCursor::TRepairOptions options;
    options.SendProgress = bool(OnRepairProgress);
    options.SendLog = bool(OnRepairLog);
    options.ForceIndexRebuild = forceIndexRebuild;
    const bool sound = cursor->RepairTable(options);
    // Reset whatever the result, but not when the repair throws, as this line is then skipped.
    FIndexDefs.Updated = false;
    return sound;
}

// Upgrades the closed table through a temporary cursor. Afterwards both the field and the index
// definitions are marked out of date, where RepairTable marks the index definitions alone.
void TQuarryTable::UpgradeTable() {
    CheckInactive();
    TDBFlagHold hold(*this, TableOperationFlag);
    std::unique_ptr<TDataCursor> cursor = TemporaryCursor(false, true);
    cursor->SetSteppedProgressCallback(this, &bridges::SteppedProgress<&TQuarryTableEvents::OnUpgradeProgress>);
    cursor->SetLogCallback(this, &bridges::Log<&TQuarryTableEvents::OnUpgradeLog>);
    cursor->UpgradeTable(bool(OnUpgradeProgress), bool(OnUpgradeLog));
    FieldDefs().Updated = false;
    FIndexDefs.Updated = false;
}

}  // namespace quarry
