/*
 * Finds a calculator program and starts it: a configured command is split into words, or else a
 * short list of programs is searched, and the first word is then started with the rest as
 * arguments.
 */
#include "platform/ui/Calculator.h"

#include "platform/os/Processes.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/IniFile.h"

namespace ui {

namespace {

// Runs of blanks and tabs count as one separator, so no empty words arise. Quotes have no special
// meaning: a program path containing a blank is split.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (c == ' ' || c == '\t') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

}  // namespace

std::vector<std::string> CalculatorCommand(const TIniFile* settings) {
    if (settings != nullptr) {
        std::vector<std::string> words = Words(settings->ReadString("General", "Calculator", ""));
        // A missing or blank setting falls through to the search; a configured program is not
        // looked up here.
        if (!words.empty()) return words;
    }
    for (const char* program : {"gnome-calculator", "kcalc", "galculator", "xcalc"}) {
        if (!os::FindOnPath(program).empty()) return {program};
    }
    return {};
}

bool StartCalculator(const TIniFile* settings) {
    std::vector<std::string> command = CalculatorCommand(settings);
    if (!command.empty()) {
        const std::string program = command.front();
        command.erase(command.begin());
        if (os::StartDetached(program, command)) return true;
    }
    // Reached both when no command was found and when the start failed.
    MessageDlg("There is a problem executing Calculator.\rUse Add/Remove Programs in Control Panel to Install it.",
               mtError, Btn(mbOK));
    return false;
}

}  // namespace ui
