/*
 * Expands the pattern in one pass with a cursor shared by all steps. A directive is read in fixed
 * order: index, minus sign, width, precision, type letter. Only then is its argument taken,
 * checked against the kinds the type accepts, converted, padded and appended. A malformed
 * directive or unsuitable argument ends in Invalid, which throws with the whole pattern in the
 * message. Sleep is a separate helper that shares no state with this.
 */
#include "platform/rtl/Format.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/rtl/NumberFormat.h"

namespace rtl {
namespace {

[[noreturn]] void Invalid(std::string_view pattern) {
    throw EConvertError("Format '" + std::string(pattern) + "' invalid or incompatible with argument");
}

}  // namespace

std::string Format(std::string_view pattern, const std::vector<Variant>& args, const TFormatSettings& settings) {
    std::string out;
    // The next argument to use, counted from 0. An explicit index moves it for the directives that
    // follow too: "%1:s %s" takes arguments 1 and 2.
    size_t argIndex = 0;
    size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i++];
        if (c != '%') {
            out += c;
            continue;
        }
        if (i < pattern.size() && pattern[i] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // Advances the shared cursor and returns false, with value 0, if there is no digit. The
        // limit is checked after each digit, so the int can't overflow, and it also bounds the
        // padding.
        auto number = [&](int& value) {
            bool any = false;
            value = 0;
            while (i < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[i]))) {
                value = value * 10 + (pattern[i++] - '0');
                if (value > 100000) Invalid(pattern);
                any = true;
            }
            return any;
        };
        int first = 0;
        // Leading digits can be an index or a width, and only the colon tells which. Without one
        // the cursor goes back, so the 5 in "%5d" is read again as the width.
        const size_t start = i;
        if (number(first) && i < pattern.size() && pattern[i] == ':') {
            argIndex = static_cast<size_t>(first);
            ++i;
        } else {
            i = start;
        }
        bool left = false;
        if (i < pattern.size() && pattern[i] == '-') {
            left = true;
            ++i;
        }
        int width = 0, precision = -1;
        number(width);
        if (i < pattern.size() && pattern[i] == '.') {
            ++i;
            // A point without digits means precision 0, while no point at all leaves -1, which
            // stands for the type's default.
            if (!number(precision)) precision = 0;
        }
        // Reached when the pattern ends before a type letter, as in "%5" or a lone "%".
        if (i >= pattern.size()) Invalid(pattern);
        const char type = static_cast<char>(std::tolower(static_cast<unsigned char>(pattern[i++])));
        if (argIndex >= args.size()) Invalid(pattern);
        const Variant& arg = args[argIndex++];
        std::string text;
        try {
            switch (type) {
                case 'd': {
                    // Floating-point and currency arguments are refused for d instead of being
                    // rounded silently.
                    if (!arg.IsNumeric() || arg.Type() == TVarType::varDouble || arg.Type() == TVarType::varSingle ||
                        arg.Type() == TVarType::varCurrency)
                        Invalid(pattern);
                    const int64_t v = arg.AsInt64();
                    // Negating in unsigned arithmetic also works for the lowest int64 value, which
                    // has no positive counterpart.
                    const unsigned long long magnitude =
                        v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
                    // Zeros are added before the sign, so -5 with "%.3d" gives "-005".
                    std::string digits = std::to_string(magnitude);
                    while (precision > 0 && static_cast<int>(digits.size()) < precision) digits.insert(0, "0");
                    text = (v < 0 ? "-" : "") + digits;
                    break;
                }
                case 'x': {
                    if (!arg.IsNumeric()) Invalid(pattern);
                    char buffer[32];
                    // A negative number shows its two's complement bits: -1 gives sixteen F's.
                    std::snprintf(buffer, sizeof buffer, "%llX", static_cast<unsigned long long>(arg.AsInt64()));
                    text = buffer;
                    while (precision > 0 && static_cast<int>(text.size()) < precision) text.insert(0, "0");
                    break;
                }
                case 'f':
                case 'n':
                case 'm': {
                    // Dates are accepted by these three types and formatted as plain numbers; e
                    // and g refuse them unless IsNumeric covers them.
                    if (!arg.IsNumeric() && arg.Type() != TVarType::varDate) Invalid(pattern);
                    const TFloatFormat f = type == 'f' ? TFloatFormat::ffFixed
                                           : type == 'n' ? TFloatFormat::ffNumber
                                                         : TFloatFormat::ffCurrency;
                    const int digits = precision >= 0 ? precision : (type == 'm' ? settings.CurrencyDecimals : 2);
                    // Currency goes through its own conversion while up to four decimals are asked
                    // for, which avoids the detour through a double. More decimals take the double
                    // path.
                    if (arg.Type() == TVarType::varCurrency && digits <= 4)
                        text = CurrToStrF(arg.AsCurrency(), f, digits, settings);
                    else
                        text = FloatToStrF(arg.AsDouble(), f, 15, digits, settings);
                    break;
                }
                case 'e':
                    if (!arg.IsNumeric()) Invalid(pattern);
                    text = FloatToStrF(arg.AsDouble(), TFloatFormat::ffExponent, precision >= 0 ? precision : 15, 3,
                                       settings);
                    break;
                case 'g':
                    if (!arg.IsNumeric()) Invalid(pattern);
                    text = FloatToStr(arg.AsDouble(), settings);
                    break;
                case 's':
                    // Numbers aren't turned into text here; s needs an argument that already holds
                    // a string.
                    if (arg.Type() != TVarType::varString) Invalid(pattern);
                    text = arg.AsString();
                    if (precision >= 0 && static_cast<int>(text.size()) > precision) text.resize(precision);
                    break;
                default:
                    Invalid(pattern);
            }
        } catch (const EVariantError&) {
            // Conversion errors from the Variant are reported as a format error, so callers handle
            // one type. The EConvertError thrown by Invalid inside the try isn't an EVariantError
            // and passes through.
            Invalid(pattern);
        }
        // The width is a minimum: longer text is kept whole.
        if (static_cast<int>(text.size()) < width) {
            const std::string pad(width - text.size(), ' ');
            text = left ? text + pad : pad + text;
        }
        out += text;
    }
    return out;
}

std::string Format(std::string_view pattern, const std::vector<Variant>& args) {
    return Format(pattern, args, GetFormatSettings());
}

void Sleep(int milliseconds) {
    // Zero or a negative time returns at once.
    if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace rtl
