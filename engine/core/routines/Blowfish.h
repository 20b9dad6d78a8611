#pragma once
// The Blowfish block cipher with its published key schedule and tables, used
// in CBC mode by the engine's default encryption hooks. An 8-byte block is two
// 32-bit halves, each most significant byte first (the published test vectors
// hold in this order).
//
// The engine keys it with the 16-byte MD5 digest of a password and a zero
// initial value and restarts the chaining for every buffer, so equal buffers
// encrypt alike and a tail shorter than 8 bytes stays in the clear. Tables,
// files and peers are written that way; this is a format, not strong secrecy.
//
// The context is one 4184-byte block (the size CryptoInit reports) laid out as
// the initial value, the chaining value, the four S-boxes and the P-array.
// Blocks are worked on in place; nothing allocates. A context is used by one
// thread at a time.
#include <cstddef>
#include <cstdint>

namespace quarry {

struct TBlowfishContext {
    uint8_t InitialValue[8];
    uint8_t ChainValue[8];
    uint32_t S[4][256];
    uint32_t P[18];
};
static_assert(sizeof(TBlowfishContext) == 4184, "the context block the engine reports");

// Fills the tables from the standard ones and keys them (keyLength >= 1 bytes,
// taken cyclically); initial and chaining value become initialValue (8 bytes)
// or zero when it is nullptr.
void BlowfishInit(TBlowfishContext& context, const void* key, size_t keyLength,
                  const void* initialValue = nullptr);
// One block without chaining; input and output may be the same 8 bytes.
void BlowfishEncryptBlock(const TBlowfishContext& context, const void* input, void* output);
void BlowfishDecryptBlock(const TBlowfishContext& context, const void* input, void* output);
// One block in place with chaining.
void BlowfishEncryptCBC(TBlowfishContext& context, void* block);
void BlowfishDecryptCBC(TBlowfishContext& context, void* block);
// Whole 8-byte blocks of a buffer in place with chaining (blocks = size / 8;
// the bytes are those of one CBC call per block, the chaining value ends as
// after the last of them). Decryption works on several blocks at once.
void BlowfishEncryptCBCBlocks(TBlowfishContext& context, void* buffer, size_t blocks);
void BlowfishDecryptCBCBlocks(TBlowfishContext& context, void* buffer, size_t blocks);
// Several buffers of blocks each, in place, each chained on its own: the bytes
// of one BlowfishEncryptCBCBlocks call per buffer with a reset of the chaining
// after each (the first buffer chains on from the context's chaining value, the
// others from the initial value); the chaining value ends reset. Four buffers
// go through the rounds side by side.
void BlowfishEncryptCBCBuffers(TBlowfishContext& context, uint8_t* const* buffers, size_t count, size_t blocks);
// Chaining value := initial value.
void BlowfishResetCBC(TBlowfishContext& context);

}  // namespace quarry
