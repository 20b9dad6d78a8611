#pragma once
// Fits a grid's shown columns into its view, so that nothing has to be
// scrolled sideways: the widest columns (names, memos) give way first, all cut
// down to one common width, never below the width of their titles; the narrow
// ones (dates, amounts) keep theirs. Columns that already fit are left as they
// are. Call it once the grid has its size (from a showEvent). Main thread.
namespace ui {
class DBGrid;
}

namespace penwick {

void FitColumnsToView(ui::DBGrid& grid);

}  // namespace penwick
