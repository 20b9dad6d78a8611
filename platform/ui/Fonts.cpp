/*
 * Converts a font between three forms: the TFontValue the programs hold, a section of the settings
 * store, and a QFont. TFontValue keeps size and height in step by passing both setters through
 * RoundDiv. A font read from a section or taken from a QFont therefore has matching values in both
 * fields, whichever one the source supplied.
 */
#include "platform/ui/Fonts.h"

#include <QFont>

#include <cmath>

#include "platform/rtl/Exceptions.h"
#include "platform/ui/IniFile.h"

namespace ui {

namespace {
constexpr int kPixelsPerInch = 96;

int32_t RoundDiv(int64_t numerator, int64_t denominator) {
    // Integer division would truncate; lround rounds halves away from zero, so positive and
    // negative values round alike.
    return static_cast<int32_t>(std::lround(static_cast<double>(numerator) / static_cast<double>(denominator)));
}
}  // namespace

void TFontValue::SetSize(int32_t points) {
    size_ = points;
    // 10 points: 960 / 72 = 13.33, stored as -13. SetHeight(-13) returns to 10, since 936 / 96 =
    // 9.75.
    height_ = -RoundDiv(int64_t{points} * kPixelsPerInch, 72);
}

void TFontValue::SetHeight(int32_t pixels) {
    height_ = pixels;
    // Widened before the sign change, because negating the smallest int32_t would overflow.
    size_ = RoundDiv(-int64_t{pixels} * 72, kPixelsPerInch);
}

void WriteFontSection(TIniFile& store, const std::string& section, const TFontValue& font) {
    store.WriteString(section, "Color", ColorToString(font.Color));
    store.WriteString(section, "Name", font.Name);
    store.WriteInteger(section, "Size", font.Size());
    store.WriteInteger(section, "Height", font.Height());
    store.WriteInteger(section, "Bold", font.Style.Bold ? 1 : 0);
    store.WriteInteger(section, "Italic", font.Style.Italic ? 1 : 0);
    store.WriteInteger(section, "Underline", font.Style.Underline ? 1 : 0);
    store.WriteInteger(section, "StrikeOut", font.Style.StrikeOut ? 1 : 0);
}

TFontValue ReadFontSection(const TIniFile& store, const std::string& section) {
    TFontValue font;
    try {
        font.Color = StringToColor(store.ReadString(section, "Color", "$00000000"));
    } catch (const rtl::EConvertError&) {
        font.Color = clBlack;
    }
    font.Name = store.ReadString(section, "Name", "Tahoma");
    font.SetSize(store.ReadInteger(section, "Size", 10));
    // Must follow SetSize, as the later call overwrites both fields: Size=12 with Height=-13 ends
    // as size 10.
    font.SetHeight(store.ReadInteger(section, "Height", -13));
    font.Style.Bold = store.ReadInteger(section, "Bold", 0) != 0;
    font.Style.Italic = store.ReadInteger(section, "Italic", 0) == 1;
    font.Style.Underline = store.ReadInteger(section, "Underline", 0) == 1;
    font.Style.StrikeOut = store.ReadInteger(section, "StrikeOut", 0) == 1;
    return font;
}

QFont ToQFont(const TFontValue& font) {
    QFont q(QString::fromStdString(font.Name));
    if (font.Height() < 0) {
        q.setPixelSize(-font.Height());
    } else if (font.Size() > 0) {
        q.setPointSize(font.Size());
    }
    q.setBold(font.Style.Bold);
    q.setItalic(font.Style.Italic);
    q.setUnderline(font.Style.Underline);
    q.setStrikeOut(font.Style.StrikeOut);
    return q;
}

TFontValue FromQFont(const QFont& qfont, TColor color) {
    TFontValue font;
    font.Name = qfont.family().toStdString();
    // Qt reports a pixel size of -1 for a font that was set in points.
    if (qfont.pixelSize() > 0) {
        font.SetHeight(-qfont.pixelSize());
    } else {
        // A fractional size is rounded first: 10.5 points become 11, and the height -15.
        font.SetSize(static_cast<int32_t>(std::lround(qfont.pointSizeF())));
    }
    font.Style.Bold = qfont.bold();
    font.Style.Italic = qfont.italic();
    font.Style.Underline = qfont.underline();
    font.Style.StrikeOut = qfont.strikeOut();
    font.Color = color;
    return font;
}

}  // namespace ui
