/*
 * Turns placed text into plain text by snapping positions in hundredths of a millimetre to a grid
 * of ten columns and six rows per inch. AddPage builds a fresh grid for each page, lets Put settle
 * collisions and appends the rows to body_. Finish writes what has gathered there, so it must
 * follow the last AddPage.
 */
#include <cmath>

#include <QString>

#include "platform/report/ExportFilters.h"

namespace report {

namespace {
constexpr double kColumnWidth = 254.0;        // 1/10 inch in hundredths of a mm
constexpr double kLineHeight = 2540.0 / 6.0;  // 1/6 inch

int Cell(double hundredths, double unit) { return static_cast<int>(std::lround(hundredths / unit)); }

void Put(std::vector<std::u32string>& grid, int row, int col, const std::u32string& text) {
    if (row < 0 || text.empty()) return;
    if (static_cast<size_t>(row) >= grid.size()) grid.resize(static_cast<size_t>(row) + 1);
    std::u32string& line = grid[static_cast<size_t>(row)];
    col = std::max(col, 0);
    // Never overwrite an earlier item: move behind it with one blank.
    size_t used = line.find_last_not_of(U' ');
    // Text that fits into blanks between earlier items stays in place. Otherwise it goes behind
    // the last one: with "Total" in columns 0 to 4, text meant for column 3 moves to column 6.
    if (used != std::u32string::npos && static_cast<size_t>(col) <= used) {
        bool clash = false;
        for (size_t i = static_cast<size_t>(col); i < std::min(line.size(), static_cast<size_t>(col) + text.size()); ++i)
            if (line[i] != U' ') clash = true;
        if (clash) col = static_cast<int>(used) + 2;
    }
    if (line.size() < static_cast<size_t>(col) + text.size()) line.resize(static_cast<size_t>(col) + text.size(), U' ');
    line.replace(static_cast<size_t>(col), text.size(), text);
}
}  // namespace

void TQRTextFilter::AddPage(const TQRPageList& page, int number) {
    if (number > 1) body_ += "\f";
    std::vector<std::u32string> grid;
    for (const auto& row : TextRows(page))
        for (const TDisplayItem* item : row)
            for (size_t i = 0; i < item->Lines.size(); ++i) {
                std::u32string text = Utf8ToCodePoints(item->Lines[i]);
                int line = Cell(item->Rect.Top + static_cast<double>(i) * item->LineHeight, kLineHeight);
                int col = Cell(item->Rect.Left, kColumnWidth);
                int len = static_cast<int>(text.size());
                // A right edge of 5080 is column 20, so six characters start at 14 and end at 19.
                if (item->Alignment == TAlignment::taRightJustify) col = Cell(item->Rect.Right(), kColumnWidth) - len;
                else if (item->Alignment == TAlignment::taCenter)
                    col = Cell(item->Rect.Left + item->Rect.Width / 2.0, kColumnWidth) - len / 2;
                Put(grid, line, col, text);
            }
    for (const std::u32string& line : grid) {
        // A row without text gives npos and still yields an empty line, which keeps the vertical
        // spacing.
        size_t end = line.find_last_not_of(U' ');
        std::u32string trimmed = end == std::u32string::npos ? std::u32string() : line.substr(0, end + 1);
        body_ += QString::fromStdU32String(trimmed).toStdString() + "\n";
    }
}

void TQRTextFilter::Finish() { WriteFile(FileName(), body_); }

}  // namespace report
