// The check template commands of the check printing dialog: new, edit,
// delete, rename, import and export, and the template list.
#include <QString>

#include "app/rules/RecordKeys.h"
#include "app/output/PrintChecks.h"
#include "app/output/ReportDesignerForm.h"
#include "app/output/TemplateDialogs.h"
#include "app/output/TemplateImport.h"
#include "app/rules/TableFields.h"
#include "platform/os/FileSystem.h"
#include "platform/report/TemplateStream.h"
#include "platform/rtl/Exceptions.h"
#include "platform/ui/Dialogs.h"
#include "platform/rtl/ScopeGuard.h"

#include <QComboBox>
#include <QFile>

namespace penwick {

namespace {

constexpr const char* kTemplateFilter = "Check Template Files (*.ctf)|*.ctf";

// A name of nothing but spaces counts as blank too, so it is not stored by the checks that use
// this.
bool Blank(const std::string& text) { return QString::fromStdString(text).trimmed().isEmpty(); }

// The bytes of a template file, or false with the reason it is refused.
bool ReadTemplateFile(const std::string& fileName, std::string& bytes, std::string& error) {
    QFile file(QString::fromStdString(fileName));
    if (!file.open(QIODevice::ReadOnly)) throw rtl::Exception("The file " + fileName + " cannot be read.");
    // The size is tested before readAll so that a huge file is never loaded into memory. A refused
    // file returns false with a reason, while one that cannot be opened throws, so callers meet
    // two kinds of failure.
    if (static_cast<size_t>(file.size()) > report::kMaxTemplateBytes) {
        error = "it is larger than a template can be";
        return false;
    }
    const QByteArray data = file.readAll();
    bytes.assign(data.constData(), static_cast<size_t>(data.size()));
    return AcceptTemplateFile(bytes, &error);
}

}  // namespace

// The commands below set only name and layout after Insert; the key of the new row comes from
// here.
void TfrmPrintChecks::tblCheckNewRecord() {
    // The folder's key sequence never hands out a key twice, so no pause is needed.
    tblCheck.FieldByName(CheckFields::CheckID)->SetAsString(NewID());
}

// Settles a pending edit, refills the combo box from the table and returns to the row that was
// current. The commands rely on the first step to store or drop the row they leave in edit mode. A
// nested call returns at once through refreshing_, and done clears that flag on every way out,
// exceptions included.
void TfrmPrintChecks::RefreshTemplateList() {
    if (refreshing_) return;
    refreshing_ = true;
    rtl::TFinally done{[this]() noexcept { refreshing_ = false; }};
    if (!tblCheck.Active()) return;
    // A row being edited is posted when it holds changes; a row without a
    // name is never stored.
    if (db::IsEditMode(tblCheck.State())) {
        if (Blank(tblCheck.FieldByName(CheckFields::CheckName)->AsString())) tblCheck.Cancel();
        else tblCheck.CheckBrowseMode();
    }
    // The key is read only after the pending edit is settled, since a cancelled insert changes the
    // current row, and before the loop below moves the cursor to the end.
    const std::string current = tblCheck.IsEmpty() ? std::string() : tblCheck.FieldByName(CheckFields::CheckID)->AsString();
    cbTemplate->clear();
    // Keeps controls bound to the table from following the loop row by row; it must be paired with
    // the EnableControls below, after the cursor is back in place.
    tblCheck.DisableControls();
    for (tblCheck.First(); !tblCheck.Eof(); tblCheck.Next()) {
        const QString name = QString::fromStdString(tblCheck.FieldByName(CheckFields::CheckName)->AsString());
        // Templates that share a name get one entry. The match is case-sensitive, so "Payroll" and
        // "payroll" are both listed.
        if (!name.isEmpty() && cbTemplate->findText(name, Qt::MatchExactly) < 0) cbTemplate->addItem(name);
    }
    if (!current.empty()) tblCheck.Locate(CheckFields::CheckID, rtl::Variant(current), {});
    else tblCheck.First();
    tblCheck.EnableControls();
    const QString shown =
        tblCheck.IsEmpty() ? QString() : QString::fromStdString(tblCheck.FieldByName(CheckFields::CheckName)->AsString());
    // An empty table or a blank name is not found, and the resulting index of -1 leaves the box
    // without a selection.
    cbTemplate->setCurrentIndex(cbTemplate->findText(shown, Qt::MatchExactly));
}

// With templates present, the new one starts as a copy of the layout the user picks; with none, it
// starts as an empty layout named "Untitled". In both cases the row stays in insert mode while the
// editor is open, and RefreshTemplateList settles it afterwards.
void TfrmPrintChecks::btnNewClick() {
    TfrmTemplateFiles picker(this);
    picker.setWindowTitle("Pick template for new check template");
    picker.tblTemplates.Open();
    if (!picker.tblTemplates.IsEmpty()) {
        if (picker.ShowModal() != ui::mrOk) return;
        TReportDesignerForm editor(tblCheck, [this] { RefreshTemplateList(); }, this);
        const std::string picked = picker.tblTemplates.FieldByName(CheckFields::CheckID)->AsString();
        // The picker has its own table, so the choice is carried over by key. The layout must be
        // copied out before Insert, which makes a new row current and so hides the picked one.
        tblCheck.CheckBrowseMode();
        tblCheck.Locate(CheckFields::CheckID, rtl::Variant(picked), {});
        const std::string layout = tblCheck.FieldByName(CheckFields::Check)->AsString();
        tblCheck.Insert();
        tblCheck.FieldByName(CheckFields::Check)->SetAsString(layout);
        {
            // The prompt's result is not looked at. A name left blank is handled later, when the
            // editor closes or when RefreshTemplateList cancels the nameless row.
            TfrmTemplateName prompt(this);
            prompt.ShowModal();
            tblCheck.FieldByName(CheckFields::CheckName)->SetAsString(prompt.TemplateName());
        }
        editor.QRepDesigner1->LoadFromBlob(*tblCheck.FieldByName(CheckFields::Check));
        editor.setWindowTitle(QString::fromStdString("Check Template Editor - " +
                                                     tblCheck.FieldByName(CheckFields::CheckName)->AsString()));
        editor.ShowModal();
        RefreshTemplateList();
    } else {
        TReportDesignerForm editor(tblCheck, [this] { RefreshTemplateList(); }, this);
        tblCheck.Insert();
        tblCheck.FieldByName(CheckFields::CheckName)->SetAsString("Untitled");
        editor.setWindowTitle("Check Template Editor - Untitled");
        editor.ShowModal();
        RefreshTemplateList();
    }
}

// The row is put in edit mode before the editor opens, so that closing the editor can store the
// layout into it.
void TfrmPrintChecks::btnEditClick() {
    TReportDesignerForm editor(tblCheck, [this] { RefreshTemplateList(); }, this);
    tblCheck.Edit();
    editor.QRepDesigner1->LoadFromBlob(*tblCheck.FieldByName(CheckFields::Check));
    editor.setWindowTitle(QString::fromStdString("Check Template Editor - " + tblCheck.FieldByName(CheckFields::CheckName)->AsString()));
    editor.ShowModal();
    // The row may already have been settled while the editor was open, and then there is nothing
    // left to post. Otherwise an unchanged or nameless row is cancelled, which also ends edit
    // mode.
    if (!db::IsEditMode(tblCheck.State())) return;
    if (tblCheck.Modified() && !Blank(tblCheck.FieldByName(CheckFields::CheckName)->AsString())) tblCheck.Post();
    else tblCheck.Cancel();
}

void TfrmPrintChecks::btnDeleteClick() {
    if (tblCheck.IsEmpty()) return;
    if (ui::MessageDlg("Delete Check Template?", ui::mtConfirmation, ui::mbYes | ui::mbNo) != ui::mrYes) return;
    tblCheck.Delete();
    RefreshTemplateList();
}

void TfrmPrintChecks::miEditTemplateDescriptionClick() {
    if (tblCheck.IsEmpty()) return;
    TfrmTemplateName prompt(this);
    prompt.SetTemplateName(tblCheck.FieldByName(CheckFields::CheckName)->AsString());
    if (prompt.ShowModal() == ui::mrOk) {
        // Edit comes only after OK, so a cancelled prompt leaves the row untouched.
        tblCheck.Edit();
        tblCheck.FieldByName(CheckFields::CheckName)->SetAsString(prompt.TemplateName());
        tblCheck.Post();
    }
    RefreshTemplateList();
}

void TfrmPrintChecks::miImportClick() {
    ui::TOpenDialog dialog;
    dialog.Title = "Import Check Template";
    dialog.Filter = kTemplateFilter;
    dialog.DefaultExt = "ctf";
    dialog.InitialDir = TemplateDir();
    dialog.PathMustExist = dialog.FileMustExist = true;
    TReportDesignerForm editor(tblCheck, {}, this);
    if (!dialog.Execute()) return;
    // A file that is not a template is refused before anything is stored.
    std::string bytes, error;
    if (!ReadTemplateFile(dialog.FileName, bytes, error)) {
        ui::MessageDlg("The file " + dialog.FileName + " is not a check template (" + error + ").", ui::mtError,
                       ui::Btn(ui::mbOK));
        return;
    }
    // The layout passes through the designer, so the row receives what the designer writes and not
    // the file's raw bytes. Loading comes before Insert, so a load that throws leaves no half-made
    // row behind.
    editor.QRepDesigner1->LoadFromStream(bytes);
    tblCheck.CheckBrowseMode();
    tblCheck.Insert();
    editor.QRepDesigner1->SaveToBlob(*tblCheck.FieldByName(CheckFields::Check));
    TfrmTemplateName prompt(this);
    if (prompt.ShowModal() == ui::mrOk) {
        tblCheck.FieldByName(CheckFields::CheckName)->SetAsString(prompt.TemplateName());
        tblCheck.Post();
    } else {
        // Cancelling the name prompt abandons the import: the inserted row goes, together with the
        // layout just saved into it.
        tblCheck.Cancel();
    }
    RefreshTemplateList();
}

void TfrmPrintChecks::miExportClick() {
    // With no row or an empty layout there is nothing to write, so the command ends without a
    // message before any dialog opens.
    if (tblCheck.IsEmpty() || tblCheck.FieldByName(CheckFields::Check)->AsString().empty()) return;
    ui::TSaveDialog dialog;
    dialog.Title = "Export Check Template";
    dialog.Filter = kTemplateFilter;
    dialog.DefaultExt = "ctf";
    dialog.InitialDir = TemplateDir();
    dialog.OverwritePrompt = true;
    TReportDesignerForm editor(tblCheck, {}, this);
    if (!dialog.Execute()) return;
    // The layout is loaded only once a file name is chosen. The table row is just read here, so an
    // export needs no edit mode and no list refresh.
    editor.QRepDesigner1->LoadFromBlob(*tblCheck.FieldByName(CheckFields::Check));
    editor.QRepDesigner1->SaveToFile(dialog.FileName);
}

}  // namespace penwick
