#include "app/main/RowColors.h"

namespace penwick {

namespace {

ui::TColor Or(ui::TColor color, ui::TColor fallback) { return color == ui::clDefault ? fallback : color; }

}  // namespace

TCellColors RegisterCellColors(const TCellFacts& facts, const TGridColors& colors) {
    TCellColors result;
    if (facts.Uncleared) result.Background = Or(colors.Uncleared, ui::clWhite);
    if (facts.Selected) result.Background = Or(colors.Select, ui::clMoneyGreen);
    result.Text = Or(facts.Expense ? colors.Expense : colors.Income, ui::clBlack);
    if (facts.NegativeBalance) result.Text = Or(colors.Negative, ui::clRed);
    if (facts.Highlighted) {
        // The current row always shows: a focus colour that is the row's own
        // gives way to the platform's highlight and its text colour.
        result.Background = GridFocusColor(colors, result.Background.value_or(colors.Color));
        if (*result.Background == ui::clHighlight) result.Text = ui::clHighlightText;
    }
    return result;
}

}  // namespace penwick
