/*
 * Shows the current user's register files in a modal grid, where one can be edited, deleted or
 * picked. The constructor links tblFiles to the main window's user, opens the settings store,
 * builds the grid on both and then opens the table. Editing goes through a TfrmFile dialog with a
 * table of its own, so the list refreshes after a post and finds the row again by its key.
 * ChooseFile runs the list and carries the chosen key over to the main window's table.
 */
#include "app/forms/frmFilesu.h"

#include <QAction>
#include <QHBoxLayout>
#include <QMenu>
#include <QLayout>
#include <QPalette>
#include <QScrollBar>
#include <QTableView>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/forms/RegisterHost.h"
#include "app/forms/WriteFailure.h"
#include "app/rules/AppSql.h"
#include "app/rules/BalanceRule.h"
#include "app/rules/RecordKeys.h"
#include "app/rules/RegisterData.h"
#include "app/rules/RegisterFiles.h"
#include "app/rules/Settings.h"
#include "app/rules/TableFields.h"
#include "app/rules/utility.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/NumberFormat.h"
#include "platform/rtl/ScopeGuard.h"
#include "platform/ui/Application.h"
#include "platform/ui/DBGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Screen.h"

namespace penwick {

namespace {

constexpr const char* kSizeSection = "Files";
constexpr const char* kGridSection = "Files Grid";

std::string Money(rtl::Currency value) {
    const rtl::TFormatSettings settings = rtl::GetFormatSettings();
    return rtl::CurrToStrF(value, rtl::TFloatFormat::ffCurrency, settings.CurrencyDecimals, settings);
}

}  // namespace

// The order matters: BuildControls reads fonts and colours from store_ and gives the grid a raw
// pointer to it, and FormCreate measures the grid's columns. So the store comes first, then the
// grid, then the sizing.
TfrmFiles::TfrmFiles(IRegisterHost& host, QWidget* parent) : ui::TForm(parent), host_(host) {
    tblFiles.SetDatabaseName(TRegisterData::DatabaseName);
    tblFiles.SetTableName("file");
    tblFiles.SetIndexName("UserIDIdx");
    tblFiles.SetMasterSource(&host.Data().dsUser);
    tblFiles.SetMasterFields(FileFields::UserID);
    dsFiles.SetDataSet(&tblFiles);
    store_ = OpenSettingsStore();
    BuildControls();
    ConnectHandlers();
    FormCreate();
}

// Left to Qt, the grid would be freed in the base class's destructor, after the members store_ and
// dsFiles, which it was given pointers to, have been destroyed.
TfrmFiles::~TfrmFiles() {
    delete gridFiles;  // writes its layout while the store is still there
    gridFiles = nullptr;
    tblFiles.Close();
}

void TfrmFiles::BuildControls() {
    setObjectName("frmFiles");
    HelpContext = 12;
    EnterMovesFocus = true;
    Position = ui::poMainFormCenter;

    auto* tools = new QToolBar(this);
    btnEdit = new QToolButton(tools);
    btnEdit->setObjectName("btnEdit");
    btnEdit->setText("Edit");
    btnEdit->setToolTip("Edit File");
    btnDelete = new QToolButton(tools);
    btnDelete->setObjectName("btnDelete");
    btnDelete->setText("Delete");
    btnDelete->setToolTip("Delete File");
    tools->addWidget(btnEdit);
    tools->addWidget(btnDelete);

    gridFiles = new ui::DBGrid(this);
    gridFiles->setObjectName("gridFiles");
    gridFiles->Selected = {"FileName\t30\tFile Name\tF", "FileDate\t15\tFile Date\tF",
                           "BeginBal\t15\tBegin Balance\tF", "Balance\t15\tBalance\tF"};
    gridFiles->Options.RowSelect = true;
    gridFiles->Options.ShowFooter = true;
    gridFiles->Options.Editing = false;
    gridFiles->ApplyOptions();
    gridFiles->IniAttributes.Enabled = true;
    gridFiles->IniAttributes.Store = store_.get();
    gridFiles->IniAttributes.Section = kGridSection;
    // The main register grid's look, with black text.
    const TGridColors colors = ReadGridColors(*store_);
    gridFiles->Font = ui::ToQFont(LoadFont(*store_, "Main Grid Font"));
    gridFiles->TitleFont = ui::ToQFont(LoadFont(*store_, "Main Grid Title Font"));
    gridFiles->Color = colors.Color;
    gridFiles->AlternatingRowColor = colors.Alternate;
    const ui::TColor focus = GridFocusColor(colors);
    const ui::TColor focusText = GridFocusTextColor(colors);
    gridFiles->OnCalcCellColors = [focus, focusText](ui::DBGrid& grid, db::TField*, bool highlight, QFont&,
                                                     QBrush& brush, QColor& text) {
        text = highlight ? ui::ToQColor(focusText, grid.palette(), Qt::black) : QColor(Qt::black);
        if (highlight) brush = QBrush(ui::ToQColor(focus, grid.palette(), Qt::white));
    };
    // The view paints its selected row from its palette: the same colours there.
    QPalette selection = gridFiles->View()->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        selection.setColor(group, QPalette::Highlight, ui::ToQColor(focus, selection, Qt::white));
        selection.setColor(group, QPalette::HighlightedText, ui::ToQColor(focusText, selection, Qt::black));
    }
    gridFiles->View()->setPalette(selection);
    gridFiles->SetDataSource(&dsFiles);

