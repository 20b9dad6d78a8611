/*
 * Edits one row of the "file" table in a small dialog whose three controls are bound to the
 * dialog's own table. InsertFile or EditFile must put a row into insert or edit state before the
 * dialog is shown. OK fills the gaps and ends the dialog but does not write; the caller then posts
 * or cancels the row. RunNewFile goes through that whole cycle for a new file and then moves the
 * main window to it.
 */
#include "app/forms/frmFileu.h"

#include "app/forms/WriteFailure.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/forms/RegisterHost.h"
#include "app/rules/RecordKeys.h"
#include "app/rules/RegisterData.h"
#include "app/rules/RegisterFiles.h"
#include "app/rules/TableFields.h"
#include "platform/rtl/DateTime.h"
#include "platform/ui/Application.h"
#include "platform/ui/DBControls.h"

namespace penwick {

TfrmFile::TfrmFile(IRegisterHost& host, QWidget* parent) : ui::TForm(parent), host_(host) {
    tblFile.SetDatabaseName(TRegisterData::DatabaseName);
    tblFile.SetTableName("file");
    tblFile.SetIndexName("UserIDIdx");
    tblFile.SetMasterSource(&host.Data().dsUser);
    tblFile.SetMasterFields(FileFields::UserID);
    tblFile.OnNewRecord = [this](db::TDataSet*) { tblFileNewRecord(); };
    dsFile.SetDataSet(&tblFile);
    BuildControls();
    ConnectHandlers();
}

// The edits are child widgets, freed by the base class after dsFile and tblFile are gone, so they
// are detached from the source first. A row still being entered is dropped before the table
// closes.
TfrmFile::~TfrmFile() {
    edtFileName->SetDataSource(nullptr);
    dtpFileDate->SetDataSource(nullptr);
    edtBeginBal->SetDataSource(nullptr);
    if (tblFile.Active() && tblFile.State() != db::dsBrowse) tblFile.Cancel();
    tblFile.Close();
}

void TfrmFile::BuildControls() {
    setObjectName("frmFile");
    setWindowTitle("File");
    HelpContext = 13;
    EnterMovesFocus = true;
    Position = ui::poMainFormCenter;

    edtFileName = new ui::DBEdit(this);
    edtFileName->setObjectName("edtFileName");
    edtFileName->SetDataSource(&dsFile);
    edtFileName->SetDataField(FileFields::FileName);
    dtpFileDate = new ui::DBDateEdit(this);
    dtpFileDate->setObjectName("dtpFileDate");
    dtpFileDate->SetDataSource(&dsFile);
    dtpFileDate->SetDataField(FileFields::FileDate);
    edtBeginBal = new ui::DBEdit(this);
    edtBeginBal->setObjectName("edtBeginBal");
    edtBeginBal->SetDataSource(&dsFile);
    edtBeginBal->SetDataField(FileFields::BeginBal);

    auto* fields = new QFormLayout;
    fields->addRow("File Name", edtFileName);
    fields->addRow("Date", dtpFileDate);
    fields->addRow("Begin Balance", edtBeginBal);

    btnOk = new QPushButton("Ok", this);
    btnOk->setObjectName("btnOk");
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setObjectName("btnCancel");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);

    auto* main = new QVBoxLayout(this);
    main->addLayout(fields);
    main->addLayout(buttons);
    setTabOrder(edtFileName, dtpFileDate);
    setTabOrder(dtpFileDate, edtBeginBal);
    setTabOrder(edtBeginBal, btnOk);
    setTabOrder(btnOk, btnCancel);
    resize(320, 150);
    SetFixedBorder(true);
}

void TfrmFile::showEvent(QShowEvent* event) {
    ui::TForm::showEvent(event);
    edtFileName->setFocus();
    // Put off to the next turn of the event loop, so the selection is made after the show and
    // focus handling of this event.
    QTimer::singleShot(0, edtFileName, [this] { edtFileName->selectAll(); });
}

void TfrmFile::ConnectHandlers() {
    auto on = [this](QPushButton* button, void (TfrmFile::*handler)()) {
        connect(button, &QPushButton::clicked, this, [this, handler] { ui::Guard([&] { (this->*handler)(); }); });
    };
    on(btnOk, &TfrmFile::btnOkClick);
    on(btnCancel, &TfrmFile::btnCancelClick);
}

