// Reads the first 34 input bytes as a stored BCD value. What reads as currency
// must write back with 32 digits and 4 decimals and read as the same value;
// written with the precision and decimals the next two bytes choose, it must
// read back as the value rounded half away from zero to those decimals.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/rtl/Bcd.h"

namespace {

[[noreturn]] void Fail(const char* what, long long value, int precision, int decimals) {
    std::fprintf(stderr, "bcd fuzz: %s: value %lld, precision %d, decimals %d\n", what, value, precision, decimals);
    std::abort();
}

bool IsZeroFilled(const rtl::TBcd& bcd) {
    const rtl::TBcd zero{};
    return std::memcmp(&bcd, &zero, sizeof bcd) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < sizeof(rtl::TBcd)) return 0;
    rtl::TBcd stored;
    std::memcpy(&stored, data, sizeof stored);
    rtl::Currency value = 0;
    if (!rtl::BCDToCurr(stored, value)) {
        if (size < sizeof(rtl::TBcd) + 8) return 0;
        std::memcpy(&value, data + sizeof(rtl::TBcd), sizeof value);  // a value of its own
    }

    rtl::TBcd bcd;
    rtl::Currency again = 0;
    if (!rtl::CurrToBCD(value, bcd, 32, 4) || !rtl::BCDToCurr(bcd, again) || again != value)
        Fail("no round trip with 32 digits", value, 32, 4);

    const size_t at = size >= sizeof(rtl::TBcd) + 10 ? sizeof(rtl::TBcd) + 8 : sizeof(rtl::TBcd);
    if (size < at + 2) return 0;
    const int precision = data[at] % 70;        // a few past the valid range
    const int decimals = data[at + 1] % 70;
    if (!rtl::CurrToBCD(value, bcd, precision, decimals)) {
        if (!IsZeroFilled(bcd)) Fail("refused value not zero-filled", value, precision, decimals);
        if (precision == 64 && decimals == 4) Fail("refused with 64 digits", value, precision, decimals);
        return 0;
    }
    if (precision < 1 || precision > 64 || decimals > precision) Fail("accepted bad layout", value, precision, decimals);

    // The value rounded to `decimals`, in currency units.
    __int128 expected = value;
    if (decimals < 4) {
        __int128 unit = 1;
        for (int k = decimals; k < 4; ++k) unit *= 10;
        __int128 magnitude = expected < 0 ? -expected : expected;
        __int128 rounded = magnitude / unit * unit + (magnitude % unit * 2 >= unit ? unit : 0);
        expected = expected < 0 ? -rounded : rounded;
    }
    const bool fits = expected >= INT64_MIN && expected <= INT64_MAX;
    const bool read = rtl::BCDToCurr(bcd, again);
    if (read != fits || (read && again != static_cast<rtl::Currency>(expected)))
        Fail("written value reads back wrong", value, precision, decimals);
    return 0;
}
