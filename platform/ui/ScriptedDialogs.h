#pragma once
// The test double of IDialogs: records every call as one line of text and
// answers from the scripted queue. A call with no answer queued gives what
// closing the window gives (a message box's Escape result, false, -1).
// Install with SetDialogs(std::make_shared<TScriptedDialogs>()).
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/Dialogs.h"

namespace ui {

class TScriptedDialogs : public IDialogs {
public:
    // Each answer handles one call of any kind in order: it may change the
    // request's values (a file name, an edited text) and returns the result.
    struct TAnswer {
        TModalResult Result = mrOk;                    // message boxes; for the others mrOk is OK
        int Choice = 0;                                // Choose
        std::string Text;                              // InputQuery's value, a file or folder name
        std::function<void(TFontValue&)> Font;         // FontDialog
        TColor Color = clBlack;                        // ColorDialog
        std::function<void(TPrintDialogRequest&)> Print;
    };
    std::deque<TAnswer> Answers;
    // "MessageBox Caption|Text|buttons", "InputQuery Caption|Prompt|Value", ...
    std::vector<std::string> Calls;
    std::vector<TMessageBoxRequest> Boxes;
    std::vector<TFileDialogRequest> FileRequests;
    // Runs during each call, before the answer is taken (a test may look at the
    // state of the program while the dialog is "open").
    std::function<void()> WhileOpen;

    void Answer(TModalResult result) { Answers.push_back(TAnswer{result, 0, "", {}, clBlack, {}}); }
    void AnswerText(const std::string& text) { Answers.push_back(TAnswer{mrOk, 0, text, {}, clBlack, {}}); }
    void AnswerChoice(int index) { Answers.push_back(TAnswer{mrOk, index, "", {}, clBlack, {}}); }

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

private:
    bool Next(TAnswer& answer);
};

}  // namespace ui
