/*
 * Probes the processor once, on first use, for AES and SHA instructions. The result is one record
 * shared by the process, so a TCpuFeaturesLimit narrows it for all callers until it is destroyed.
 */
#include "archive/CpuFeatures.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace archive {

namespace {

TCpuFeatures Probe() {
    TCpuFeatures f;
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
    const bool ssse3 = (c & (1u << 9)) != 0, sse41 = (c & (1u << 19)) != 0, aes = (c & (1u << 25)) != 0;
    f.Aes = aes && ssse3;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) f.Sha = (b & (1u << 29)) != 0 && ssse3 && sse41;
#endif
    return f;
}

TCpuFeatures& Current() {
    static TCpuFeatures features = Probe();
    return features;
}

}  // namespace

const TCpuFeatures& CpuFeatures() { return Current(); }

TCpuFeaturesLimit::TCpuFeaturesLimit(TCpuFeatures allowed) : FSaved(Current()) {
    // Combined with the saved state, so a limit can switch a feature off but never on. Nested
    // limits must end in reverse order, as each restores what it found.
    Current().Sha = FSaved.Sha && allowed.Sha;
    Current().Aes = FSaved.Aes && allowed.Aes;
}

TCpuFeaturesLimit::~TCpuFeaturesLimit() { Current() = FSaved; }

}  // namespace archive
