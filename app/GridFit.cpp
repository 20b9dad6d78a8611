/*
 * Measures each shown column in characters, together with the least its title needs, then lowers
 * one common cap until the columns fit and resizes those above it.
 */
#include "app/GridFit.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QTableView>

#include <algorithm>
#include <vector>

#include "platform/ui/DBGrid.h"

namespace penwick {

void FitColumnsToView(ui::DBGrid& grid) {
    QTableView* view = grid.View();
    QHeaderView* header = view->horizontalHeader();
    const int room = view->viewport()->width();
    // Worked in whole characters: the grid keeps a column's width as
    // characters and lays it out again from them.
    struct TColumn {
        int Index, Chars, Least;
    };
    std::vector<TColumn> columns;
    int total = 0;
    const QFontMetrics metrics(header->font());
    const int margins = grid.CellMargins();
    for (int i = 0; i < header->count(); ++i) {
        if (header->isSectionHidden(i)) continue;
        const QString title = view->model()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
        columns.push_back({i, grid.PixelsToChars(header->sectionSize(i)),
                           grid.PixelsToChars(metrics.horizontalAdvance(title) + 2 * margins + 4)});
        total += header->sectionSize(i);
    }
    if (room <= 0 || total <= room) return;
    auto widthAt = [&](int cap) {
        int width = 0;
        // At a cap of 12, a column of 40 characters whose title needs 8 counts as 12, one of 10
        // stays 10, and one of 30 whose title needs 15 counts as 15.
        for (const TColumn& c : columns) width += grid.CharsToPixels(std::min(c.Chars, std::max(cap, c.Least)));
        return width;
    };
    // Starts at the widest column, where nothing is cut. If the titles alone are too wide, cap
    // ends at 0 and the columns stop at their least widths.
    int cap = 0;
    for (const TColumn& c : columns) cap = std::max(cap, c.Chars);
    while (cap > 0 && widthAt(cap) > room) --cap;
    for (const TColumn& c : columns)
        if (c.Chars > std::max(cap, c.Least))
            header->resizeSection(c.Index, grid.CharsToPixels(std::max(cap, c.Least)));
}

}  // namespace penwick
