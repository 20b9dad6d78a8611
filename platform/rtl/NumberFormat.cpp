/*
 * Turns floats and currency amounts into text, mostly through a Decimal, a sign with digit
 * strings. FromFloat and FromCurrency build it, and RoundDigits does the rounding for both.
 * FormatDecimal then writes the fixed, number and currency styles, while FormatPattern picks a
 * pattern section, has ParseSection split it into tokens and ApplySection fill them. General and
 * exponent styles and values that are not finite bypass Decimal. Settings come from the caller,
 * except in the last FloatToStr, which reads the process-wide decimal separator.
 */
#include "platform/rtl/NumberFormat.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/rtl/FloatText.h"

namespace rtl {
namespace {

// A non-negative decimal number as digit strings.
struct Decimal {
    // RoundDigits clears this when all kept digits are zero, so -0.001 at two decimals is not
    // marked negative.
    bool Negative = false;
    std::string Int;   // at least one digit
    std::string Frac;  // exactly the requested decimals
};

// Rounds the decimal digits "digits" (value = 0.digits x 10^exponent) to
// `decimals` places, half away from zero.
Decimal RoundDigits(bool negative, std::string digits, int exponent, int decimals) {
    // Position of the last kept digit: exponent + decimals digits kept.
    const int keep = exponent + decimals;
    Decimal d;
    d.Negative = negative;
    // The number is then under a tenth of the last place and cannot round up: 0.004 (digits "4",
    // exponent -2) at one decimal gives keep -1 and becomes zero.
    if (keep < 0) {
        digits.clear();
    } else if (static_cast<int>(digits.size()) > keep) {
        // keep may be 0 here: 0.6 without decimals has digits "6" and exponent 0, the 6 rounds up,
        // and the insert below supplies the 1.
        const bool up = digits[keep] >= '5';
        digits.resize(keep);
        if (up) {
            int i = keep - 1;
            while (i >= 0 && digits[i] == '9') digits[i--] = '0';
            if (i >= 0) {
                ++digits[i];
            } else {
                // The kept digits were all 9, or there were none, so the new leading 1 moves the
                // point: 9.99 at one decimal goes "99", "00", "100" with exponent 2, which is
                // 10.0.
                digits.insert(digits.begin(), '1');
                ++exponent;
            }
        }
    }
    // Spread into integer and fraction parts.
    for (int pos = 0; pos < exponent; ++pos)
        d.Int += pos < static_cast<int>(digits.size()) ? digits[pos] : '0';
    if (d.Int.empty()) d.Int = "0";
    for (int i = 0; i < decimals; ++i) {
        // A negative position is a zero between the point and the first digit, as in 0.05 with
        // exponent -1.
        const int pos = exponent + i;
        d.Frac += pos >= 0 && pos < static_cast<int>(digits.size()) ? digits[pos] : '0';
    }
    if (d.Int.find_first_not_of('0') == std::string::npos && d.Frac.find_first_not_of('0') == std::string::npos)
        d.Negative = false;
    return d;
}

Decimal FromFloat(double value, int decimals) {
    // Zero passes no digits and RoundDigits fills in the zeros. Callers take out NaN and infinity
    // beforehand.
    if (value == 0 || !std::isfinite(value)) return RoundDigits(false, "", 0, decimals);
    char buffer[40];
    // One digit before the point and 14 after it hide binary noise: 2.675 is stored slightly lower
    // but prints as 2.67500000000000, so its 5 rounds up. fabs keeps the sign out, so the first
    // digit is at index 0.
    std::snprintf(buffer, sizeof buffer, "%.14e", std::fabs(value));
    // buffer: d.ddddddddddddddde[+-]xx
    std::string digits;
    digits += buffer[0];
    const char* p = buffer + 2;
    while (*p && *p != 'e') digits += *p++;
    const int exp10 = std::atoi(p + 1);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    // Scientific form has the point after the first digit, RoundDigits expects it before, hence
    // the extra 1: 2.675 passes "2675" with exponent 1.
    return RoundDigits(value < 0, digits, exp10 + 1, decimals);
}

// The amount counts ten-thousandths, so its last four digits are the decimals: -12345 becomes
// "12345" with exponent 1, which at two decimals is 1.23 with the sign set.
Decimal FromCurrency(Currency value, int decimals) {
    const bool negative = value < 0;
    // Magnitude as text without overflow for the smallest value.
    const unsigned long long magnitude =
        negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    std::string digits = std::to_string(magnitude);
    while (digits.size() < 5) digits.insert(digits.begin(), '0');
    // Padding to five digits leaves at least one before the point: 5 becomes "00005" with exponent
    // 1, which is 0.0005.
    const int exponent = static_cast<int>(digits.size()) - 4;
    return RoundDigits(negative, digits, exponent, decimals);
}

std::string Grouped(const std::string& digits, char separator) {
    std::string out;
    const size_t n = digits.size();
    for (size_t i = 0; i < n; ++i) {
        // A separator goes before a digit when the digits from there on are a multiple of three:
        // in "1234567" at i = 1 and i = 4. The i > 0 test keeps one off the front of "123".
        if (i > 0 && (n - i) % 3 == 0) out += separator;
        out += digits[i];
    }
    return out;
}

std::string Number(const Decimal& d, bool thousands, const TFormatSettings& s) {
    std::string text = thousands ? Grouped(d.Int, s.ThousandSeparator) : d.Int;
    if (!d.Frac.empty()) {
        text += s.DecimalSeparator;
        text += d.Frac;
    }
    return text;
}

// n is the magnitude without a sign; the negative cases place the minus or parentheses themselves,
// so 8 with "kr" gives "-5.00 kr". An unlisted number falls back to format 0.
std::string PlaceCurrency(const std::string& n, bool negative, const TFormatSettings& s) {
    const std::string& c = s.CurrencyString;
    if (!negative) {
        switch (s.CurrencyFormat) {
            case 1: return n + c;
            case 2: return c + " " + n;
            case 3: return n + " " + c;
            default: return c + n;
        }
    }
    switch (s.NegCurrFormat) {
        case 1: return "-" + c + n;
        case 2: return c + "-" + n;
        case 3: return c + n + "-";
        case 4: return "(" + n + c + ")";
        case 5: return "-" + n + c;
        case 6: return n + "-" + c;
        case 7: return n + c + "-";
        case 8: return "-" + n + " " + c;
        case 9: return "-" + c + " " + n;
        case 10: return n + " " + c + "-";
        case 11: return c + " " + n + "-";
        case 12: return c + " -" + n;
        case 13: return n + "- " + c;
        case 14: return "(" + c + " " + n + ")";
        case 15: return "(" + n + " " + c + ")";
        default: return "(" + c + n + ")";
    }
}

std::string FormatDecimal(const Decimal& d, TFloatFormat format, const TFormatSettings& s) {
    switch (format) {
        case TFloatFormat::ffNumber: return (d.Negative ? "-" : "") + Number(d, true, s);
        case TFloatFormat::ffCurrency: return PlaceCurrency(Number(d, true, s), d.Negative, s);
        // ffFixed comes here; the callers have already dealt with general and exponent.
        default: return (d.Negative ? "-" : "") + Number(d, false, s);
    }
}

// --- FormatFloat patterns

struct Section {
    std::string Prefix;  // literal text before the first placeholder
    std::vector<std::string> IntTokens;  // "0", "#" or literal text
    std::vector<std::string> FracTokens;
    std::string Suffix;
    bool HasPoint = false;
    bool Thousands = false;
};

std::vector<std::string> SplitSections(std::string_view pattern) {
    // Starting with one section makes index 0 valid even for an empty pattern.
    std::vector<std::string> sections(1);
    char quote = 0;
    for (char c : pattern) {
        if (quote) {
            if (c == quote) quote = 0;
            // Quotes stay in the text, because ParseSection needs them to tell quoted marks from
            // placeholders.
            sections.back() += c;
        } else if (c == '"' || c == '\'') {
            quote = c;
            sections.back() += c;
        } else if (c == ';') {
            sections.emplace_back();
        } else {
            sections.back() += c;
        }
    }
    return sections;
}

Section ParseSection(const std::string& text) {
    Section s;
    // Pass 1: find the first and last placeholder positions.
    size_t first = std::string::npos, last = std::string::npos;
    {
        char quote = 0;
        // Quoted marks are passed over: in "'#'0" the first placeholder is the 0, and the # goes
        // to the prefix.
        for (size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '0' || c == '#' || c == '.' || c == ',') {
                if (first == std::string::npos) first = i;
                last = i;
            }
        }
    }
    auto literal = [](const std::string& t, size_t from, size_t to) {
        std::string out;
        char quote = 0;
        for (size_t i = from; i < to; ++i) {
            const char c = t[i];
            if (quote) {
                if (c == quote) quote = 0;
                else out += c;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else {
                out += c;
            }
        }
        return out;
    };
    // Without placeholders the section is plain text and the number is not shown, which is how a
    // zero section such as "none" works.
    if (first == std::string::npos) {
        s.Prefix = literal(text, 0, text.size());
        return s;
    }
    s.Prefix = literal(text, 0, first);
    s.Suffix = literal(text, last + 1, text.size());
    char quote = 0;
    std::string pending;
    auto& tokens = s.IntTokens;
    std::vector<std::string>* target = &tokens;
    for (size_t i = first; i <= last; ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote) quote = 0;
            else pending += c;
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
            continue;
        }
        if (c == '0' || c == '#') {
            // Collected text is stored before the placeholder to keep the pattern's order: "00-00"
            // gives 0, 0, -, 0, 0.
            if (!pending.empty()) target->push_back(pending), pending.clear();
            target->push_back(std::string(1, c));
        } else if (c == '.' && !s.HasPoint) {
            // Must come before target changes, or text left of the point would land among the
            // decimals.
            if (!pending.empty()) target->push_back(pending), pending.clear();
            s.HasPoint = true;
            target = &s.FracTokens;
        } else if (c == ',' && target == &tokens) {
            // Asks for grouping and stores no token; after the point a comma is plain text.
            s.Thousands = true;
        } else {
            pending += c;
        }
    }
    // Text is still pending when the last mark was a comma or a repeated point.
    if (!pending.empty()) target->push_back(pending);
    return s;
}

