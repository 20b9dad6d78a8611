#pragma once
// The contents of one index page in memory: its 13-byte header, the settings of
// its index, and NumberOfKeys slots of KeySize + 10 bytes (key, record or child
// number, lower-key count, and the Dup and Trail counts of compressed leaves).
// PackKeys and UnpackKeys convert between the slots and the packed page body of
// the file; UnpackKeys refuses a body whose counts or lengths do not fit the
// page (engine error 8965 through the raiser the caller gives).
// One page belongs to one thread at a time; no locking here.
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/core/tables/TableHeaders.h"

namespace quarry {

class TIndexPageData {
public:
    // Called when packed keys are inconsistent; must not return.
    using TCorruptRaiser = std::function<void()>;

    void Initialize(uint16_t keySize, bool keyUnique, uint8_t keyCompressionType, bool noKeyStatistics);

    const TPageHeader& Header() const { return FHeader; }
    uint8_t PageType() const { return FHeader.PageType; }
    void SetPageType(uint8_t value);
    uint16_t NumberOfKeys() const { return FHeader.NumberOfKeys; }
    void SetNumberOfKeys(uint16_t value);  // resizes the slots
    // Takes a page header as read from the file; UnpackKeys then rebuilds the
    // slots of its key count (refusing a count the body cannot hold).
    void LoadHeader(const TPageHeader& header) {
        FHeader = header;
        FCountsCurrent = false;
    }
    int32_t LeftNumber() const { return FHeader.LeftNumber; }
    void SetLeftNumber(int32_t value) { FHeader.LeftNumber = value; }
    int32_t RightNumber() const { return FHeader.RightNumber; }
    void SetRightNumber(int32_t value) { FHeader.RightNumber = value; }
    uint16_t CompressedSize() const { return FHeader.CompressedSize; }

    uint16_t KeySize() const { return FKeySize; }
    bool KeyUnique() const { return FKeyUnique; }
    uint8_t KeyCompressionType() const { return FKeyCompressionType; }
    bool NoKeyStatistics() const { return FNoKeyStatistics; }
    size_t SlotSize() const { return size_t(FKeySize) + 10; }

    bool IsNode() const { return FHeader.PageType == ptRoot || FHeader.PageType == ptNode; }
    bool IsLeaf() const { return FHeader.PageType == ptLeaf || FHeader.PageType == ptRootLeaf; }
    bool IsCompressedLeaf() const { return IsLeaf() && FKeyCompressionType != icNone; }

    // Slot k is 1-based. A caller that writes slots through GetKey calls
    // RecountCompression before it relies on the counts again.
    uint8_t* GetKey(uint16_t k) { return FSlots.data() + (k - 1) * SlotSize(); }
    const uint8_t* GetKey(uint16_t k) const { return FSlots.data() + (k - 1) * SlotSize(); }
    // These three keep current counts current (see CountsCurrent).
    void InsertKey(const uint8_t* key, uint16_t& keyCounter);  // after keyCounter; keyCounter + 1
    void UpdateKey(const uint8_t* key, uint16_t keyCounter);
    void DeleteKey(uint16_t& keyCounter);
    int32_t GetRecordNumber(uint16_t k) const;
    void SetRecordNumber(uint16_t k, int32_t value);
    int32_t GetLowerKeyCount(uint16_t k) const;
    void SetLowerKeyCount(uint16_t k, int32_t value);
    void IncLowerKeyCount(uint16_t k);
    void DecLowerKeyCount(uint16_t k);
    int32_t TotalLowerKeyCount() const;
    int32_t GetPageKeyCount(uint16_t k) const;
    uint8_t Dup(uint16_t k) const { return GetKey(k)[FKeySize + 8]; }
    uint8_t Trail(uint16_t k) const { return GetKey(k)[FKeySize + 9]; }

    // bufferSize: the page's room for packed keys (page size - 13).
    uint16_t MaximumKeys(uint32_t bufferSize) const;
    bool PageDataOverflowed(uint32_t bufferSize) const;

    // Compression counts of compressed leaves.
    uint8_t CalcDuplicateCount(uint16_t n) const;
    uint8_t CalcTrailingCount(uint16_t n, uint8_t dup) const;
    void UpdateKeyCompression(uint16_t n, bool inserted, bool countsOnly);
    void CalculateCompressedSize();
    // Gives every key of a compressed leaf the Dup and Trail counts its bytes and
    // its predecessor's call for. Afterwards the counts are current: InsertKey,
    // DeleteKey and UpdateKey then recount only the keys whose predecessor or
    // bytes they change, so a writer need not recount the whole page after each
    // key. A page read from the file, resized or given another type has counts
    // that are not current until the next RecountCompression.
    void RecountCompression();
    bool CountsCurrent() const { return FCountsCurrent; }

    // Writes the packed keys into body (bufferSize bytes); returns bytes used.
    size_t PackKeys(uint8_t* body, size_t bufferSize) const;
    // Rebuilds the slots of NumberOfKeys keys from body.
    void UnpackKeys(const uint8_t* body, size_t bufferSize, const TCorruptRaiser& raiseCorrupt);

    // The raw page buffer of a parameter page (type 4).
    std::vector<uint8_t>& ParameterData() { return FParameterData; }

private:
    size_t PackedKeySize(uint16_t k) const;
    void SetCounts(uint16_t k, uint8_t dup, uint8_t trail);
    void RecountKey(uint16_t k);  // a key beyond the page is left alone
    uint8_t SharedPrefix(const uint8_t* a, const uint8_t* b) const;

    TPageHeader FHeader{};
    uint16_t FKeySize = 0;
    bool FKeyUnique = false;
    uint8_t FKeyCompressionType = icNone;
    bool FNoKeyStatistics = false;
    bool FCountsCurrent = false;
    std::vector<uint8_t> FSlots;
    std::vector<uint8_t> FParameterData;
};

}  // namespace quarry
