/*
 * Routes message boxes and the standard dialogs to one shared IDialogs object, which is created as
 * the Qt one when first asked for. The Execute methods work on a copy: they fill a request or a
 * local value, pass it to Dialogs(), and write the answer back to the properties only after OK, so
 * a cancelled dialog leaves the component as it was. The button helpers translate between bits of
 * a set, captions and modal results. The text helpers for filters, extensions and folders depend
 * on their arguments alone.
 */
#include "platform/ui/Dialogs.h"

#include <QDir>
#include <QFileInfo>

#include "platform/ui/Application.h"
#include "platform/ui/Printers.h"
#include "platform/ui/QtDialogs.h"

namespace ui {

namespace {

// The static is built on the first call, so it is ready even for callers that run during start-up.
// It is returned by reference because Dialogs() and SetDialogs() both assign through it.
std::shared_ptr<IDialogs>& CurrentDialogs() {
    static std::shared_ptr<IDialogs> dialogs;
    return dialogs;
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

}  // namespace

// mtCustom leaves the switch instead of returning, so it shares the final return with a value
// outside the enum.
std::string MessageCaption(TMsgDlgType type, const std::string& applicationTitle) {
    switch (type) {
        case mtError: return "Error";
        case mtInformation: return "Information";
        case mtConfirmation: return "Confirm";
        case mtWarning: return "Warning";
        case mtCustom: break;
    }
    return applicationTitle;
}

std::string ButtonText(TMsgDlgBtn button) {
    switch (button) {
        case mbYes: return "&Yes";
        case mbNo: return "&No";
        case mbOK: return "OK";
        case mbCancel: return "Cancel";
        case mbAbort: return "&Abort";
        case mbRetry: return "&Retry";
        case mbIgnore: return "&Ignore";
        case mbNoToAll: return "N&o to All";
        case mbYesToAll: return "Yes to &All";
        case mbHelp: return "&Help";
    }
    return "";
}

TModalResult ButtonResult(TMsgDlgBtn button) {
    switch (button) {
        case mbYes: return mrYes;
        case mbNo: return mrNo;
        case mbOK: return mrOk;
        case mbCancel: return mrCancel;
        case mbAbort: return mrAbort;
        case mbRetry: return mrRetry;
        case mbIgnore: return mrIgnore;
        case mbNoToAll: return mrNoToAll;
        case mbYesToAll: return mrYesToAll;
        case mbHelp: return mrNone;
    }
    return mrNone;
}

// The bit number is the enum value, so counting up from mbYes gives the display order whatever
// order the set was built in. mbCancel | mbYes is 8 + 1 = 9 and yields mbYes, mbCancel. Bits above
// mbHelp are ignored.
std::vector<TMsgDlgBtn> ButtonsOf(TMsgDlgButtons buttons) {
    std::vector<TMsgDlgBtn> list;
    for (int b = mbYes; b <= mbHelp; ++b) {
        if (buttons & (1u << b)) list.push_back(static_cast<TMsgDlgBtn>(b));
    }
    return list;
}

// The order of the tests is the precedence: a Yes/No box gives mrNo, and a Yes/No/Cancel box gives
// mrCancel.
TModalResult EscapeResult(TMsgDlgButtons buttons) {
    if (buttons & Btn(mbCancel)) return mrCancel;
    if (buttons & Btn(mbNo)) return mrNo;
    if (buttons & Btn(mbOK)) return mrOk;
    return mrCancel;
}

// The reference stays good only while something owns the object. Code that keeps it across a
// SetDialogs call must also keep the pointer that call returns.
IDialogs& Dialogs() {
    std::shared_ptr<IDialogs>& d = CurrentDialogs();
    if (!d) d = std::make_shared<TQtDialogs>();
    return *d;
}

// The result is null when no dialog has been asked for yet. Passing that null back later is still
// a correct restore, since Dialogs() then makes the Qt object again.
std::shared_ptr<IDialogs> SetDialogs(std::shared_ptr<IDialogs> dialogs) {
    std::shared_ptr<IDialogs> old = CurrentDialogs();
    CurrentDialogs() = std::move(dialogs);
    return old;
}

TModalResult MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons, int32_t helpContext) {
    TMessageBoxRequest r;
    r.Caption = MessageCaption(type, Application().Title);
    r.Text = text;
    r.Type = type;
    r.Buttons = buttons;
    r.HelpContext = helpContext;
    return Dialogs().MessageBox(r);
}

void ShowMessage(const std::string& text) {
    TMessageBoxRequest r;
    r.Caption = Application().Title;
    r.Text = text;
    r.Type = mtCustom;
    r.Buttons = Btn(mbOK);
    Dialogs().MessageBox(r);
}

bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) {
    return Dialogs().InputQuery(caption, prompt, value);
}

