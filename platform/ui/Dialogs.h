#pragma once
// Message boxes and the standard dialogs. Every one goes through the one
// replaceable interface IDialogs, so that tests answer them (ScriptedDialogs.h)
// and the programs show Qt windows (QtDialogs.h, the default). Each is modal,
// centred on the active window, and returns the user's answer. Main thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Colors.h"
#include "platform/ui/Fonts.h"

class QPrinter;

namespace ui {

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

enum TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbNoToAll, mbYesToAll, mbHelp };
// A set of buttons; buttons show in the order of TMsgDlgBtn.
using TMsgDlgButtons = uint32_t;
constexpr TMsgDlgButtons Btn(TMsgDlgBtn b) { return 1u << b; }
constexpr TMsgDlgButtons operator|(TMsgDlgBtn a, TMsgDlgBtn b) { return Btn(a) | Btn(b); }
constexpr TMsgDlgButtons operator|(TMsgDlgButtons a, TMsgDlgBtn b) { return a | Btn(b); }

using TModalResult = int32_t;
constexpr TModalResult mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6,
                       mrNo = 7, mrNoToAll = 9, mrYesToAll = 10;

// The caption of a box of the type: "Error", "Information", "Confirm",
// "Warning", or the application title for mtCustom.
std::string MessageCaption(TMsgDlgType type, const std::string& applicationTitle);
// "&Yes", "&No", "OK", "Cancel", "&Abort", "&Retry", "&Ignore", "N&o to All",
// "Yes to &All", "&Help".
std::string ButtonText(TMsgDlgBtn button);
// The result of a button (mbHelp has none: mrNone).
TModalResult ButtonResult(TMsgDlgBtn button);
// The buttons of the set in display order.
std::vector<TMsgDlgBtn> ButtonsOf(TMsgDlgButtons buttons);
// Escape and the close box: Cancel's result when there is Cancel, else No's,
// else OK's; mrCancel when the box has none of them.
TModalResult EscapeResult(TMsgDlgButtons buttons);

struct TMessageBoxRequest {
    std::string Caption;  // filled by MessageDlg from the type
    std::string Text;
    TMsgDlgType Type = mtCustom;
    TMsgDlgButtons Buttons = Btn(mbOK);
    int32_t HelpContext = 0;
};

struct TFileDialogRequest {
    bool Save = false;
    std::string Title, InitialDir, FileName, DefaultExt, Filter;
    int32_t FilterIndex = 1;  // from 1
    bool OverwritePrompt = false, PathMustExist = false, FileMustExist = false, AllowMultiSelect = false;
    std::vector<std::string> Files;  // after OK: the chosen files
};

struct TPrintDialogRequest {
    int32_t FromPage = 0, ToPage = 0, MinPage = 0, MaxPage = 0, Copies = 1;
    bool Collate = false, PageNumbers = false;
    std::string PrinterName;  // after OK: the chosen printer
    // The printer the dialog sets up (not owned; the dialog makes its own
    // when null). After OK it holds everything the user chose: the printer or
    // the output file and its format, duplex, orientation, paper; the job is
    // printed on it. With "All" chosen FromPage .. ToPage is every page
    // (MinPage, or 1, .. MaxPage).
    QPrinter* Printer = nullptr;
};

class IDialogs {
public:
    virtual ~IDialogs() = default;
    virtual TModalResult MessageBox(const TMessageBoxRequest& request) = 0;
    virtual bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) = 0;
    // A masked edit of at most maxLength characters, its text all selected, OK
    // (default) and Cancel, centred on the screen.
    virtual bool PasswordQuery(const std::string& caption, const std::string& prompt, std::string& value,
                               int maxLength) = 0;
    // A question with buttons of its own texts; the index of the chosen one, or
    // -1 when the box was closed.
    virtual int Choose(const std::string& caption, const std::string& text, const std::vector<std::string>& buttons) = 0;
    virtual bool FileDialog(TFileDialogRequest& request) = 0;
    virtual bool FolderDialog(const std::string& title, std::string& directory) = 0;
    virtual bool FontDialog(TFontValue& font, bool effects) = 0;
    virtual bool ColorDialog(TColor& color) = 0;
    virtual bool PrintDialog(TPrintDialogRequest& request) = 0;
};

// The interface in use (the Qt one until replaced).
IDialogs& Dialogs();
// Replaces it; nullptr restores the Qt one. Returns the one replaced.
std::shared_ptr<IDialogs> SetDialogs(std::shared_ptr<IDialogs> dialogs);

TModalResult MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons, int32_t helpContext = 0);
// The plain message box: no icon, OK, the application title as caption.
void ShowMessage(const std::string& text);
bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value);

// "A|*.a|B|*.b;*.c" as the entries "A (*.a)" and "B (*.b *.c)"; a description
// that already ends in its pattern in brackets is kept as it is.
std::vector<std::string> ConvertFileFilter(const std::string& filter);
// "zip", "*.pw3", ".001" as "zip", "pw3", "001".
std::string NormalizeDefaultExt(const std::string& ext);
// The name with the default extension appended when it has none.
std::string ApplyDefaultExt(const std::string& fileName, const std::string& defaultExt);
// A folder as the folder dialog returns it: no trailing delimiter except the root.
std::string FolderWithoutDelimiter(const std::string& folder);

// The standard dialogs as components with properties and Execute().
class TOpenDialog {
public:
    std::string Title, InitialDir, FileName, DefaultExt, Filter;
    int32_t FilterIndex = 1;
    bool OverwritePrompt = false, PathMustExist = false, FileMustExist = false, AllowMultiSelect = false;
    std::vector<std::string> Files;
    bool Execute();

protected:
    virtual bool IsSave() const { return false; }
};

class TSaveDialog : public TOpenDialog {
protected:
    bool IsSave() const override { return true; }
};

// "Browse For Folder": opens at Directory, or at the current folder when that
// is empty or missing; returns the folder without a trailing delimiter.
class TFolderDialog {
public:
    std::string Title = "Browse For Folder";
    std::string Directory;
    bool Execute();
};

class TFontDialog {
public:
    TFontValue Font;
    bool Effects = true;  // fdEffects: colour, underline and strike-out offered
    bool Execute();
};

class TColorDialog {
public:
    TColor Color = clBlack;
    bool Execute();
};

class TPrintDialog {
public:
    int32_t FromPage = 0, ToPage = 0, MinPage = 0, MaxPage = 0, Copies = 1;
    bool Collate = false, PageNumbers = false;
    // The printer to set up and print on (not owned; see TPrintDialogRequest).
    QPrinter* Printer = nullptr;
    bool Execute();  // after OK the chosen printer is the current printer
};

}  // namespace ui