std::string ApplySection(const Section& s, const Decimal& d, const TFormatSettings& settings) {
    // Fraction: the placeholders give the decimals; trailing '#' drop zeros.
    int fracPlaces = 0, fracRequired = 0;
    for (const auto& t : s.FracTokens)
        if (t == "0" || t == "#") {
            ++fracPlaces;
            // Ends as the position of the last "0": "0.0#" requires one place of two, so 1.50
            // shows as 1.5 and 1.00 as 1.0.
            if (t == "0") fracRequired = fracPlaces;
        }
    std::string frac = d.Frac;  // rounded to fracPlaces by the caller
    while (static_cast<int>(frac.size()) > fracRequired && !frac.empty() && frac.back() == '0') frac.pop_back();

    int intPlaces = 0, intRequired = 0;
    bool seenZero = false;
    for (const auto& t : s.IntTokens)
        if (t == "0" || t == "#") {
            ++intPlaces;
            if (t == "0") seenZero = true;
            // Places from the first "0" rightwards are required: "#0#" needs two digits, so 5
            // shows as 05.
            if (seenZero) ++intRequired;
        }
    std::string digits = d.Int;
    // A lone zero is not significant: "#.##" shows 0.5 as ".5", while a "0" place brings it back
    // through the padding.
    if (digits == "0") digits.clear();
    while (static_cast<int>(digits.size()) < intRequired) digits.insert(digits.begin(), '0');

    std::string intText;
    if (s.Thousands) {
        intText = Grouped(digits, settings.ThousandSeparator);
    } else {
        // Right to left over the integer tokens.
        std::string out;
        size_t remaining = digits.size();
        int placeholdersLeft = intPlaces;
        for (auto it = s.IntTokens.rbegin(); it != s.IntTokens.rend(); ++it) {
            const std::string& t = *it;
            if (t == "0" || t == "#") {
                --placeholdersLeft;
                // The leftmost placeholder takes all the digits that remain, so a long number is
                // not cut: 1234567 in "### ###" gives "1234 567".
                if (placeholdersLeft == 0) {
                    out.insert(0, digits.substr(0, remaining));
                    remaining = 0;
                } else if (remaining > 0) {
                    out.insert(out.begin(), digits[remaining - 1]);
                    --remaining;
                }
            } else if (remaining > 0) {
                out.insert(0, t);
            }
        }
        intText = out;
    }
    std::string text = s.Prefix + intText;
    // When no decimals are left the separator goes too: "0.##" shows 3.00 as 3.
    if (!frac.empty()) {
        text += settings.DecimalSeparator;
        // Literals among the decimals follow the digits they stand behind.
        size_t used = 0;
        for (const auto& t : s.FracTokens) {
            if (t == "0" || t == "#") {
                if (used < frac.size()) text += frac[used++];
            } else if (used < frac.size()) {
                text += t;
            }
        }
    }
    return text + s.Suffix;
}

