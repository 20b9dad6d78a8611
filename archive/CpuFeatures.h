#pragma once
// What the processor offers beyond the baseline instruction set, asked once.
// The hash and cipher units choose their block routines by it; every choice
// gives the same bytes.

namespace archive {

struct TCpuFeatures {
    bool Sha = false;  // SHA-1 round and message instructions (with SSSE3 and SSE4.1)
    bool Aes = false;  // AES round instructions (with SSSE3)
};

const TCpuFeatures& CpuFeatures();

}  // namespace archive
