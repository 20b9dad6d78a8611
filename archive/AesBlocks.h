#pragma once
// AES over runs of 16-byte blocks with the processor's AES instructions, for
// the AES cipher unit and nothing else. The round keys are the unit's schedule
// as it keeps it: 4 * (rounds + 1) words, each holding four key bytes with the
// first in the high byte; decryption takes the equivalent inverse cipher's keys.
// Each routine returns false, having done nothing, when the processor lacks
// the instructions; the caller then codes the blocks itself.
#include <cstddef>
#include <cstdint>

namespace archive {

bool AesEncryptBlocksHw(const uint32_t* roundKeys, int rounds, const uint8_t* in, uint8_t* out, size_t count);
bool AesDecryptBlocksHw(const uint32_t* roundKeys, int rounds, const uint8_t* in, uint8_t* out, size_t count);
// Counter mode over count whole blocks: block k of key stream is the cipher of
// the counter block whose first 8 bytes hold counter + k + 1 (little-endian)
// and whose last 8 are high's bytes; it is XORed into in, giving out. The last
// key-stream block goes to lastStream (16 bytes).
bool AesCtrBlocksHw(const uint32_t* roundKeys, int rounds, uint64_t counter, const uint8_t high[8],
                    const uint8_t* in, uint8_t* out, size_t count, uint8_t* lastStream);

}  // namespace archive