// make builds the Decimal late, because the number of decimals is known only once the section is
// chosen and parsed.
template <class MakeDecimal>
std::string FormatPattern(std::string_view pattern, bool negative, bool zero, MakeDecimal make,
                          const TFormatSettings& settings) {
    const auto sections = SplitSections(pattern);
    size_t index = 0;
    // An absent or empty section leaves the first one in charge, which then gets its minus below.
    if (negative && sections.size() >= 2 && !sections[1].empty()) index = 1;
    if (zero && sections.size() >= 3 && !sections[2].empty()) index = 2;
    const Section s = ParseSection(sections[index]);
    int fracPlaces = 0;
    for (const auto& t : s.FracTokens)
        if (t == "0" || t == "#") ++fracPlaces;
    Decimal d = make(fracPlaces);
    // A value that only rounds to zero also takes the zero section: 0.004 with "0.00;;none" gives
    // "none".
    if (!zero && index == 0 && d.Int.find_first_not_of('0') == std::string::npos &&
        d.Frac.find_first_not_of('0') == std::string::npos && sections.size() >= 3 && !sections[2].empty())
        return ApplySection(ParseSection(sections[2]), d, settings);
    std::string text = ApplySection(s, d, settings);
    // Only the first section gets an automatic minus, ahead of its prefix: -5 with "$0.00" gives
    // "-$5.00". A negative section marks the sign in its own text, as "0;(0)" gives "(5)".
    if (index == 0 && d.Negative) text.insert(0, "-");
    return text;
}

}  // namespace

