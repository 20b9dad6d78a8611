#pragma once
// The SHA-1 compression function over whole 64-byte blocks, for the hash unit
// and nothing else: the processor's SHA instructions where it has them, else
// portable word-wide code. Both give the same state.
#include <cstddef>
#include <cstdint>

namespace archive {

void Sha1CompressBlocks(uint32_t state[5], const uint8_t* blocks, size_t count);

// The portable routine alone, so that tests can hold it against the other.
void Sha1CompressBlocksPortable(uint32_t state[5], const uint8_t* blocks, size_t count);

}  // namespace archive
