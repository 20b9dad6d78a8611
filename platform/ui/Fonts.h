#pragma once
// A font as the programs keep it: Name, Size in points, Height in pixels
// (negative: the character height), Style and Color. Size and height are tied
// at 96 pixels per inch (Size = -Height * 72 / 96, rounded); setting one sets
// the other. The name is kept even when no such font is installed (the font
// system substitutes when it is drawn).
#include <cstdint>
#include <string>

#include "platform/ui/Colors.h"

class QFont;

namespace ui {

class TIniFile;

struct TFontStyles {
    bool Bold = false, Italic = false, Underline = false, StrikeOut = false;
    bool operator==(const TFontStyles&) const = default;
};

class TFontValue {
public:
    std::string Name = "Tahoma";
    TFontStyles Style;
    TColor Color = clBlack;

    int32_t Size() const { return size_; }
    int32_t Height() const { return height_; }
    void SetSize(int32_t points);
    void SetHeight(int32_t pixels);

    bool operator==(const TFontValue&) const = default;

private:
    int32_t size_ = 10;
    int32_t height_ = -13;
};

// The font section of the settings store: Color (the colour as text), Name,
// Size, Height, Bold, Italic, Underline, StrikeOut (1 or 0).
void WriteFontSection(TIniFile& store, const std::string& section, const TFontValue& font);
// Defaults: Color "$00000000", Name "Tahoma", Size 10, then Height -13, which
// decides; bold when Bold is not 0, the other styles when exactly 1. A colour
// text that does not read keeps the default.
TFontValue ReadFontSection(const TIniFile& store, const std::string& section);

// The Qt font: family, pixel size from Height (points from Size when Height is
// positive, which is the cell height), and the styles.
QFont ToQFont(const TFontValue& font);
TFontValue FromQFont(const QFont& qfont, TColor color);

}  // namespace ui
