/*
 * Turns the raw bytes of older table files into plain structs, and old field descriptors into
 * field definitions of the current format. The data header comes first: its version, record length
 * and field count are what the field and index decoders need to pick a layout and check ranges. A
 * version 5 index header then gives the page at which the stop word chain starts. Each decoder
 * checks the buffer size before it reads fixed offsets, and a false result can leave its output
 * partly filled. ConvertOldField works last, on a descriptor that has already been decoded.
 */
#include "engine/cursor/maintenance/OldTableFormat.h"

#include <cstring>
#include <unordered_set>

#include "engine/core/routines/StringRoutines.h"
#include "engine/core/routines/TextForms.h"
#include "engine/core/tables/FieldTypes.h"
#include "platform/rtl/Currency.h"
#include "platform/rtl/Strings.h"
#include "platform/rtl/DateTimeText.h"
#include "platform/rtl/FormatSettings.h"

namespace quarry {

// Declared ahead because ConvertOldField calls it before its definition and the header does not
// offer it.
std::string ConvertOldValueTextFor(const std::string& text, uint8_t dataType);

namespace {

// Copies with memcpy because many offsets, such as 9 or 13, are not aligned for their type. There
// is no bounds check here, so callers must have tested the size. The bytes are taken in the host's
// order, which has to be little-endian like the files.
template <typename T>
T Get(const uint8_t* bytes, size_t at) {
    T value;
    std::memcpy(&value, bytes + at, sizeof value);
    return value;
}

// A short string of at most capacity characters at bytes + at.
std::string ShortText(const uint8_t* bytes, size_t at, size_t capacity) {
    // A length byte above the capacity is cut to it, so a damaged text cannot run into the next
    // field: 200 at byte 35 of the data header still reads only bytes 36 to 85.
    const size_t length = std::min<size_t>(bytes[at], capacity);
    return std::string(reinterpret_cast<const char*>(bytes + at + 1), length);
}

bool KnownType(uint8_t type) {
    switch (type) {
        case ftString: case ftDate: case ftBlob: case ftBoolean: case ftSmallInt: case ftInteger: case ftFloat:
        case ftBCD: case ftBytes: case ftTime: case ftTimestamp: case ftWord: case ftVarBytes: case ftLargeInt:
            return true;
        default:
            return false;
    }
}

}  // namespace

bool DecodeOldDataHeader(const uint8_t* bytes, size_t size, TOldDataHeader& h) {
    if (size < OldDataHeaderSize) return false;
    h.UpdateStamp = Get<int32_t>(bytes, 0);
    h.BlobBlockSize = Get<int32_t>(bytes, 4);
    h.VersionNum = bytes[8];
    h.NextFreeRecord = Get<int32_t>(bytes, 9);
    h.NextEndingRecord = Get<int32_t>(bytes, 13);
    h.LastRecordID = Get<int32_t>(bytes, 17);
    h.RecordLength = Get<uint16_t>(bytes, 21);
    h.FieldCount = Get<uint16_t>(bytes, 23);
    h.BlobFieldCount = Get<uint16_t>(bytes, 25);
    h.LastUpdated = Get<double>(bytes, 27);
    h.Description = ShortText(bytes, 35, 50);
    h.Encrypted = bytes[86] != 0;
    h.Password = ShortText(bytes, 87, 15);
    h.LanguageID = Get<uint16_t>(bytes, 103);
    h.SortID = Get<uint16_t>(bytes, 105);
    h.UserMajorVersion = Get<uint16_t>(bytes, 107);
    h.UserMinorVersion = Get<uint16_t>(bytes, 109);
    h.LastBlobSignature = Get<int32_t>(bytes, 112);
    // The ranges are tested after all fields are read, which is harmless since the size test
    // covers every offset. The BLOB block size counts only when there are BLOB fields; without
    // them any value passes.
    return h.VersionNum <= 5 && h.FieldCount >= 1 && h.FieldCount <= 1024 && h.BlobFieldCount <= 256 &&
           h.BlobFieldCount <= h.FieldCount && h.RecordLength >= 9 && h.NextEndingRecord >= 1 &&
           (h.BlobFieldCount == 0 || (h.BlobBlockSize > 18 && h.BlobBlockSize <= 65536));
}

// The step at version 2 is the same one the decoders use to choose their offsets, so the sizes and
// the decoders must change together.
size_t OldFieldDescriptorSize(uint8_t version) { return version <= 2 ? 265 : 768; }
size_t OldIndexHeaderSize(uint8_t version) { return version <= 2 ? 2560 : 4096; }

// Includes the flag byte in front of the value, except for an autoinc integer, which has none. BCD
// up to version 4 and BLOB references have old widths of their own; other types take the current
// data size.
uint32_t OldFieldStoredSize(const TOldFieldDescriptor& old, uint8_t version) {
    TFieldDefinition f = EmptyFieldDefinition();
    f.DataType = old.DataType;
    f.SubType = old.SubType;
    f.Length = old.Length;
    SetFieldDataSize(f);
    if (old.DataType == ftInteger && old.SubType == fstAutoInc) return f.DataSize;
    if (old.DataType == ftBCD && version <= 4) return 1 + 8;
    if (old.DataType == ftBlob) return version <= 3 ? 5 : 9;
    return f.DataSize + 1u;
}

bool DecodeOldFieldDescriptor(const uint8_t* bytes, size_t size, uint8_t version, uint16_t recordLength,
                              TOldFieldDescriptor& f) {
    if (size < OldFieldDescriptorSize(version)) return false;
    const bool old = version <= 2;
    f.FieldNum = Get<uint16_t>(bytes, 0);
    f.Name = ShortText(bytes, 2, 30);
    f.Description = ShortText(bytes, 33, 50);
    f.DataType = bytes[84];
    f.SubType = bytes[85];
    f.Length = bytes[86];
    f.Decimals = bytes[87];
    // From here on the newer layout lies two bytes further along than the old one.
    f.Offset = Get<uint16_t>(bytes, old ? 88 : 90);
    f.Required = bytes[old ? 90 : 92];
    f.CharCase = version >= 4 ? bytes[93] : 0;
    f.Minimum = ShortText(bytes, old ? 92 : 94, 50);
    f.Maximum = ShortText(bytes, old ? 143 : 145, 50);
    f.Default = ShortText(bytes, old ? 194 : 196, 50);
    if (!KnownType(f.DataType) || f.Offset < 9) return false;
    // The sum is taken in 32 bits, so an offset near 65535 cannot wrap round and pass. A version 4
    // BLOB field at offset 9 takes 9 bytes and needs a record of at least 18.
    return uint32_t(f.Offset) + OldFieldStoredSize(f, version) <= recordLength;
}

bool DecodeOldIndexHeader(const uint8_t* bytes, size_t size, uint8_t version, uint16_t fieldCount,
                          TOldIndexHeader& h) {
    const size_t headerSize = OldIndexHeaderSize(version);
    if (size < headerSize) return false;
    const bool old = version <= 2;
    const size_t definitionSize = old ? 76 : 120;
    h.UpdateStamp = Get<int32_t>(bytes, 0);
    h.IndexCount = bytes[13];
    // With the highest count of 30 there are 31 definitions, ending at byte 14 + 76 * 31 = 2370 of
    // 2560 in the old layout and 14 + 120 * 31 = 3734 of 4096 in the newer one, ahead of the fixed
    // fields read below.
    if (h.IndexCount > 30 || 14 + definitionSize * (h.IndexCount + 1u) > headerSize) return false;
    auto fieldOK = [&](uint16_t n) { return n == RecordIDFieldNum || n == RecordHashFieldNum || (n >= 1 && n <= fieldCount); };
    h.Indexes.clear();
    // The bound is inclusive because one definition precedes those that IndexCount counts.
    for (size_t i = 0; i <= h.IndexCount; ++i) {
        const uint8_t* d = bytes + 14 + i * definitionSize;
        TOldIndexDefinition x;
        x.Name = ShortText(d, 0, 30);
        // The key size grew from one byte to two, which moves the flags after it by one.
        x.KeySize = old ? d[31] : Get<uint16_t>(d, 31);
        x.Descending = d[old ? 32 : 33] != 0;
        x.CaseInsensitive = d[old ? 33 : 34] != 0;
        x.Unique = d[old ? 34 : 35] != 0;
        x.Compression = old ? 0 : d[36];
        x.KeyFieldCount = d[old ? 35 : 37];
        if (x.KeyFieldCount > 16 || x.Compression > 3) return false;
        // All 16 slots are copied but only the first KeyFieldCount are checked, so later slots may
        // hold anything and must not be used.
        for (size_t k = 0; k < 16; ++k) x.KeyFields[k] = Get<uint16_t>(d, (old ? 36 : 54) + 2 * k);
        for (size_t k = 0; k < x.KeyFieldCount; ++k)
            if (!fieldOK(x.KeyFields[k])) return false;
        h.Indexes.push_back(x);
    }
    // The version test has to come first: an old header ends at byte 2560, so byte 3978 may lie
    // outside the buffer.
    h.AutoPrimary = !old && bytes[3978] != 0;
    // For other versions the text fields are left as they were, so the caller should pass a fresh
    // struct.
    if (version == 5) {
        h.TextKeyFieldCount = bytes[3891];
        if (h.TextKeyFieldCount > 16) return false;
        for (size_t k = 0; k < 16; ++k) h.TextKeyFields[k] = Get<uint16_t>(bytes, 3908 + 2 * k);
        for (size_t k = 0; k < h.TextKeyFieldCount; ++k)
            if (h.TextKeyFields[k] < 1 || h.TextKeyFields[k] > fieldCount) return false;
        h.TextParamPage = Get<int32_t>(bytes, 3950);
        if (h.TextParamPage < 0) return false;
    }
    return true;
}

// Only the size is checked; the block positions are handed on as stored, and their range is for
// the caller to check.
bool DecodeOldBlobHeader(const uint8_t* bytes, size_t size, TOldBlobHeader& h) {
    if (size < OldBlobHeaderSize) return false;
    h.UpdateStamp = Get<int32_t>(bytes, 0);
    h.NextFreeBlock = Get<int32_t>(bytes, 25);
    h.NextEndingBlock = Get<int32_t>(bytes, 29);
    return true;
}

int32_t OldBlobReferenceToBlock(int64_t reference, uint8_t version, int32_t blockSize, int32_t blockCount) {
    if (reference == 0) return 0;
    int64_t block = reference;
    if (version <= 4) {
        // The block size is tested before the division. With blocks of 512 bytes, reference 1536
        // gives (1536 - 512) / 512 + 1 = block 3, while 1600 falls inside a block and gives -1.
        if (blockSize <= 0 || reference < int64_t(OldBlobHeaderSize) ||
            (reference - int64_t(OldBlobHeaderSize)) % blockSize != 0)
            return -1;
        block = (reference - int64_t(OldBlobHeaderSize)) / blockSize + 1;
    }
    // The range is tested in 64 bits before the value is narrowed, so a huge reference cannot be
    // cut down to a valid block number.
    return block >= 1 && block <= blockCount ? int32_t(block) : -1;
}

bool DecodeOldTextParams(const uint8_t* image, size_t size, int32_t firstPage, TOldTextParams& params) {
    constexpr size_t room = OldIndexPageSize - 13;
    const size_t pages = size / OldIndexPageSize;
    std::unordered_set<int32_t> visited;
    const uint8_t* data = nullptr;
    int32_t next = firstPage;
    size_t pos = 0;
    auto load = [&]() {
        // Page 0 is refused, so a zero link ends the chain, and a partial page at the end of the
        // image does not count. As no page loads twice, a loop ends here too.
        if (next < 1 || size_t(next) >= pages || !visited.insert(next).second) return false;
        const uint8_t* page = image + size_t(next) * OldIndexPageSize;
        // From here next names the page after the loaded one, ready for the following load.
        next = Get<int32_t>(page, 7);
        data = page + 13;
        pos = 0;
        return true;
    };
    auto take = [&](size_t length, const uint8_t*& at) {
        if (length > room) return false;
        // An item never spans two pages. At position 4080 of the 4083 usable bytes, a 4-byte
        // length no longer fits and is read from the start of the next page; a length and its text
        // may thus lie on different pages.
        if (pos + length > room && !load()) return false;
        at = data + pos;
        pos += length;
        return true;
    };
    auto takeLength = [&](uint32_t& value) {
        const uint8_t* at = nullptr;
        if (!take(4, at)) return false;
        value = Get<uint32_t>(at, 0);
        return value <= room;
    };
    // Must come before the first take, which would otherwise see room left on a page while data is
    // still null.
    if (!load()) return false;
    const uint8_t* at = nullptr;
    if (!take(4, at)) return false;
    const int32_t count = Get<int32_t>(at, 0);
    if (count < 0) return false;
    params.StopWords.clear();
    // The count needs no upper limit: each word uses at least its 4-byte length, so a false count
    // runs out of pages and fails.
    for (int32_t i = 0; i < count; ++i) {
        uint32_t length = 0;
        if (!takeLength(length) || !take(length, at)) return false;
        params.StopWords.emplace_back(reinterpret_cast<const char*>(at), length);
    }
    for (TCharSet* set : {&params.SpaceChars, &params.IncludeChars}) {
        uint32_t length = 0;
        if (!takeLength(length) || !take(length, at)) return false;
        *set = TCharSet{};
        // A set stored with fewer than 32 bytes keeps zeros in the rest; bytes beyond 32 are
        // passed over.
        std::memcpy(set->Bits, at, std::min<size_t>(length, 32));
    }
    return true;
}

TFieldDefinition ConvertOldField(const TOldFieldDescriptor& old, uint8_t version, bool& reservedRenamed) {
    TFieldDefinition f = EmptyFieldDefinition();
    f.FieldNum = old.FieldNum;
    std::string name = LeftChars(old.Name, 60);
    reservedRenamed = rtl::SameText(name, "RecordID") || rtl::SameText(name, "RecordHash");
    // Indexes name their key fields by number, so the new name does not disturb them.
    if (reservedRenamed) name = LeftChars("_" + name, 60);
    f.FieldName.Set(name);
    f.Description.Set(old.Description);
    f.DataType = old.DataType;
    f.SubType = old.SubType;
    f.Length = old.Length;
    f.Decimals = old.Decimals;
    f.Required = old.Required;
    f.CharCase = version >= 4 ? old.CharCase : 0;
    f.Compression = 0;
    if (f.DataType == ftBlob && f.SubType != 0 && f.SubType != fstMemo && f.SubType != fstGraphic) f.SubType = 0;
    // Version 5 texts are taken over unchanged; older ones are rewritten according to the field's
    // type.
    const bool convert = version <= 4;
    f.Minimum.Set(convert ? ConvertOldValueTextFor(old.Minimum, f.DataType) : old.Minimum);
    f.Maximum.Set(convert ? ConvertOldValueTextFor(old.Maximum, f.DataType) : old.Maximum);
    f.Default.Set(convert ? ConvertOldValueTextFor(old.Default, f.DataType) : old.Default);
    // Comes after type, subtype and length are set, since the size is worked out from them.
    SetFieldDataSize(f);
    SetFieldDataDecimals(f);
    return f;
}

// Old value texts were written in the formats of the table's locale; they
// become the engine's own forms. Keywords become the current ones.
std::string ConvertOldValueTextFor(const std::string& text, uint8_t dataType) {
    // An empty text means no value was given and stays empty. A text that cannot be parsed is also
    // returned as it was, so nothing is dropped here.
    if (text.empty()) return text;
    const rtl::TFormatSettings settings = rtl::GetFormatSettings();
    rtl::TDateTime value = 0;
    // Works on a copy: with a comma as separator "1,5" is tested as "1.5", but a text that still
    // is no number goes back in its original form.
    auto number = [&](std::string s) {
        for (char& c : s)
            if (c == settings.DecimalSeparator) c = '.';
        return s;
    };
    switch (dataType) {
        case ftDate:
            if (rtl::SameText(text, "DATE")) return "CURRENT_DATE";
            if (rtl::TryStrToDate(text, value, settings)) return FormatAnsiDate(value);
            return text;
        case ftTime:
            if (rtl::SameText(text, "TIME")) return "CURRENT_TIME";
            if (rtl::TryStrToTime(text, value, settings)) return TimeToAnsiStr(true, value);
            return text;
        case ftTimestamp:
            if (rtl::SameText(text, "NOW")) return "CURRENT_TIMESTAMP";
            if (rtl::SameText(text, "DATE")) return "CURRENT_DATE";
            if (rtl::SameText(text, "TIME")) return "CURRENT_TIME";
            // Date and time together are tried first; a date or a time alone is accepted only
            // after that fails, and keeps its shorter form.
            if (rtl::TryStrToDateTime(text, value, settings)) return DateTimeToAnsiStr(true, value);
            if (rtl::TryStrToDate(text, value, settings)) return FormatAnsiDate(value);
            if (rtl::TryStrToTime(text, value, settings)) return TimeToAnsiStr(true, value);
            return text;
        case ftFloat: {
            const std::string s = number(text);
            // The check guards the conversion that follows it, which is reached only with a valid
            // number.
            if (IsValidAnsiFloatStr(s)) return FloatToAnsiStr(AnsiStrToFloat(s));
            return text;
        }
        case ftBCD: {
            rtl::Currency c = 0;
            if (rtl::TryStrToCurr(text, settings.DecimalSeparator, c)) return CurrToAnsiStr(c);
            return text;
        }
        default:
            return text;
    }
}

}  // namespace quarry
