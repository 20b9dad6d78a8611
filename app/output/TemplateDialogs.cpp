/*
 * Builds two modal forms in code: one asks for a template name, the other lists the stored
 * templates in a grid. Neither saves or copies anything; each only sets a modal result and leaves
 * its answer in a control or table for the caller to read. The picker ties table, data source,
 * grid and layout store together by raw pointers, so it also controls the order in which they are
 * destroyed.
 */
#include "app/output/TemplateDialogs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/rules/Places.h"
#include "app/rules/RegisterData.h"
#include "app/rules/Settings.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"

namespace penwick {

std::unique_ptr<ui::TIniFile> OpenGridStore() {
    // The file name is appended directly, so ConfigFolder has to end with a path separator.
    return std::make_unique<ui::TIniFile>(CurrentPlaces().ConfigFolder + "grids.ini");
}

TfrmTemplateName::TfrmTemplateName(QWidget* parent) : ui::TForm(parent) {
    setWindowTitle("Template Name");
    Position = ui::poMainFormCenter;
    EnterMovesFocus = true;
    auto* layout = new QHBoxLayout(this);
    auto* label = new QLabel("&Name", this);
    edtTemplateName = new QLineEdit(this);
    edtTemplateName->setToolTip("Template Name");
    edtTemplateName->setMinimumWidth(220);
    label->setBuddy(edtTemplateName);
    btnClose = new QPushButton("&Close", this);
    // An auto-default button would be pressed by Enter in the edit, which would get in the way of
    // EnterMovesFocus.
    btnClose->setAutoDefault(false);
    layout->addWidget(label);
    layout->addWidget(edtTemplateName, 1);
    layout->addWidget(btnClose);
    // The fixed border takes the size the layout asks for, so it comes last.
    resize(layout->totalSizeHint().expandedTo(QSize(360, 0)));
    SetFixedBorder(true);
    connect(btnClose, &QPushButton::clicked, this, [this] { ui::Guard([&] { btnCloseClick(); }); });
}

// Returns the text as typed, with blanks at either end; only the check in btnCloseClick trims.
std::string TfrmTemplateName::TemplateName() const { return edtTemplateName->text().toStdString(); }

void TfrmTemplateName::SetTemplateName(const std::string& name) {
    edtTemplateName->setText(QString::fromStdString(name));
}

void TfrmTemplateName::btnCloseClick() {
    // A name such as "   " trims to nothing and counts as blank. The early return leaves the modal
    // result unset, so the dialog stays open.
    if (edtTemplateName->text().trimmed().isEmpty()) {
        ui::MessageDlg(BlankTemplateNameText, ui::mtError, ui::Btn(ui::mbOK));
        return;
    }
    SetModalResult(ui::mrOk);
}

TfrmTemplateFiles::TfrmTemplateFiles(QWidget* parent) : ui::TForm(parent), gridStore_(OpenGridStore()) {
    setWindowTitle("Open Check Template");
    Position = ui::poMainFormCenter;
    tblTemplates.SetDatabaseName(TRegisterData::DatabaseName);
    tblTemplates.SetTableName("check");
    tblTemplates.SetIndexName("CheckNameIdx");
    dsTemplates.SetDataSet(&tblTemplates);

    auto* layout = new QVBoxLayout(this);
    gridTemplates = new ui::DBGrid(this);
    gridTemplates->Selected = {"CheckName\t50\tTemplate Name\tF"};
    gridTemplates->IniAttributes.Enabled = true;
    // The grid borrows this pointer; gridStore_ keeps ownership.
    gridTemplates->IniAttributes.Store = gridStore_.get();
    gridTemplates->IniAttributes.Section = "Template Grid";
    gridTemplates->AlternatingRowColor = ui::clCream;
    // Read once and captured by value, so a later change of the settings shows only in the next
    // dialog.
    const ui::TColor focus = GridFocusColor(ReadGridColors(*OpenSettingsStore()));
    gridTemplates->OnCalcCellColors = [this, focus](ui::DBGrid&, db::TField*, bool highlight, QFont&, QBrush& brush,
                                                    QColor& text) {
        text = Qt::black;
        if (highlight) brush = QBrush(ui::ToQColor(focus, palette(), Qt::white));
    };
    gridTemplates->SetDataSource(&dsTemplates);
    layout->addWidget(gridTemplates, 1);
    auto* buttons = new QHBoxLayout;
    btnOk = new QPushButton("&Ok", this);
    btnCancel = new QPushButton("&Cancel", this);
    buttons->addStretch(1);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);
    SetButtonModalResult(btnOk, ui::mrOk);
    SetButtonModalResult(btnCancel, ui::mrCancel);
    gridTemplates->OnDblClick = [this](ui::DBGrid&) { SetModalResult(ui::mrOk); };
    resize(420, 320);
}

// Members are destroyed before the QWidget base deletes its children, so a grid left to its parent
// would outlive the objects it points to.
TfrmTemplateFiles::~TfrmTemplateFiles() {
    // The grid goes before its store and data source.
    delete gridTemplates;
    gridTemplates = nullptr;
}

}  // namespace penwick
