/*
 * Builds the About box in code and shows it modally. The constructor makes the controls and their
 * layout but leaves the version and data labels empty; ShowAbout fills these before it shows the
 * box. The box is made with new and nothing here deletes it, since its close action frees it.
 */
#include "app/forms/frmAboutu.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/ui/PlainControls.h"
#include "platform/ui/ProgramVersion.h"

namespace penwick {

namespace {

constexpr const char* kWebSite = "https://penwick.example.org/";

// The box's picture: a checkbook page with its register lines.
QPixmap Picture() {
    QPixmap pixmap(64, 64);
    // A new pixmap has undefined contents, so it is cleared before painting; the corners outside
    // the rounded page stay transparent.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x3a, 0x4a, 0x5c), 2));
    p.setBrush(QColor(0xe8, 0xf0, 0xe4));
    p.drawRoundedRect(QRectF(6, 10, 52, 44), 4, 4);
    p.setPen(QPen(QColor(0x7a, 0x8a, 0x9c), 1));
    // Register lines at y = 22, 30, 38 and 46, inside the page that spans 10 to 54.
    for (int y = 22; y <= 46; y += 8) p.drawLine(12, y, 52, y);
    p.setPen(QPen(QColor(0x2e, 0x6b, 0x3a), 3));
    p.drawLine(38, 14, 50, 30);
    return pixmap;
}

}  // namespace

TfrmAbout::TfrmAbout(QWidget* parent) : ui::TForm(parent) {
    BuildControls();
}

void TfrmAbout::BuildControls() {
    setObjectName("frmAbout");
    setWindowTitle("About");
    HelpContext = 10;
    // Closing deletes the form, so it must not live on the stack, nor be touched after ShowModal
    // returns.
    CloseAction = ui::caFree;
    Position = ui::poMainFormCenter;
    // CustomizeWindowHint drops the default title bar buttons and only the title is asked for
    // again, which leaves the Close button and Escape as the ways out.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

    Image1 = new QLabel(this);
    Image1->setObjectName("Image1");
    Image1->setPixmap(Picture());
    Image1->setAlignment(Qt::AlignCenter);
    lblProduct = new QLabel("Penwick", this);
    lblProduct->setObjectName("lblProduct");
    QFont big = lblProduct->font();
    big.setPointSize(big.pointSize() + 6);
    big.setBold(true);
    lblProduct->setFont(big);
    lblVersion = new QLabel(this);
    lblVersion->setObjectName("lblVersion");
    lblWebSite = new ui::TLinkLabel(this);
    lblWebSite->setObjectName("lblWebSite");
    // Both %1 marks are filled by the single arg call, so the link's target and its shown text are
    // the same.
    lblWebSite->setText(QString("<a href=\"%1\">%1</a>").arg(kWebSite));
    lblData = new QLabel(this);
    lblData->setObjectName("lblData");
    lblData->setWordWrap(true);
    // The cast gives the list one element type, without which the loop's braces would not compile.
    for (QLabel* label : {lblProduct, lblVersion, static_cast<QLabel*>(lblWebSite), lblData})
        label->setAlignment(Qt::AlignCenter);

    btnClose = new QPushButton("Close", this);
    btnClose->setObjectName("btnClose");
    btnClose->setDefault(true);
    SetButtonModalResult(btnClose, ui::mrOk);  // Escape closes too (the dialog's reject)

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnClose);
    buttons->addStretch();
    auto* main = new QVBoxLayout(this);
    main->addWidget(Image1);
    main->addWidget(lblProduct);
    main->addWidget(lblVersion);
    main->addWidget(lblWebSite);
    main->addSpacing(6);
    main->addWidget(lblData);
    main->addStretch();
    main->addLayout(buttons);
    resize(340, 260);
    SetFixedBorder(true);
}

std::string AboutVersionText() { return "Version " + ui::ProgramVersion() + " 64-bit"; }

void ShowAbout(QWidget* parent, const std::string& dataDir) {
    auto* about = new TfrmAbout(parent);
    about->lblData->setText(QString::fromStdString("Data: " + dataDir));
    about->lblVersion->setText(QString::fromStdString(AboutVersionText()));
    about->ShowModal();  // frees itself
}

}  // namespace penwick
