/*
 * Converts column widths between characters and pixels through two shared measures: the widest
 * digit of the font and the margins of the view's style.
 */
#include "platform/ui/ColumnWidths.h"

#include <QFontMetrics>
#include <QStyle>
#include <QWidget>

#include <algorithm>

namespace ui {

int WidestDigit(const QFont& font) {
    QFontMetrics m(font);
    // Starting at 1 keeps the divisor in PixelsToChars above zero.
    int widest = 1;
    for (char digit = '0'; digit <= '9'; ++digit) widest = std::max(widest, m.horizontalAdvance(QChar(digit)));
    return widest;
}

int CellMargins(const QWidget* view) {
    // The item delegate keeps this margin on each side of a cell's text.
    return 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
}

int CharsToPixels(const QFont& font, const QWidget* view, int chars) {
    return chars * WidestDigit(font) + CellMargins(view);
}

int PixelsToChars(const QFont& font, const QWidget* view, int pixels) {
    const int digit = WidestDigit(font);
    // With digits 7 wide and margins of 6, 76 pixels give 10 characters and 77 give 11.
    return std::max(0, (pixels - CellMargins(view) + digit - 1) / digit);
}

}  // namespace ui
