/*
 * Plays the user's part in tests: a dialog call writes its line to Calls, then takes one answer
 * from the front of the queue through Next. The answer's fields go into the caller's references
 * only when its Result is mrOk, so a refused dialog leaves them as they were. MessageBox instead
 * passes the Result on unchanged.
 */
#include "platform/ui/ScriptedDialogs.h"

namespace ui {

bool TScriptedDialogs::Next(TAnswer& answer) {
    // Runs after the call was recorded and before the queue is examined, so the callback sees the
    // call in Calls and may itself queue the answer.
    if (WhileOpen) WhileOpen();
    if (Answers.empty()) return false;
    answer = Answers.front();
    Answers.pop_front();
    return true;
}

TModalResult TScriptedDialogs::MessageBox(const TMessageBoxRequest& request) {
    std::string buttons;
    for (TMsgDlgBtn b : ButtonsOf(request.Buttons)) buttons += (buttons.empty() ? "" : ",") + ButtonText(b);
    Calls.push_back("MessageBox " + request.Caption + "|" + request.Text + "|" + buttons);
    // The whole request is kept as well, for checks that the text line cannot express.
    Boxes.push_back(request);
    TAnswer a;
    // With no answer queued the result depends on the buttons offered.
    if (!Next(a)) return EscapeResult(request.Buttons);
    return a.Result;
}

bool TScriptedDialogs::InputQuery(const std::string& caption, const std::string& prompt, std::string& value) {
    Calls.push_back("InputQuery " + caption + "|" + prompt + "|" + value);
    TAnswer a;
    if (!Next(a) || a.Result != mrOk) return false;
    value = a.Text;
    return true;
}

bool TScriptedDialogs::PasswordQuery(const std::string& caption, const std::string& prompt, std::string& value,
                                     int maxLength) {
    // The line holds the length limit in place of the current value.
    Calls.push_back("PasswordQuery " + caption + "|" + prompt + "|" + std::to_string(maxLength));
    TAnswer a;
    if (!Next(a) || a.Result != mrOk) return false;
    // With maxLength 4 an answer of "abcdef" gives "abcd"; a shorter answer is taken whole.
    value = a.Text.substr(0, static_cast<size_t>(maxLength));
    return true;
}

int TScriptedDialogs::Choose(const std::string& caption, const std::string& text,
                             const std::vector<std::string>& buttons) {
    std::string list;
    for (const std::string& b : buttons) list += (list.empty() ? "" : ",") + b;
    Calls.push_back("Choose " + caption + "|" + text + "|" + list);
    TAnswer a;
    if (!Next(a) || a.Result != mrOk) return -1;
    return a.Choice;
}

bool TScriptedDialogs::FileDialog(TFileDialogRequest& request) {
    Calls.push_back(std::string(request.Save ? "SaveDialog " : "OpenDialog ") + request.Title + "|" +
                    request.InitialDir + "|" + request.FileName + "|" + request.Filter);
    // Stored before the answer is applied, so the record shows what the caller asked for.
    FileRequests.push_back(request);
    TAnswer a;
    if (!Next(a) || a.Result != mrOk) return false;
    request.FileName = a.Text;
    request.Files = {a.Text};
    return true;
}

bool TScriptedDialogs::FolderDialog(const std::string& title, std::string& directory) {
    Calls.push_back("FolderDialog " + title + "|" + directory);
    TAnswer a;
    if (!Next(a) || a.Result != mrOk) return false;
    directory = a.Text;
    return true;
}

bool TScriptedDialogs::FontDialog(TFontValue& font, bool effects) {
    Calls.push_back("FontDialog " + font.Name + "|" + (effects ? "effects" : "no effects"));
    TAnswer a;
    if (!Next(a) || a.Result != mrOk) return false;
    // The answer's function edits the caller's font in place; without one the font is accepted
    // unchanged.
    if (a.Font) a.Font(font);
    return true;
}

bool TScriptedDialogs::ColorDialog(TColor& color) {
    Calls.push_back("ColorDialog " + ColorToString(color));
    TAnswer a;
    if (!Next(a) || a.Result != mrOk) return false;
    color = a.Color;
    return true;
}

bool TScriptedDialogs::PrintDialog(TPrintDialogRequest& request) {
    Calls.push_back("PrintDialog " + request.PrinterName);
    TAnswer a;
    if (!Next(a) || a.Result != mrOk) return false;
    if (a.Print) a.Print(request);
    return true;
}

}  // namespace ui
