#pragma once
// The application object and the guard. Run() runs the event loop until the
// main window closes; Terminate() before Run() makes it return at once,
// inside a handler it ends the loop once the handler has returned. The guard is
// the application's exception handler: every event handler, timer tick, menu
// and button action runs inside Guard(); an escaping rtl::EAbort is swallowed,
// any other exception shows its message in an error box with OK and the loop
// goes on; the interrupted handler does not run its remaining steps.
// Main thread only.
#include <functional>
#include <string>

class QWidget;

namespace ui {

class TApplication {
public:
    std::string Title;
    std::string HelpFile;
    std::string Hint;  // the long hint of the control under the mouse
    // Fires when the control under the mouse changes (after Hint is set).
    std::function<void()> OnHint;
    // Replaces the error box of the guard (tests record what was shown).
    std::function<void(const std::string& message)> OnException;

    void Initialize();
    void Run(QWidget* mainForm);
    void Terminate();
    bool Terminated() const { return terminated_; }
    void ProcessMessages();

    // Opens the help page of the context (Help.h).
    void HelpContext(int32_t context);

    // Shows the exception as the error box (or passes it to OnException).
    void ShowException(const std::string& message);
    // The guard's catch: call from inside a catch block.
    void HandleException();

    // Sets Hint to the long part of hint and fires OnHint when it changed.
    void SetHint(const std::string& hint);

private:
    bool terminated_ = false;
    bool running_ = false;
};

TApplication& Application();

// "short|long": the text before the first bar, the text after it; a hint
// without a bar is both.
std::string GetShortHint(const std::string& hint);
std::string GetLongHint(const std::string& hint);

// Runs action inside the guard; false when it ended by an exception.
bool Guard(const std::function<void()>& action);

// The slate style: Fusion with a grey-blue palette and a short style sheet.
void ApplySlateStyle();

}  // namespace ui
