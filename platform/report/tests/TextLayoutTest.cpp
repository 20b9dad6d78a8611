// Lines of text as the report layer lays them out on its reference device.
#include <gtest/gtest.h>

#include "platform/report/TextLayout.h"

using namespace report;

// Words followed by a filler of asterisks: the words wrap as any text, the
// filler fills the line the words end on and is cut at its end, so no line
// holds filler alone. Texts without a filler wrap as before.
TEST(Generation, AFillerOfAsterisksFillsTheLastLineOfItsWordsAndIsCut) {
    std::string filler;
    for (int i = 0; i < 54; ++i) filler += i ? " *" : "*";
    TQRFont font;
    font.Family = "Arial";
    font.Size = 10;
    const int32_t width = 18900;  // 189 mm
    struct TCase { std::string words; size_t lines; };
    const TCase cases[] = {
        {"One Hundred and Twenty Five Dollars and Fifty Cents", 1},
        {"Nine Hundred and Ninety Nine Million Nine Hundred and Ninety Nine Thousand Nine Hundred and Ninety Nine "
         "Dollars and Ninety Nine Cents", 2},
        {"", 1},
    };
    for (const TCase& c : cases) {
        const auto lines = LayoutLines(c.words + filler, font, width, true);
        ASSERT_EQ(lines.size(), c.lines) << c.words;
        EXPECT_EQ(lines.back().back(), '*') << c.words;
        EXPECT_LE(TextWidth(lines.back(), font), width);
        // Filled to its end, or the whole filler is there.
        const bool whole = lines.back().size() >= filler.size() &&
                           lines.back().compare(lines.back().size() - filler.size(), filler.size(), filler) == 0;
        EXPECT_TRUE(whole || TextWidth(lines.back() + " *", font) > width) << lines.back();
        std::string joined;
        for (const auto& l : lines) joined += (joined.empty() ? "" : " ") + l;
        EXPECT_EQ(joined.substr(0, c.words.size()), c.words);
        if (!c.words.empty()) {
            for (const auto& l : lines) {
                EXPECT_NE(l[0], '*') << "a line of filler alone";
            }
        }
    }
    // Two asterisks are no filler; a plain text wraps at its blanks.
    EXPECT_EQ(LayoutLines("a b **", font, TextWidth("a b", font), true), (std::vector<std::string>{"a b", "**"}));
}