    PopupMenu1 = new QMenu(this);
    Edit1 = PopupMenu1->addAction("Edit");
    Edit1->setObjectName("Edit1");
    Edit1->setShortcut(QKeySequence("Ctrl+E"));
    Delete1 = PopupMenu1->addAction("Delete");
    Delete1->setObjectName("Delete1");
    Delete1->setShortcut(QKeySequence(Qt::Key_Delete));
    for (QAction* a : {Edit1, Delete1}) {
        // A popup menu's shortcuts do not fire while the menu is closed. Adding the actions to the
        // form with window context makes Ctrl+E and Del work from the grid and the buttons alike.
        a->setShortcutContext(Qt::WindowShortcut);
        addAction(a);
    }
    gridFiles->PopupMenu = PopupMenu1;

    btnOk = new QPushButton("Ok", this);
    btnOk->setObjectName("btnOk");
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setObjectName("btnCancel");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);

    auto* main = new QVBoxLayout(this);
    main->addWidget(tools);
    main->addWidget(gridFiles, 1);
    main->addLayout(buttons);
}

void TfrmFiles::ConnectHandlers() {
    auto guarded = [this](void (TfrmFiles::*handler)()) {
        return [this, handler] { ui::Guard([&] { (this->*handler)(); }); };
    };
    connect(btnEdit, &QToolButton::clicked, this, guarded(&TfrmFiles::btnEditClick));
    connect(btnDelete, &QToolButton::clicked, this, guarded(&TfrmFiles::btnDeleteClick));
    connect(Edit1, &QAction::triggered, this, guarded(&TfrmFiles::btnEditClick));
    connect(Delete1, &QAction::triggered, this, guarded(&TfrmFiles::btnDeleteClick));
    connect(btnOk, &QPushButton::clicked, this, guarded(&TfrmFiles::OkBtnClick));
    connect(btnCancel, &QPushButton::clicked, this, guarded(&TfrmFiles::CancelBtnClick));
    gridFiles->OnDblClick = [this](ui::DBGrid&) { btnEditClick(); };
}

void TfrmFiles::FormCreate() {
    const quarry::TQuarryTable& users = host_.Data().tblUser;
    const std::string user = users.Active() && !users.IsEmpty() ? users.FieldByName(UserFields::User)->AsString() : "";
    setWindowTitle(QString::fromStdString("Files for " + user));
    const TWindowSize size = ReadWindowSize(*store_, kSizeSection);
    tblFiles.Open();
    // The default width is made for the stock font: with a wider font the
    // list grows until every column shows, the balances too. A width the
    // user left at close is taken as it is.
    int width = size.Width;
    if (!store_->ValueExists(kSizeSection, "Width")) {
        QTableView* view = gridFiles->View();
        // Say the frame is 1 wide, the scroll bar 17 and the columns 640 together: 2 + 17 + 640 is
        // 659, and margins of 9 on both sides make it 677. Against a default of 600 the window
        // opens 677 wide; with columns of 500 the sum is 537 and 600 stands.
        int columns = 2 * view->frameWidth() + view->verticalScrollBar()->sizeHint().width();
        for (int i = 0; i < view->model()->columnCount(); ++i) columns += view->columnWidth(i);
        const QMargins margins = layout() ? layout()->contentsMargins() : QMargins();
        width = std::max(width, columns + margins.left() + margins.right());
    }
    resize(width, size.Height);
}

void TfrmFiles::showEvent(QShowEvent* event) {
    ui::TForm::showEvent(event);
    ui::Guard([this] { FormShow(); });
}

void TfrmFiles::FormShow() { UpdateFooters(); }

