// The import, export and stream routines a table and a query share: each runs
// on a cursor the caller hands in (the dataset's own or one made for the
// operation), with the operation's progress event as the cursor's callback,
// and leaves an open dataset on the record it stood on.
#include <algorithm>

#include "engine/components/QuarryDataSet.h"
#include "engine/components/QuarryDataSetBridges.h"
#include "platform/db/DBErrors.h"
#include "platform/os/AnsiCodePage.h"
#include "platform/rtl/ScopeGuard.h"

namespace quarry {

namespace {

// The cursor's definition of each named field, in the list's order.
std::vector<TFieldDefinition> DefinitionsOf(TDataCursor& cursor, const std::vector<std::string>& names,
                                            bool skipUnknown) {
    // One slot is made per name, in order, because the engine matches slots to the file's columns
    // by position. For the names A, X, C with X unknown and skipUnknown set, the slots are A,
    // empty, C, so the third column still lands in C. Without skipUnknown an unknown name goes
    // straight to the cursor's lookup by name.
    std::vector<TFieldDefinition> slots;
    slots.reserve(names.size());
    for (const std::string& name : names) {
        const std::string ansi = os::Utf8ToAnsi(name);
        if (skipUnknown && !cursor.FieldExists(ansi)) {
            slots.push_back(EmptyFieldDefinition());  // that column of the file is skipped
            continue;
        }
        slots.push_back(cursor.GetFieldDefinitionByName(ansi));
    }
    return slots;
}

std::vector<TFieldDefinition> EveryField(TDataCursor& cursor) {
    std::vector<TFieldDefinition> slots;
    // Field positions in the cursor count from 1, so the loop includes FieldCount itself.
    for (uint16_t pos = 1; pos <= cursor.FieldCount(); ++pos) slots.push_back(cursor.GetFieldDefinitionByPos(pos));
    return slots;
}

// The engine's definition slots of one exchange.
constexpr size_t MaxExchangeFields = 1024;

void CheckFieldCount(size_t count) {
    // A list of 1024 fields passes and one of 1025 is refused. The check also keeps the later
    // casts of the slot count to uint16_t exact.
    if (count > MaxExchangeFields) db::DatabaseError(datasettexts::TooManyExchangeFields);
}

}  // namespace

void TQuarryDataSet::ExchangeBegins() {
    // The operation moves the cursor, so an open dataset must be in browse mode first. A closed
    // one has no record to settle.
    if (Active()) CheckBrowseMode();
}

void TQuarryDataSet::ExchangeEnds(TDataCursor& cursor, bool reread) {
    // Only the dataset's own cursor needs its place restored. A cursor made just for the operation
    // differs from FHandle, and the dataset's position was not touched by it.
    if (!Active() || &cursor != FHandle) return;
    // The operation moved the cursor: back to the dataset's record.
    CursorPosChanged();
    // CursorPosChanged has to come first: it marks the cursor's place as unknown, and without that
    // UpdateCursorPos could take the cursor to be on the record already and not move it.
    UpdateCursorPos();
    // Import and load change rows, so they ask for the buffers to be read again. Export and save
    // only read, and the buffered records still hold.
    if (reread) Resync(db::TResyncMode{});
}

void TQuarryDataSet::ImportIntoCursor(TDataCursor& cursor, const std::string& fileToImport, char delimiter,
                                      bool readHeaders, const std::vector<std::string>& fieldsToImport,
                                      const std::string& dateFormat, const std::string& timeFormat,
                                      char decSeparator) {
    ExchangeBegins();
    std::vector<TFieldDefinition> slots;
    // When the file carries headers the slot list stays empty, a count of 0 goes to the engine and
    // fieldsToImport is not looked at. Otherwise an empty list stands for all fields of the
    // cursor.
    if (!readHeaders) slots = fieldsToImport.empty() ? EveryField(cursor) : DefinitionsOf(cursor, fieldsToImport, true);
    CheckFieldCount(slots.size());
    // The client data must be this dataset, since the bridge casts it back to TQuarryDataSet
    // before it tests the event.
    cursor.SetProgressCallback(this, &bridges::Progress<&TQuarryTableEvents::OnImportProgress>);
    // The guard runs after a normal end and after an exception alike. The callback is taken off
    // before the dataset is repositioned, so the cursor no longer points at this dataset whatever
    // follows.
    rtl::TFinally done{[&] {
        cursor.SetProgressCallback(nullptr, nullptr);
        ExchangeEnds(cursor, true);
    }};
    cursor.ImportTable(os::Utf8ToAnsi(fileToImport), delimiter, uint16_t(slots.size()), slots,
                       os::Utf8ToAnsi(dateFormat), os::Utf8ToAnsi(timeFormat), decSeparator, readHeaders,
                       bool(OnImportProgress));
}

void TQuarryDataSet::ExportFromCursor(TDataCursor& cursor, const std::string& exportToFile, char delimiter,
                                      bool writeHeaders, const std::vector<std::string>& fieldsToExport,
                                      const std::string& dateFormat, const std::string& timeFormat,
                                      char decSeparator) {
    ExchangeBegins();
    // Unlike the import, an unknown name is not turned into an empty slot here: a column that
    // cannot be found has nothing to write.
    std::vector<TFieldDefinition> slots =
        fieldsToExport.empty() ? EveryField(cursor) : DefinitionsOf(cursor, fieldsToExport, false);
    CheckFieldCount(slots.size());
    cursor.SetProgressCallback(this, &bridges::Progress<&TQuarryTableEvents::OnExportProgress>);
    rtl::TFinally done{[&] {
        cursor.SetProgressCallback(nullptr, nullptr);
        ExchangeEnds(cursor, false);
    }};
    cursor.ExportTable(os::Utf8ToAnsi(exportToFile), delimiter, uint16_t(slots.size()), slots,
                       os::Utf8ToAnsi(dateFormat), os::Utf8ToAnsi(timeFormat), decSeparator, writeHeaders,
                       bool(OnExportProgress));
}

void TQuarryDataSet::LoadCursorFromStream(TDataCursor& cursor, rtl::TStream& sourceStream) {
    ExchangeBegins();
    // The whole stream is loaded, wherever the caller left its position. The block must live until
    // LoadFromStream returns, because the cursor is given a bare pointer into it.
    sourceStream.SetPosition(0);
    const std::vector<uint8_t> block = sourceStream.ReadAll();
    cursor.SetProgressCallback(this, &bridges::Progress<&TQuarryTableEvents::OnLoadFromStreamProgress>);
    rtl::TFinally done{[&] {
        cursor.SetProgressCallback(nullptr, nullptr);
        ExchangeEnds(cursor, true);
    }};
    cursor.LoadFromStream(block.data(), block.size(), 0, bool(OnLoadFromStreamProgress), false);
}

void TQuarryDataSet::SaveCursorToStream(TDataCursor& cursor, rtl::TStream& destStream) {
    ExchangeBegins();
    // The block is declared outside the inner scope so that it outlives the guard. The callback is
    // removed and the dataset is back on its record before the destination is written.
    std::vector<uint8_t> block;
    {
        cursor.SetProgressCallback(this, &bridges::Progress<&TQuarryTableEvents::OnSaveToStreamProgress>);
        rtl::TFinally done{[&] {
            cursor.SetProgressCallback(nullptr, nullptr);
            ExchangeEnds(cursor, false);
        }};
        cursor.SaveToStream(block, 0, bool(OnSaveToStreamProgress));
    }
    // The destination is emptied only once the engine has delivered the block, so a failed save
    // leaves the stream's old content. Without SetSize(0), saving 300 bytes over 500 would leave
    // 200 old bytes at the end.
    destStream.SetSize(0);
    destStream.SetPosition(0);
    destStream.WriteBuffer(block.data(), int64_t(block.size()));
}

// A dataset that makes no cursor of its own for these works on its open one.
void TQuarryDataSet::ImportTable(const std::string& fileToImport, char delimiter, bool readHeaders,
                                 const std::vector<std::string>& fieldsToImport, const std::string& dateFormat,
                                 const std::string& timeFormat, char decSeparator) {
    // The check stands before FHandle is dereferenced, as a closed dataset has no cursor to lend.
    // The three routines below follow the same order.
    CheckActive();
    ImportIntoCursor(*FHandle, fileToImport, delimiter, readHeaders, fieldsToImport, dateFormat, timeFormat,
                     decSeparator);
}

void TQuarryDataSet::ExportTable(const std::string& exportToFile, char delimiter, bool writeHeaders,
                                 const std::vector<std::string>& fieldsToExport, const std::string& dateFormat,
                                 const std::string& timeFormat, char decSeparator) {
    CheckActive();
    ExportFromCursor(*FHandle, exportToFile, delimiter, writeHeaders, fieldsToExport, dateFormat, timeFormat,
                     decSeparator);
}

void TQuarryDataSet::LoadFromStream(rtl::TStream& sourceStream) {
    CheckActive();
    LoadCursorFromStream(*FHandle, sourceStream);
}

void TQuarryDataSet::SaveToStream(rtl::TStream& destStream) {
    CheckActive();
    SaveCursorToStream(*FHandle, destStream);
}

}  // namespace quarry
