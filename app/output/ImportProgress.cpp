/*
 * Builds a small status window and shows it on construction. Each call with a new position then
 * updates the bar and the text and runs pending events, so the window repaints while the caller
 * keeps the thread busy.
 */
#include "app/output/ImportProgress.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <QWidget>

#include "platform/ui/QtText.h"

namespace penwick {

TImportProgress::TImportProgress(QWidget* parent)
    : window_(std::make_unique<QWidget>(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)) {
    window_->setObjectName("frmProgress");
    lblStatus_ = new QLabel(window_.get());
    lblStatus_->setObjectName("lblStatus");
    lblStatus_->setAlignment(Qt::AlignCenter);
    ProgressBar_ = new QProgressBar(window_.get());
    ProgressBar_->setObjectName("ProgressBar");
    ProgressBar_->setRange(0, 100);
    auto* layout = new QVBoxLayout(window_.get());
    layout->addWidget(lblStatus_);
    layout->addWidget(ProgressBar_);
    window_->setFixedSize(300, 70);
    if (parent) {
        const QPoint centre = parent->mapToGlobal(parent->rect().center());
        // 150 and 35 are half of the fixed 300 by 70 size; change them together.
        window_->move(centre.x() - 150, centre.y() - 35);
    }
    window_->show();
}

// Defined here because deleting window_ needs the complete QWidget type, which the header only
// declares.
TImportProgress::~TImportProgress() = default;

void TImportProgress::SetPosition(const std::string& prefix, int position) {
    // Repeated positions skip the repaint; shown_ starts at -1, so a first 0 is still drawn.
    if (position == shown_) return;
    shown_ = position;
    ProgressBar_->setValue(position);
    lblStatus_->setText(ui::Q(prefix + std::to_string(position) + "%"));
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace penwick
