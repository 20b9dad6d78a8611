// Binding the caller's parameter values to the "?" markers of a statement.
#include <cstring>

#include "engine/core/engine/ParameterBlobs.h"
#include "engine/sql/statement/SqlQueryStatement.h"

namespace quarry {

namespace {

// A BLOB parameter's bytes behind its has-value byte: a 32-bit length and the
// handle of its copy in TParameterBlobs.
constexpr size_t BlobReferenceSize = sizeof(TBlobParameterReference);

// Sets both the flag and the value bytes, so a marker left without a binding reads as NULL and
// holds nothing of an older value.
void ClearMarker(TExpToken& marker) {
    marker.FIsNull = true;
    marker.ZeroValue();
}

}  // namespace

// Clears every marker first, then fills them one by one from the definitions. ExecuteError does
// not return, so a binding that fails halfway leaves the earlier markers with new values and the
// later ones NULL.
uint16_t TSqlQueryStatement::SetStatementParameters(uint16_t paramCount,
                                                    const TFieldDefinition* const* paramDefinitions,
                                                    const uint8_t* recordBuffer, size_t recordBufferSize) {
    // No value survives from an earlier execution.
    for (TExpToken* marker : FParameters) ClearMarker(*marker);
    // Only too few definitions are an error; surplus ones are ignored. With 3 markers and
    // paramCount 2, index 2 is the first unbound marker and is reported as parameter 3.
    if (paramCount < FParameters.size()) {
        const TExpToken& unbound = *FParameters[paramCount];
        ExecuteError("No value given for parameter " + std::to_string(paramCount + 1) + " at line " +
                     std::to_string(unbound.FLine) + ", column " + std::to_string(unbound.FColumn));
    }
    const size_t count = FParameters.size();
    // A statement without markers may be executed with null pointers.
    if (count > 0 && (!paramDefinitions || !recordBuffer)) ExecuteError("Parameter values are missing");
    for (size_t i = 0; i < count; ++i) {
        const TFieldDefinition* definition = paramDefinitions[i];
        if (!definition) ExecuteError("Parameter " + std::to_string(i + 1) + " has no definition");
        const TFieldDefinition& d = *definition;
        TExpToken& t = *FParameters[i];
        const size_t offset = d.Offset;
        // The offset is compared first so that the unsigned subtraction cannot wrap. The extra 1
        // is the has-value byte: in a 20-byte buffer at offset 10, a 9-byte value fits and a
        // 10-byte one does not.
        auto outside = [&](size_t bytes) { return offset >= recordBufferSize || recordBufferSize - offset < 1 + bytes; };
        auto invalid = [&] {
            ExecuteError("Parameter " + std::to_string(i + 1) + " lies outside its record buffer");
        };
        // The has-value byte itself must be inside before the next line reads it.
        if (outside(0)) invalid();
        const bool hasValue = recordBuffer[offset] != 0;
        const uint8_t* value = recordBuffer + offset + 1;
        t.FDataType = d.DataType;
        t.FSubType = d.SubType;
        if (d.DataType != ftBlob) {
            // The full width must be present even for a NULL, because the bytes are copied
            // whatever the has-value byte says.
            if (outside(d.DataSize)) invalid();
            t.SetValueBufferSize(d.DataSize);
            t.FDataSize = d.DataSize;
            t.FDataDecimals = d.DataDecimals;
            if (d.DataSize > 0) std::memcpy(t.Value(), value, d.DataSize);
        } else {
            if (outside(BlobReferenceSize)) invalid();
            const TBlobParameterReference reference = DecodeBlobParameterReference(value);
            // A NULL BLOB counts as empty, so neither its stored length nor its handle is used.
            const int32_t length = hasValue ? reference.Length : 0;
            // The upper bound keeps one byte free for the memo terminator added below.
            if (length < 0 || length > MaxExpValueSize - 1)
                ExecuteError("Parameter " + std::to_string(i + 1) + " has an invalid length");
            const bool memo = d.SubType == fstMemo;
            // A memo of 5 bytes takes 6, with the zero at index 5; an empty memo still takes 1,
            // while an empty BLOB of another subtype takes 0.
            const int32_t size = memo ? length + 1 : length;
            t.SetValueBufferSize(size);
            t.FDataSize = size;
            t.FDataDecimals = 0;
            if (length > 0 && !TParameterBlobs::Read(reference.Handle, length, t.Value()))
                ExecuteError("Parameter " + std::to_string(i + 1) + " names no value of its length");
            if (memo) t.Value()[length] = 0;
        }
        // Set last: a marker whose binding raised above stays NULL from the initial clearing.
        t.FIsNull = !hasValue;
    }
    return 0;
}

}  // namespace quarry
