/*
 * Computes a keyed hash in two passes over one context. HmacInit turns the key into a padded block
 * and feeds it to the running hash, HmacUpdate adds message bytes to that same state, and
 * HmacFinal hashes the outer pad together with the inner digest. The calls must come in that
 * order, and a new message needs HmacInit again, because HmacFinal leaves the key block in its
 * outer form.
 */
#include "archive/Hmac.h"

#include <cstring>

namespace archive {

namespace {
constexpr uint8_t kInnerPad = 0x36;
// Applied to a byte already XORed with 0x36 it gives key ^ 0x5C: a zero key byte goes from 0x36 to
// 0x5C.
constexpr uint8_t kInnerToOuter = 0x36 ^ 0x5C;  // 0x6A
}  // namespace

void HmacInit(THMAC_Context& context, PHashDesc desc, const void* key, size_t keyLen) {
    // The zeros also pad a key shorter than the block, and leave phashd null when the descriptor
    // is refused.
    std::memset(&context, 0, sizeof(context));
    if (!IsValidHashDesc(desc)) return;
    context.phashd = desc;
    const size_t blockLen = desc->HBlockLen;
    if (keyLen > blockLen) {
        // Long keys are hashed in pieces, so the 32-bit update length never limits them.
        THashDigest keyDigest;
        THashContext keyContext;
        desc->HInit(keyContext);
        const uint8_t* p = static_cast<const uint8_t*>(key);
        size_t left = keyLen;
        while (left > 0) {
            uint32_t piece = left > 0x40000000u ? 0x40000000u : uint32_t(left);
            desc->HUpdateXL(keyContext, p, piece);
            p += piece;
            left -= piece;
        }
        desc->HFinal(keyContext, keyDigest);
        std::memcpy(context.hmacbuf, keyDigest.Bytes, desc->HDigestlen);
        std::memset(keyDigest.Bytes, 0, sizeof(keyDigest.Bytes));
    } else if (keyLen > 0) {
        std::memcpy(context.hmacbuf, key, keyLen);
    }
    for (size_t i = 0; i < blockLen; ++i) context.hmacbuf[i] ^= kInnerPad;
    desc->HInit(context.hashctx);
    desc->HUpdateXL(context.hashctx, context.hmacbuf, uint32_t(blockLen));
}

void HmacUpdate(THMAC_Context& context, const void* data, uint32_t len) {
    if (context.phashd == nullptr) return;
    context.phashd->HUpdateXL(context.hashctx, data, len);
}

void HmacFinal(THMAC_Context& context, THashDigest& mac) {
    PHashDesc desc = context.phashd;
    if (desc == nullptr) return;
    desc->HFinal(context.hashctx, mac);
    const size_t blockLen = desc->HBlockLen;
    for (size_t i = 0; i < blockLen; ++i) context.hmacbuf[i] ^= kInnerToOuter;
    desc->HInit(context.hashctx);
    desc->HUpdateXL(context.hashctx, context.hmacbuf, uint32_t(blockLen));
    desc->HUpdateXL(context.hashctx, mac.Bytes, desc->HDigestlen);
    desc->HFinal(context.hashctx, mac);
}

}  // namespace archive
