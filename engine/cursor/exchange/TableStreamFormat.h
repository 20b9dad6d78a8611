#pragma once
// The binary table stream: the byte form in which a cursor's records travel
// between a table and a memory buffer (dataset streams, cached updates, the
// server). All numbers little-endian, no padding:
//
//   16 bytes  signature digest (MD5 of the engine's signature text)
//    8 bytes  engine version, i64 fixed point with four decimals (43700 = 4.37)
//    2 bytes  field count N, at most 1024
//   N field descriptors: type (1), data size (2; 1 before version 40200),
//            decimals (1), name (length byte, then the characters)
//   records to the end of the data, no count, no end mark. A record is, in
//   the modes with record information (1 and 2): number (i32), ID (i32), hash
//   (16 bytes, from version 41800 on), status (1); then per field in
//   descriptor order a has-value byte (1 = a value follows; anything else is
//   NULL and carries no value bytes) and the value: a BLOB as i32 length and
//   its bytes, any other type as its data-size bytes in the record's form.
//
// The mode is not in the stream; reader and writer agree on it.
//
// TStreamWriter builds a stream through a 64 KB stage; TStreamReader walks a
// caller's buffer in place and never reads past its end: every count and
// length is checked against what is left, and a shortfall throws
// EStreamFault with the detail text of the load error. Plain data, no engine;
// one thread per object.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/routines/MD5.h"

namespace quarry {

inline constexpr int64_t StreamWriterVersion = 43700;
inline constexpr int64_t StreamHashVersion = 41800;      // record hash in records from here on
inline constexpr int64_t StreamWideSizeVersion = 40200;  // 2-byte data sizes from here on
inline constexpr uint16_t MaxStreamFields = 1024;
inline constexpr size_t StreamStageSize = 65536;

// What the records of a stream carry.
enum : uint8_t { smPlain = 0, smRecordInfo = 1, smChanges = 2 };

// Record status in modes 1 and 2.
enum : uint8_t { ssUnchanged = 0, ssDeleted = 1 };

// The load error's detail texts.
inline constexpr const char* StreamBadSignature = "Invalid signature in stream data";
inline constexpr const char* StreamBadVersion = "Invalid engine version number in stream data";
inline constexpr const char* StreamBadFieldCount = "Invalid field count in stream data";
inline constexpr const char* StreamBadFieldDefinitions = "Invalid field definitions in stream data";
inline constexpr const char* StreamBadRecordInfo = "Invalid record information in stream data";
inline constexpr const char* StreamBadNullByte = "Invalid NULL byte in stream data";
inline constexpr const char* StreamBadDataValue = "Invalid data value in stream data";
inline constexpr const char* StreamBadBlobSize = "Invalid BLOB field size in stream data";
inline constexpr const char* StreamBadBlobValue = "Invalid BLOB data value in stream data";

struct TStreamField {
    uint8_t DataType = 0;
    uint16_t DataSize = 0;
    uint8_t DataDecimals = 0;
    std::string Name;  // at most 255 characters
};

struct TStreamHeader {
    TMD5Digest Signature;
    int64_t Version = StreamWriterVersion;
    std::vector<TStreamField> Fields;
};

struct TStreamRecordInfo {
    int32_t RecordNo = 0;
    int32_t RecordID = 0;
    TMD5Digest Hash;
    uint8_t Status = ssUnchanged;
};

// One field's entry as read: Data points into the reader's buffer (Length
// bytes: the data size, or a BLOB's length).
struct TStreamValue {
    bool HasValue = false;
    const uint8_t* Data = nullptr;
    int32_t Length = 0;
};

// Field is the index of the descriptor whose entry is at fault, -1 outside
// the field values.
struct EStreamFault {
    const char* Detail;
    int Field = -1;
};

class TStreamWriter {
public:
    TStreamWriter();
    // A header with more than 1024 fields or a name above 255 characters is
    // the writer's fault: std::length_error.
    void WriteHeader(const TStreamHeader& header);
    void WriteRecordInfo(const TStreamRecordInfo& info);
    void WriteNull();
    void WriteValue(const uint8_t* bytes, size_t size);
    // has-value 1, the length, then the BLOB's bytes: the stage is flushed and
    // fill writes the length bytes straight into the output.
    void WriteBlob(int32_t length, const std::function<void(uint8_t* out)>& fill);
    // Room for a stream of about bytes in all, made once up front so that
    // the output is not copied as it grows (bytes above 256 MB reserve that).
    void ReserveOutput(size_t bytes);
    // The whole stream; the writer is empty afterwards.
    std::vector<uint8_t> Finish();
    size_t Size() const { return FOutput.size() + FStaged; }

private:
    uint8_t* Reserve(size_t count);
    void Flush();

    std::vector<uint8_t> FOutput;
    std::vector<uint8_t> FStage;
    size_t FStaged = 0;
};

class TStreamReader {
public:
    TStreamReader(const uint8_t* data, size_t size) : FData(data), FSize(data ? size : 0) {}
    // Header checks in order: signature (acceptsSignature decides), version,
    // field count, descriptors.
    void ReadHeader(TStreamHeader& header, const std::function<bool(const TMD5Digest&)>& acceptsSignature);
    void ReadRecordInfo(int64_t version, TStreamRecordInfo& info);
    // The entry of stream field `index`. tableFieldIsBlob: the table field it
    // goes to is a BLOB field (a value of the other kind is refused);
    // deleteEntry: the values of a delete entry are only skipped.
    TStreamValue ReadFieldValue(const TStreamField& field, int index, bool tableFieldIsBlob, bool deleteEntry);
    bool AtEnd() const { return FPos >= FSize; }
    size_t Position() const { return FPos; }
    size_t Size() const { return FSize; }

private:
    bool Has(size_t count) const { return FSize - FPos >= count; }

    const uint8_t* FData;
    size_t FSize;
    size_t FPos = 0;
};

}  // namespace quarry
