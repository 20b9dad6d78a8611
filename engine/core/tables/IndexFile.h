#pragma once
// TIndexFile: the index file of one open table: its header and the 32 index
// definition slots (each enciphered as one run when the table is encrypted),
// then the pages of the B+-trees, cached as TPage buffers. The page size is the
// data file's IndexPageSize. Owned by the table's shared table object; used on
// that table's thread; errors raised through the engine with the table's name.
#include <cstdint>
#include <string>

#include "engine/core/files/Buffer.h"
#include "engine/core/files/BufferedFile.h"
#include "engine/core/tables/DefinitionStamp.h"
#include "engine/core/tables/HeaderChecks.h"
#include "engine/core/tables/IndexPageData.h"
#include "engine/core/tables/TableHeaders.h"

namespace quarry {

class TDataFile;
class TIndexFile;

// One index page in the cache; its keys live in the page data (Keys()).
class TPage : public TBuffer {
public:
    explicit TPage(TIndexFile* owner);

    void Initialize(int32_t definitionPos) override;
    void Copy(const TBuffer& toCopy) override;
    void Read(const void* readBuffer) override;
    void Write(void* writeBuffer) override;
    // Sizes the page to a whole page buffer (parameter pages).
    void AllocateBuffer();

    TIndexPageData& Keys() { return FKeys; }
    const TIndexPageData& Keys() const { return FKeys; }
    uint8_t PageType() const { return FKeys.PageType(); }
    void SetPageType(uint8_t value);
    uint16_t NumberOfKeys() const { return FKeys.NumberOfKeys(); }
    void SetNumberOfKeys(uint16_t value);
    int32_t LeftNumber() const { return FKeys.LeftNumber(); }
    void SetLeftNumber(int32_t value);
    int32_t RightNumber() const { return FKeys.RightNumber(); }
    void SetRightNumber(int32_t value);
    uint16_t MaximumKeys() const;
    bool PageDataOverflowed() const;

private:
    TIndexFile* FIndexFile;
    TIndexPageData FKeys;
};

class TIndexFile : public TBufferedFile {
public:
    TIndexFile(ICacheTable* table, TDataFile* dataFile);
    ~TIndexFile() override;

    void CreateFile() override;
    void OpenFile() override;
    void CloseFile() override;

    void ReadHeader() override;
    bool WriteHeader(bool forceHeader) override;
    void UpdateHeaderStamp() override;
    void ClearHeader() override;
    bool CheckForChanges() override;
    void CheckHeader() override;
    bool RepairHeader(ICacheCursor* dataCursor, bool verifyOnly) override;
    void SetRepairLog(THeaderLog log) { FRepairLog = std::move(log); }

    const TIndexHeader& Header() const { return FHeader; }
    // A table of a remote session: the server's header and definitions.
    void TakeRemoteState(const TIndexHeader& header, const TIndexDefinition (&definitions)[32]) {
        FHeader = header;
        FSlotsWritten = kAllSlots;
        for (int i = 0; i < 32; ++i) FIndexDefinitions[i] = definitions[i];
        NoteDefinitionsChanged();
    }
    void GetHeader(TIndexHeader& header) const { header = FHeader; }
    void ReadIndexDefinitions();
    bool WriteIndexDefinitions(bool force);
    void ClearIndexDefinitions();

    int32_t GetRootPageNumber(uint8_t indexPos) const { return FHeader.RootPages[indexPos & 31]; }
    void SetRootPageNumber(uint8_t indexPos, int32_t value);
    int32_t GetDataRootPageNumber(uint8_t indexPos) const { return FHeader.DataRootPages[indexPos & 31]; }
    void SetDataRootPageNumber(uint8_t indexPos, int32_t value);
    int32_t GetNextFreePageNumber() const;
    void SetNextFreePageNumber(int32_t value);

    // A caller that changes a definition through this pointer stores it back
    // with UpdateIndexDefinition or SetIndexDefinition.
    TIndexDefinition* GetIndexDefinition(uint8_t indexPos) {
        NoteSlotWritten(indexPos & 31);  // the caller may write the slot
        return &FIndexDefinitions[indexPos & 31];
    }
    const TIndexDefinition* GetIndexDefinition(uint8_t indexPos) const { return &FIndexDefinitions[indexPos & 31]; }
    // Changes whenever the definitions in memory may have changed (read, set,
    // added, deleted, repaired, cleared).
    uint64_t DefinitionsStamp() const { return FDefinitionsStamp; }
    void SetIndexDefinition(uint8_t indexPos, const TIndexDefinition& buffer);
    void UpdateIndexDefinition(uint8_t indexPos, const TIndexDefinition& buffer);
    void AddPrimaryIndex(const TIndexDefinition& newIndexDefinition);
    void AddSecondaryIndex(const TIndexDefinition& newIndexDefinition);
    void DeleteIndex(uint8_t indexPos, bool adjustIndexDefinitions);
    bool IndexExists(const std::string& newName) const;

    uint8_t IndexCount() const { return FHeader.IndexCount; }
    void SetIndexCount(uint8_t value);
    bool AutoPrimaryIndex() const { return FIndexDefinitions[0].KeyFields[0] == RecordIDFieldNum; }
    TDataFile& DataFile() const { return *FDataFile; }

    TBuffer* CreateBuffer() override;
    [[noreturn]] void RaiseBuffersCorrupt() override;
    void IncIOBlocksUsed() override;
    int32_t CalcMaxBuffers() override;
    int32_t CalcReadAheadBuffers() override { return 1; }
    int32_t IOBlockSize() const override;
    ITableCipher* BlockCipher() const override;  // the data file's unit cipher
    int32_t BufferSize() const override { return IOBlockSize() - int32_t(PageHeaderSize); }
    int64_t HeaderSize() const override { return IndexFileHeaderSize; }
    // The definitions follow the fixed header and are written only when changed.
    int64_t HeaderBytesToWrite() const override { return FIndexesAreDirty ? HeaderSize() : TableHeaderSize; }
    int32_t IOBlocksUsed() const override { return FHeader.NextEndingPage - 1; }
    uint32_t LastUpdateStamp() const override { return uint32_t(FHeader.UpdateStamp); }
    int32_t MRUBuffers() const override { return 2; }
    int32_t BufferExpand() const override { return 4; }

private:
    [[noreturn]] void RaiseCode(uint16_t code, const std::string& indexName = "", const std::string& fieldName = "") const;
    void MarkHeaderDirty() { FHeader.IsDirty = 1; }
    void CopyKeyItems(TIndexDefinition& slot, const TIndexDefinition& from);
    void CheckBlobKeyFields(const TIndexDefinition& definition, const std::string& indexName) const;

    TDataFile* FDataFile;
    TIndexHeader FHeader{};
    bool FIndexesAreDirty = false;
    uint64_t FDefinitionsStamp = NextDefinitionStamp();
    void NoteDefinitionsChanged() { FDefinitionsStamp = NextDefinitionStamp(); }
    TIndexDefinition FIndexDefinitions[IndexSlotCount];
    // The slots that may hold anything but zeros: bit s for slot s. A slot
    // outside it has been neither read nor written since it was last cleared,
    // so clearing passes it over. All of them before the first clearing.
    static constexpr uint32_t kAllSlots = 0xFFFFFFFFu;
    static_assert(IndexSlotCount == 32);
    uint32_t FSlotsWritten = kAllSlots;
    void NoteSlotWritten(uint8_t slot) { FSlotsWritten |= uint32_t(1) << (slot & 31); }
    void ClearSlots(uint32_t slots);
    THeaderLog FRepairLog;
};

}  // namespace quarry
