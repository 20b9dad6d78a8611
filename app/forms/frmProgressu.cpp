/*
 * Builds a small fixed-size status window and lets a long operation push text and a percentage
 * into it from inside its own loop. The window repaints because Advance pumps the event queue
 * after setting both.
 */
#include "app/forms/frmProgressu.h"

#include <algorithm>

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "platform/ui/Application.h"

namespace penwick {

TfrmProgress::TfrmProgress(QWidget* parent) : ui::TForm(parent) {
    BuildControls();
}

void TfrmProgress::BuildControls() {
    setObjectName("frmProgress");
    setWindowTitle(QString());
    CloseAction = ui::caFree;
    Position = ui::poMainFormCenter;
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowStaysOnTopHint);
    setModal(false);

    lblStatus = new QLabel(this);
    lblStatus->setObjectName("lblStatus");
    lblStatus->setAlignment(Qt::AlignCenter);
    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName("ProgressBar");
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);
    ProgressBar->setTextVisible(false);

    auto* main = new QVBoxLayout(this);
    main->addWidget(lblStatus);
    main->addWidget(ProgressBar);
    resize(320, 80);
    SetFixedBorder(true);
}

void TfrmProgress::Advance(const std::string& status, int position) {
    lblStatus->setText(QString::fromStdString(status));
    ProgressBar->setValue(std::clamp(position, 0, 100));
    // Handlers of other windows can run here before Advance returns, so a caller must leave its
    // own state consistent before each call.
    ui::Application().ProcessMessages();
}

}  // namespace penwick
