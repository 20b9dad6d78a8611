/*
 * Moves a parameter list between its in-memory record and the items of a message. Both directions
 * take two passes, definitions first and values second, so the receiver knows a value's type and
 * width before reading it. A BLOB slot holds a number into BlobBuffers, which means something only
 * within one process, so packing sends the contents instead and unpacking numbers the buffers
 * afresh.
 */
#include "engine/core/remote/RemoteParameters.h"

#include <cstring>

#include "engine/core/engine/EngineErrors.h"
#include "engine/core/remote/RemoteConnection.h"

namespace quarry {

namespace {
constexpr uint32_t BlobHeadSize = 9;
}

void PackParameters(TRemoteConnection& c, const TRemoteParameters& params) {
    const size_t count = params.Definitions.size();
    c.PackValue<uint16_t>(uint16_t(count));
    for (const TFieldDefinition& definition : params.Definitions) c.Pack(&definition, sizeof definition);
    for (const TFieldDefinition& definition : params.Definitions) {
        const size_t offset = definition.Offset;
        const bool blob = definition.DataType == BlobParamType;
        // A BLOB slot takes 9 bytes whatever its DataSize says; another type takes its value plus
        // the null flag, so DataSize 4 gives 5.
        const size_t width = blob ? BlobHeadSize : size_t(definition.DataSize) + 1;
        if (offset + width > params.RecordBuffer.size()) c.RaiseRemoteError(QUARRY_INVALIDFLDTYPE);
        const uint8_t* slot = params.RecordBuffer.data() + offset;
        if (!blob) {
            c.Pack(slot, uint32_t(width));
            continue;
        }
        uint32_t length, number;
        std::memcpy(&length, slot + 1, 4);
        std::memcpy(&number, slot + 5, 4);
        const std::vector<uint8_t>* contents =
            number >= 1 && number <= params.BlobBuffers.size() ? &params.BlobBuffers[number - 1] : nullptr;
        // A missing buffer sends length 0 and a short one its real size, so the head agrees with
        // the bytes packed after it.
        if (!contents || contents->size() < length) length = contents ? uint32_t(contents->size()) : 0;
        uint8_t head[BlobHeadSize] = {};
        head[0] = slot[0];
        std::memcpy(head + 1, &length, 4);  // the last four bytes stay zero: they meant nothing to the receiver
        c.Pack(head, BlobHeadSize);
        c.Pack(contents ? contents->data() : nullptr, length);
    }
}

void UnpackParameters(TRemoteConnection& c, TRemoteParameters& params) {
    params = TRemoteParameters{};
    const uint16_t count = c.UnpackValue<uint16_t>();
    // The product is formed in 64 bits and tested before the resize: with 768-byte definitions, a
    // count of 10 needs 7720 bytes left.
    if (uint64_t(count) * (4 + sizeof(TFieldDefinition)) > uint64_t(c.RemainingReplySize()))
        c.RaiseRemoteError(QUARRY_UNCOMPRESS);
    params.Definitions.resize(count);
    for (TFieldDefinition& definition : params.Definitions) c.Unpack(&definition, sizeof definition);
    uint64_t total = 0;
    for (TFieldDefinition& definition : params.Definitions) {
        // 8 plus the null flag makes the 9-byte slot. A field of DataSize 4, a BLOB and a third
        // field get the offsets 0, 5 and 14.
        if (definition.DataType == BlobParamType) definition.DataSize = 8;
        definition.ExpressionTokens = 0;
        if (total > 0xFFFF) c.RaiseRemoteError(QUARRY_UNCOMPRESS);  // an offset must fit its 16 bits
        definition.Offset = uint16_t(total);
        total += uint64_t(definition.DataSize) + 1;
    }
    // Every value arrives in the reply: a record larger than what is left cannot be.
    if (total > uint64_t(c.RemainingReplySize())) c.RaiseRemoteError(QUARRY_UNCOMPRESS);
    params.RecordBuffer.assign(size_t(total), 0);
    for (const TFieldDefinition& definition : params.Definitions) {
        uint8_t* slot = params.RecordBuffer.data() + definition.Offset;
        if (definition.DataType != BlobParamType) {
            c.Unpack(slot, uint32_t(definition.DataSize) + 1);
            continue;
        }
        uint8_t head[BlobHeadSize] = {};
        c.Unpack(head, BlobHeadSize);
        uint32_t length;
        std::memcpy(&length, head + 1, 4);
        if (length > uint32_t(c.RemainingReplySize())) c.RaiseRemoteError(QUARRY_UNCOMPRESS);
        std::vector<uint8_t> contents(length);
        if (c.Unpack(contents.data(), length) != length) c.RaiseRemoteError(QUARRY_UNCOMPRESS);
        params.BlobBuffers.push_back(std::move(contents));
        // Taken after push_back, the size is the new buffer's number counted from 1; an empty BLOB
        // gets a buffer and number too.
        const uint32_t number = uint32_t(params.BlobBuffers.size());
        slot[0] = head[0];
        std::memcpy(slot + 1, &length, 4);
        std::memcpy(slot + 5, &number, 4);
    }
}

}  // namespace quarry
