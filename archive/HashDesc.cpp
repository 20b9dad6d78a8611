/*
 * Keeps hash descriptors in a table indexed by algorithm id and finds them by id or name. Checks
 * are made on storing and again on look-up, and the name search goes through the id look-up, so a
 * slot that is empty or fails the checks is passed over in both.
 */
#include "archive/HashDesc.h"

#include <cstring>

#include "archive/Sha1.h"

namespace archive {

namespace {

struct TRegistry {
    PHashDesc Slots[kMaxHashAlgId + 1] = {};
    TRegistry() {
        // Written straight into the slot: RegisterHashDesc would call Registry() again while its
        // static object is still being built.
        PHashDesc sha1 = Sha1Descriptor();
        Slots[kHashIdSha1] = sha1;
    }
};

TRegistry& Registry() {
    // Built on the first call, so it is ready even for callers that run during static
    // initialization.
    static TRegistry registry;
    return registry;
}

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool IsValidHashDesc(PHashDesc desc) { return desc != nullptr && desc->HSig == kHashSig; }

void RegisterHashDesc(int id, PHashDesc desc) {
    if (id < 0 || id > kMaxHashAlgId || desc == nullptr) return;
    if (desc->HAlgNum != id || desc->HSig != kHashSig || desc->HDVersion != kHashDescVersion ||
        desc->HDSize != sizeof(THashDesc))
        return;
    Registry().Slots[id] = desc;
}

PHashDesc FindHashDescById(int id) {
    if (id < 0 || id > kMaxHashAlgId) return nullptr;
    PHashDesc desc = Registry().Slots[id];
    if (!IsValidHashDesc(desc) || desc->HAlgNum != id) return nullptr;
    return desc;
}

PHashDesc FindHashDescByName(const char* name) {
    if (name == nullptr) return nullptr;
    // One byte longer than the copy limit and zero-filled, so a name cut at 19 characters still
    // ends in NUL for strcmp.
    char wanted[kMaxHashNameLen + 1] = {};
    for (size_t i = 0; i < kMaxHashNameLen && name[i] != '\0'; ++i) wanted[i] = AsciiUpper(name[i]);
    for (int id = 0; id <= kMaxHashAlgId; ++id) {
        PHashDesc desc = FindHashDescById(id);
        if (desc == nullptr) continue;
        char have[kMaxHashNameLen + 1] = {};
        for (size_t i = 0; i < kMaxHashNameLen && desc->HName[i] != '\0'; ++i) have[i] = AsciiUpper(desc->HName[i]);
        if (std::strcmp(have, wanted) == 0) return desc;
    }
    return nullptr;
}

void HashFull(PHashDesc desc, THashDigest& digest, const void* msg, uint32_t len) {
    // With an invalid descriptor digest is left as it was, so the caller cannot tell this from the
    // output.
    if (!IsValidHashDesc(desc)) return;
    THashContext context;
    desc->HInit(context);
    desc->HUpdateXL(context, msg, len);
    desc->HFinal(context, digest);
}

}  // namespace archive
