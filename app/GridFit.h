#pragma once
// Fits a grid's shown columns into its view, so that nothing has to be
// scrolled sideways: the widest text columns (names, memos) give way first, all
// cut down to one common width, never below the width of their titles; the
// dates, amounts and tick boxes keep theirs unless that is not enough, when they
// join in. Widths are whole characters, as the grid keeps them. Columns that
// already fit are left as they are. Call it once the grid has its size (from a
// showEvent or once its page is current). Main thread.
namespace ui {
class DBGrid;
}

namespace penwick {

void FitColumnsToView(ui::DBGrid& grid);

}  // namespace penwick
