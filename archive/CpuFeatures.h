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

// For tests: while one lives, the units act as if the processor offered only
// what it names (never more than it has), so that the portable routines run
// on any machine. Not for use while other threads code.
class TCpuFeaturesLimit {
public:
    explicit TCpuFeaturesLimit(TCpuFeatures allowed);
    ~TCpuFeaturesLimit();
    TCpuFeaturesLimit(const TCpuFeaturesLimit&) = delete;
    TCpuFeaturesLimit& operator=(const TCpuFeaturesLimit&) = delete;

private:
    TCpuFeatures FSaved;
};

}  // namespace archive
