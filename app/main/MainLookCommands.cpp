// The main window's colour and font commands: each opens its standard dialog
// with the timer stopped, and on OK keeps the choice and repaints the grid.
// The colours and fonts reach the settings when the window closes.
#include "app/main/TimerPause.h"
#include "app/main/frmMainu.h"
#include "platform/ui/Dialogs.h"

namespace penwick {

namespace {

// Ties a command's name to the TGridColors member it edits, as a pointer to member. One
// ColorCommand therefore serves the whole table, and a menu item and its pop-up twin can name the
// same colour.
struct TColorCommand {
    const char* Name;
    ui::TColor TGridColors::*Color;
};

// Menu and pop-up items of each grid colour.
constexpr TColorCommand kColorCommands[] = {
    {"FocusColor1", &TGridColors::Focus},
    {"miGridIncomeColor", &TGridColors::Income},
    {"PopupIncomeColor", &TGridColors::Income},
    {"miGridExpenseColor", &TGridColors::Expense},
    {"PopupExpenseColor", &TGridColors::Expense},
    {"miGridNegativeColor", &TGridColors::Negative},
    {"PopupNegativeColor", &TGridColors::Negative},
    {"miPopupSelectColor", &TGridColors::Select},
    {"miAlternating", &TGridColors::Alternate},
    {"PopupAlternatingRowColor", &TGridColors::Alternate},
    {"miBackground", &TGridColors::Color},
    {"PopupBackgroundColor", &TGridColors::Color},
    {"ColorUnclearedColor", &TGridColors::Uncleared},
    {"PopupUnclearedColor", &TGridColors::Uncleared},
};

}  // namespace

// Built from kColorCommands on the first call and returned by reference after that, so a new row
// in the table appears here without a second list to keep in step.
const std::vector<std::string>& ColorCommandNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const TColorCommand& c : kColorCommands) all.push_back(c.Name);
        return all;
    }();
    return names;
}

// A name that is not in the table falls through the loop and changes nothing.
void TfrmMain::ColorCommand(const std::string& name) {
    for (const TColorCommand& command : kColorCommands) {
        if (name != command.Name) continue;
        TTimerPause pause(*this);
        ui::TColorDialog dialog;
        dialog.Color = Colors.*command.Color;
        if (!dialog.Execute()) return;
        Colors.*command.Color = dialog.Color;
        // Both grid properties are set whichever colour was picked. After a choice of Income they
        // get the values they had, and the repaint is what follows the change.
        gridRegister->AlternatingRowColor = Colors.Alternate;
        gridRegister->Color = Colors.Color;
        gridRegister->Invalidate();
        return;
    }
}

void TfrmMain::miGridFontClick() {
    TTimerPause pause(*this);
    ui::TFontDialog dialog;
    // A QFont holds no colour, so the dialog's starting colour comes from the settings.
    dialog.Font = ui::FromQFont(gridRegister->Font, settings_.MainGridFont.Color);
    dialog.Effects = false;
    if (!dialog.Execute()) return;
    gridRegister->Font = ui::ToQFont(dialog.Font);
    gridRegister->ApplySelected();
}

void TfrmMain::miGridTitleFontClick() {
    TTimerPause pause(*this);
    ui::TFontDialog dialog;
    dialog.Font = ui::FromQFont(gridRegister->TitleFont, settings_.MainGridTitleFont.Color);
    dialog.Effects = true;
    if (!dialog.Execute()) return;
    gridRegister->TitleFont = ui::ToQFont(dialog.Font);
    // ToQFont cannot carry the colour over, so it is kept in the settings beside the font, which
    // would otherwise lose it.
    settings_.MainGridTitleFont.Color = dialog.Font.Color;
    gridRegister->ApplySelected();
}

}  // namespace penwick
