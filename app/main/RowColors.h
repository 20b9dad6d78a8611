#pragma once
// The register grid's cell colours, later rules over earlier ones: an
// uncleared row, a selected row, the current row (background), the text of
// an expense or an income, and a negative balance's text. A colour left at
// the platform's "default" paints as white, money green, white, black and red
// respectively. A current row whose focus colour is the colour the row has
// anyway takes the platform's highlight (clHighlight, clHighlightText). Pure.
#include <optional>

#include "app/rules/Settings.h"
#include "platform/ui/Colors.h"

namespace penwick {

struct TCellFacts {
    bool Uncleared = false;      // ClearDate is null
    bool Selected = false;       // Select is true
    bool Highlighted = false;    // the current row
    bool Expense = false;        // Expense is true
    bool NegativeBalance = false;  // the Balance column with a value below 0
};

struct TCellColors {
    std::optional<ui::TColor> Background;  // nullopt: the grid's own
    ui::TColor Text = ui::clBlack;
};

TCellColors RegisterCellColors(const TCellFacts& facts, const TGridColors& colors);

}  // namespace penwick
