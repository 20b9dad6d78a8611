#pragma once
// The register program's settings store: the ini file of the user's settings
// (Places.h), sections and values as the program names them. Every value is
// text: integers in decimal, booleans "1"/"0" (any integer but 0 reads as
// true), colours by name or "$" and eight hexadecimal digits; a missing or
// unreadable value gives its default.
//
// TMainSettings is what the main window reads at start and writes at close;
// the dialogs read and write their own values through the store directly
// (window sizes below, the prompts of the transaction and recurring dialogs).
// Errors: writes raise rtl::EFCreateError when the file cannot be written.
#include <memory>
#include <string>
#include <vector>

#include "app/rules/Places.h"
#include "platform/ui/Colors.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/IniFile.h"

namespace penwick {

// The store of this user (CurrentPlaces().SettingsFile).
std::unique_ptr<ui::TIniFile> OpenSettingsStore();

// Section "Main Grid Color".
struct TGridColors {
    ui::TColor Focus = ui::clWhite, Income = ui::clBlack, Expense = ui::clBlack, Negative = ui::clRed,
               Uncleared = ui::clWhite, Select = ui::clMoneyGreen, Alternate = ui::clCream, Color = ui::clWhite;
    bool operator==(const TGridColors&) const = default;
};
TGridColors ReadGridColors(const ui::TIniFile& store);
// The current row's colour as the list windows paint it (the default colour
// means white): the platform's highlight (clHighlight) when it is the colour
// every row has anyway (the grid's, white by default), so that the current
// row always shows. GridFocusTextColor is the text on it.
ui::TColor GridFocusColor(const TGridColors& colors);
ui::TColor GridFocusColor(const TGridColors& colors, ui::TColor rowColor);
ui::TColor GridFocusTextColor(const TGridColors& colors);
void WriteGridColors(ui::TIniFile& store, const TGridColors& colors);

struct TMainSettings {
    // Main
    bool Maximized = false;
    int Height = 700, Width = 1000, Left = 0, Top = 0;
    std::string Printer;
    // General
    bool AutomaticBackup = false, AutomaticBackupPrompt = false, Repeat = false;
    std::string Filter;
    int Timer = 5000;
    std::string Sort = "Register.RegisterID= ASC";
    // Main Grid Color, Register Grid, Footer and the two grid fonts
    TGridColors Colors;
    std::vector<std::string> Columns;
    bool FooterBold = false;
    ui::TFontValue MainGridFont, MainGridTitleFont;
};

// Reads the values with their defaults: Left and Top default to the window
// centred on a screen of that size, and a negative one is centred as well.
TMainSettings ReadMainSettings(const ui::TIniFile& store, int screenWidth, int screenHeight);
void WriteMainSettings(ui::TIniFile& store, const TMainSettings& settings);

// General\Data (read only: an installation or the user may set it) and
// General\Backup, with trailing "/"; their defaults are the data and backup
// folders of the places.
std::string ReadDataFolder(const ui::TIniFile& store, const TPlaces& places);
std::string ReadBackupFolder(const ui::TIniFile& store, const TPlaces& places);

// Register Grid\Columns: comma text of the column entries; the nine default
// columns when there is none.
std::vector<std::string> ReadRegisterColumns(const ui::TIniFile& store);
void WriteRegisterColumns(ui::TIniFile& store, const std::vector<std::string>& columns);

// The prompts of new pay types, payees and memos (General\New Pay Type,
// General\New Payee, General\New Memo). The recurring dialog's default for
// payee and memo is true, the other dialogs' false.
struct TNewItemPrompts {
    bool PayType = false, Payee = false, Memo = false;
};
TNewItemPrompts ReadNewItemPrompts(const ui::TIniFile& store, bool forRecurringDialog);
void WriteNewItemPrompts(ui::TIniFile& store, const TNewItemPrompts& prompts);

// The size a dialog keeps in its section (Width, Height) with its default:
// Due 675 x 450, Reoccur 900 x 550, Files 600 x 425, Find 900 x 600, Paytypes,
// Payees 600 x 400, Memos 650 x 475, Import 600 x 400, Designer 800 x 600,
// Preview 900 x 700; any other section 600 x 400.
struct TWindowSize {
    int Width = 600, Height = 400;
};
TWindowSize DefaultWindowSize(const std::string& section);
TWindowSize ReadWindowSize(const ui::TIniFile& store, const std::string& section);
void WriteWindowSize(ui::TIniFile& store, const std::string& section, const TWindowSize& size);

}  // namespace penwick
