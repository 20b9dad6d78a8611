#pragma once
// The About box: the picture, "Penwick", the version line, a link to the web
// site, the data folder line and "Close" (default and cancel button, closes
// with OK). It frees itself when closed.
//
// ShowAbout is the main window's About command: "Data: " + the data folder,
// "Version " + the program's version + " 64-bit" (the build the program is),
// shown modally over parent. The caller stops and restarts its timer.
// Main thread only.
#include <string>

#include "platform/ui/Forms.h"

class QLabel;
class QPushButton;

namespace ui {
class TLinkLabel;
}

namespace penwick {

class TfrmAbout : public ui::TForm {
    Q_OBJECT
public:
    // Create with new: the box frees itself when it closes.
    explicit TfrmAbout(QWidget* parent = nullptr);

    QLabel* Image1;
    QLabel* lblProduct;
    QLabel* lblVersion;
    ui::TLinkLabel* lblWebSite;
    QLabel* lblData;
    QPushButton* btnClose;

private:
    void BuildControls();
};

// "Version a.b.c.d 64-bit" of this build.
std::string AboutVersionText();
void ShowAbout(QWidget* parent, const std::string& dataDir);

}  // namespace penwick
