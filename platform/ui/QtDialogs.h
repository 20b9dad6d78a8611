#pragma once
// The Qt windows behind IDialogs: message boxes with the texts, default and
// Escape rules of Dialogs.h, Qt-style file and folder dialogs (never the
// desktop's native ones, so tests and the offscreen platform behave alike),
// our own font dialog (Qt's cannot hide its effects or offer a colour), Qt's
// colour and print dialogs. Main thread only.
#include "platform/ui/Dialogs.h"

namespace ui {

class TQtDialogs : public IDialogs {
public:
    TModalResult MessageBox(const TMessageBoxRequest& request) override;
    bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) override;
    bool PasswordQuery(const std::string& caption, const std::string& prompt, std::string& value,
                       int maxLength) override;
    int Choose(const std::string& caption, const std::string& text, const std::vector<std::string>& buttons) override;
    bool FileDialog(TFileDialogRequest& request) override;
    bool FolderDialog(const std::string& title, std::string& directory) override;
    bool FontDialog(TFontValue& font, bool effects) override;
    bool ColorDialog(TColor& color) override;
    bool PrintDialog(TPrintDialogRequest& request) override;
};

// A name-filter pattern that matches without regard to case ("*.zip" -> "*.[zZ][iI][pP]").
std::string CaseInsensitivePattern(const std::string& pattern);
// The pages a print dialog's printer was set up for: "All" (Qt leaves its
// from and to page at 0 then) is MinPage, or 1, .. MaxPage; a page range is
// the printer's from and to page.
void ReadPrintRange(const QPrinter& printer, TPrintDialogRequest& request);
// Line breaks CR LF and CR as LF.
std::string NormalizeLineBreaks(const std::string& text);

}  // namespace ui
