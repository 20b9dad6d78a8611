/*
 * Converts the records of a ZIP archive between structs and their byte layout. Fields are copied
 * one at a time to fixed offsets, so struct padding and alignment never reach the file. The
 * fixed-size decoders copy signatures without judging them, which leaves that check to the caller.
 * Extra fields are split into blocks by ID, and the functions further down read or build the
 * contents of the ZIP64, Unicode name and AES blocks. Sizes and offsets too large for the central
 * directory record hold an escape value there and have their real value in the ZIP64 block.
 */
#include "archive/ZipRecords.h"

namespace archive {

// The last field ends at byte 30, where the name and then the extra field follow in the file.
// Their lengths here must match what the caller writes next.
void EncodeLocalHeader(const TSCZipLocalHeader& h, uint8_t o[kLocalHeaderSize]) {
    PutU32(o + 0, h.signature);
    PutU16(o + 4, h.extractVersion);
    PutU16(o + 6, h.genPurposeFlag);
    PutU16(o + 8, h.compMethod);
    PutU16(o + 10, h.lastModTime);
    PutU16(o + 12, h.lastModDate);
    PutU32(o + 14, h.crc32);
    PutU32(o + 18, h.compSize);
    PutU32(o + 22, h.unCompSize);
    PutU16(o + 26, h.nameLength);
    PutU16(o + 28, h.extraLength);
}

// The array size in the parameter is not enforced by the language; the caller must have read the
// whole record.
TSCZipLocalHeader DecodeLocalHeader(const uint8_t i[kLocalHeaderSize]) {
    TSCZipLocalHeader h;
    h.signature = GetU32(i + 0);
    h.extractVersion = GetU16(i + 4);
    h.genPurposeFlag = GetU16(i + 6);
    h.compMethod = GetU16(i + 8);
    h.lastModTime = GetU16(i + 10);
    h.lastModDate = GetU16(i + 12);
    h.crc32 = GetU32(i + 14);
    h.compSize = GetU32(i + 18);
    h.unCompSize = GetU32(i + 22);
    h.nameLength = GetU16(i + 26);
    h.extraLength = GetU16(i + 28);
    return h;
}

// The extra versionMadeBy field shifts the shared fields by 2 against the local header: the CRC
// sits at 16 instead of 14, the name length at 28 instead of 26.
void EncodeCentralDir(const TSCZipCentralDir& c, uint8_t o[kCentralDirSize]) {
    PutU32(o + 0, c.signature);
    PutU16(o + 4, c.versionMadeBy);
    PutU16(o + 6, c.extractVersion);
    PutU16(o + 8, c.genPurposeFlag);
    PutU16(o + 10, c.compMethod);
    PutU16(o + 12, c.lastModTime);
    PutU16(o + 14, c.lastModDate);
    PutU32(o + 16, c.crc32);
    PutU32(o + 20, c.compSize);
    PutU32(o + 24, c.unCompSize);
    PutU16(o + 28, c.nameLength);
    PutU16(o + 30, c.extraLength);
    PutU16(o + 32, c.commentLength);
    PutU16(o + 34, c.diskNumberStart);
    PutU16(o + 36, c.internalAttr);
    PutU32(o + 38, c.externalAttr);
    PutU32(o + 42, c.relOffsetLH);
}

// The sizes, the offset and the disk number may come back as escape values; DecodeZip64Data then
// fetches the real ones.
TSCZipCentralDir DecodeCentralDir(const uint8_t i[kCentralDirSize]) {
    TSCZipCentralDir c;
    c.signature = GetU32(i + 0);
    c.versionMadeBy = GetU16(i + 4);
    c.extractVersion = GetU16(i + 6);
    c.genPurposeFlag = GetU16(i + 8);
    c.compMethod = GetU16(i + 10);
    c.lastModTime = GetU16(i + 12);
    c.lastModDate = GetU16(i + 14);
    c.crc32 = GetU32(i + 16);
    c.compSize = GetU32(i + 20);
    c.unCompSize = GetU32(i + 24);
    c.nameLength = GetU16(i + 28);
    c.extraLength = GetU16(i + 30);
    c.commentLength = GetU16(i + 32);
    c.diskNumberStart = GetU16(i + 34);
    c.internalAttr = GetU16(i + 36);
    c.externalAttr = GetU32(i + 38);
    c.relOffsetLH = GetU32(i + 42);
    return c;
}

// The fixed part ends at byte 22, and the archive comment of commentLength bytes follows it.
void EncodeCentralDirEnd(const TSCZipCentralDirEnd& e, uint8_t o[kCentralDirEndSize]) {
    PutU32(o + 0, e.signature);
    PutU16(o + 4, e.diskNumber);
    PutU16(o + 6, e.startDiskNumber);
    PutU16(o + 8, e.entriesOnDisk);
    PutU16(o + 10, e.entriesCentralDir);
    PutU32(o + 12, e.centralDirSize);
    PutU32(o + 16, e.offsetStartDir);
    PutU16(o + 20, e.commentLength);
}

// The counts are 16 bits and the size and offset 32 bits wide; the ZIP64 end record holds the same
// values in wider fields.
TSCZipCentralDirEnd DecodeCentralDirEnd(const uint8_t i[kCentralDirEndSize]) {
    TSCZipCentralDirEnd e;
    e.signature = GetU32(i + 0);
    e.diskNumber = GetU16(i + 4);
    e.startDiskNumber = GetU16(i + 6);
    e.entriesOnDisk = GetU16(i + 8);
    e.entriesCentralDir = GetU16(i + 10);
    e.centralDirSize = GetU32(i + 12);
    e.offsetStartDir = GetU32(i + 16);
    e.commentLength = GetU16(i + 20);
    return e;
}

// centralDirEndSize takes 8 bytes, so the versions start at 12. It is written as the caller set
// it, not computed from the record.
void EncodeZip64CentralDirEnd(const TSCZip64CentralDirEnd& e, uint8_t o[kZip64CentralDirEndSize]) {
    PutU32(o + 0, e.signature);
    PutU64(o + 4, e.centralDirEndSize);
    PutU16(o + 12, e.versionMadeBy);
    PutU16(o + 14, e.versionNeededToExtract);
    PutU32(o + 16, e.diskNumber);
    PutU32(o + 20, e.startDiskNumber);
    PutU64(o + 24, e.entriesOnDisk);
    PutU64(o + 32, e.entriesCentralDir);
    PutU64(o + 40, e.centralDirSize);
    PutU64(o + 48, e.offsetStartDir);
}

// Reads just the fixed 56 bytes; data that may follow them in the file is left to the caller.
TSCZip64CentralDirEnd DecodeZip64CentralDirEnd(const uint8_t i[kZip64CentralDirEndSize]) {
    TSCZip64CentralDirEnd e;
    e.signature = GetU32(i + 0);
    e.centralDirEndSize = GetU64(i + 4);
    e.versionMadeBy = GetU16(i + 12);
    e.versionNeededToExtract = GetU16(i + 14);
    e.diskNumber = GetU32(i + 16);
    e.startDiskNumber = GetU32(i + 20);
    e.entriesOnDisk = GetU64(i + 24);
    e.entriesCentralDir = GetU64(i + 32);
    e.centralDirSize = GetU64(i + 40);
    e.offsetStartDir = GetU64(i + 48);
    return e;
}

// The locator is 20 bytes long; its 8-byte offset leads to the ZIP64 end record, so that record's
// position must be known before this is written.
void EncodeZip64Locator(const TSCZip64CentralDirEndLocator& l, uint8_t o[kZip64LocatorSize]) {
    PutU32(o + 0, l.signature);
    PutU32(o + 4, l.startDiskNumber);
    PutU64(o + 8, l.offsetStartDirEnd);
    PutU32(o + 16, l.totalNumberOfDisks);
}

TSCZip64CentralDirEndLocator DecodeZip64Locator(const uint8_t i[kZip64LocatorSize]) {
    TSCZip64CentralDirEndLocator l;
    l.signature = GetU32(i + 0);
    l.startDiskNumber = GetU32(i + 4);
    l.offsetStartDirEnd = GetU64(i + 8);
    l.totalNumberOfDisks = GetU32(i + 16);
    return l;
}

// Reads the form that starts with a signature and has 32-bit sizes, 16 bytes in all. The caller
// has to compare the signature to know that this form is present.
TSCDataDescriptor DecodeDataDescriptor(const uint8_t i[kDataDescriptorSize]) {
    TSCDataDescriptor d;
    d.signature = GetU32(i + 0);
    d.crc32 = GetU32(i + 4);
    d.compSize = GetU32(i + 8);
    d.unCompSize = GetU32(i + 12);
    return d;
}

// Blocks come back in file order and repeated IDs are all kept. One to three bytes left at the end
// are too few for a block header and are dropped.
std::vector<TSCExtraFieldDataBlock> ParseExtraField(const uint8_t* data, size_t size) {
    std::vector<TSCExtraFieldDataBlock> blocks;
    size_t pos = 0;
    // pos never passes size, so the unsigned subtraction cannot wrap; the clamp of n below keeps
    // that true.
    while (size - pos >= 4) {
        TSCExtraFieldDataBlock b;
        b.headerID = GetU16(data + pos);
        size_t n = GetU16(data + pos + 2);
        pos += 4;
        // A block that claims more than is left is cut short instead of refused: a length of 20
        // with 6 bytes remaining yields 6 bytes.
        if (n > size - pos) n = size - pos;
        b.data.assign(data + pos, data + pos + n);
        pos += n;
        blocks.push_back(std::move(b));
    }
    return blocks;
}

// The length field has 16 bits, so the block's data must not exceed 65535 bytes.
void AppendExtraBlock(std::vector<uint8_t>& out, const TSCExtraFieldDataBlock& block) {
    uint8_t h[4];
    PutU16(h, block.headerID);
    PutU16(h + 2, static_cast<uint16_t>(block.data.size()));
    out.insert(out.end(), h, h + 4);
    out.insert(out.end(), block.data.begin(), block.data.end());
}

// The record must already hold its escape values, since they decide what is written. With only
// unCompSize and relOffsetLH escaped the result is 16 bytes, the size at 0 and the offset at 8.
// Nothing escaped gives an empty vector. The ID and length in front are not included.
std::vector<uint8_t> EncodeZip64CentralData(const TSCZipCentralDir& c, const TSCZip64ExtendedInfo& info) {
    std::vector<uint8_t> out;
    uint8_t b[8];
    auto put64 = [&](int64_t v) {
        PutU64(b, static_cast<uint64_t>(v));
        out.insert(out.end(), b, b + 8);
    };
    // The block has no field tags, so this order is the only way to tell the values apart;
    // DecodeZip64Data must read in the same order.
    if (c.unCompSize == kEscape32) put64(info.uncompSize);
    if (c.compSize == kEscape32) put64(info.compSize);
    if (c.relOffsetLH == kEscape32) put64(info.relOffsetLH);
    if (c.diskNumberStart == kEscape16) {
        PutU32(b, info.diskNumberStart);
        out.insert(out.end(), b, b + 4);
    }
    return out;
}

// Returns a bit for each value read: 1 for the uncompressed size, 2 for the compressed size, 4 for
// the offset, 8 for the disk number. Values that are not escaped or are missing leave info
// unchanged, so the caller can compare the bits with the escapes it saw.
int DecodeZip64Data(const TSCZipCentralDir& c, const std::vector<uint8_t>& data, TSCZip64ExtendedInfo& info) {
    int found = 0;
    size_t pos = 0;
    auto take64 = [&](int64_t& v, int bit) {
        if (data.size() - pos >= 8) {
            v = static_cast<int64_t>(GetU64(data.data() + pos));
            pos += 8;
            found |= bit;
        } else {
            // Skipping to the end keeps leftovers from being taken for a later field. With both
            // sizes escaped and 12 bytes of data, the first takes 8, the second finds 4 and gives
            // up, and those 4 are not read as a disk number; the result is 1.
            pos = data.size();
        }
    };
    if (c.unCompSize == kEscape32) take64(info.uncompSize, 1);
    if (c.compSize == kEscape32) take64(info.compSize, 2);
    if (c.relOffsetLH == kEscape32) take64(info.relOffsetLH, 4);
    if (c.diskNumberStart == kEscape16 && data.size() - pos >= 4) {
        info.diskNumberStart = GetU32(data.data() + pos);
        found |= 8;
    }
    return found;
}

// Always writes both sizes, so the block has a constant length: 4 bytes of ID and length plus 16
// of data make 20.
void EncodeZip64LocalBlock(uint8_t out[20], uint64_t uncompSize, uint64_t compSize) {
    PutU16(out, kZip64ExtraId);
    PutU16(out + 2, 16);
    PutU64(out + 4, uncompSize);
    PutU64(out + 12, compSize);
}

// The layout is the tag "NUCX", a 32-bit count, then 16-bit units from byte 8. On a false return
// Name keeps its old value.
bool TUnicodeExtendedInfo::Load(const uint8_t* data, size_t size) {
    if (size < 8 || data[0] != 'N' || data[1] != 'U' || data[2] != 'C' || data[3] != 'X') return false;
    uint64_t n = GetU32(data + 4);
    uint64_t room = (size - 8) / 2;
    // The stored count is limited to what fits. With 13 bytes there is room for (13 - 8) / 2 = 2
    // units, so a count of 5 becomes 2 and the odd byte is ignored.
    if (n > room) n = room;
    Name.clear();
    for (uint64_t i = 0; i < n; ++i) Name += static_cast<char16_t>(GetU16(data + 8 + 2 * i));
    return true;
}

std::vector<uint8_t> TUnicodeExtendedInfo::Save() const {
    std::vector<uint8_t> out(8 + 2 * Name.size());
    out[0] = 'N';
    out[1] = 'U';
    out[2] = 'C';
    out[3] = 'X';
    // Counts 16-bit units, not characters: a surrogate pair adds 2. A name of two units makes a
    // block of 12 bytes.
    PutU32(out.data() + 4, static_cast<uint32_t>(Name.size()));
    for (size_t i = 0; i < Name.size(); ++i) PutU16(out.data() + 8 + 2 * i, Name[i]);
    return out;
}

// Longer data is accepted and the rest ignored, while shorter data leaves the fields as they were.
// The vendor ID is read but not checked.
bool TAesExtraInfo::Load(const std::vector<uint8_t>& d) {
    if (d.size() < 7) return false;
    vendorVersion = GetU16(d.data());
    vendorId = GetU16(d.data() + 2);
    strength = d[4];
    compMethod = GetU16(d.data() + 5);
    return true;
}

// Strength is a single byte, so the method starts at the odd offset 5. Version 1, strength 3 and
// method 8 with the vendor ID 0x4541 give 01 00 41 45 03 08 00.
std::vector<uint8_t> TAesExtraInfo::Save() const {
    std::vector<uint8_t> d(7);
    PutU16(d.data(), vendorVersion);
    PutU16(d.data() + 2, vendorId);
    d[4] = strength;
    PutU16(d.data() + 5, compMethod);
    return d;
}

}  // namespace archive
