/*
 * Moves the user's settings between the ini file and typed values. Each reader takes an open store
 * and supplies a default for what is missing, so a new or partly filled file still gives a
 * complete result. The writers use the same section and key texts as their readers, and those
 * texts are the file format: changing one on one side loses the stored value. ReadMainSettings and
 * WriteMainSettings gather the colour, column and font helpers into one structure, while dialogs
 * call the prompt and window size pairs on their own.
 */
#include "app/rules/Settings.h"

#include "app/rules/Places.h"
#include "app/rules/RegisterColumns.h"
#include "app/rules/utility.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"

namespace penwick {

namespace {

constexpr const char* kColorSection = "Main Grid Color";

// A missing value and an empty one both give def, and so does text that StringToColor rejects with
// EConvertError. Any other exception passes through to the caller.
ui::TColor ReadColor(const ui::TIniFile& store, const char* ident, ui::TColor def) {
    const std::string text = store.ReadString(kColorSection, ident, "");
    if (text.empty()) return def;
    try {
        return ui::StringToColor(text);
    } catch (const rtl::EConvertError&) {
        return def;
    }
}

// Pairs a key of the file with the member it fills. ReadGridColors and WriteGridColors both loop
// over the table below, so a colour added to TGridColors needs a row there or it is neither read
// nor saved.
struct TColorField {
    const char* Ident;
    ui::TColor TGridColors::*Field;
};
constexpr TColorField kColorFields[] = {
    {"Focus", &TGridColors::Focus},         {"Income", &TGridColors::Income},
    {"Expense", &TGridColors::Expense},     {"Negative", &TGridColors::Negative},
    {"Uncleared", &TGridColors::Uncleared}, {"Select", &TGridColors::Select},
    {"Alternate", &TGridColors::Alternate}, {"Color", &TGridColors::Color}};

// Negative when the window is larger than the screen: a width of 1000 on a screen of 800 gives
// -100.
int Centred(int screen, int window) { return (screen - window) / 2; }

}  // namespace

// The caller owns the store, and each call makes a new object on the same settings file.
std::unique_ptr<ui::TIniFile> OpenSettingsStore() {
    return std::make_unique<ui::TIniFile>(CurrentPlaces().SettingsFile);
}

TGridColors ReadGridColors(const ui::TIniFile& store) {
    TGridColors colors;
    // The member's own initial value is passed as the default, so a file without "Negative" leaves
    // that colour at clRed.
    for (const TColorField& f : kColorFields) colors.*f.Field = ReadColor(store, f.Ident, colors.*f.Field);
    return colors;
}

ui::TColor GridFocusColor(const TGridColors& colors, ui::TColor rowColor) {
    // Both colours have clDefault turned into white before they are compared. A clDefault focus on
    // a clWhite row therefore counts as equal and gives clHighlight, where comparing the raw
    // values would return white on white.
    const ui::TColor focus = colors.Focus == ui::clDefault ? ui::clWhite : colors.Focus;
    const ui::TColor row = rowColor == ui::clDefault ? ui::clWhite : rowColor;
    return focus == row ? ui::clHighlight : focus;
}

ui::TColor GridFocusColor(const TGridColors& colors) { return GridFocusColor(colors, colors.Color); }

ui::TColor GridFocusTextColor(const TGridColors& colors) {
    // Decided from the resulting colour and not from how it came about, so a Focus the user set to
    // clHighlight gets the highlight text as well.
    return GridFocusColor(colors) == ui::clHighlight ? ui::clHighlightText : ui::clBlack;
}

void WriteGridColors(ui::TIniFile& store, const TGridColors& colors) {
    // WriteMainSettings calls this from inside its own batch, so Batch calls nest here.
    store.Batch([&] {
        for (const TColorField& f : kColorFields)
            store.WriteString(kColorSection, f.Ident, ui::ColorToString(colors.*f.Field));
    });
}

namespace {

// An empty value counts as missing. Only a stored folder gets its delimiter added here; def is
// returned as it is and must already end with one.
std::string FolderSetting(const ui::TIniFile& store, const char* ident, const std::string& def) {
    const std::string folder = store.ReadString("General", ident, "");
    return folder.empty() ? def : WithDelimiter(folder);
}

}  // namespace

std::string ReadDataFolder(const ui::TIniFile& store, const TPlaces& places) {
    return FolderSetting(store, "Data", places.DataFolder);
}

std::string ReadBackupFolder(const ui::TIniFile& store, const TPlaces& places) {
    return FolderSetting(store, "Backup", places.BackupFolder);
}

std::vector<std::string> ReadRegisterColumns(const ui::TIniFile& store) {
    // Tests for the key and not for empty text, unlike FolderSetting: a stored but empty list is
    // parsed as it stands and is not replaced by the default columns.
    if (!store.ValueExists("Register Grid", "Columns")) return DefaultRegisterColumns();
    rtl::TStringList list;
    list.SetCommaText(store.ReadString("Register Grid", "Columns", ""));
    return list.ToVector();
}

void WriteRegisterColumns(ui::TIniFile& store, const std::vector<std::string>& columns) {
    rtl::TStringList list;
    for (const std::string& c : columns) list.Add(c);
    // Comma text puts quotes around an entry that holds a blank or a comma, so SetCommaText reads
    // it back as one entry.
    store.WriteString("Register Grid", "Columns", list.CommaText());
}

TMainSettings ReadMainSettings(const ui::TIniFile& store, int screenWidth, int screenHeight) {
    TMainSettings s;
    s.Maximized = store.ReadBool("Main", "Maximized", false);
    s.Height = store.ReadInteger("Main", "Height", 700);
    s.Width = store.ReadInteger("Main", "Width", 1000);
    // Height and Width have to be read before this, because the centred default uses them. On a
    // 1920 x 1080 screen the default 1000 x 700 window gets Left 460 and Top 190.
    s.Left = store.ReadInteger("Main", "Left", Centred(screenWidth, s.Width));
    s.Top = store.ReadInteger("Main", "Top", Centred(screenHeight, s.Height));
    // Catches a negative stored position; a stored Left of -8 becomes the centred one. For a
    // window larger than the screen the centred value is itself negative and stays so.
    if (s.Left < 0) s.Left = Centred(screenWidth, s.Width);
    if (s.Top < 0) s.Top = Centred(screenHeight, s.Height);
    s.Printer = store.ReadString("Main", "Printer", "");
    s.AutomaticBackup = store.ReadBool("General", "Automatic Backup", false);
    s.AutomaticBackupPrompt = store.ReadBool("General", "Automatic Backup Prompt", false);
    s.Repeat = store.ReadBool("General", "Repeat", false);
    s.Filter = store.ReadString("General", "Filter", "");
    s.Timer = store.ReadInteger("General", "Timer", 5000);
    // Has to equal NoSortSpec character for character, since SortItemsOfSpec compares the whole
    // text to recognise that no order was chosen.
    s.Sort = store.ReadString("General", "Sort", "Register.RegisterID= ASC");
    s.Colors = ReadGridColors(store);
    s.Columns = ReadRegisterColumns(store);
    s.FooterBold = store.ReadBool("Footer", "Bold", false);
    s.MainGridFont = LoadFont(store, "Main Grid Font");
    s.MainGridTitleFont = LoadFont(store, "Main Grid Title Font");
    return s;
}

// Covers the same keys as ReadMainSettings, so a value added to one belongs in the other. The data
// and backup folders are not part of TMainSettings and are left alone here.
void WriteMainSettings(ui::TIniFile& store, const TMainSettings& s) {
    // One replacement of the file for all of them.
    store.Batch([&] {
        store.WriteBool("Main", "Maximized", s.Maximized);
        store.WriteInteger("Main", "Height", s.Height);
        store.WriteInteger("Main", "Width", s.Width);
        store.WriteInteger("Main", "Left", s.Left);
        store.WriteInteger("Main", "Top", s.Top);
        store.WriteString("Main", "Printer", s.Printer);
        store.WriteBool("General", "Automatic Backup", s.AutomaticBackup);
        store.WriteBool("General", "Automatic Backup Prompt", s.AutomaticBackupPrompt);
        store.WriteBool("General", "Repeat", s.Repeat);
        store.WriteString("General", "Filter", s.Filter);
        store.WriteInteger("General", "Timer", s.Timer);
        store.WriteString("General", "Sort", s.Sort);
        WriteGridColors(store, s.Colors);
        WriteRegisterColumns(store, s.Columns);
        store.WriteBool("Footer", "Bold", s.FooterBold);
        SaveFont(store, s.MainGridFont, "Main Grid Font");
        SaveFont(store, s.MainGridTitleFont, "Main Grid Title Font");
    });
}

// The flag only chooses defaults. The keys are the same for every dialog, so once
// WriteNewItemPrompts has stored them, the stored values apply whichever dialog asks.
TNewItemPrompts ReadNewItemPrompts(const ui::TIniFile& store, bool forRecurringDialog) {
    TNewItemPrompts p;
    p.PayType = store.ReadBool("General", "New Pay Type", false);
    p.Payee = store.ReadBool("General", "New Payee", forRecurringDialog);
    p.Memo = store.ReadBool("General", "New Memo", forRecurringDialog);
    return p;
}

void WriteNewItemPrompts(ui::TIniFile& store, const TNewItemPrompts& p) {
    store.Batch([&] {
        store.WriteBool("General", "New Pay Type", p.PayType);
        store.WriteBool("General", "New Payee", p.Payee);
        store.WriteBool("General", "New Memo", p.Memo);
    });
}

TWindowSize DefaultWindowSize(const std::string& section) {
    struct TDefault {
        const char* Section;
        int Width, Height;
    };
    static constexpr TDefault kSizes[] = {{"Due", 675, 450},      {"Reoccur", 900, 550}, {"Files", 600, 425},
                                          {"Find", 900, 600},     {"Paytypes", 600, 400}, {"Payees", 600, 400},
                                          {"Memos", 650, 475},    {"Import", 600, 400},  {"Designer", 800, 600},
                                          {"Preview", 900, 700}};
    // The section name is compared exactly, including case. A name not in the table falls through
    // to the initial values of TWindowSize, 600 x 400.
    for (const TDefault& d : kSizes)
        if (section == d.Section) return {d.Width, d.Height};
    return {};
}

TWindowSize ReadWindowSize(const ui::TIniFile& store, const std::string& section) {
    const TWindowSize def = DefaultWindowSize(section);
    // Width and height fall back separately: section "Find" with only Width=1000 stored gives 1000
    // x 600.
    return {store.ReadInteger(section, "Width", def.Width), store.ReadInteger(section, "Height", def.Height)};
}

void WriteWindowSize(ui::TIniFile& store, const std::string& section, const TWindowSize& size) {
    store.WriteInteger(section, "Width", size.Width);
    store.WriteInteger(section, "Height", size.Height);
}

}  // namespace penwick
