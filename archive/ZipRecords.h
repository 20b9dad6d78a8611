#pragma once
// Every ZIP record the component writes or accepts, each as a plain struct with
// one encoder and one decoder: all numbers unsigned little-endian, packed, with
// the name, extra field and comment following the fixed part.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace archive {

constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr uint32_t kCentralDirSignature = 0x02014B50;
constexpr uint32_t kCentralDirEndSignature = 0x06054B50;
constexpr uint32_t kZip64CentralDirEndSignature = 0x06064B50;
constexpr uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr uint32_t kDataDescriptorSignature = 0x08074B50;

constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kCentralDirSize = 46;
constexpr size_t kCentralDirEndSize = 22;
constexpr size_t kZip64CentralDirEndSize = 56;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kDataDescriptorSize = 16;

constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint16_t kUnicodeNameExtraId = 0x554E;
constexpr uint16_t kAesExtraId = 0x9901;
constexpr uint32_t kEscape32 = 0xFFFFFFFFu;
constexpr uint16_t kEscape16 = 0xFFFF;

// Flag bits.
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagFolder = 0x0002;
constexpr uint16_t kFlagDataDescriptor = 0x0008;
constexpr uint16_t kFlagUtf8 = 0x0800;

// Reads and writes little-endian numbers at a position of a byte buffer.
inline uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t GetU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t GetU64(const uint8_t* p) { return static_cast<uint64_t>(GetU32(p)) | static_cast<uint64_t>(GetU32(p + 4)) << 32; }
inline void PutU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutU64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

struct TSCZipLocalHeader {
    uint32_t signature = kLocalHeaderSignature;
    uint16_t extractVersion = 0;
    uint16_t genPurposeFlag = 0;
    uint16_t compMethod = 0;
    uint16_t lastModTime = 0;
    uint16_t lastModDate = 0;
    uint32_t crc32 = 0;
    uint32_t compSize = 0;
    uint32_t unCompSize = 0;
    uint16_t nameLength = 0;
    uint16_t extraLength = 0;
};
void EncodeLocalHeader(const TSCZipLocalHeader& h, uint8_t out[kLocalHeaderSize]);
TSCZipLocalHeader DecodeLocalHeader(const uint8_t in[kLocalHeaderSize]);

struct TSCZipCentralDir {
    uint32_t signature = kCentralDirSignature;
    uint16_t versionMadeBy = 0;
    uint16_t extractVersion = 0;
    uint16_t genPurposeFlag = 0;
    uint16_t compMethod = 0;
    uint16_t lastModTime = 0;
    uint16_t lastModDate = 0;
    uint32_t crc32 = 0;
    uint32_t compSize = 0;
    uint32_t unCompSize = 0;
    uint16_t nameLength = 0;
    uint16_t extraLength = 0;
    uint16_t commentLength = 0;
    uint16_t diskNumberStart = 0;
    uint16_t internalAttr = 0;
    uint32_t externalAttr = 0;
    uint32_t relOffsetLH = 0;
};
void EncodeCentralDir(const TSCZipCentralDir& c, uint8_t out[kCentralDirSize]);
TSCZipCentralDir DecodeCentralDir(const uint8_t in[kCentralDirSize]);

struct TSCZipCentralDirEnd {
    uint32_t signature = kCentralDirEndSignature;
    uint16_t diskNumber = 0;
    uint16_t startDiskNumber = 0;
    uint16_t entriesOnDisk = 0;
    uint16_t entriesCentralDir = 0;
    uint32_t centralDirSize = 0;
    uint32_t offsetStartDir = 0;
    uint16_t commentLength = 0;
};
void EncodeCentralDirEnd(const TSCZipCentralDirEnd& e, uint8_t out[kCentralDirEndSize]);
TSCZipCentralDirEnd DecodeCentralDirEnd(const uint8_t in[kCentralDirEndSize]);

