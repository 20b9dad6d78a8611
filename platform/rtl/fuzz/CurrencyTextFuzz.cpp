// Reads the input as a currency text and as a float text (the first byte picks
// the decimal separator). Exact invariants: a currency value read from text is
// written and read back to the same value, and to the same text; a float read
// from text is written in its general form and reads back within the 15
// significant digits of that form. The first eight bytes, taken as a currency
// value, must round-trip through text too.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/rtl/ConvertError.h"
#include "platform/rtl/Currency.h"
#include "platform/rtl/FloatText.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "currency fuzz: %s: %s\n", what, detail.c_str());
    std::abort();
}

void CheckCurrencyText(rtl::Currency value, char separator) {
    const std::string text = rtl::CurrToStr(value, separator);
    rtl::Currency again = 0;
    if (!rtl::TryStrToCurr(text, separator, again) || again != value) Fail("currency text does not read back", text);
    if (rtl::CurrToStr(again, separator) != text) Fail("currency text changes", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const char separator = (data[0] & 1) ? ',' : '.';
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    rtl::Currency value = 0;
    const bool isCurrency = rtl::TryStrToCurr(text, separator, value);
    if (isCurrency) CheckCurrencyText(value, separator);
    try {
        const rtl::Currency thrown = rtl::StrToCurr(text, separator);
        if (!isCurrency || thrown != value) Fail("StrToCurr differs from TryStrToCurr", std::string(text));
    } catch (const rtl::EConvertError&) {
        if (isCurrency) Fail("StrToCurr refuses what TryStrToCurr reads", std::string(text));
    }

    double number = 0;
    if (rtl::TryStrToFloat(text, separator, number)) {
        if (!std::isfinite(number)) Fail("float text read as a non-finite value", std::string(text));
        if (std::fabs(number) < 1e300) {
            const std::string written = rtl::FloatToStrGeneral(number, separator);
            double again = 0;
            if (!rtl::TryStrToFloat(written, separator, again)) Fail("float text does not read back", written);
            if (std::fabs(again - number) > std::fabs(number) * 1e-14) Fail("float text reads back far off", written);
        }
        rtl::Currency fromFloat = 0;
        if (rtl::TryFloatToCurr(number, fromFloat) && isCurrency && std::fabs(number) < 1e11 &&
            std::llabs(fromFloat - value) > 1)
            Fail("float and currency readings disagree", std::string(text));
    }

    if (size >= 9) {
        rtl::Currency raw = 0;
        std::memcpy(&raw, data + 1, sizeof raw);
        CheckCurrencyText(raw, separator);
    }
    return 0;
}
