#pragma once
// The column layout of a list grid that its form fills itself (a QTableWidget
// with one column per entry of a fixed column list): default widths, and the
// widths the user dragged, kept in the settings store as the data-aware grids
// keep theirs (value "Selected" of the grid's section: "field<TAB>width in
// characters<TAB>title<TAB>F" entries joined by ";;", in display order, which
// a stored value may change as it does for those grids). A width in characters counts the widest digit of the view's
// font plus the cell margins. A stored entry of a field the list lacks is
// ignored; a column the stored layout lacks keeps its default width and comes
// after the stored ones. Main thread.
#include <string>
#include <vector>

class QTableWidget;

namespace ui {
class TIniFile;
}

namespace penwick {

struct TListColumn {
    std::string Field;
    int Width;  // characters
    std::string Title;
    bool Text = false;  // names and memos: they give way when the list is too wide
};

class TListLayout {
public:
    // The grid has one column per entry of columns, in this order (its
    // logical columns).
    TListLayout(QTableWidget& grid, std::vector<TListColumn> columns);

    // Default widths and order, then what the store keeps under section.
    // Call it once the grid has its font.
    void Load(const ui::TIniFile& store, const std::string& section);
    // Unless the layout came from the store, cuts the text columns down to
    // one common width, never below their titles, until the columns fit the
    // view (they may still not). Call it once the grid has its size.
    void FitToView();
    // Writes the current widths and order (the store's errors propagate).
    void Save(ui::TIniFile& store, const std::string& section) const;

    int CharsToPixels(int chars) const;
    int PixelsToChars(int pixels) const;

private:
    QTableWidget& grid_;
    std::vector<TListColumn> columns_;
    bool stored_ = false;
};

}  // namespace penwick
