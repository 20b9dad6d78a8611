#pragma once
// The small progress window of the import: no caption, on top, centred on its
// parent, a centred status text over a bar of 0 to 100. Shown without being
// modal while it lives; SetPosition repaints it at once (user input waits
// until the work is done, so nothing can close the wizard under it).
// Main thread only.
#include <memory>
#include <string>

class QLabel;
class QProgressBar;
class QWidget;

namespace penwick {

class TImportProgress {
public:
    explicit TImportProgress(QWidget* parent);
    ~TImportProgress();
    // "<prefix><position>%" as status; position 0 to 100.
    void SetPosition(const std::string& prefix, int position);

private:
    std::unique_ptr<QWidget> window_;
    QLabel* lblStatus_;
    QProgressBar* ProgressBar_;
    int shown_ = -1;
};

}  // namespace penwick
