#pragma once
// Colours as the settings store writes them. A TColor is the 32-bit value
// 0x00BBGGRR; 0xFF000000 + index is a system colour; clNone and clDefault are
// the two special values. ColorToString writes the name when the value has one,
// else "$" and eight upper-case hexadecimal digits; StringToColor reads a name
// in any case, "$" and hexadecimal digits, or a decimal number, and raises
// rtl::EConvertError for anything else (the caller takes its default).
// ToQColor maps system colours onto the application's palette roles.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QColor;
class QPalette;

namespace ui {

using TColor = int32_t;

constexpr TColor clBlack = 0x000000, clMaroon = 0x000080, clGreen = 0x008000, clOlive = 0x008080,
                 clNavy = 0x800000, clPurple = 0x800080, clTeal = 0x808000, clGray = 0x808080,
                 clSilver = 0xC0C0C0, clRed = 0x0000FF, clLime = 0x00FF00, clYellow = 0x00FFFF,
                 clBlue = 0xFF0000, clFuchsia = 0xFF00FF, clAqua = 0xFFFF00, clWhite = 0xFFFFFF,
                 clMoneyGreen = 0xC0DCC0, clSkyBlue = 0xF0CAA6, clCream = 0xF0FBFF, clMedGray = 0xA4A0A0;
constexpr TColor clNone = 0x1FFFFFFF, clDefault = 0x20000000;
constexpr TColor kSystemColorBase = static_cast<TColor>(0xFF000000u);
constexpr TColor SystemColor(int index) { return static_cast<TColor>(0xFF000000u + static_cast<uint32_t>(index)); }
constexpr TColor clWindow = SystemColor(5), clWindowText = SystemColor(8), clHighlight = SystemColor(13),
                 clHighlightText = SystemColor(14), clBtnFace = SystemColor(15), clBtnText = SystemColor(18),
                 clGrayText = SystemColor(17), clInfoText = SystemColor(23), clInfoBk = SystemColor(24);

std::string ColorToString(TColor color);
TColor StringToColor(const std::string& text);
// The name of a named colour ("clRed"), or nullopt.
std::optional<std::string> ColorToIdent(TColor color);
bool IdentToColor(const std::string& ident, TColor& color);
// Every name, in the order the colour boxes list them.
std::vector<std::string> ColorNames();

// A plain RGB colour from 0x00BBGGRR and back.
TColor RgbToColor(int red, int green, int blue);
// clNone is transparent; clDefault gives fallback (the control's own colour);
// a system colour takes the palette role that matches it.
QColor ToQColor(TColor color, const QPalette& palette, const QColor& fallback);
TColor FromQColor(const QColor& color);

}  // namespace ui
