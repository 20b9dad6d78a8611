/*
 * Converts colours between names, text, numbers and Qt's QColor. A TColor holds either red, green
 * and blue in its low three bytes or, with a high byte of FF, the index of a system colour that is
 * looked up in a palette. One name table serves both directions of the name conversion, and the
 * text functions fall back to numbers when it has no entry.
 */
#include "platform/ui/Colors.h"

#include <QColor>
#include <QPalette>

#include <cstdio>

#include "platform/rtl/Exceptions.h"

namespace ui {

namespace {

struct NamedColor {
    const char* name;
    TColor value;
};

// Lookups scan from the top and take the first hit, so if two names share a value the earlier one
// is what ColorToIdent returns. ColorNames hands out the same order.
constexpr NamedColor kNamed[] = {
    {"clBlack", clBlack},
    {"clMaroon", clMaroon},
    {"clGreen", clGreen},
    {"clOlive", clOlive},
    {"clNavy", clNavy},
    {"clPurple", clPurple},
    {"clTeal", clTeal},
    {"clGray", clGray},
    {"clSilver", clSilver},
    {"clRed", clRed},
    {"clLime", clLime},
    {"clYellow", clYellow},
    {"clBlue", clBlue},
    {"clFuchsia", clFuchsia},
    {"clAqua", clAqua},
    {"clWhite", clWhite},
    {"clMoneyGreen", clMoneyGreen},
    {"clSkyBlue", clSkyBlue},
    {"clCream", clCream},
    {"clMedGray", clMedGray},
    {"clNone", clNone},
    {"clDefault", clDefault},
    {"clScrollBar", SystemColor(0)},
    {"clBackground", SystemColor(1)},
    {"clActiveCaption", SystemColor(2)},
    {"clInactiveCaption", SystemColor(3)},
    {"clMenu", SystemColor(4)},
    {"clWindow", SystemColor(5)},
    {"clWindowFrame", SystemColor(6)},
    {"clMenuText", SystemColor(7)},
    {"clWindowText", SystemColor(8)},
    {"clCaptionText", SystemColor(9)},
    {"clActiveBorder", SystemColor(10)},
    {"clInactiveBorder", SystemColor(11)},
    {"clAppWorkSpace", SystemColor(12)},
    {"clHighlight", SystemColor(13)},
    {"clHighlightText", SystemColor(14)},
    {"clBtnFace", SystemColor(15)},
    {"clBtnShadow", SystemColor(16)},
    {"clGrayText", SystemColor(17)},
    {"clBtnText", SystemColor(18)},
    {"clInactiveCaptionText", SystemColor(19)},
    {"clBtnHighlight", SystemColor(20)},
    {"cl3DDkShadow", SystemColor(21)},
    {"cl3DLight", SystemColor(22)},
    {"clInfoText", SystemColor(23)},
    {"clInfoBk", SystemColor(24)},
    {"clHotLight", SystemColor(26)},
    {"clGradientActiveCaption", SystemColor(27)},
    {"clGradientInactiveCaption", SystemColor(28)},
    {"clMenuHighlight", SystemColor(29)},
    {"clMenuBar", SystemColor(30)},
};

// Folds only A to Z, independent of the locale.
bool SameNoCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    // Both texts must end together; otherwise a prefix such as "clRe" would equal "clRed".
    return i == a.size() && b[i] == '\0';
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::string> ColorToIdent(TColor color) {
    for (const NamedColor& n : kNamed) {
        if (n.value == color) return std::string(n.name);
    }
    return std::nullopt;
}

// Leaves color untouched when the name is unknown.
bool IdentToColor(const std::string& ident, TColor& color) {
    for (const NamedColor& n : kNamed) {
        if (SameNoCase(ident, n.name)) {
            color = n.value;
            return true;
        }
    }
    return false;
}

std::vector<std::string> ColorNames() {
    std::vector<std::string> names;
    for (const NamedColor& n : kNamed) names.emplace_back(n.name);
    return names;
}

std::string ColorToString(TColor color) {
    if (auto name = ColorToIdent(color)) return *name;
    char buffer[16];
    // Eight digits with the $ and the terminator take 10 bytes of the buffer. Red 1, green 2, blue
    // 3 gives $00030201, a form StringToColor reads back.
    std::snprintf(buffer, sizeof buffer, "$%08X", static_cast<uint32_t>(color));
    return buffer;
}

// Tries a colour name first, then $ and hexadecimal digits, then a signed decimal number. Anything
// else, including empty text, raises EConvertError.
TColor StringToColor(const std::string& text) {
    TColor color = 0;
    if (IdentToColor(text, color)) return color;
    // Declared to return a TColor, though it only throws, so that callers can write it as a return
    // statement.
    auto fail = [&]() -> TColor { throw rtl::EConvertError("'" + text + "' is not a valid integer value"); };
    if (text.empty()) return fail();
    if (text[0] == '$') {
        // At least one and at most eight digits after the $, so the value below cannot outgrow 32
        // bits.
        if (text.size() < 2 || text.size() > 9) return fail();
        uint32_t v = 0;
        for (size_t i = 1; i < text.size(); ++i) {
            int d = HexDigit(text[i]);
            if (d < 0) return fail();
            v = v * 16 + static_cast<uint32_t>(d);
        }
        return static_cast<TColor>(v);
    }
    size_t i = 0;
    bool negative = false;
    if (text[0] == '-' || text[0] == '+') {
        negative = text[0] == '-';
        i = 1;
    }
    if (i == text.size()) return fail();
    int64_t v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return fail();
        v = v * 10 + (text[i] - '0');
        // Checked after each digit, so v is at most 4294967295 before the next step and v * 10 + 9
        // stays well within 64 bits.
        if (v > 4294967295LL) return fail();
    }
    if (negative) v = -v;
    if (v < INT32_MIN) return fail();
    // Large positive and negative numbers can mean the same colour: 4294967295 and -1 both become
    // the bits FFFFFFFF.
    return static_cast<TColor>(static_cast<uint32_t>(v));
}

// Red goes into the lowest byte: 0x12, 0x34, 0x56 gives 0x563412. Each part is cut to its low 8
// bits, so 256 becomes 0 and is not clamped to 255.
TColor RgbToColor(int red, int green, int blue) {
    return static_cast<TColor>((static_cast<uint32_t>(blue & 0xFF) << 16) | (static_cast<uint32_t>(green & 0xFF) << 8) |
                               static_cast<uint32_t>(red & 0xFF));
}

QColor ToQColor(TColor color, const QPalette& palette, const QColor& fallback) {
    // The two special values are settled before the high byte is examined, so they are not taken
    // for system or plain colours.
    if (color == clNone) return QColor(Qt::transparent);
    if (color == clDefault) return fallback;
    const uint32_t v = static_cast<uint32_t>(color);
    // Only the low byte selects the system colour; the two middle bytes are ignored.
    if ((v & 0xFF000000u) == 0xFF000000u) {
        switch (v & 0xFFu) {
            case 5: return palette.color(QPalette::Base);
            case 8: case 7: case 9: return palette.color(QPalette::Text);
            case 15: case 4: case 30: return palette.color(QPalette::Button);
            case 18: return palette.color(QPalette::ButtonText);
            case 13: case 29: return palette.color(QPalette::Highlight);
            case 14: return palette.color(QPalette::HighlightedText);
            case 17: return palette.color(QPalette::Disabled, QPalette::Text);
            case 23: return palette.color(QPalette::ToolTipText);
            case 24: return palette.color(QPalette::ToolTipBase);
            // Many system colours share one palette role, so the original index cannot be
            // recovered from the resulting QColor.
            case 0: case 1: case 2: case 3: case 6: case 10: case 11: case 12: case 16: case 20: case 21: case 22:
            case 26: case 27: case 28: return palette.color(QPalette::Window);
            // Takes the indexes not listed above: 19, 25 and those over 30.
            default: return palette.color(QPalette::WindowText);
        }
    }
    // Any other non-zero high byte is no plain colour and yields the caller's fallback.
    if ((v & 0xFF000000u) != 0) return fallback;
    return QColor(static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF), static_cast<int>((v >> 16) & 0xFF));
}

// The alpha part is dropped, so the transparent colour made from clNone comes back as 0, plain
// black.
TColor FromQColor(const QColor& color) { return RgbToColor(color.red(), color.green(), color.blue()); }

}  // namespace ui
