#pragma once
// The progress window that long operations show while they run: a status
// line and a bar from 0 to 100, no caption text, always on top, centred on
// the main window, shown without a modal loop.
//
//     auto* progress = new TfrmProgress(window);
//     progress->show();
//     progress->Advance("Saving 10%", 10);   // sets both and repaints
//     ...
//     progress->Close();                      // frees itself
// Main thread only.
#include <string>

#include "platform/ui/Forms.h"

class QLabel;
class QProgressBar;

namespace penwick {

class TfrmProgress : public ui::TForm {
    Q_OBJECT
public:
    // Create with new: the window frees itself when it closes.
    explicit TfrmProgress(QWidget* parent = nullptr);

    QLabel* lblStatus;
    QProgressBar* ProgressBar;

    // Writes the status and the position (clamped to 0..100) and processes
    // pending events so that the window repaints.
    void Advance(const std::string& status, int position);

private:
    void BuildControls();
};

}  // namespace penwick
