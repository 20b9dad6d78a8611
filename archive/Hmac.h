#pragma once
// HMAC (RFC 2104) over any registered hash. A context started without a hash
// descriptor does nothing on update and final. Keys of any length are taken:
// one longer than the hash's block is replaced by its digest.
#include <cstddef>
#include <cstdint>

#include "archive/HashDesc.h"

namespace archive {

struct THMAC_Context {
    THashContext hashctx;
    uint8_t hmacbuf[kMaxHashBlockLen];  // the key, padded to the block length, XOR 0x36
    PHashDesc phashd;
};

void HmacInit(THMAC_Context& context, PHashDesc desc, const void* key, size_t keyLen);
void HmacUpdate(THMAC_Context& context, const void* data, uint32_t len);
// Writes the MAC (HDigestlen bytes) into mac; leaves the context finished.
void HmacFinal(THMAC_Context& context, THashDigest& mac);

}  // namespace archive
