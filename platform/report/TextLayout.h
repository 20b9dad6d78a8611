#pragma once
// Text measured on one fixed reference device (1200 dpi), so that the
// preview, the printer and every export show the same lines and breaks.
// Lengths are hundredths of a millimetre. Needs a running QGuiApplication
// (raises rtl::Exception without one). Main thread only.
#include <cstdint>
#include <string>
#include <vector>

#include <QFont>

#include "platform/report/ReportModel.h"

namespace report {

struct TFontMetrics100 {
    int32_t LineHeight = 0;
    int32_t Ascent = 0;
};

// The font of an element at the reference device's point size.
QFont ReferenceFont(const TQRFont& font);
// The same font sized for drawing with a painter whose unit is 1/100 mm.
QFont DrawingFont(const TQRFont& font);

TFontMetrics100 FontMetrics(const TQRFont& font);
int32_t TextWidth(const std::string& text, const TQRFont& font);
// The text split at its line breaks and, with wordWrap, at blanks so that
// every line fits width (a word longer than the width is broken where it
// must be). A filler of asterisks at the end of a wrapped text ("* * *", at
// least three) fills the line its text ends on and is cut at the line's end
// instead of wrapping onto lines of its own. Always at least one line.
std::vector<std::string> LayoutLines(const std::string& text, const TQRFont& font, int32_t width, bool wordWrap);

}  // namespace report
