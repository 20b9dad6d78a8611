/*
 * Turns a table's header, record information and field values into a flat byte sequence and reads
 * them back. The writer gathers small pieces in a stage that spills into the output, while BLOB
 * bytes go straight to the output. Calls must follow stream order: the header first, then for each
 * record its information, if the mode has it, and one entry per field. The reader moves a single
 * position through the caller's memory and tests the remaining bytes before each advance. The
 * position therefore never passes the end, which the unsigned subtraction in Has relies on.
 */
#include "engine/cursor/exchange/TableStreamFormat.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace quarry {

namespace {

// Shifting makes the bytes independent of the host's order. A negative value is sign-extended by
// the cast and its low bytes kept, so an int32_t of -1 becomes FF FF FF FF; 43700 (AAB4 hex)
// starts B4 AA.
template <typename T>
void PutLE(uint8_t* out, T value) {
    for (size_t i = 0; i < sizeof(T); ++i) out[i] = uint8_t(uint64_t(value) >> (8 * i));
}

// The caller must have checked that sizeof(T) bytes are left. The final cast restores the sign:
// four FF bytes give -1 as int32_t.
template <typename T>
T GetLE(const uint8_t* in) {
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= uint64_t(in[i]) << (8 * i);
    return T(v);
}

// 25 bytes with the hash, 9 without. Summed by hand because sizeof the struct could include
// padding.
constexpr size_t RecordInfoSize(bool withHash) { return 4 + 4 + (withHash ? 16 : 0) + 1; }

}  // namespace

// ---- writer ----

TStreamWriter::TStreamWriter() : FStage(StreamStageSize) {}

// The pointer holds only until the next Reserve or Flush, and the caller must fill all count
// bytes, since the stage keeps old contents. With 65530 bytes staged, a request for 10 flushes
// first and starts at offset 0. A request larger than the stage always flushes before the resize,
// so nothing staged is lost.
uint8_t* TStreamWriter::Reserve(size_t count) {
    if (FStaged + count > FStage.size()) Flush();
    if (count > FStage.size()) FStage.resize(count);
    uint8_t* p = FStage.data() + FStaged;
    FStaged += count;
    return p;
}

void TStreamWriter::Flush() {
    if (FStaged == 0) return;
    FOutput.insert(FOutput.end(), FStage.begin(), FStage.begin() + std::ptrdiff_t(FStaged));
    FStaged = 0;
}

void TStreamWriter::WriteHeader(const TStreamHeader& header) {
    if (header.Fields.size() > MaxStreamFields) throw std::length_error("stream field count");
    std::memcpy(Reserve(16), header.Signature.Bytes, 16);
    // The writer's own version goes out, not header.Version, because the layout written here is
    // always the current one: two-byte sizes and a hash in each record.
    PutLE<int64_t>(Reserve(8), StreamWriterVersion);
    PutLE<uint16_t>(Reserve(2), uint16_t(header.Fields.size()));
    for (const TStreamField& f : header.Fields) {
        if (f.Name.size() > 255) throw std::length_error("stream field name");
        uint8_t* p = Reserve(5 + f.Name.size());
        p[0] = f.DataType;
        PutLE<uint16_t>(p + 1, f.DataSize);
        p[3] = f.DataDecimals;
        p[4] = uint8_t(f.Name.size());
        std::memcpy(p + 5, f.Name.data(), f.Name.size());
    }
}

void TStreamWriter::WriteRecordInfo(const TStreamRecordInfo& info) {
    uint8_t* p = Reserve(RecordInfoSize(true));
    PutLE<int32_t>(p, info.RecordNo);
    PutLE<int32_t>(p + 4, info.RecordID);
    std::memcpy(p + 8, info.Hash.Bytes, 16);
    p[24] = info.Status;
}

void TStreamWriter::WriteNull() { *Reserve(1) = 0; }

void TStreamWriter::WriteValue(const uint8_t* bytes, size_t size) {
    uint8_t* p = Reserve(1 + size);
    p[0] = 1;
    std::memcpy(p + 1, bytes, size);
}

void TStreamWriter::WriteBlob(int32_t length, const std::function<void(uint8_t* out)>& fill) {
    if (length < 0) throw std::length_error("stream BLOB length");
    uint8_t* p = Reserve(5);
    p[0] = 1;
    PutLE<int32_t>(p + 1, length);
    // The has-value byte and length must reach the output before its end is taken as the BLOB's
    // start. fill must not call this writer, as growing the output could invalidate the pointer it
    // was given.
    Flush();
    const size_t at = FOutput.size();
    FOutput.resize(at + size_t(length));
    if (length > 0) fill(FOutput.data() + at);
}