void TfrmFile::tblFileNewRecord() {
    tblFile.FieldByName(FileFields::FileID)->SetAsString(NewID());
    tblFile.FieldByName(FileFields::FileDate)->SetAsDateTime(rtl::Date());
    tblFile.FieldByName(FileFields::FileName)->SetAsString(UntitledFileName);
    tblFile.FieldByName(FileFields::BeginBal)->SetAsFloat(0);
}

void TfrmFile::InsertFile() {
    if (!tblFile.Active()) tblFile.Open();
    tblFile.Insert();
}

// An empty or unknown key gives false with no row put into edit state, so the caller has nothing
// to cancel.
bool TfrmFile::EditFile(const std::string& fileID) {
    if (!tblFile.Active()) tblFile.Open();
    if (fileID.empty() || !tblFile.Locate(FileFields::FileID, rtl::Variant(fileID), {})) return false;
    tblFile.Edit();
    return true;
}

std::string TfrmFile::FileID() const {
    return tblFile.Active() ? tblFile.FieldByName(FileFields::FileID)->AsString() : std::string();
}

// Running it twice does no harm: OK calls it, and posting calls it again on fields that are
// already filled. Only the test trims the name: three blanks become "Untitled", while " Rent " is
// kept with its blanks.
void TfrmFile::FillEmptyFields() {
    tblFile.UpdateRecord();  // the bound edits' text first
    db::TField* name = tblFile.FieldByName(FileFields::FileName);
    if (QString::fromStdString(name->AsString()).trimmed().isEmpty()) name->SetAsString(UntitledFileName);
    db::TField* date = tblFile.FieldByName(FileFields::FileDate);
    if (date->IsNull()) date->SetAsDateTime(rtl::Date());
    db::TField* begin = tblFile.FieldByName(FileFields::BeginBal);
    if (begin->IsNull()) begin->SetAsFloat(0);
}

std::string TfrmFile::PostFile() {
    FillEmptyFields();
    // The key is read before Post, while the row being entered is still the current one.
    const std::string key = FileID();
    tblFile.Post();
    return key;
}

bool TfrmFile::PostFileKeepingInput(std::string& key) {
    FillEmptyFields();
    key = FileID();
    return PostKeepingInput(tblFile, "The file");
}

// Does nothing in browse state, so it may also be called after the row has been posted or dropped.
void TfrmFile::CancelFile() {
    if (tblFile.Active() && tblFile.State() != db::dsBrowse) tblFile.Cancel();
}

// Ends the dialog without writing; the row stays in insert or edit state until the caller posts or
// cancels it.
void TfrmFile::btnOkClick() {
    FillEmptyFields();
    SetModalResult(ui::mrOk);
}

void TfrmFile::btnCancelClick() { SetModalResult(ui::mrCancel); }

std::string RunNewFile(IRegisterHost& host, QWidget* parent, bool postOnCancel, const TFileDialogHook& onShow) {
    TfrmFile dialog(host, parent);
    dialog.InsertFile();
    if (onShow) QTimer::singleShot(0, &dialog, [&dialog, onShow] { ui::Guard([&] { onShow(dialog); }); });
    std::string key;
    // Three ways out: a successful post, Cancel without postOnCancel, and a failed post after
    // Cancel. A failed post after OK shows the dialog again with the user's input.
    for (;;) {
        const bool ok = dialog.ShowModal() == ui::mrOk;
        if (!ok && !postOnCancel) {
            dialog.CancelFile();
            return std::string();
        }
        if (!ok) {
            // Cancelled at a point where the user must end up with a file.
            dialog.tblFile.UpdateRecord();
            // What the user typed before cancelling is replaced. UpdateRecord above has already
            // taken the edits' text, so it does not come in over these values at posting.
            dialog.tblFile.FieldByName(FileFields::FileName)->SetAsString(UntitledFileName);
            dialog.tblFile.FieldByName(FileFields::FileDate)->SetAsDateTime(rtl::Date());
            dialog.tblFile.FieldByName(FileFields::BeginBal)->SetAsFloat(0);
        }
        if (dialog.PostFileKeepingInput(key)) break;
        if (!ok) {
            // The folder takes no file at all: the user has been told why.
            dialog.CancelFile();
            return std::string();
        }
    }
    // The row was posted through the dialog's table, so the main window's table must be refreshed
    // before the new key is looked up. When that table is closed it stays closed.
    quarry::TQuarryTable& files = host.Data().tblFile;
    if (files.Active()) {
        files.Refresh();
        files.Locate(FileFields::FileID, rtl::Variant(key), {});
    }
    host.UpdateCaption();
    host.CalcActualBalance();
    host.CalcBankBalance();
    return key;
}

}  // namespace penwick
