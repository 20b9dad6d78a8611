#pragma once
// The registry of hash algorithms: each algorithm is described by one
// descriptor record (block and digest length, its three routines, name and
// object identifier) kept in a table of nine slots indexed by algorithm id.
// SHA-1 is registered under id 3 before the first look-up. Registering is not
// thread-safe; look-ups are (the table only changes through RegisterHashDesc).
#include <cstddef>
#include <cstdint>

namespace archive {

constexpr uint16_t kHashSig = 0x3D7A;
constexpr uint32_t kHashDescVersion = 0x00010003;
constexpr int kMaxHashAlgId = 8;
constexpr int kHashIdSha1 = 3;
constexpr size_t kMaxHashBlockLen = 128;
constexpr size_t kMaxHashDigestLen = 64;
constexpr size_t kMaxOidLen = 9;
constexpr size_t kMaxHashNameLen = 19;

// Working state of one hash computation, shared by all algorithms.
struct THashContext {
    uint32_t Hash[16];                  // chaining state
    uint32_t MLen[4];                   // message length in bits, lowest word first
    uint8_t Buffer[kMaxHashBlockLen];   // partial block
    uint32_t Index;                     // bytes held in Buffer
};

// The largest digest; a digest occupies its first HDigestlen bytes.
struct THashDigest {
    uint8_t Bytes[kMaxHashDigestLen];
};

using HashInitProc = void (*)(THashContext& context);
using HashFinalProc = void (*)(THashContext& context, THashDigest& digest);
using HashUpdateXLProc = void (*)(THashContext& context, const void* msg, uint32_t len);
using TOID_Vec = uint32_t[kMaxOidLen];

struct THashDesc {
    uint16_t HSig;
    uint16_t HDSize;
    uint32_t HDVersion;
    uint16_t HBlockLen;
    uint16_t HDigestlen;
    HashInitProc HInit;
    HashFinalProc HFinal;
    HashUpdateXLProc HUpdateXL;
    int32_t HAlgNum;
    char HName[kMaxHashNameLen + 1];    // NUL-terminated, at most 19 characters
    const uint32_t* HPtrOID;
    uint16_t HLenOID;
    uint8_t HReserved[16];
};
using PHashDesc = const THashDesc*;

// Stores desc under id when it is a valid descriptor of that id; anything else
// (no descriptor, wrong signature, version or size, an id outside 0..8) is ignored.
void RegisterHashDesc(int id, PHashDesc desc);

// The descriptor registered under id, or nullptr.
PHashDesc FindHashDescById(int id);

// The first descriptor, in id order, whose name equals the first 19 characters
// of name without regard to the case of ASCII letters; nullptr when none does.
PHashDesc FindHashDescByName(const char* name);

// Digest of a whole message on a context of its own; nothing with an invalid desc.
void HashFull(PHashDesc desc, THashDigest& digest, const void* msg, uint32_t len);

// True when desc is present and carries the signature of a descriptor.
bool IsValidHashDesc(PHashDesc desc);

}  // namespace archive
