#pragma once
// The values of BLOB parameters while a statement runs. A caller that hands a
// statement a BLOB (or memo) parameter puts a copy of its bytes here and
// writes the 8-byte reference below behind the parameter's has-value byte; the
// statement reads the bytes back by the reference's handle. A 32-bit slot that
// once held a pointer holds a handle number (EngineConstants.h).
//
// Ownership: the table owns every copy until the handle is removed;
// TParameterBlobCopies removes the handles it added when it goes.
// Threads: any thread; the table takes its own lock around each call.
// Failures: Add throws std::runtime_error when the table is full; Read reports
// an unknown handle or a length that differs from the copy's by its result.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/engine/EngineConstants.h"

namespace quarry {

#pragma pack(push, 1)
// The bytes of a BLOB parameter value in a parameter record buffer.
struct TBlobParameterReference {
    int32_t Length;   // bytes of the value
    uint32_t Handle;  // its copy in TParameterBlobs; NoHandle for an empty value
};
#pragma pack(pop)
static_assert(sizeof(TBlobParameterReference) == 8);
static_assert(offsetof(TBlobParameterReference, Length) == 0);
static_assert(offsetof(TBlobParameterReference, Handle) == 4);

inline void EncodeBlobParameterReference(const TBlobParameterReference& reference, uint8_t* out) {
    std::memcpy(out, &reference, sizeof reference);
}
inline TBlobParameterReference DecodeBlobParameterReference(const uint8_t* bytes) {
    TBlobParameterReference reference;
    std::memcpy(&reference, bytes, sizeof reference);
    return reference;
}

class TParameterBlobs {
public:
    static constexpr int32_t MaxCopies = 65536;
    // Keeps a copy of bytes and gives its handle (never NoHandle).
    static uint32_t Add(std::string bytes);
    // Copies the value of handle into out when its length is length; false
    // for an unknown handle or another length.
    static bool Read(uint32_t handle, int32_t length, uint8_t* out);
    // The length of the value of handle, -1 for an unknown handle: a reader
    // checks a length it was given before it makes room for that many bytes.
    static int32_t Length(uint32_t handle);
    static void Remove(uint32_t handle);
    static int32_t Count();
};

// The handles of one packing: removed from TParameterBlobs when this goes.
class TParameterBlobCopies {
public:
    TParameterBlobCopies() = default;
    ~TParameterBlobCopies() { Clear(); }
    TParameterBlobCopies(TParameterBlobCopies&& other) noexcept : FHandles(std::move(other.FHandles)) {
        other.FHandles.clear();
    }
    TParameterBlobCopies& operator=(TParameterBlobCopies&& other) noexcept;
    TParameterBlobCopies(const TParameterBlobCopies&) = delete;
    TParameterBlobCopies& operator=(const TParameterBlobCopies&) = delete;

    uint32_t Add(std::string bytes);
    size_t Count() const { return FHandles.size(); }
    void Clear();

private:
    std::vector<uint32_t> FHandles;
};

}  // namespace quarry
