/*
 * Formats engine versions by integer arithmetic, padding the remainder to four digits so that
 * 40050 gives "4.005", not "4.50".
 */
#include "engine/core/engine/EngineConstants.h"

#include <cstdlib>

namespace quarry {

std::string EngineVersionToStr(TEngineVersion version) {
    bool negative = version < 0;
    // Unsigned subtraction also handles the lowest int64_t, whose plain negation would overflow.
    uint64_t magnitude = negative ? uint64_t(0) - uint64_t(version) : uint64_t(version);
    std::string fraction = std::to_string(magnitude % 10000);
    fraction.insert(0, 4 - fraction.size(), '0');
    while (fraction.size() > 2 && fraction.back() == '0') fraction.pop_back();
    return (negative ? "-" : "") + std::to_string(magnitude / 10000) + "." + fraction;
}

}  // namespace quarry
