// The BLOB values move between the process's parameter copies (the handle in
// a slot) and buffers of their own (the buffer's number in the slot).
#include "engine/components/QuarryProcedureParams.h"

#include <cstring>
#include <string>

#include "engine/components/QuarryParams.h"
#include "engine/core/engine/ParameterBlobs.h"
#include "platform/db/DBErrors.h"

namespace quarry {

namespace {

// This is where the handle lies in an encoded reference, so the buffer number and the handle
// replace each other.
constexpr size_t BlobIndexOffset = 1 + 4;  // after the null flag and the length

// 1024 passes and 1025 is refused.
void CheckCount(size_t count) {
    if (count > MaxProcedureParams) db::DatabaseError("Too many parameters");
}

uint8_t* BlobSlot(std::vector<uint8_t>& record, const TFieldDefinition& d) {
    if (size_t(d.Offset) + 1 + sizeof(TBlobParameterReference) > record.size())
        db::DatabaseErrorFmt(paramtexts::ParameterOutsideBuffer, {d.FieldName.Get()});
    return record.data() + d.Offset;
}

}  // namespace

// Turns the buffer numbers back into handles of this process in a copy of the record, then leaves
// the rest to UnpackFromDefinitions. params is touched only by that last call, so an error found
// before it leaves the collection as it was.
void LoadProcedureParams(TQuarryParams& params, const std::vector<TFieldDefinition>& definitions,
                         const std::vector<uint8_t>& recordBuffer,
                         const std::vector<std::vector<uint8_t>>& blobBuffers) {
    CheckCount(definitions.size());
    CheckCount(blobBuffers.size());
    std::vector<uint8_t> record = recordBuffer;
    TParameterBlobCopies copies;  // the handles live while the values are read
    for (const TFieldDefinition& d : definitions) {
        if (d.DataType != ftBlob) continue;
        uint8_t* slot = BlobSlot(record, d);
        if (!slot[0]) continue;
        uint32_t index = 0;
        // Read out before the slot is encoded anew. The offset is odd, so the number is copied
        // bytewise and not through a pointer.
        std::memcpy(&index, slot + BlobIndexOffset, 4);
        TBlobParameterReference reference = DecodeBlobParameterReference(slot + 1);
        // What was decoded as the handle is really the buffer number, and it must not be looked up
        // as a handle.
        reference.Handle = NoHandle;
        if (index != 0) {
            // The range is tested before the subscript is used. The length in the slot must match
            // the buffer it names exactly.
            if (index > blobBuffers.size() || blobBuffers[index - 1].size() != size_t(std::max(reference.Length, 0)))
                db::DatabaseErrorFmt(paramtexts::ParameterOutsideBuffer, {d.FieldName.Get()});
            const std::vector<uint8_t>& bytes = blobBuffers[index - 1];
            reference.Handle = copies.Add(std::string(bytes.begin(), bytes.end()));
        } else if (reference.Length > 0) {
            // Number 0 is valid only for an empty value; a length without a buffer is refused.
            db::DatabaseErrorFmt(paramtexts::ParameterOutsideBuffer, {d.FieldName.Get()});
        }
        EncodeBlobParameterReference(reference, slot + 1);
    }
    params.UnpackFromDefinitions(definitions, record.data(), record.size());
}

// Packs as for a statement, then moves each BLOB out of the process's copies into a buffer of its
// own. definitions and recordBuffer are replaced only at the end, while blobBuffers is already
// cleared and refilled on the way.
void SaveProcedureParams(const TQuarryParams& params, std::vector<TFieldDefinition>& definitions,
                         std::vector<uint8_t>& recordBuffer, std::vector<std::vector<uint8_t>>& blobBuffers) {
    CheckCount(size_t(params.Count()));
    // Holds the copies behind the handles, so it has to last until the loop has read them.
    TPackedParameters packed;
    params.PackToDefinitions(packed);
    blobBuffers.clear();
    for (const TFieldDefinition& d : packed.Definitions) {
        if (d.DataType != ftBlob) continue;
        uint8_t* slot = BlobSlot(packed.RecordBuffer, d);
        if (!slot[0]) continue;
        const TBlobParameterReference reference = DecodeBlobParameterReference(slot + 1);
        uint32_t index = 0;
        if (reference.Handle != NoHandle && reference.Length > 0) {
            std::vector<uint8_t> bytes(size_t(reference.Length));
            TParameterBlobs::Read(reference.Handle, reference.Length, bytes.data());
            blobBuffers.push_back(std::move(bytes));
            CheckCount(blobBuffers.size());
            // The size after adding is the number counted from 1: the first buffer gets 1, and 0
            // is left for an empty value.
            index = uint32_t(blobBuffers.size());
        }
        // Overwrites the handle, which has a meaning only within this process.
        std::memcpy(slot + BlobIndexOffset, &index, 4);
    }
    definitions = std::move(packed.Definitions);
    recordBuffer = std::move(packed.RecordBuffer);
}

}  // namespace quarry