// QDialog's accept and reject both end in done, so the size is saved here however the user leaves,
// while the window still has it.
void TfrmFiles::done(int result) {
    ui::Guard([this] { FormClose(); });
    ui::TForm::done(result);
}

void TfrmFiles::FormClose() {
    if (closed_) return;
    closed_ = true;
    WriteWindowSize(*store_, kSizeSection, {width(), height()});
}

bool TfrmFiles::LocateFile(const std::string& fileID) {
    return !fileID.empty() && tblFiles.Active() && tblFiles.Locate(FileFields::FileID, rtl::Variant(fileID), {});
}

std::string TfrmFiles::FileID() const {
    return tblFiles.Active() && !tblFiles.IsEmpty() ? tblFiles.FieldByName(FileFields::FileID)->AsString()
                                                    : std::string();
}

rtl::Currency TfrmFiles::SumBeginBal() {
    rtl::Currency total = 0;
    // Summed by a query, not by walking tblFiles, so the list keeps its position. A null or empty
    // BeginBal counts as 0: rows of 100, null and 50 give 150.
    const auto rows = SelectSql(host_.Data().PWDB, "SELECT BeginBal FROM \"file\" WHERE UserID = " +
                                                       SqlQuoted(host_.Data().UserID()));
    for (const TSqlRow& row : rows)
        if (row[0] && !row[0]->empty()) total += rtl::StrToCurr(*row[0]);
    if (ui::TDBGridColumn* c = gridFiles->ColumnByName(FileFields::BeginBal)) c->FooterValue = Money(total);
    gridFiles->Invalidate();
    return total;
}

// Walks the list, gets each file's balance from FileBalance and posts it into the row. Balances of
// 120.50 and -20.50 give a footer of 100.00. A closed or empty table skips the walk and the footer
// shows 0.
rtl::Currency TfrmFiles::GetBalance() {
    rtl::Currency total = 0;
    if (tblFiles.Active() && !tblFiles.IsEmpty()) {
        const std::string current = FileID();
        tblFiles.DisableControls();
        // Runs on an exception too: rows already posted keep their new balance, and the list goes
        // back to its file. The move comes before EnableControls, so the grid does not show the
        // walk.
        rtl::TFinally release{[&] {
            tblFiles.Locate(FileFields::FileID, rtl::Variant(current), {});
            tblFiles.EnableControls();
        }};
        quarry::TQuarryDatabase& database = host_.Data().PWDB;
        db::TField* balance = tblFiles.FieldByName(FileFields::Balance);
        for (tblFiles.First(); !tblFiles.Eof(); tblFiles.Next()) {
            const rtl::Currency value =
                FileBalance(database, tblFiles.FieldByName(FileFields::FileID)->AsString(), false);
            tblFiles.Edit();
            balance->SetAsCurrency(value);
            tblFiles.Post();
            total += value;
        }
    }
    if (ui::TDBGridColumn* c = gridFiles->ColumnByName(FileFields::Balance)) c->FooterValue = Money(total);
    gridFiles->Invalidate();
    return total;
}

void TfrmFiles::UpdateFooters() {
    SumBeginBal();
    GetBalance();
}

// The caller's holder owns the dialog. The hook is queued, so it runs once ShowModal is turning
// the event loop; with the dialog as the timer's context, Qt drops the call if the dialog is
// destroyed first.
TfrmFile* TfrmFiles::MakeFileDialog(std::unique_ptr<TfrmFile>& holder) {
    holder = std::make_unique<TfrmFile>(host_, this);
    if (OnShowFileDialog) {
        TfrmFile* dialog = holder.get();
        QTimer::singleShot(0, dialog, [this, dialog] { ui::Guard([&] { OnShowFileDialog(*dialog); }); });
    }
    return holder.get();
}

void TfrmFiles::btnEditClick() {
    if (!tblFiles.Active() || tblFiles.IsEmpty()) return;
    const std::string key = FileID();
    std::unique_ptr<TfrmFile> holder;
    TfrmFile& dialog = *MakeFileDialog(holder);
    if (!dialog.EditFile(key)) return;
    std::string posted;
    // A failed post comes back to ShowModal with the typed values still in the row. A successful
    // post or the user's cancelling ends the loop.
    do {
        if (dialog.ShowModal() != ui::mrOk) {
            dialog.CancelFile();
            return;
        }
    } while (!dialog.PostFileKeepingInput(posted));
    tblFiles.Refresh();
    LocateFile(key);
    UpdateFooters();
}