std::vector<std::string> ConvertFileFilter(const std::string& filter) {
    std::vector<std::string> parts;
    size_t start = 0;
    // The test is <= so that the field after the last bar counts even when it is empty. An empty
    // filter therefore gives one empty part, which the loop over the pairs drops.
    while (start <= filter.size()) {
        size_t bar = filter.find('|', start);
        if (bar == std::string::npos) bar = filter.size();
        parts.push_back(filter.substr(start, bar - start));
        start = bar + 1;
    }
    std::vector<std::string> entries;
    for (size_t i = 0; i < parts.size(); i += 2) {
        std::string description = Trim(parts[i]);
        // Parts go in pairs of description and patterns; a last description without a partner gets
        // empty patterns rather than a read past the end.
        std::string patterns = i + 1 < parts.size() ? parts[i + 1] : "";
        std::string spaced;
        size_t p = 0;
        while (p <= patterns.size()) {
            size_t semi = patterns.find(';', p);
            if (semi == std::string::npos) semi = patterns.size();
            std::string one = Trim(patterns.substr(p, semi - p));
            // Empty pieces are skipped, so "*.b; ;*.c" becomes "*.b *.c" with single spaces.
            if (!one.empty()) spaced += (spaced.empty() ? "" : " ") + one;
            p = semi + 1;
        }
        if (description.empty() && spaced.empty()) continue;
        const std::string bracketed = "(" + spaced + ")";
        // The size test must come first, because the subtraction in the compare would wrap round
        // for a description shorter than the bracketed patterns.
        if (description.size() >= bracketed.size() &&
            description.compare(description.size() - bracketed.size(), bracketed.size(), bracketed) == 0) {
            entries.push_back(description);
        } else {
            entries.push_back(description + " " + bracketed);
        }
    }
    return entries;
}

// Strips any leading run of stars and dots, so "*.*" comes out empty and ApplyDefaultExt then
// appends nothing.
std::string NormalizeDefaultExt(const std::string& ext) {
    size_t i = 0;
    while (i < ext.size() && (ext[i] == '*' || ext[i] == '.')) ++i;
    return ext.substr(i);
}

std::string ApplyDefaultExt(const std::string& fileName, const std::string& defaultExt) {
    std::string ext = NormalizeDefaultExt(defaultExt);
    if (ext.empty() || fileName.empty()) return fileName;
    // Only the part after the last slash is searched for a dot, so a dotted folder does not count
    // as an extension: "/a.b/report" with "zip" becomes "/a.b/report.zip", while "/a.b/report.txt"
    // stays. A name ending in a slash has no base and is returned unchanged.
    size_t slash = fileName.rfind('/');
    std::string base = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    if (base.empty() || base.find('.') != std::string::npos) return fileName;
    return fileName + "." + ext;
}

std::string FolderWithoutDelimiter(const std::string& folder) {
    std::string f = folder;
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    return f;
}

bool TOpenDialog::Execute() {
    TFileDialogRequest r;
    r.Save = IsSave();
    r.Title = Title;
    r.InitialDir = InitialDir;
    r.FileName = FileName;
    r.DefaultExt = DefaultExt;
    r.Filter = Filter;
    r.FilterIndex = FilterIndex;
    r.OverwritePrompt = OverwritePrompt;
    r.PathMustExist = PathMustExist;
    r.FileMustExist = FileMustExist;
    r.AllowMultiSelect = AllowMultiSelect;
    if (!Dialogs().FileDialog(r)) return false;
    Files = r.Files;
    // A list of chosen files takes precedence over the single name; the name is used only when the
    // dialog left the list empty.
    FileName = r.Files.empty() ? ApplyDefaultExt(r.FileName, DefaultExt) : ApplyDefaultExt(r.Files.front(), DefaultExt);
    // Keeps the first list entry equal to FileName after an extension was appended, so callers may
    // read either one.
    if (!Files.empty()) Files.front() = FileName;
    FilterIndex = r.FilterIndex;
    return true;
}

bool TFolderDialog::Execute() {
    std::string start = Directory;
    if (start.empty() || !QFileInfo(QString::fromStdString(start)).isDir()) start = QDir::currentPath().toStdString();
    // The dialog gets a separate string that is both its starting folder and its answer.
    std::string chosen = start;
    if (!Dialogs().FolderDialog(Title, chosen)) return false;
    Directory = FolderWithoutDelimiter(chosen);
    return true;
}

bool TFontDialog::Execute() {
    TFontValue f = Font;
    if (!Dialogs().FontDialog(f, Effects)) return false;
    // Without effects the colour, underline and strike-out are taken from the old font, whatever
    // the dialog returned for them.
    if (!Effects) {
        f.Color = Font.Color;
        f.Style.Underline = Font.Style.Underline;
        f.Style.StrikeOut = Font.Style.StrikeOut;
    }
    Font = f;
    return true;
}

bool TColorDialog::Execute() {
    TColor c = Color;
    if (!Dialogs().ColorDialog(c)) return false;
    Color = c;
    return true;
}

bool TPrintDialog::Execute() {
    TPrintDialogRequest r;
    r.FromPage = FromPage;
    r.ToPage = ToPage;
    r.MinPage = MinPage;
    r.MaxPage = MaxPage;
    r.Copies = Copies;
    r.Collate = Collate;
    r.PageNumbers = PageNumbers;
    // The current printer is offered as the starting choice rather than one remembered by this
    // component.
    r.PrinterName = Printers().CurrentPrinterName();
    r.Printer = Printer;
    if (!Dialogs().PrintDialog(r)) return false;
    FromPage = r.FromPage;
    ToPage = r.ToPage;
    Copies = r.Copies;
    Collate = r.Collate;
    // Reached only after OK, so cancelling also leaves the current printer alone. This selection
    // is shared state and outlasts the component.
    Printers().SelectPrinter(r.PrinterName);
    return true;
}

}  // namespace ui
