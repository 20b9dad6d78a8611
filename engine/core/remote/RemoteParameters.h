#pragma once
// Parameter lists of server procedures and remote statements as they travel:
// the count (16-bit), one 768-byte definition per parameter, then one value
// per parameter. A value is its DataSize + 1 bytes at its Offset in the record
// ([null flag][value]); a BLOB parameter (data type 3) is the 9-byte head
// [null flag][length 32-bit][4 bytes] followed by an item with its bytes.
//
// In a record of this process a BLOB slot's last 4 bytes hold the number of
// its buffer in BlobBuffers, counted from 1 (0: none); on the wire they are
// always zero. Unpacking recomputes every Offset as the running sum (a BLOB
// taking DataSize 8) and checks the count, the record size and every BLOB's
// length against what the reply holds before allocating (15002 otherwise).
#include <cstdint>
#include <vector>

#include "engine/core/tables/FieldDefinition.h"

namespace quarry {

class TRemoteConnection;

constexpr uint8_t BlobParamType = 3;

struct TRemoteParameters {
    std::vector<TFieldDefinition> Definitions;
    std::vector<uint8_t> RecordBuffer;
    std::vector<std::vector<uint8_t>> BlobBuffers;
};

void PackParameters(TRemoteConnection& connection, const TRemoteParameters& params);
// Replaces params with the list the reply carries.
void UnpackParameters(TRemoteConnection& connection, TRemoteParameters& params);

}  // namespace quarry
