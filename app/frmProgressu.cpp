/*
 * Shows a status text and a bar from 0 to 100 while the caller does long work. The caller sets
 * both and then calls Pump(), as the work holds up the event loop that would repaint them.
 */
#include "app/frmProgressu.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace penwick {

TfrmProgress::TfrmProgress(QWidget* parent) : ui::TForm(parent) {
    BuildControls();
}

void TfrmProgress::BuildControls() {
    setObjectName("frmProgress");
    setWindowTitle("");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowStaysOnTopHint);
    Position = ui::poMainFormCenter;
    lblStatus = new QLabel(this);
    lblStatus->setObjectName("lblStatus");
    lblStatus->setAlignment(Qt::AlignCenter);
    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName("ProgressBar");
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblStatus);
    layout->addWidget(ProgressBar);
    SetBounds(0, 0, 360, 90);
    SetFixedBorder(true);
}

void TfrmProgress::SetStatus(const std::string& text) {
    lblStatus->setText(QString::fromStdString(text));
}

void TfrmProgress::SetPosition(int position) {
    ProgressBar->setValue(position);
}

// Pending input and timers are handled here too, not only repaints, so other handlers can run in
// the middle of the caller's work.
void TfrmProgress::Pump() {
    QCoreApplication::processEvents();
}

}  // namespace penwick