void TStreamWriter::ReserveOutput(size_t bytes) {
    FOutput.reserve(std::min(bytes, size_t(256) << 20));
}

std::vector<uint8_t> TStreamWriter::Finish() {
    Flush();
    std::vector<uint8_t> out;
    // Swapping hands the bytes over without a copy and leaves the output empty.
    out.swap(FOutput);
    return out;
}

// ---- reader ----

void TStreamReader::ReadHeader(TStreamHeader& header,
                               const std::function<bool(const TMD5Digest&)>& acceptsSignature) {
    header = TStreamHeader{};
    if (!Has(16)) throw EStreamFault{StreamBadSignature};
    std::memcpy(header.Signature.Bytes, FData + FPos, 16);
    if (!acceptsSignature(header.Signature)) throw EStreamFault{StreamBadSignature};
    FPos += 16;
    if (!Has(8)) throw EStreamFault{StreamBadVersion};
    header.Version = GetLE<int64_t>(FData + FPos);
    FPos += 8;
    if (!Has(2)) throw EStreamFault{StreamBadFieldCount};
    const uint16_t count = GetLE<uint16_t>(FData + FPos);
    FPos += 2;
    if (count > MaxStreamFields) throw EStreamFault{StreamBadFieldCount};
    const bool wideSize = header.Version >= StreamWideSizeVersion;
    header.Fields.reserve(count);
    for (uint16_t i = 0; i < count; ++i) {
        // Type, size, decimals and name length take 5 bytes, or 4 with a one-byte size. The name
        // length is the last of them, at index 4 or 3.
        const size_t fixed = wideSize ? 5 : 4;
        if (!Has(fixed)) throw EStreamFault{StreamBadFieldDefinitions};
        TStreamField f;
        const uint8_t* p = FData + FPos;
        f.DataType = p[0];
        f.DataSize = wideSize ? GetLE<uint16_t>(p + 1) : p[1];
        f.DataDecimals = p[wideSize ? 3 : 2];
        const uint8_t nameLength = p[fixed - 1];
        FPos += fixed;
        if (!Has(nameLength)) throw EStreamFault{StreamBadFieldDefinitions};
        f.Name.assign(reinterpret_cast<const char*>(FData + FPos), nameLength);
        FPos += nameLength;
        header.Fields.push_back(std::move(f));
    }
}

void TStreamReader::ReadRecordInfo(int64_t version, TStreamRecordInfo& info) {
    const bool withHash = version >= StreamHashVersion;
    if (!Has(RecordInfoSize(withHash))) throw EStreamFault{StreamBadRecordInfo};
    const uint8_t* p = FData + FPos;
    info.RecordNo = GetLE<int32_t>(p);
    info.RecordID = GetLE<int32_t>(p + 4);
    // Streams from before the hash was added leave a default digest here, not one from an earlier
    // record.
    info.Hash = TMD5Digest{};
    if (withHash) std::memcpy(info.Hash.Bytes, p + 8, 16);
    info.Status = p[withHash ? 24 : 8];
    FPos += RecordInfoSize(withHash);
}

TStreamValue TStreamReader::ReadFieldValue(const TStreamField& field, int index, bool tableFieldIsBlob,
                                           bool deleteEntry) {
    if (!Has(1)) throw EStreamFault{StreamBadNullByte, index};
    TStreamValue value;
    value.HasValue = FData[FPos] == 1;
    ++FPos;
    if (!value.HasValue) return value;
    const bool streamFieldIsBlob = field.DataType == 3;
    // A delete entry's values are only skipped, so their kind does not matter;
    // their lengths still have to fit the buffer.
    if (!deleteEntry && tableFieldIsBlob != streamFieldIsBlob) throw EStreamFault{StreamBadDataValue, index};
    // The stream's own type decides the entry's shape, even for a delete entry, so that the
    // position lands exactly on the next field.
    if (streamFieldIsBlob) {
        if (!Has(4)) throw EStreamFault{StreamBadBlobSize, index};
        const int32_t length = GetLE<int32_t>(FData + FPos);
        // Tested before the cast to size_t, where -1 would turn into a huge count and be reported
        // as a bad value instead of a bad size.
        if (length < 0) throw EStreamFault{StreamBadBlobSize, index};
        FPos += 4;
        if (!Has(size_t(length))) throw EStreamFault{StreamBadBlobValue, index};
        value.Data = FData + FPos;
        value.Length = length;
        FPos += size_t(length);
        return value;
    }
    // The length is the descriptor's, not the table field's; fitting the value to a table field of
    // another size is left to the caller.
    if (!Has(field.DataSize)) throw EStreamFault{StreamBadDataValue, index};
    value.Data = FData + FPos;
    value.Length = field.DataSize;
    FPos += field.DataSize;
    return value;
}

}  // namespace quarry
