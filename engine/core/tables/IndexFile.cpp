/*
 * Holds a table's index file in memory: the header, the 32 index definition slots and the cached
 * key pages. Opening reads and checks the header, then the definitions, then sets up the page
 * buffers, because pages are unpacked by the key settings of their slot. Changes to header and
 * definitions are made in memory and only marked; WriteHeader and WriteIndexDefinitions store them
 * separately, each by its own dirty flag. FSlotsWritten has a bit for each slot that may hold
 * something, so that clearing and writing can pass over slots known to be zero. Page size and
 * cipher come from the data file, which therefore has to be ready first.
 */
#include "engine/core/tables/IndexFile.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/core/engine/DataEngine.h"
#include "engine/core/tables/DataFile.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/routines/StringRoutines.h"
#include "engine/core/tables/TableFileIO.h"
#include "platform/os/OSLocale.h"

namespace quarry {

TPage::TPage(TIndexFile* owner) : TBuffer(owner), FIndexFile(owner) {}

// A position that names no slot gives a page with key size 0, no uniqueness and no compression.
// Only 0 to 31 reach GetIndexDefinition, whose settings fix how the page's keys are packed and
// unpacked.
void TPage::Initialize(int32_t definitionPos) {
    TBuffer::Initialize(definitionPos);
    if (definitionPos == 128 || definitionPos == 255 || definitionPos < 0 || definitionPos >= int32_t(IndexSlotCount)) {
        FKeys.Initialize(0, false, icNone, false);
        return;
    }
    const TIndexDefinition& d = *FIndexFile->GetIndexDefinition(uint8_t(definitionPos));
    FKeys.Initialize(d.KeySize, d.KeyUnique != 0, d.KeyCompressionType, d.NoKeyStatistics != 0);
}

void TPage::Copy(const TBuffer& toCopy) {
    TBuffer::Copy(toCopy);
    if (const auto* other = dynamic_cast<const TPage*>(&toCopy)) FKeys = other->FKeys;
}

// Turns a stored block into unpacked keys: decipher, load the page header, unpack what follows it.
// The order matters, as the header itself is enciphered along with the keys.
void TPage::Read(const void* readBuffer) {
    // A buffer that is in use, changed or flagged keeps its keys, since unpacking over them would
    // lose changes or pull the keys from under a user. Only the read flag is dropped.
    if (UseCount() > 0 || IsDirty() || ReadFlag()) {
        SetReadFlag(false);
        return;
    }
    const size_t pageSize = size_t(FIndexFile->IOBlockSize());
    const auto* page = static_cast<const uint8_t*>(readBuffer);
    std::vector<uint8_t> deciphered;
    // The block passed in is const, so deciphering works on a private copy, which has to live
    // until UnpackKeys is done.
    if (ITableCipher* cipher = FIndexFile->DataFile().UnitCipher()) {
        deciphered.assign(page, page + pageSize);
        cipher->DecryptBuffer(deciphered.data(), pageSize);
        page = deciphered.data();
    }
    TPageHeader header;
    std::memcpy(&header, page, sizeof header);
    FKeys.LoadHeader(header);
    FKeys.UnpackKeys(page + PageHeaderSize, pageSize - PageHeaderSize, [this] { FIndexFile->RaiseBuffersCorrupt(); });
    // The size counts unpacked slots, not the stored bytes: 10 keys in slots of 24 bytes make 240,
    // however tightly the page was packed.
    SetSize(int32_t(FKeys.NumberOfKeys() * FKeys.SlotSize()));
    SetIsDirty(false);
}

// The reverse of Read. The block is zeroed first so that the space behind the packed keys holds no
// leftovers of the output buffer, and it is enciphered last, header included.
void TPage::Write(void* writeBuffer) {
    const size_t pageSize = size_t(FIndexFile->IOBlockSize());
    auto* out = static_cast<uint8_t*>(writeBuffer);
    std::memset(out, 0, pageSize);
    const TPageHeader& header = FKeys.Header();
    std::memcpy(out, &header, sizeof header);
    FKeys.PackKeys(out + PageHeaderSize, pageSize - PageHeaderSize);
    // While CipherDeferred holds, the block leaves here in plain bytes.
    if (ITableCipher* cipher = FIndexFile->DataFile().UnitCipher(); cipher && !FIndexFile->CipherDeferred())
        cipher->EncryptBuffer(out, pageSize);
    SetWriteFlag(false);
    SetIsDirty(false);
}

void TPage::AllocateBuffer() {
    SetSize(FIndexFile->BufferSize());
    FKeys.ParameterData().resize(size_t(FIndexFile->BufferSize()), 0);
}

// This setter and the two for the neighbour numbers return early on an equal value, so that a page
// is not marked for writing without a change.
void TPage::SetPageType(uint8_t value) {
    if (FKeys.PageType() == value) return;
    FKeys.SetPageType(value);
    SetIsDirty(true);
}

// Unlike the other setters this one has no early return: size and dirty flag are set even when the
// count stays the same. The size has to follow the count, as in Read.
void TPage::SetNumberOfKeys(uint16_t value) {
    FKeys.SetNumberOfKeys(value);
    SetSize(int32_t(value * FKeys.SlotSize()));
    SetIsDirty(true);
}

void TPage::SetLeftNumber(int32_t value) {
    if (FKeys.LeftNumber() == value) return;
    FKeys.SetLeftNumber(value);
    SetIsDirty(true);
}

void TPage::SetRightNumber(int32_t value) {
    if (FKeys.RightNumber() == value) return;
    FKeys.SetRightNumber(value);
    SetIsDirty(true);
}

// Both limits are measured against BufferSize(), the size used in memory, and not against
// IOBlockSize(), which Read and Write use for the stored page.
uint16_t TPage::MaximumKeys() const { return FKeys.MaximumKeys(uint32_t(FIndexFile->BufferSize())); }
bool TPage::PageDataOverflowed() const { return FKeys.PageDataOverflowed(uint32_t(FIndexFile->BufferSize())); }

TIndexFile::TIndexFile(ICacheTable* table, TDataFile* dataFile) : TBufferedFile(table), FDataFile(dataFile) {
    ClearIndexDefinitions();
}

TIndexFile::~TIndexFile() = default;

int32_t TIndexFile::IOBlockSize() const { return FDataFile->IndexPageSize(); }

// Callers have no return after this call and rely on RaiseError throwing. AddSecondaryIndex, for
// one, goes on to raise the index count right after its limit check.
void TIndexFile::RaiseCode(uint16_t code, const std::string& indexName, const std::string& fieldName) const {
    TErrorContext context;
    context.TableName = TableName();
    context.DatabaseName = ProperDataDirectoryName();
    context.IndexName = indexName;
    context.FieldName = fieldName;
    DataEngine().RaiseError(code, context);
}

void TIndexFile::ClearIndexDefinitions() {
    // Every table open, create and close comes here: only the slots that may
    // hold something are cleared, most tables using one or two of the 32.
    if (FSlotsWritten == 0) return;
    ClearSlots(kAllSlots);
    NoteDefinitionsChanged();
}

// Zeroes the requested slots that may hold something and then drops the bits of all requested
// ones. A slot whose bit is clear is taken to be zeros already, so code that fills a slot without
// setting its bit would leave old data behind here.
void TIndexFile::ClearSlots(uint32_t slots) {
    const uint32_t clear = FSlotsWritten & slots;
    if (clear == kAllSlots) {
        ZeroIndexDefinitions(FIndexDefinitions, IndexSlotCount);
    } else {
        // Each round takes the lowest set bit and removes it: for binary 1010 slot 1 is cleared,
        // 1000 remains, then slot 3 is cleared and the loop ends.
        for (uint32_t left = clear; left != 0; left &= left - 1)
            ZeroIndexDefinitions(FIndexDefinitions + std::countr_zero(left), 1);
    }
    FSlotsWritten &= ~slots;
}

void TIndexFile::CreateFile() {
    TBufferedFile::CreateFile();
    FHeader = NewIndexHeader(DataEngine().SignatureDigest());
    ClearIndexDefinitions();
}

void TIndexFile::OpenFile() {
    TBufferedFile::OpenFile();
    FHeader = TIndexHeader{};
    // The slots are not cleared here: the read below fills or clears every one,
    // and a failure clears them.
    try {
        ReadHeader();
        if (uint16_t code = TableHeaderError(DataEngine(), FHeader.VersionNum, FHeader.FileSignature))
            RaiseCode(code);
        // The count is bounded before the key size loop below uses it as a slot number. Page
        // number 0 stands for "none" in the free page field, so the end of the file can never be
        // below 1.
        if (FHeader.IndexCount > MaxSecondaryIndexes || FHeader.NextEndingPage < 1) RaiseCode(QUARRY_HEADERCORRUPT);
        ReadIndexDefinitions();
        // Every slot's key size sizes the page slots and the copies into the key
        // buffers: a stored size beyond them is refused before any page is read.
        for (uint8_t s = 0; s <= FHeader.IndexCount; ++s)
            if (FIndexDefinitions[s].KeySize > MaxKeyBufferSize) RaiseCode(QUARRY_HEADERCORRUPT);
        if (FIndexDefinitions[FullTextIndexPos].KeySize > MaxKeyBufferSize) RaiseCode(QUARRY_HEADERCORRUPT);
        InitializeBuffers();
    } catch (...) {
        // A failed open leaves neither definitions nor an open file behind, and the caller gets
        // the original exception.
        ClearIndexDefinitions();
        TBufferedFile::CloseFile();
        throw;
    }
}

void TIndexFile::CloseFile() {
    ClearIndexDefinitions();
    TBufferedFile::CloseFile();
}

void TIndexFile::ReadHeader() {
    ReadUnitAt(*this, 0, &FHeader, sizeof FHeader, FDataFile->UnitCipher());
    // The flag is part of the stored record, and WriteHeader clears it only after writing, so the
    // file can hold a set one. Without this reset a header just read would count as changed.
    FHeader.IsDirty = 0;
}

// Returns whether anything was written. Each write moves the update stamp on, which is how
// CheckForChanges in another user of the file notices it; forceHeader writes even an unchanged
// header.
bool TIndexFile::WriteHeader(bool forceHeader) {
    if (!forceHeader && !FHeader.IsDirty) return false;
    FHeader.UpdateStamp = NextUpdateStamp(FHeader.UpdateStamp);
    WriteUnitAt(*this, 0, &FHeader, sizeof FHeader, FDataFile->UnitCipher());
    DataTable()->SetWrittenTo();
    FHeader.IsDirty = 0;
    return true;
}

// Only marks the header. The stamp is advanced here and once more when WriteHeader stores it.
void TIndexFile::UpdateHeaderStamp() {
    FHeader.UpdateStamp = NextUpdateStamp(FHeader.UpdateStamp);
    MarkHeaderDirty();
    DataTable()->SetWrittenTo();
}

// Starts the page numbering afresh: the next new page is 1, the free list is empty and no index
// has a root page. The loop covers all 32 slots, the full-text one included.
void TIndexFile::ClearHeader() {
    TBufferedFile::ClearHeader();
    FHeader.VersionNum = CurrentTableVersion;
    FHeader.UpdateStamp = 0;
    FHeader.NextEndingPage = 1;
    FHeader.NextFreePage = 0;
    for (int s = 0; s < 32; ++s) FHeader.RootPages[s] = FHeader.DataRootPages[s] = 0;
    MarkHeaderDirty();
}

// The header in memory is replaced by the stored one and its dirty flag cleared, so header changes
// not yet written are lost: write them before calling. The definitions are not read again here.
bool TIndexFile::CheckForChanges() {
    const int32_t stamp = FHeader.UpdateStamp;
    ReadHeader();
    return FHeader.UpdateStamp != stamp;
}

void TIndexFile::CheckHeader() {
    CheckIndexHeader(FHeader, FIndexDefinitions, FDataFile->Header(), FDataFile->FieldDefinitions(),
                     [this](uint16_t code) { RaiseCode(code); });
}

bool TIndexFile::RepairHeader(ICacheCursor*, bool verifyOnly) {
    // Slots are about to be filled from the file and the repair may change others, so all of them
    // count as possibly used.
    FSlotsWritten = kAllSlots;
    // The slots past the index count as the file holds them (the open keeps
    // them cleared): a damaged count is measured against them.
    if (GetSize() >= int64_t(IndexFileHeaderSize)) {
        const auto area = std::make_unique<TIndexDefinition[]>(IndexSlotCount);
        ReadUnitAt(*this, TableHeaderSize, area.get(), int32_t(IndexDefinitionAreaSize), FDataFile->UnitCipher());
        // With an index count of 2, slots 0 to 2 stay as they are in memory and those from 3 to
        // the last secondary one come from the file. A count beyond the limit is capped, which
        // leaves the loop nothing to do.
        for (uint8_t s = uint8_t(std::min<uint8_t>(FHeader.IndexCount, MaxSecondaryIndexes) + 1);
             s <= MaxSecondaryIndexes; ++s)
            FIndexDefinitions[s] = area[s];
    }
    TRepairResult result = RepairIndexHeader(FHeader, FIndexDefinitions, FDataFile->Header(),
                                             FDataFile->FieldDefinitions(), verifyOnly,
                                             [this](const std::string& line) {
                                                 if (FRepairLog) FRepairLog(line);
                                             });
    // Set even when nothing was found, so the next WriteIndexDefinitions stores the area again.
    // After a verification the flag stays as it was.
    if (!verifyOnly) FIndexesAreDirty = true;
    NoteDefinitionsChanged();
    return result.Clean;
}

void TIndexFile::ReadIndexDefinitions() {
    // Read before anything is taken over (no zeroing first: the reads fill
    // every byte used below or throw).
    const auto area = std::make_unique_for_overwrite<TIndexDefinition[]>(IndexSlotCount);
    const uint8_t count = std::min<uint8_t>(FHeader.IndexCount, MaxSecondaryIndexes);
    const size_t used = size_t(count) + 1;
    if (ITableCipher* cipher = FDataFile->UnitCipher()) {
        // An enciphered area is handled as one unit, as WriteIndexDefinitions stores it, so it
        // can't be read slot by slot.
        ReadUnitAt(*this, TableHeaderSize, area.get(), int32_t(IndexDefinitionAreaSize), cipher);
    } else {
        // Plain bytes: only the slots that are taken over are read. The
        // full-text slot ends the area, so a file cut anywhere inside it
        // fails that read as it failed the read of the whole area.
        constexpr size_t slot = sizeof(TIndexDefinition);
        ReadAt(*this, TableHeaderSize + int64_t(FullTextIndexPos * slot), &area[FullTextIndexPos], int32_t(slot));
        ReadAt(*this, TableHeaderSize, area.get(), int32_t(used * slot));
    }
    // The used slots and the full-text slot are taken over, the ones between
    // cleared: each of the 24 KB is written once.
    std::memcpy(static_cast<void*>(FIndexDefinitions), area.get(), used * sizeof(TIndexDefinition));
    // For 2 secondary indexes used is 3 and usedSlots is binary 111; the full-text slot is bit 31.
    // The shifts are on unsigned 32-bit values and need used to stay below 32, which the capped
    // count ensures.
    const uint32_t usedSlots = (uint32_t(1) << used) - 1, fullTextSlot = uint32_t(1) << FullTextIndexPos;
    ClearSlots(kAllSlots & ~usedSlots & ~fullTextSlot);
    FSlotsWritten |= usedSlots | fullTextSlot;
    FIndexDefinitions[FullTextIndexPos] = area[FullTextIndexPos];
    FIndexesAreDirty = false;
    NoteDefinitionsChanged();
}

bool TIndexFile::WriteIndexDefinitions(bool force) {
    if (!force && !FIndexesAreDirty) return false;
    // The slots past the index count are stored as zeros, whatever memory holds.
    const uint8_t count = std::min<uint8_t>(FHeader.IndexCount, MaxSecondaryIndexes);
    const size_t used = size_t(count) + 1;
    // The slots between the last used one and the full-text slot: with used at 3 this is bits 0 to
    // 30 without bits 0 to 2, so slots 3 to 30.
    const uint32_t unused = ((uint32_t(1) << FullTextIndexPos) - 1) & ~((uint32_t(1) << used) - 1);
    static_assert(sizeof FIndexDefinitions == IndexDefinitionAreaSize);
    if ((FSlotsWritten & unused) == 0) {
        // They are zeros in memory already: the slots go out as they stand.
        WriteUnitAt(*this, TableHeaderSize, FIndexDefinitions, int32_t(IndexDefinitionAreaSize), FDataFile->UnitCipher());
    } else {
        // The zeros go into a copy, so the slots in memory keep their contents, such as those
        // RepairHeader loaded from past the index count.
        const auto area = std::make_unique_for_overwrite<TIndexDefinition[]>(IndexSlotCount);
        std::memcpy(static_cast<void*>(area.get()), FIndexDefinitions, used * sizeof(TIndexDefinition));
        std::memset(static_cast<void*>(area.get() + used), 0, (FullTextIndexPos - used) * sizeof(TIndexDefinition));
        area[FullTextIndexPos] = FIndexDefinitions[FullTextIndexPos];
        WriteUnitAt(*this, TableHeaderSize, area.get(), int32_t(IndexDefinitionAreaSize), FDataFile->UnitCipher());
    }
    if (DataTable()->ForceBufferFlush()) Flush();
    FIndexesAreDirty = false;
    return true;
}

// The mask keeps the position inside the 32 entries, so 33 would address slot 1. An equal value
// does not mark the header.
void TIndexFile::SetRootPageNumber(uint8_t indexPos, int32_t value) {
    if (FHeader.RootPages[indexPos & 31] == value) return;
    FHeader.RootPages[indexPos & 31] = value;
    MarkHeaderDirty();
}

void TIndexFile::SetDataRootPageNumber(uint8_t indexPos, int32_t value) {
    if (FHeader.DataRootPages[indexPos & 31] == value) return;
    FHeader.DataRootPages[indexPos & 31] = value;
    MarkHeaderDirty();
}

// A page from the free list is preferred to growing the file. The number is only reported, not
// reserved: until SetNextFreePageNumber or IncIOBlocksUsed moves the header on, the next call
// gives the same page.
int32_t TIndexFile::GetNextFreePageNumber() const {
    return FHeader.NextFreePage != 0 ? FHeader.NextFreePage : FHeader.NextEndingPage;
}

void TIndexFile::SetNextFreePageNumber(int32_t value) {
    if (FHeader.NextFreePage == value) return;
    FHeader.NextFreePage = value;
    MarkHeaderDirty();
}

void TIndexFile::SetIndexCount(uint8_t value) {
    if (FHeader.IndexCount == value) return;
    FHeader.IndexCount = std::min<uint8_t>(value, MaxSecondaryIndexes);
    MarkHeaderDirty();
}

// Takes over what describes the key and zeroes IndexChanged and EmptySpace, so that stray bytes of
// the source don't end up in the file.
void TIndexFile::CopyKeyItems(TIndexDefinition& slot, const TIndexDefinition& from) {
    slot.IndexName = from.IndexName;
    slot.KeySize = from.KeySize;
    slot.KeyDescending = from.KeyDescending;
    slot.KeyCaseInsensitive = from.KeyCaseInsensitive;
    slot.KeyUnique = from.KeyUnique;
    slot.KeyCompressionType = from.KeyCompressionType;
    slot.NoKeyStatistics = from.NoKeyStatistics;
    slot.KeyFieldCount = from.KeyFieldCount;
    std::memcpy(slot.KeyFields, from.KeyFields, sizeof slot.KeyFields);
    std::memcpy(slot.KeyDescendingFields, from.KeyDescendingFields, sizeof slot.KeyDescendingFields);
    slot.IndexChanged = 0;
    std::memset(slot.EmptySpace, 0, sizeof slot.EmptySpace);
}

// Puts a new key in the slot. The root page is reset because pages built for the old key don't fit
// the new one.
void TIndexFile::SetIndexDefinition(uint8_t indexPos, const TIndexDefinition& buffer) {
    // The bit has to be set along with the change, or ClearSlots would later skip this slot.
    NoteSlotWritten(indexPos & 31);
    CopyKeyItems(FIndexDefinitions[indexPos & 31], buffer);
    FHeader.RootPages[indexPos & 31] = 0;
    MarkHeaderDirty();
    FIndexesAreDirty = true;
    NoteDefinitionsChanged();
}

// Changes just the name and the key field lists. Key size, compression and root page stay, so the
// existing pages remain in use and must still fit the definition passed in.
void TIndexFile::UpdateIndexDefinition(uint8_t indexPos, const TIndexDefinition& buffer) {
    NoteSlotWritten(indexPos & 31);
    TIndexDefinition& slot = FIndexDefinitions[indexPos & 31];
    slot.IndexName = buffer.IndexName;
    std::memcpy(slot.KeyFields, buffer.KeyFields, sizeof slot.KeyFields);
    std::memcpy(slot.KeyDescendingFields, buffer.KeyDescendingFields, sizeof slot.KeyDescendingFields);
    FIndexesAreDirty = true;
    NoteDefinitionsChanged();
}

// Refuses a key on a BLOB field. The list ends at the first 0 or after MaxIndexKeyFields entries;
// the record ID and record hash numbers are passed over, and a number that matches no field raises
// nothing here.
void TIndexFile::CheckBlobKeyFields(const TIndexDefinition& definition, const std::string& indexName) const {
    for (size_t e = 0; e < MaxIndexKeyFields && definition.KeyFields[e] != 0; ++e) {
        const uint16_t number = definition.KeyFields[e];
        if (number == RecordIDFieldNum || number == RecordHashFieldNum) continue;
        for (const TFieldDefinition& f : FDataFile->FieldDefinitions())
            if (f.FieldNum == number && f.DataType == ftBlob) RaiseCode(QUARRY_SEARCHCOLREQD, indexName, f.FieldName.Get());
    }
}

// An existing primary index may be replaced only if it is the automatic one. All checks come
// before the first change, so a refusal leaves slot and header as they were. The key is made
// unique whatever the definition says.
void TIndexFile::AddPrimaryIndex(const TIndexDefinition& newIndexDefinition) {
    if (FIndexDefinitions[0].KeySize != 0 && !AutoPrimaryIndex()) RaiseCode(QUARRY_PRIMARYKEYREDEFINE, "Primary");
    if (newIndexDefinition.KeyFieldCount > MaxIndexKeyFields) RaiseCode(QUARRY_INDEXLIMIT, "Primary");
    CheckBlobKeyFields(newIndexDefinition, "Primary");
    NoteSlotWritten(0);
    TIndexDefinition& slot = FIndexDefinitions[0];
    CopyKeyItems(slot, newIndexDefinition);
    slot.IndexName.Set("");
    slot.KeyUnique = 1;
    FHeader.RootPages[0] = 0;
    FHeader.DataRootPages[0] = 0;
    MarkHeaderDirty();
    FIndexesAreDirty = true;
    NoteDefinitionsChanged();
}

// Appends the index behind the existing ones. As in AddPrimaryIndex, nothing is changed until all
// checks have passed. Trimming serves the checks only: the name is stored as it was given.
void TIndexFile::AddSecondaryIndex(const TIndexDefinition& newIndexDefinition) {
    const std::string name = newIndexDefinition.IndexName.Get();
    if (FHeader.IndexCount >= MaxSecondaryIndexes || newIndexDefinition.KeyFieldCount > MaxIndexKeyFields)
        RaiseCode(QUARRY_INDEXLIMIT, name);
    // Surrounding blanks are not part of the name (names are compared trimmed).
    const std::string trimmed = TrimStr(name);
    if (trimmed.empty()) RaiseCode(QUARRY_INDEXNAMEREQUIRED, name);
    if (!IsIdentifierStart(trimmed[0])) RaiseCode(QUARRY_INVALIDINDEXNAME, name);
    for (uint8_t s = 1; s <= FHeader.IndexCount; ++s)
        if (os::CompareNames(TrimStr(FIndexDefinitions[s].IndexName.Get()), trimmed) == 0)
            RaiseCode(QUARRY_INDEXEXISTS, name);
    CheckBlobKeyFields(newIndexDefinition, name);
    // The count goes up first and then serves as the new slot's number: with 2 indexes present the
    // new one lands in slot 3. Slot 0, the primary index, is not counted.
    ++FHeader.IndexCount;
    FSlotsWritten = kAllSlots;
    CopyKeyItems(FIndexDefinitions[FHeader.IndexCount], newIndexDefinition);
    FHeader.RootPages[FHeader.IndexCount] = 0;
    FHeader.DataRootPages[FHeader.IndexCount] = 0;
    MarkHeaderDirty();
    FIndexesAreDirty = true;
    NoteDefinitionsChanged();
}

// Three cases. With adjustIndexDefinitions a secondary slot is removed and later ones move down:
// deleting 2 of 4 makes 3 and 4 into 2 and 3, so positions a caller holds go stale. Position 0
// returns to the automatic primary index, unless it is that already. Otherwise only the root page
// is dropped and the definition stays.
void TIndexFile::DeleteIndex(uint8_t indexPos, bool adjustIndexDefinitions) {
    FSlotsWritten = kAllSlots;
    if (adjustIndexDefinitions && indexPos >= 1 && indexPos <= MaxSecondaryIndexes) {
        DeleteIndexSlot(FHeader, FIndexDefinitions, indexPos);
    } else if (indexPos == 0) {
        if (!AutoPrimaryIndex()) {
            FHeader.RootPages[0] = 0;
            FIndexDefinitions[0] = AutoPrimaryIndexDefinition();
        }
    } else {
        FHeader.RootPages[indexPos & 31] = 0;
    }
    MarkHeaderDirty();
    FIndexesAreDirty = true;
    NoteDefinitionsChanged();
}

// Looks at the primary and the counted secondary slots; the full-text slot is not searched.
bool TIndexFile::IndexExists(const std::string& newName) const {
    for (uint8_t s = 0; s <= std::min<uint8_t>(FHeader.IndexCount, MaxSecondaryIndexes); ++s)
        if (os::CompareNames(FIndexDefinitions[s].IndexName.Get(), newName) == 0) return true;
    return false;
}

TBuffer* TIndexFile::CreateBuffer() { return new TPage(this); }

void TIndexFile::RaiseBuffersCorrupt() { RaiseCode(QUARRY_INDEXCORRUPT); }

// Claims the page at the end of the file by moving the end on by one, as GetNextFreePageNumber
// reports that page when the free list is empty.
void TIndexFile::IncIOBlocksUsed() {
    ++FHeader.NextEndingPage;
    MarkHeaderDirty();
}

// When the minimum budget exceeds the engine's byte limit, it replaces that limit and the count
// follows from it: 1,048,576 bytes allow up to 16,384 buffers.
int32_t TIndexFile::CalcMaxBuffers() {
    // A bulk budget is one of bytes: the engine's count limit is for caches
    // of the default size (one buffer of 64 bytes or more each).
    if (MinimumBudgetBytes() > DataEngine().MaxIndexBufferSize())
        return BufferBudget(MinimumBudgetBytes(), MinimumBudgetBytes() / 64, BufferSize());
    return BufferBudget(DataEngine().MaxIndexBufferSize(), DataEngine().MaxIndexBufferCount(), BufferSize());
}

// The index file has no cipher of its own; header, definitions and pages all use the data file's.
ITableCipher* TIndexFile::BlockCipher() const { return FDataFile->UnitCipher(); }

}  // namespace quarry