void TfrmFiles::btnDeleteClick() {
    if (!tblFiles.Active() || tblFiles.IsEmpty()) return;
    if (ui::MessageDlg(ConfirmDeleteFileMessage, ui::mtWarning, ui::mbYes | ui::mbNo) != ui::mrYes) return;
    const std::string key = FileID();
    // The guards unwind in reverse order: controls on, wait cursor gone, then refresh and new
    // footers. They run after a failed delete as well, so the list then shows what the table still
    // holds.
    rtl::TFinally footers{[&] {
        tblFiles.Refresh();
        UpdateFooters();
    }};
    ui::TWaitCursor wait;
    tblFiles.DisableControls();
    rtl::TFinally release{[&] { tblFiles.EnableControls(); }};
    // The file's transactions, due and recurring rows go with it, all or nothing.
    DeleteRegisterFile(host_.Data().PWDB, key);
}

void TfrmFiles::OkBtnClick() {
    // With files in the list the loop is skipped and OK just closes. On an empty list the posted
    // file shows up after the Refresh at the end of the turn, and that ends the loop.
    while (tblFiles.IsEmpty()) {
        ui::TWaitCursor wait;
        std::unique_ptr<TfrmFile> holder;
        TfrmFile& dialog = *MakeFileDialog(holder);
        dialog.InsertFile();
        bool ok = false;
        std::string key;
        for (;;) {
            ok = dialog.ShowModal() == ui::mrOk;
            if (!ok) {
                // Cancelling still makes a file, with stock values. UpdateRecord goes first so
                // that text waiting in the edits is taken over now and not written over these
                // values when PostFileKeepingInput updates the record again.
                dialog.tblFile.UpdateRecord();
                dialog.tblFile.FieldByName(FileFields::FileName)->SetAsString(UntitledFileName);
                dialog.tblFile.FieldByName(FileFields::FileDate)->SetAsDateTime(rtl::Date());
                dialog.tblFile.FieldByName(FileFields::BeginBal)->SetAsFloat(0);
            }
            if (dialog.PostFileKeepingInput(key)) break;
            if (!ok) {
                // Said in words; the list stays up and Cancel leaves it.
                dialog.CancelFile();
                return;
            }
        }
        // A file made by cancelling the dialog becomes the main window's current one at once.
        // After OK in the dialog that is left to the code that showed the list, as in ChooseFile.
        if (!ok) {
            quarry::TQuarryTable& files = host_.Data().tblFile;
            if (files.Active()) {
                files.Refresh();
                files.Locate(FileFields::FileID, rtl::Variant(key), {});
            }
            host_.UpdateCaption();
            host_.CalcActualBalance();
            host_.CalcBankBalance();
        }
        tblFiles.Refresh();
        LocateFile(key);
    }
    SetModalResult(ui::mrOk);
}

// Inserts through the main window's own table, with no dialog and without tblFiles. When the list
// has files, Cancel just closes it.
void TfrmFiles::CancelBtnClick() {
    if (tblFiles.IsEmpty()) {
        quarry::TQuarryTable& files = host_.Data().tblFile;
        if (!files.Active()) files.Open();
        // Told in words when the folder takes no file; the list ends all the same.
        if (!WriteOrTell("The file \"Untitled\"", [&] {
                files.Insert();
                files.FieldByName(FileFields::FileDate)->SetAsDateTime(rtl::Date());
                files.FieldByName(FileFields::FileName)->SetAsString(UntitledFileName);
                files.FieldByName(FileFields::BeginBal)->SetAsFloat(0);
                files.FieldByName(FileFields::FileID)->SetAsString(NewID());
                files.Post();
            }))
            files.Cancel();
    }
    SetModalResult(ui::mrCancel);
}

// The result is false when the user cancels, and also when the chosen key is not found in the main
// window's table.
bool ChooseFile(IRegisterHost& host, QWidget* parent, const std::string& fileID) {
    TfrmFiles list(host, parent);
    list.LocateFile(fileID);
    if (list.ShowModal() != ui::mrOk) return false;
    const std::string chosen = list.FileID();
    quarry::TQuarryTable& files = host.Data().tblFile;
    if (!files.Active()) files.Open();
    // The list edits through other table objects, so this one is refreshed before the search. The
    // caption and totals come after Locate because they are for the file it lands on.
    files.Refresh();
    const bool found = files.Locate(FileFields::FileID, rtl::Variant(chosen), {});
    host.UpdateCaption();
    host.CalcActualBalance();
    host.CalcBankBalance();
    return found;
}

}  // namespace penwick
