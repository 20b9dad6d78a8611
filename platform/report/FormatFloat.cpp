#include "platform/report/FormatFloat.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/rtl/FloatText.h"
#include "platform/rtl/FormatSettings.h"

namespace report {
namespace {

std::vector<std::string> SplitSections(std::string_view mask) {
    std::vector<std::string> sections(1);
    char quote = 0;
    for (char c : mask) {
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == ';') {
            sections.emplace_back();
            continue;
        }
        sections.back() += c;
    }
    return sections;
}

struct TSectionLayout {
    std::string Prefix, Suffix;
    int MinInt = 0;        // '0's before the decimal point, from the first one
    int MinDecimals = 0;   // leading '0's after the point
    int MaxDecimals = 0;   // all placeholders after the point
    bool Thousands = false;
    bool Exponent = false;
    bool ExponentPlus = false;
    int ExponentDigits = 0;
    bool HasPlaceholder = false;
};

TSectionLayout Analyse(const std::string& section) {
    TSectionLayout layout;
    bool afterPoint = false, seenZero = false, inNumber = false, done = false;
    char quote = 0;
    for (size_t i = 0; i < section.size(); ++i) {
        char c = section[i];
        if (quote) {
            if (c == quote) quote = 0; else (inNumber || done ? layout.Suffix : layout.Prefix) += c;
            continue;
        }
        if (c == '\'' || c == '"') { quote = c; continue; }
        if (!done && (c == '0' || c == '#')) {
            inNumber = layout.HasPlaceholder = true;
            if (afterPoint) {
                ++layout.MaxDecimals;
                if (c == '0' && layout.MinDecimals == layout.MaxDecimals - 1) ++layout.MinDecimals;
            } else if (c == '0' || seenZero) {
                seenZero = true;
                ++layout.MinInt;
            }
            continue;
        }
        if (!done && c == '.' && !afterPoint) { afterPoint = true; inNumber = true; layout.HasPlaceholder = true; continue; }
        if (!done && c == ',' && inNumber && !afterPoint) { layout.Thousands = true; continue; }
        if (!done && inNumber && (c == 'E' || c == 'e') && i + 1 < section.size() &&
            (section[i + 1] == '+' || section[i + 1] == '-')) {
            layout.Exponent = true;
            layout.ExponentPlus = section[i + 1] == '+';
            i += 2;
            while (i < section.size() && section[i] == '0') { ++layout.ExponentDigits; ++i; }
            --i;
            done = true;
            continue;
        }
        if (inNumber) done = true;
        (done ? layout.Suffix : layout.Prefix) += c;
    }
    return layout;
}

std::string GroupThousands(const std::string& digits, char separator) {
    std::string out;
    int n = static_cast<int>(digits.size());
    for (int i = 0; i < n; ++i) {
        out += digits[i];
        int left = n - i - 1;
        if (left > 0 && left % 3 == 0) out += separator;
    }
    return out;
}

std::string FormatNumber(const TSectionLayout& layout, double value, const rtl::TFormatSettings& settings) {
    std::string intDigits, fraction, exponent;
    if (layout.Exponent) {
        int exp = 0;
        double mant = value;
        if (mant != 0) {
            exp = static_cast<int>(std::floor(std::log10(mant)));
            int intPlaces = layout.MinInt > 0 ? layout.MinInt : 1;
            exp -= intPlaces - 1;
            mant = value / std::pow(10.0, exp);
        }
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*f", layout.MaxDecimals, mant);
        std::string s = buf;
        auto point = s.find('.');
        intDigits = s.substr(0, point);
        if (point != std::string::npos) fraction = s.substr(point + 1);
        char ebuf[32];
        std::snprintf(ebuf, sizeof ebuf, "%0*d", std::clamp(layout.ExponentDigits, 1, 4), std::abs(exp) % 10000);
        exponent = std::string("E") + (exp < 0 ? "-" : (layout.ExponentPlus ? "+" : "")) + ebuf;
    } else {
        // Halves round away from zero, as the run-time's masks do.
        double scale = std::pow(10.0, layout.MaxDecimals);
        double rounded = std::isfinite(value * scale) ? std::round(value * scale) / scale : value;
        char buf[400];
        std::snprintf(buf, sizeof buf, "%.*f", layout.MaxDecimals, rounded);
        std::string s = buf;
        auto point = s.find('.');
        intDigits = s.substr(0, point);
        if (point != std::string::npos) fraction = s.substr(point + 1);
    }
    while (static_cast<int>(fraction.size()) > layout.MinDecimals && !fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    size_t firstNonZero = intDigits.find_first_not_of('0');
    intDigits = firstNonZero == std::string::npos ? std::string() : intDigits.substr(firstNonZero);
    while (static_cast<int>(intDigits.size()) < layout.MinInt) intDigits.insert(intDigits.begin(), '0');
    if (layout.Thousands) intDigits = GroupThousands(intDigits, settings.ThousandSeparator);
    std::string out = intDigits;
    if (!fraction.empty()) out += settings.DecimalSeparator + fraction;
    return out + exponent;
}

bool RoundsToZero(const TSectionLayout& layout, double value) {
    if (layout.Exponent) return value == 0;
    return std::fabs(value) < 0.5 * std::pow(10.0, -layout.MaxDecimals);
}

}  // namespace

std::string FormatFloat(std::string_view mask, double value) {
    const rtl::TFormatSettings settings = rtl::GetFormatSettings();
    if (!std::isfinite(value)) return rtl::FloatToStrGeneral(value, settings.DecimalSeparator);
    std::vector<std::string> sections = SplitSections(mask);
    std::string section = sections[0];
    bool negativeSign = value < 0;
    TSectionLayout first = Analyse(sections[0]);
    if (RoundsToZero(first, value)) {
        negativeSign = false;
        if (sections.size() > 2 && !sections[2].empty()) section = sections[2];
    } else if (value < 0 && sections.size() > 1 && !sections[1].empty()) {
        section = sections[1];
        negativeSign = false;
    }
    if (section.empty()) return rtl::FloatToStrGeneral(value, settings.DecimalSeparator);
    TSectionLayout layout = Analyse(section);
    if (!layout.HasPlaceholder) return layout.Prefix + layout.Suffix;
    // At most 18 decimals and 64 leading zeros, as many as a double can show.
    layout.MaxDecimals = std::min(layout.MaxDecimals, 18);
    layout.MinDecimals = std::min(layout.MinDecimals, layout.MaxDecimals);
    layout.MinInt = std::min(layout.MinInt, 64);
    return layout.Prefix + (negativeSign ? "-" : "") + FormatNumber(layout, std::fabs(value), settings) + layout.Suffix;
}

}  // namespace report
