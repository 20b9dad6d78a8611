#pragma once
// The progress window of long operations: no caption, a fixed dialog border,
// always on top, a centred status label and a bar. The caller shows it
// without a modal loop, writes lblStatus and the bar's position as the work
// goes on, calls Pump() so that it repaints, and deletes it at the end.
// Main thread only.
#include <string>

#include "platform/ui/Forms.h"

class QLabel;
class QProgressBar;

namespace penwick {

class TfrmProgress : public ui::TForm {
    Q_OBJECT
public:
    explicit TfrmProgress(QWidget* parent = nullptr);

    QLabel* lblStatus;
    QProgressBar* ProgressBar;

    void SetStatus(const std::string& text);
    void SetPosition(int position);
    // Runs the pending events of the program.
    static void Pump();

private:
    void BuildControls();
};

}  // namespace penwick