struct TSCZip64CentralDirEnd {
    uint32_t signature = kZip64CentralDirEndSignature;
    uint64_t centralDirEndSize = 44;
    uint16_t versionMadeBy = 45;
    uint16_t versionNeededToExtract = 45;
    uint32_t diskNumber = 0;
    uint32_t startDiskNumber = 0;
    uint64_t entriesOnDisk = 0;
    uint64_t entriesCentralDir = 0;
    uint64_t centralDirSize = 0;
    uint64_t offsetStartDir = 0;
};
void EncodeZip64CentralDirEnd(const TSCZip64CentralDirEnd& e, uint8_t out[kZip64CentralDirEndSize]);
TSCZip64CentralDirEnd DecodeZip64CentralDirEnd(const uint8_t in[kZip64CentralDirEndSize]);

struct TSCZip64CentralDirEndLocator {
    uint32_t signature = kZip64LocatorSignature;
    uint32_t startDiskNumber = 0;
    uint64_t offsetStartDirEnd = 0;
    uint32_t totalNumberOfDisks = 1;
};
void EncodeZip64Locator(const TSCZip64CentralDirEndLocator& l, uint8_t out[kZip64LocatorSize]);
TSCZip64CentralDirEndLocator DecodeZip64Locator(const uint8_t in[kZip64LocatorSize]);

struct TSCDataDescriptor {
    uint32_t signature = kDataDescriptorSignature;
    uint32_t crc32 = 0;
    uint32_t compSize = 0;
    uint32_t unCompSize = 0;
};
TSCDataDescriptor DecodeDataDescriptor(const uint8_t in[kDataDescriptorSize]);

struct TSCExtraFieldDataBlock {
    uint16_t headerID = 0;
    std::vector<uint8_t> data;  // at most 0xFFFF bytes
};
// Splits an extra field into blocks while at least 4 bytes remain; a block
// that announces more data than remains is cut to what remains.
std::vector<TSCExtraFieldDataBlock> ParseExtraField(const uint8_t* data, size_t size);
void AppendExtraBlock(std::vector<uint8_t>& out, const TSCExtraFieldDataBlock& block);

struct TSCZip64ExtendedInfo {
    int64_t uncompSize = 0;
    int64_t compSize = 0;
    int64_t relOffsetLH = 0;
    uint32_t diskNumberStart = 0;
};
// The central Zip64 block's data for the fields of c that hold their escape
// value, in the order uncompressed, compressed, offset, disk; empty when none.
std::vector<uint8_t> EncodeZip64CentralData(const TSCZipCentralDir& c, const TSCZip64ExtendedInfo& info);
// Takes from a Zip64 block, in order and while bytes remain, the values behind
// the escaped fields of c. Returns a mask of the fields found (1 uncompressed,
// 2 compressed, 4 offset, 8 disk).
int DecodeZip64Data(const TSCZipCentralDir& c, const std::vector<uint8_t>& data, TSCZip64ExtendedInfo& info);
// The 20-byte local Zip64 block: ID 1, size 16, uncompressed and compressed size.
void EncodeZip64LocalBlock(uint8_t out[20], uint64_t uncompSize, uint64_t compSize);

// The component's own extra field with the UTF-16 name: "NUCX", a 32-bit count
// of code units, the code units in UTF-16LE.
struct TUnicodeExtendedInfo {
    std::u16string Name;
    // False when the data does not start with "NUCX"; the count is bounded by
    // the data that is there.
    bool Load(const uint8_t* data, size_t size);
    std::vector<uint8_t> Save() const;
};

// The AES extra block's data (7 bytes).
struct TAesExtraInfo {
    uint16_t vendorVersion = 2;
    uint16_t vendorId = 0x4541;  // "AE"
    uint8_t strength = 3;
    uint16_t compMethod = 0;
    bool Load(const std::vector<uint8_t>& data);
    std::vector<uint8_t> Save() const;
};

}  // namespace archive
