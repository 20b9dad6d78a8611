#include "app/main/RowColors.h"

namespace penwick {

namespace {

ui::TColor Or(ui::TColor color, ui::TColor fallback) { return color == ui::clDefault ? fallback : color; }

}  // namespace

TCellColors RegisterCellColors(const TCellFacts& facts, const TGridColors& colors) {
    TCellColors result;
    if (facts.Uncleared) result.Background = Or(colors.Uncleared, ui::clWhite);
    if (facts.Selected) result.Background = Or(colors.Select, ui::clMoneyGreen);
    if (facts.Highlighted) result.Background = Or(colors.Focus, ui::clWhite);
    result.Text = Or(facts.Expense ? colors.Expense : colors.Income, ui::clBlack);
    if (facts.NegativeBalance) result.Text = Or(colors.Negative, ui::clRed);
    return result;
}

}  // namespace penwick
