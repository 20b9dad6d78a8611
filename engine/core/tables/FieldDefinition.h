#pragma once
// TFieldDefinition and TIndexDefinition: the engine's 768-byte descriptions of a
// field and of an index. The same records serve in memory, on the wire and in
// the table files; a field descriptor on disk carries only the stored fields
// (StoredFieldImage), an index definition is stored as it is in memory.
// Plain data; copy freely.
#include <cstddef>
#include <cstdint>

#include "engine/core/tables/ShortString.h"

namespace quarry {

// Field data type codes (TFieldDataType) and sub-type codes (TFieldSubType).
enum : uint8_t {
    ftUnknown = 0, ftString = 1, ftDate = 2, ftBlob = 3, ftBoolean = 4, ftSmallInt = 5, ftInteger = 6,
    ftFloat = 7, ftBCD = 8, ftBytes = 9, ftTime = 10, ftTimestamp = 11, ftWord = 12, ftVarBytes = 15,
    ftLargeInt = 18
};
enum : uint8_t {
    fstNone = 0, fstMoney = 21, fstMemo = 22, fstGraphic = 26, fstAutoInc = 29, fstFixedChar = 31,
    fstWideChar = 32, fstGUID = 50, fstRecordHash = 100
};
// TFieldCharCase
enum : uint8_t { fcNoChange = 0, fcLowerCase = 1, fcUpperCase = 2 };
// TIndexCompression
enum : uint8_t { icNone = 0, icDuplicateByte = 1, icTrailingByte = 2, icFull = 3 };

// Field numbers of the two pseudo-fields every record has.
constexpr uint16_t RecordIDFieldNum = 0xFFFF;    // -1
constexpr uint16_t RecordHashFieldNum = 0xFFFE;  // -2

constexpr size_t MaxFieldNameLength = 60;
constexpr size_t MaxIndexKeyFields = 128;
constexpr size_t MaxKeyBufferSize = 4106;

#pragma pack(push, 1)
struct TFieldDefinition {
    uint16_t FieldNum;
    TShortString<60> FieldName;
    TShortString<100> Description;
    uint8_t DataType;
    uint8_t SubType;
    uint16_t Length;
    uint8_t Decimals;
    uint16_t DataSize;
    uint8_t DataDecimals;
    uint16_t Offset;
    uint8_t Required;
    uint8_t CharCase;
    TShortString<100> Minimum;
    TShortString<100> Maximum;
    TShortString<100> Default;
    uint8_t Compression;
    uint8_t ExpressionField;
    uint32_t ExpressionTokens;  // handle of the compiled expression tree, in memory only
    uint8_t Hidden;
    TShortString<100> FieldOrigin;
    uint16_t OriginFieldNum;
    uint16_t FieldPos;
    TShortString<100> FieldDatabaseOrigin;
    uint8_t EmptySpace[76];
};

struct TIndexDefinition {
    TShortString<60> IndexName;
    uint16_t KeySize;
    uint8_t KeyForeign;
    uint8_t KeyForeignRule;
    TShortString<60> KeyForeignTable;
    uint8_t KeyDescending;
    uint8_t KeyCaseInsensitive;
    uint8_t KeyUnique;
    uint8_t KeyCompressionType;
    uint8_t KeyFieldCount;
    uint8_t KeyDescendingFields[128];
    uint16_t KeyFields[128];
    uint8_t NoKeyStatistics;
    uint8_t IndexChanged;
    uint8_t RemoveIndex;
    uint8_t EmptySpace[250];
};
#pragma pack(pop)

static_assert(sizeof(TFieldDefinition) == 768);
static_assert(offsetof(TFieldDefinition, DataType) == 164);
static_assert(offsetof(TFieldDefinition, Offset) == 172);
static_assert(offsetof(TFieldDefinition, Minimum) == 176);
static_assert(offsetof(TFieldDefinition, Compression) == 479);
static_assert(offsetof(TFieldDefinition, Hidden) == 485);
static_assert(offsetof(TFieldDefinition, FieldDatabaseOrigin) == 591);
static_assert(offsetof(TFieldDefinition, EmptySpace) == 692);
static_assert(sizeof(TIndexDefinition) == 768);
static_assert(offsetof(TIndexDefinition, KeySize) == 61);
static_assert(offsetof(TIndexDefinition, KeyDescending) == 126);
static_assert(offsetof(TIndexDefinition, KeyFieldCount) == 130);
static_assert(offsetof(TIndexDefinition, KeyFields) == 259);
static_assert(offsetof(TIndexDefinition, NoKeyStatistics) == 515);
static_assert(offsetof(TIndexDefinition, EmptySpace) == 518);

// A zero-filled definition.
TFieldDefinition EmptyFieldDefinition();
TIndexDefinition EmptyIndexDefinition();
// Zero-fills count definitions from first in one pass (as EmptyIndexDefinition
// each, without a copy per slot).
void ZeroIndexDefinitions(TIndexDefinition* first, size_t count);

// The image of a field descriptor as the data file stores it: the stored fields
// of the definition, every other byte zero.
TFieldDefinition StoredFieldImage(const TFieldDefinition& definition);

// The automatic primary index: an unnamed unique index on the record ID.
TIndexDefinition AutoPrimaryIndexDefinition();

// Number of key fields listed before the first 0 entry.
size_t ListedKeyFieldCount(const TIndexDefinition& definition);

}  // namespace quarry
