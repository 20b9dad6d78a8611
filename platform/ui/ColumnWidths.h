#pragma once
// The one rule for columns given in characters (the grid's columns and the
// lookup combo's list): n characters are n times the widest digit of the font
// plus the cell margins of the view's style on both sides, so that n digits,
// and the dates and amounts made of them, show whole. Main thread only.
#include <QFont>

class QWidget;

namespace ui {

int WidestDigit(const QFont& font);
// Both margins of a cell's text in an item view of view's style.
int CellMargins(const QWidget* view);
int CharsToPixels(const QFont& font, const QWidget* view, int chars);
// A width in pixels as whole characters, rounded up.
int PixelsToChars(const QFont& font, const QWidget* view, int pixels);

}  // namespace ui
