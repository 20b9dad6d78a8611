#pragma once
// Fits a grid's shown columns into its view, so that nothing has to be
// scrolled sideways: the widest text columns (names, memos) give way first, all
// cut down to one common width, down to the width of their titles; the dates,
// amounts and tick boxes keep theirs unless that is not enough, when they join
// in down to their titles; when even all titles do not fit, the text columns go
// on below theirs (the header cuts them short) down to a few characters. A date
// column never gets narrower than a date of the user's format
// (DateColumnChars). Widths are whole characters, as the grid keeps them. Columns that
// already fit are left as they are. Call it once the grid has its size (from a
// showEvent or once its page is current). Main thread.
#include <string>
#include <vector>

namespace ui {
class DBGrid;
}

namespace penwick {

// The columns of the fields named in readable give way like the dates and
// amounts, keeping as many characters as they can, up to readableChars (or
// their own width), while every title still shows whole; when no such width
// fits they are cut as any text column.
void FitColumnsToView(ui::DBGrid& grid, const std::vector<std::string>& readable = {}, int readableChars = 0);

// The width in the grid's characters that shows a date of the user's short
// format whole in the grid's font (an average character is narrower than
// digits and separators).
int DateColumnChars(const ui::DBGrid& grid);

}  // namespace penwick
