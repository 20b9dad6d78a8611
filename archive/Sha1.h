#pragma once
// SHA-1 (FIPS 180) on the shared hash context; reached by the other units
// through its descriptor (id 3, name "SHA1", OID 1.3.14.3.2.26).
#include <cstdint>

#include "archive/HashDesc.h"

namespace archive {

constexpr uint16_t kSha1BlockLen = 64;
constexpr uint16_t kSha1DigestLen = 20;

void Sha1Init(THashContext& context);
void Sha1Update(THashContext& context, const void* msg, uint32_t len);
// Writes the 20 digest bytes into the 64-byte digest area (the rest zero) and
// wipes the context to zeros.
void Sha1Final(THashContext& context, THashDigest& digest);

PHashDesc Sha1Descriptor();

}  // namespace archive
