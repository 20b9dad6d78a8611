#pragma once
// The table files of the older formats (version bytes 0 to 5), read only: the
// 127-byte data header, the field descriptors (265 bytes each up to version 2,
// 768 from version 3), the records, the index file's header block with its
// definitions and the BLOB file's header and blocks. All packed little-endian;
// texts are short strings (a length byte and the characters).
//
// Every count, length and offset read from an old file is bounded here before
// it is used: a descriptor whose field reaches past the old record, a field
// count above 1024, more index definitions than the header block holds, a
// parameter chain that loops or leaves the file, or a BLOB reference outside
// the file is refused (false), never followed. Pure functions; thread-safe.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/locales/CharSet.h"
#include "engine/core/tables/FieldDefinition.h"

namespace quarry {

constexpr size_t OldDataHeaderSize = 127;
// The byte scrambler's setting for every block of an encrypted old table (its
// header texts use the old password setting of EngineConstants.h).
constexpr uint8_t OldBlockScrambleSeed = 0x6D;
constexpr uint8_t OldBlockScrambleAddend = 0x29;
constexpr size_t OldBlobHeaderSize = 512;
constexpr size_t OldIndexPageSize = 4096;

struct TOldDataHeader {
    int32_t UpdateStamp = 0;
    int32_t BlobBlockSize = 0;
    uint8_t VersionNum = 0;
    int32_t NextFreeRecord = 0;
    int32_t NextEndingRecord = 1;
    int32_t LastRecordID = 0;
    uint16_t RecordLength = 0;
    uint16_t FieldCount = 0;
    uint16_t BlobFieldCount = 0;
    double LastUpdated = 0;
    std::string Description;
    bool Encrypted = false;
    std::string Password;  // as stored (scrambled)
    uint16_t LanguageID = 0;
    uint16_t SortID = 0;
    uint16_t UserMajorVersion = 0;
    uint16_t UserMinorVersion = 0;
    int32_t LastBlobSignature = 0;
};

struct TOldFieldDescriptor {
    uint16_t FieldNum = 0;
    std::string Name;
    std::string Description;
    uint8_t DataType = 0;
    uint8_t SubType = 0;
    uint8_t Length = 0;
    uint8_t Decimals = 0;
    uint16_t Offset = 0;
    uint8_t Required = 0;
    uint8_t CharCase = 0;
    std::string Minimum, Maximum, Default;
};

struct TOldIndexDefinition {
    std::string Name;
    uint16_t KeySize = 0;
    bool Descending = false;
    bool CaseInsensitive = false;
    bool Unique = false;
    uint8_t Compression = 0;
    uint8_t KeyFieldCount = 0;
    uint16_t KeyFields[16] = {};
};

struct TOldIndexHeader {
    int32_t UpdateStamp = 0;
    uint8_t IndexCount = 0;  // secondary indexes; Indexes holds IndexCount + 1
    std::vector<TOldIndexDefinition> Indexes;
    bool AutoPrimary = false;             // versions 3 to 5
    uint8_t TextKeyFieldCount = 0;        // version 5
    uint16_t TextKeyFields[16] = {};      // version 5
    int32_t TextParamPage = 0;            // version 5: first page of the parameter chain
};

struct TOldBlobHeader {
    int32_t UpdateStamp = 0;
    int32_t NextFreeBlock = 0;    // as stored (a byte offset up to version 4)
    int32_t NextEndingBlock = 0;  // as stored
};

struct TOldTextParams {
    std::vector<std::string> StopWords;
    TCharSet SpaceChars;
    TCharSet IncludeChars;
};

// false when the bytes cannot be an old data header (a version above 5, too
// few bytes, more than 1024 fields or 256 BLOB fields, a record shorter than
// its 9-byte head).
bool DecodeOldDataHeader(const uint8_t* bytes, size_t size, TOldDataHeader& header);
size_t OldFieldDescriptorSize(uint8_t version);
size_t OldIndexHeaderSize(uint8_t version);
// false when the field does not lie inside the old record (its null-flag byte,
// when it has one, and its value of the current format's size), or its type
// is unknown.
bool DecodeOldFieldDescriptor(const uint8_t* bytes, size_t size, uint8_t version, uint16_t recordLength,
                              TOldFieldDescriptor& field);
// The bytes a field takes in the old record from its offset.
uint32_t OldFieldStoredSize(const TOldFieldDescriptor& field, uint8_t version);
// false for an index count above 30 or key field numbers outside 1..fieldCount
// (RecordID -1 and RecordHash -2 allowed).
bool DecodeOldIndexHeader(const uint8_t* bytes, size_t size, uint8_t version, uint16_t fieldCount,
                          TOldIndexHeader& header);
bool DecodeOldBlobHeader(const uint8_t* bytes, size_t size, TOldBlobHeader& header);
// A stored BLOB reference as a block number: byte offsets (versions 0 to 4)
// as (X - 512) div blockSize + 1, block numbers (version 5) as they are; 0
// stays 0. -1 when it does not name a block of a file of blockCount blocks.
int32_t OldBlobReferenceToBlock(int64_t reference, uint8_t version, int32_t blockSize, int32_t blockCount);
// The parameter chain of a version 5 index file image: pages of 4096 bytes,
// page n at n * 4096, the next page at byte 7. false for a chain that loops,
// leaves the image or holds an item that does not fit its page.
bool DecodeOldTextParams(const uint8_t* image, size_t size, int32_t firstPage, TOldTextParams& params);

// The field definition of the current format, before its offset is given;
// reservedRenamed is set when a name RecordID or RecordHash gained a "_".
TFieldDefinition ConvertOldField(const TOldFieldDescriptor& old, uint8_t version, bool& reservedRenamed);

}  // namespace quarry
