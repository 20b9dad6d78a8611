/*
 * Checks that system colour constants resolve through a QPalette, that fixed colours come out the
 * same whatever the palette holds, and that a QColor converts back to a packed number.
 */
#include <gtest/gtest.h>

#include <QPalette>

#include "QtTestApp.h"
#include "platform/ui/Colors.h"

using namespace ui;

TEST(Colors, PaintingTakesSystemColoursFromThePalette) {
    uitest::App();
    QPalette p;
    // Each role gets its own triple, so a constant that reads the wrong role fails on its numbers.
    p.setColor(QPalette::Base, QColor(1, 2, 3));
    p.setColor(QPalette::Text, QColor(4, 5, 6));
    p.setColor(QPalette::Button, QColor(7, 8, 9));
    p.setColor(QPalette::Highlight, QColor(10, 11, 12));
    p.setColor(QPalette::HighlightedText, QColor(13, 14, 15));
    p.setColor(QPalette::ToolTipBase, QColor(16, 17, 18));
    const QColor fallback(99, 98, 97);
    EXPECT_EQ(ToQColor(clWindow, p, fallback), QColor(1, 2, 3));
    EXPECT_EQ(ToQColor(clWindowText, p, fallback), QColor(4, 5, 6));
    EXPECT_EQ(ToQColor(clBtnFace, p, fallback), QColor(7, 8, 9));
    EXPECT_EQ(ToQColor(clHighlight, p, fallback), QColor(10, 11, 12));
    EXPECT_EQ(ToQColor(clHighlightText, p, fallback), QColor(13, 14, 15));
    EXPECT_EQ(ToQColor(clInfoBk, p, fallback), QColor(16, 17, 18));
    EXPECT_EQ(ToQColor(clDefault, p, fallback), fallback);
    EXPECT_EQ(ToQColor(clNone, p, fallback).alpha(), 0);
    EXPECT_EQ(ToQColor(clRed, p, fallback), QColor(255, 0, 0));
    EXPECT_EQ(ToQColor(clMoneyGreen, p, fallback), QColor(0xC0, 0xDC, 0xC0));
    // Red sits in the low byte and blue in the high one: 0x12, 0x34, 0x56 becomes 0x563412.
    EXPECT_EQ(FromQColor(QColor(0x12, 0x34, 0x56)), 0x563412);
}
