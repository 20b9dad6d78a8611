#pragma once
// The cipher's standard initial P-array and S-boxes (the hexadecimal digits of pi).
#include <cstdint>

namespace quarry {

extern const uint32_t BlowfishInitialP[18];
extern const uint32_t BlowfishInitialS[4][256];

}  // namespace quarry
