#pragma once
// The fixed records of the three table files: the 512-byte headers of the data,
// index and BLOB file, the 13-byte index page header and the 18-byte BLOB block
// header, laid out byte for byte as the files hold them (little-endian, packed).
// Plain data; the sizes of the file areas that follow from them are here too.
#include <cstddef>
#include <cstdint>

#include "engine/core/tables/FieldDefinition.h"
#include "engine/core/routines/MD5.h"

namespace quarry {

constexpr uint32_t TableHeaderSize = 512;
constexpr uint32_t FieldDescriptorSize = 768;
constexpr uint32_t MaxFieldCount = 1024;
constexpr uint32_t MaxBlobFieldCount = 256;
constexpr uint32_t MaxRecordLength = 65534;
constexpr uint32_t RecordHeaderSize = 25;  // status, number, record ID, record hash
// Where the record header's fields lie in a record image.
constexpr uint32_t RecordStatusOffset = 0;  // one byte: rsActive, rsDeleted...
constexpr uint32_t RecordNumberOffset = 1;  // int32
constexpr uint32_t RecordIDOffset = 5;      // int32
constexpr uint32_t RecordHashOffset = 9;    // TMD5Digest, 16 bytes
constexpr uint32_t IndexSlotCount = 32;
constexpr uint32_t MaxSecondaryIndexes = 30;
constexpr uint8_t FullTextIndexPos = 31;
constexpr uint32_t IndexDefinitionAreaSize = IndexSlotCount * 768;        // 24576
constexpr uint32_t IndexFileHeaderSize = TableHeaderSize + IndexDefinitionAreaSize;  // 25088
constexpr uint32_t PageHeaderSize = 13;
constexpr uint32_t BlockHeaderSize = 18;
constexpr uint16_t FullTextKeySize = 68;
inline constexpr const char* FullTextIndexName = "Sys Text";

// Record status bytes.
enum : uint8_t { rsActive = 0, rsDeleted = 1, rsFailed = 2, rsChanged = 3 };

// Index page types.
enum : uint8_t { ptRoot = 0, ptNode = 1, ptLeaf = 2, ptRootLeaf = 3, ptParameters = 4 };

// The next value of a header's update stamp. Readers only compare stamps for
// equality, so the count wraps from the largest value to the smallest.
constexpr int32_t NextUpdateStamp(int32_t stamp) { return int32_t(uint32_t(stamp) + 1u); }

#pragma pack(push, 1)
struct TDataHeader {
    int32_t UpdateStamp;
    uint8_t EmptySpace1[4];
    uint8_t VersionNum;
    TMD5Digest FileSignature;
    int32_t NextFreeRecord;
    int32_t NextEndingRecord;
    int32_t LastRecordID;
    int32_t LastAutoIncID;
    int32_t RecordCount;
    uint16_t RecordLength;
    uint16_t FieldCount;
    uint16_t BlobFieldCount;
    int32_t BlobBlockSize;
    int32_t LastBlobSignature;
    int32_t IndexPageSize;
    double LastUpdated;  // date-time minus 693594.0
    TShortString<100> Description;
    uint8_t Encrypted;
    TMD5Digest Digest;
    int32_t LocaleID;
    uint16_t UserMajorVersion;
    uint16_t UserMinorVersion;
    uint8_t IsDirty;
    uint8_t EmptySpace2[314];
};

struct TIndexHeader {
    int32_t UpdateStamp;
    uint8_t EmptySpace1[4];
    uint8_t VersionNum;
    TMD5Digest FileSignature;
    int32_t NextFreePage;
    int32_t NextEndingPage;
    uint8_t IndexCount;
    int32_t RootPages[32];
    int32_t DataRootPages[32];
    uint8_t IsDirty;
    uint8_t EmptySpace2[221];
};

struct TBlobHeader {
    int32_t UpdateStamp;
    uint8_t EmptySpace1[4];
    uint8_t VersionNum;
    TMD5Digest FileSignature;
    int32_t NextFreeBlock;
    int32_t NextEndingBlock;
    uint8_t IsDirty;
    uint8_t EmptySpace[478];
};

struct TPageHeader {
    uint8_t PageType;
    uint16_t NumberOfKeys;
    int32_t LeftNumber;
    int32_t RightNumber;
    uint16_t CompressedSize;
};

struct TBlockHeader {
    int32_t PrevNumber;
    int32_t NextNumber;
    uint16_t Length;
    int32_t Signature;
    int32_t TotalLength;
};
#pragma pack(pop)

static_assert(RecordHashOffset + sizeof(TMD5Digest) == RecordHeaderSize);
static_assert(sizeof(TDataHeader) == 512);
static_assert(offsetof(TDataHeader, VersionNum) == 8);
static_assert(offsetof(TDataHeader, NextFreeRecord) == 25);
static_assert(offsetof(TDataHeader, RecordLength) == 45);
static_assert(offsetof(TDataHeader, BlobBlockSize) == 51);
static_assert(offsetof(TDataHeader, LastUpdated) == 63);
static_assert(offsetof(TDataHeader, Description) == 71);
static_assert(offsetof(TDataHeader, Encrypted) == 172);
static_assert(offsetof(TDataHeader, LocaleID) == 189);
static_assert(offsetof(TDataHeader, IsDirty) == 197);
static_assert(sizeof(TIndexHeader) == 512);
static_assert(offsetof(TIndexHeader, IndexCount) == 33);
static_assert(offsetof(TIndexHeader, RootPages) == 34);
static_assert(offsetof(TIndexHeader, DataRootPages) == 162);
static_assert(offsetof(TIndexHeader, IsDirty) == 290);
static_assert(sizeof(TBlobHeader) == 512);
static_assert(offsetof(TBlobHeader, IsDirty) == 33);
static_assert(sizeof(TPageHeader) == PageHeaderSize);
static_assert(sizeof(TBlockHeader) == BlockHeaderSize);

// A zero header with version 6, the given signature digest and the "next at the
// end" counter 1, as a newly created file has it.
TDataHeader NewDataHeader(const TMD5Digest& signature);
TIndexHeader NewIndexHeader(const TMD5Digest& signature);
TBlobHeader NewBlobHeader(const TMD5Digest& signature);

// The automatic full-text definition of slot 31 (no text-indexed field yet).
TIndexDefinition EmptyFullTextIndexDefinition();

// Byte position of physical record n (1-based) and of page or block n.
inline int64_t RecordPosition(uint32_t fieldCount, uint16_t recordLength, int64_t n) {
    return int64_t(TableHeaderSize) + int64_t(FieldDescriptorSize) * fieldCount + (n - 1) * int64_t(recordLength);
}
inline int64_t PagePosition(int32_t pageSize, int64_t n) { return IndexFileHeaderSize + (n - 1) * int64_t(pageSize); }
inline int64_t BlockPosition(int32_t blockSize, int64_t n) { return TableHeaderSize + (n - 1) * int64_t(blockSize); }

}  // namespace quarry