std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits,
                        const TFormatSettings& settings) {
    if (!std::isfinite(value) || format == TFloatFormat::ffGeneral)
        return FloatToStrGeneral(value, settings.DecimalSeparator);
    if (format == TFloatFormat::ffExponent) {
        if (precision < 1) precision = 1;
        if (precision > 18) precision = 18;
        char buffer[64];
        // precision counts all significant digits but %E only those after the point, hence the
        // minus one: 12345 with precision 3 gives 1.23E+04.
        std::snprintf(buffer, sizeof buffer, "%.*E", precision - 1, value);
        std::string text = buffer;
        for (char& c : text)
            if (c == '.') c = settings.DecimalSeparator;
        return text;
    }
    if (digits < 0) digits = 0;
    if (digits > 18) digits = 18;
    return FormatDecimal(FromFloat(value, digits), format, settings);
}

std::string CurrToStrF(Currency value, TFloatFormat format, int digits, const TFormatSettings& settings) {
    // These two styles go through double; the exponent branch caps the 19 to 18.
    if (format == TFloatFormat::ffGeneral || format == TFloatFormat::ffExponent)
        return FloatToStrF(CurrToFloat(value), format, 19, digits, settings);
    if (digits < 0) digits = 0;
    // An amount carries no more than four decimals.
    if (digits > 4) digits = 4;
    return FormatDecimal(FromCurrency(value, digits), format, settings);
}

std::string FormatFloat(std::string_view pattern, double value, const TFormatSettings& settings) {
    // NaN and infinity have no digits to place, and FromFloat would show them as zero.
    if (!std::isfinite(value)) return FloatToStrGeneral(value, settings.DecimalSeparator);
    return FormatPattern(
        pattern, value < 0, value == 0,
        [&](int places) {
            Decimal d = FromFloat(value, places);
            return d;
        },
        settings);
}

std::string FormatCurr(std::string_view pattern, Currency value, const TFormatSettings& settings) {
    return FormatPattern(
        pattern, value < 0, value == 0, [&](int places) { return FromCurrency(value, places > 4 ? 4 : places); },
        settings);
}

std::string FloatToStr(double value, const TFormatSettings& settings) {
    return FloatToStrGeneral(value, settings.DecimalSeparator);
}

// Reads the atomic separator alone instead of copying the whole settings record.
std::string FloatToStr(double value) { return FloatToStrGeneral(value, GetDecimalSeparator()); }

}  // namespace rtl
