/*
 * Runs a two-page import dialog around one staging table. Browse only sets fileName_; Next reads
 * that file into memory, loads its rows into Staging and attaches the grid; ticks are then changed
 * in Staging, and Finish takes the rows back out and hands them to PostImportRows. The flag busy_
 * guards the long steps: while it is set, done refuses to close the window, so it must be cleared
 * before Close is called. Handlers leave a step early with rtl::Abort, which throws, so cleanup
 * sits in scope guards.
 */
#include "app/output/frmImportu.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

#include "app/forms/GridFit.h"
#include "app/rules/Places.h"
#include "app/rules/RegisterData.h"
#include "app/forms/RegisterHost.h"
#include "app/rules/Settings.h"
#include "app/output/ImportPost.h"
#include "app/forms/frmProgressu.h"
#include "app/output/frmImportPasswordu.h"
#include "platform/os/FileSystem.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/ScopeGuard.h"
#include "platform/ui/Application.h"
#include "platform/ui/DBGrid.h"
#include "platform/ui/PlainControls.h"
#include "platform/ui/QtText.h"

namespace penwick {
namespace {

// The program's progress window for the time of one reading or posting:
// "<prefix><position>%", repainted only when the position changes.
class TProgressShown {
public:
    TProgressShown(QWidget* parent, std::string prefix) : window_(new TfrmProgress(parent)), prefix_(std::move(prefix)) {
        window_->show();
        Set(0);
    }
    // Closing is also what frees the window, so it must not be deleted here. Running this in the
    // destructor takes the window away when a read or post throws, too.
    ~TProgressShown() { window_->Close(); }
    void Set(int position) {
        // Positions are whole percentages, so many calls repeat one: with 1000 rows, rows 10 to 19
        // all give 1 and cost a single repaint.
        if (position == shown_) return;
        shown_ = position;
        window_->Advance(prefix_ + std::to_string(position) + "%", position);
    }

private:
    TfrmProgress* window_;  // frees itself when closed
    std::string prefix_;
    // Below any real position, so the constructor's Set(0) is not taken for a repeat and the
    // window starts with its text.
    int shown_ = -1;
};

// The grid's columns with each date column wide enough for a date of the
// user's format.
std::vector<std::string> WithWholeDates(const ui::DBGrid& grid, std::vector<std::string> columns) {
    const int chars = DateColumnChars(grid);
    for (std::string& entry : columns) {
        // Entries are tab separated, field first and width second. In "ImportDate\t10\tDate\tF"
        // tab is 10 and next is 13, so the width is the two characters between. If chars is 12,
        // the entry becomes "ImportDate\t12\tDate\tF": substr(next) brings the second tab and the
        // rest along.
        const size_t tab = entry.find('\t'), next = entry.find('\t', tab + 1);
        // With no tab at all, tab + 1 wraps to 0 and the second search just starts at the front.
        // This test must stay ahead of the cutting below; entries with fewer than two tabs pass
        // unchanged.
        if (tab == std::string::npos || next == std::string::npos) continue;
        const std::string field = entry.substr(0, tab);
        if (field != "ImportDate" && field != "ImportClearDate") continue;
        // Columns are only widened, never narrowed. std::stoi throws on text that is not a number,
        // so a date column must carry a numeric width.
        if (std::stoi(entry.substr(tab + 1, next - tab - 1)) < chars)
            entry = field + "\t" + std::to_string(chars) + entry.substr(next);
    }
    return columns;
}

// Label and pattern alternate between the bars. The chosen filter's index is kept in the settings,
// so adding a pair in the middle or reordering them changes what a stored index selects.
const char* const OpenFilter =
    "Quicken Files (*.qif)|*.qif|Quicken Files (*.qfx)|*.qfx|Microsoft Money Files (*.ofc)|*.ofc|Penwick Files "
    "(*.pwk)|*.pwk|Open Financial Exchange (*.ofx)|*.ofx|Text Files (*.txt)|*.txt|Penwick 3 Export "
    "(*.pw3)|*.pw3|Comma Separated Values (*.csv)|*.csv|All Files (*.*)|*.*";

// Goes through QString so that letters outside ASCII are lowered as well; working byte by byte
// would not handle UTF-8.
std::string Lower(std::string s) { return QString::fromStdString(s).toLower().toStdString(); }

// Keeps the slash: "/data/in/a.qif" gives "/data/in/", and a bare "a.qif" gives an empty string.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

TfrmImport::TfrmImport(IRegisterHost& host, QWidget* parent) : ui::TForm(parent), host_(host) {
    setObjectName("frmImport");
    // The order is fixed: ConnectHandlers needs the controls made here, and FormCreate fills them
    // with the stored values.
    BuildControls();
    ConnectHandlers();
    ui::Guard([this] { FormCreate(); });
}

TfrmImport::~TfrmImport() = default;

void TfrmImport::BuildControls() {
    setWindowTitle("Import Wizard");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    HelpContext = 11;
    Position = ui::poMainFormCenter;
    PageControl1 = new QStackedWidget(this);

    tabStart = new QWidget;
    tabStart->setObjectName("tabStart");
    imgStart = new QLabel(tabStart);
    imgStart->setPixmap(style()->standardIcon(QStyle::SP_DialogOpenButton).pixmap(64, 64));
    imgStart->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    auto* intro = new QLabel("Click Browse to locate the file you want to import.", tabStart);
    btnBrowse = new QPushButton("B&rowse", tabStart);
    btnBrowse->setObjectName("btnBrowse");
    btnBrowse->setToolTip("Browse for File");
    btnBrowse->setStatusTip("Browse for File");
    lblPath = new ui::TPathLabel(tabStart);
    lblPath->setObjectName("lblPath");
    auto* dateLabel = new QLabel("Date Format:", tabStart);
    cboDateFormat = new QComboBox(tabStart);
    cboDateFormat->setObjectName("cboDateFormat");
    // The item text is data as well as a label: btnNextClick passes it to the reader as DateOrder,
    // so rewording an item changes what the reader receives.
    cboDateFormat->addItems({"mm/dd/yyyy", "dd/mm/yyyy"});
    cboDateFormat->setCurrentIndex(0);
    auto* browseRow = new QHBoxLayout;
    browseRow->addWidget(btnBrowse);
    browseRow->addWidget(lblPath, 1);
    auto* dateRow = new QHBoxLayout;
    dateRow->addWidget(dateLabel);
    dateRow->addWidget(cboDateFormat);
    dateRow->addStretch();
    auto* right = new QVBoxLayout;
    right->addWidget(intro);
    right->addSpacing(12);
    right->addLayout(browseRow);
    right->addSpacing(12);
    right->addLayout(dateRow);
    right->addStretch();
    auto* start = new QHBoxLayout(tabStart);
    start->addWidget(imgStart);
    start->addLayout(right, 1);

    tabSelect = new QWidget;
    tabSelect->setObjectName("tabSelect");
    auto* top = new QLabel("Select Transactions and click Finish to add them to your register", tabSelect);
    top->setAlignment(Qt::AlignCenter);
    gridSelect = new ui::DBGrid(tabSelect);
    gridSelect->setObjectName("gridSelect");
    gridSelect->Options.RowSelect = true;
    gridSelect->Options.ColumnResize = true;
    gridSelect->Options.TitleButtons = true;
    gridSelect->Options.Editing = true;
    gridSelect->ApplyOptions();
    auto* select = new QVBoxLayout(tabSelect);
    select->addWidget(top);
    select->addWidget(gridSelect, 1);

    // The pages were created without a parent; adding them to the stack hands over their
    // ownership.
    PageControl1->addWidget(tabStart);
    PageControl1->addWidget(tabSelect);

    auto* panel = new QWidget(this);
    panel->setFixedHeight(41);
    btnCancel = new QPushButton("&Cancel", panel);
    btnBack = new QPushButton("&Back", panel);
    btnFinish = new QPushButton("Finish", panel);
    btnNext = new QPushButton("&Next", panel);
    btnCancel->setObjectName("btnCancel");
    btnBack->setObjectName("btnBack");
    btnFinish->setObjectName("btnFinish");
    btnNext->setObjectName("btnNext");
    // Keeps Enter from pressing one of these buttons by chance, as a dialog would do with an
    // auto-default button.
    for (QPushButton* b : {btnCancel, btnBack, btnFinish, btnNext}) b->setAutoDefault(false);
    auto* buttons = new QHBoxLayout(panel);
    buttons->addStretch();
    buttons->addWidget(btnCancel);
    buttons->addWidget(btnBack);
    buttons->addWidget(btnFinish);
    buttons->addWidget(btnNext);

    mnuImport = new QMenu(this);
    mnuImport->setObjectName("mnuImport");
    SelectAll1 = mnuImport->addAction("Select All");
    SelectAll1->setShortcut(QKeySequence("Ctrl+A"));
    UnselectAll1 = mnuImport->addAction("Unselect All");
    UnselectAll1->setShortcut(QKeySequence("Ctrl+Shift+A"));
    // The actions are added to the window as well as the menu, so their shortcuts work while the
    // menu is closed.
    for (QAction* a : {SelectAll1, UnselectAll1}) {
        a->setShortcutContext(Qt::WindowShortcut);
        addAction(a);
    }
    gridSelect->PopupMenu = mnuImport;
    // This policy makes the two widgets emit customContextMenuRequested, which ConnectHandlers
    // answers with the same menu.
    for (QWidget* w : {tabSelect, static_cast<QWidget*>(btnNext)}) w->setContextMenuPolicy(Qt::CustomContextMenu);

    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(0, 0, 0, 0);
    main->addWidget(PageControl1, 1);
    main->addWidget(panel);
}

void TfrmImport::ConnectHandlers() {
    // Connects a parameterless member function through the guard. The handler pointer is captured
    // by value because the connection outlives this lambda's call, and signal arguments such as
    // the checked state are dropped.
    auto on = [this](auto* sender, auto signal, void (TfrmImport::*handler)()) {
        connect(sender, signal, this, [this, handler] { ui::Guard([&] { (this->*handler)(); }); });
    };
    on(btnBrowse, &QPushButton::clicked, &TfrmImport::btnBrowseClick);
    on(btnNext, &QPushButton::clicked, &TfrmImport::btnNextClick);
    on(btnBack, &QPushButton::clicked, &TfrmImport::btnBackClick);
    on(btnCancel, &QPushButton::clicked, &TfrmImport::btnCancelClick);
    on(btnFinish, &QPushButton::clicked, &TfrmImport::btnFinishClick);
    on(SelectAll1, &QAction::triggered, &TfrmImport::SelectAll1Click);
    on(UnselectAll1, &QAction::triggered, &TfrmImport::UnselectAll1Click);
    for (QWidget* w : {tabSelect, static_cast<QWidget*>(btnNext)})
        connect(w, &QWidget::customContextMenuRequested, this,
                [this, w](const QPoint& at) { mnuImport->popup(w->mapToGlobal(at)); });
    gridSelect->OnMouseDown = [this](ui::DBGrid& grid, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x,
                                     int y) {
        // Must run first. For a Ctrl+click on a row it toggles and aborts, so the tick box test
        // below is not reached and the same click cannot toggle twice.
        gridSelectMouseDown(button, shift);
        // A click on a tick box: the tick changes here, as Ctrl+click does,
        // not by the grid's edit of the row (which the in-memory table
        // refuses with error 8708).
        const int column = grid.View()->columnAt(x);
        // Both lookups give -1 outside the cells, so the empty area below the last row or beside
        // the last column changes no tick.
        if (button == Qt::LeftButton && grid.View()->rowAt(y) >= 0 && column >= 0 &&
            column < int(grid.Columns().size()) && grid.Columns()[size_t(column)].FieldName == "Select") {
            Staging.ToggleCurrent();
            rtl::Abort();
        }
    };
    PasswordPrompt = [this](std::string& password) { return AskImportPassword(this, password); };
}

void TfrmImport::FormCreate() {
    auto store = OpenSettingsStore();
    // After an earlier import this is a folder, since btnNextClick stores only the folder of the
    // file. So fileName_ may name either one until Browse picks a file.
    fileName_ = store->ReadString("Import", "Default", ExeDir());
    filterIndex_ = store->ReadInteger("Import", "Filter", 0);
    lblPath->SetPath(Lower(fileName_));
    resize(store->ReadInteger("Import", "Width", 600), store->ReadInteger("Import", "Height", 400));
    // The register grid's looks as they stand.
    const TGridLooks main = RegisterGridLooks(host_, *store);
    gridSelect->Font = ui::ToQFont(main.Font);
    gridSelect->TitleFont = ui::ToQFont(main.TitleFont);
    gridSelect->AlternatingRowColor = main.Colors.Alternate;
    gridSelect->Color = main.Colors.Color;
    const ui::TColor focus = GridFocusColor(main.Colors);
    // The focus colour is captured by value, as the looks it comes from are local to this method;
    // the colours stay as they are for the life of the wizard.
    gridSelect->OnCalcCellColors = [this, focus](ui::DBGrid&, db::TField*, bool highlight, QFont&, QBrush& brush,
                                                 QColor& text) {
        text = Qt::black;
        if (highlight) brush = QBrush(ui::ToQColor(focus, palette(), Qt::white));
    };
    ShowPage(false);
}

bool TfrmImport::OnSelectPage() const { return PageControl1->currentWidget() == tabSelect; }

// Switches the page and the buttons together: Back and Finish belong to the selection page, Next
// to the first. Staging is not touched here.
void TfrmImport::ShowPage(bool select) {
    PageControl1->setCurrentWidget(select ? tabSelect : tabStart);
    btnBack->setVisible(select);
    btnFinish->setVisible(select);
    btnNext->setVisible(!select);
    if (select) {
        // The page has its size only now that it is current; the columns are
        // fitted to it once, as the user may widen them afterwards.
        for (QWidget* w : {static_cast<QWidget*>(this), static_cast<QWidget*>(PageControl1), tabSelect,
                           static_cast<QWidget*>(gridSelect)})
            if (w->layout() != nullptr) w->layout()->activate();
        // Payee and memo stay readable; a narrow window scrolls instead.
        FitColumnsToView(*gridSelect, {"ImportPayee", "ImportMemo"}, 14);
        gridSelect->setFocus();
    }
}

// Sets the flag that done tests and disables the buttons with it, so that a second Next or Finish
// cannot start while messages are served during a long step.
void TfrmImport::SetBusy(bool busy) {
    busy_ = busy;
    for (QWidget* w : {static_cast<QWidget*>(btnCancel), static_cast<QWidget*>(btnBack),
                       static_cast<QWidget*>(btnFinish), static_cast<QWidget*>(btnNext),
                       static_cast<QWidget*>(btnBrowse)})
        w->setEnabled(!busy);
}

void TfrmImport::btnBrowseClick() {
    ui::TFileDialogRequest request;
    // A folder is used as it stands; for a file the dialog opens in the folder that holds it.
    request.InitialDir = os::FolderExists(fileName_) ? fileName_ : FolderOf(fileName_);
    request.DefaultExt = "*.qif";
    request.Filter = OpenFilter;
    request.FilterIndex = filterIndex_;
    request.PathMustExist = true;
    request.FileMustExist = true;
    // Cancelling leaves the earlier file and filter in force.
    if (!ui::Dialogs().FileDialog(request)) return;
    const std::string chosen = !request.Files.empty() ? request.Files[0] : request.FileName;
    if (chosen.empty()) return;
    fileName_ = chosen;
    filterIndex_ = request.FilterIndex;
    lblPath->SetPath(Lower(chosen));
}

void TfrmImport::btnNextClick() {
    if (!os::FileExists(fileName_)) return;
    {
        // The inner block releases the settings store before the read begins. Folder and filter
        // are saved before the file type is checked, so they are remembered even if the file is
        // then refused.
        auto store = OpenSettingsStore();
        store->WriteString("Import", "Default", FolderOf(fileName_));
        store->WriteInteger("Import", "Filter", filterIndex_);
    }
    TImportKind kind;
    if (!ImportKindOf(fileName_, kind)) {
        ui::MessageDlg("File Not Supported", ui::mtError, ui::Btn(ui::mbOK));
        rtl::Abort();
    }
    SetBusy(true);
    // Placed right after SetBusy(true) so that the normal end and each abort or exception below
    // enable the buttons again.
    rtl::TFinally idle{[this] { SetBusy(false); }};
    TImportContext context;
    context.FileName = fileName_;
    context.Formats = rtl::GetFormatSettings();
    context.DateOrder = cboDateFormat->currentText().toStdString();
    context.Today = rtl::Date();
    context.AskPassword = PasswordPrompt;
    context.ChooseAccount = [](const std::vector<std::string>& accounts) {
        std::vector<std::string> buttons = accounts;
        buttons.push_back("Cancel");
        const int chosen = ui::Dialogs().Choose("Import Wizard", ChooseAccountText, buttons);
        // Cancel is the extra last button. With two accounts it has index 2, which is not below 2,
        // so it gives -1, as does a negative answer from the dialog.
        return chosen >= 0 && chosen < int(accounts.size()) ? chosen : -1;
    };
    TImportFile file;
    try {
        file = ReadImportFile(fileName_, kind, context);
    } catch (const EWrongImportPassword& e) {
        // Shows the reader's own text, then aborts before Staging is touched; the first page stays
        // up for another try.
        ui::MessageDlg(e.what(), ui::mtError, ui::Btn(ui::mbOK));
        rtl::Abort();
    }
    std::string notes;
    // Puts a line break between notes but none before the first.
    for (const std::string& note : file.Notes) notes += (notes.empty() ? "" : "\n") + note;
    if (file.Rows.empty()) {
        ui::MessageDlg(notes.empty() ? NoTransactionsText : std::string(NoTransactionsText) + "\n" + notes,
                       ui::mtInformation, ui::Btn(ui::mbOK));
        rtl::Abort();
    }
    if (!notes.empty()) ui::MessageDlg(notes, ui::mtInformation, ui::Btn(ui::mbOK));
    {
        TProgressShown progress(this, "Reading ");
        // The grid lets go of the data source while the table is loaded. This matters on a second
        // Next after Back, when the grid is still attached from the first read.
        gridSelect->SetDataSource(nullptr);
        // Multiplying before dividing keeps the integer result useful: 37 of 250 gives 3700 / 250
        // = 14, where 37 / 250 would be 0.
        Staging.Load(file, [&](size_t done, size_t total) { progress.Set(int(done * 100 / total)); });
        progress.Set(100);
    }
    // Columns are chosen before the table is attached, then applied and given the tick box.
    // ShowPage comes last because it fits the widths of these columns to the view.
    gridSelect->Selected = WithWholeDates(*gridSelect, Staging.GridColumns());
    gridSelect->SetDataSource(&Staging.dsImport);
    gridSelect->ApplySelected();
    gridSelect->SetCheckBox("Select", "True", "False");
    ShowPage(true);
}

void TfrmImport::btnBackClick() { ShowPage(false); }

void TfrmImport::btnCancelClick() { Close(); }

void TfrmImport::SelectAll1Click() { Staging.SetAllSelected(true); }

void TfrmImport::UnselectAll1Click() { Staging.SetAllSelected(false); }

// Ctrl and the left button toggle the current row's tick. The abort stops the rest of the mouse
// handling for that click; other clicks, or an empty or closed table, return normally.
void TfrmImport::gridSelectMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift) {
    if (button != Qt::LeftButton || !(shift & Qt::ControlModifier)) return;
    if (!Staging.Exists() || !Staging.tblImport.Active() || Staging.tblImport.IsEmpty()) return;
    Staging.ToggleCurrent();
    rtl::Abort();
}

void TfrmImport::btnFinishClick() {
    // Taken as a copy, so the post works from a fixed list and not from the live table.
    const std::vector<TImportRow> rows = Staging.Rows();
    const size_t ticked = std::count_if(rows.begin(), rows.end(), [](const TImportRow& r) { return r.Select; });
    // With nothing ticked Finish acts like Cancel: the window closes and no posting is started.
    if (ticked == 0) {
        Close();
        return;
    }
    {
        SetBusy(true);
        // Locals are destroyed in reverse order, so the progress window closes first and the
        // buttons come back after it, also when the posting throws.
        rtl::TFinally idle{[this] { SetBusy(false); }};
        TProgressShown progress(this, "Importing ");
        TImportPostOptions options;
        options.FileID = host_.Data().FileID();
        options.FileName = fileName_;
        // Extra columns are posted only if the file has them and they are shown, so the user never
        // imports values the grid left out.
        options.WithExtras = Staging.Header().ExtraColumns && Staging.Header().ExtraColumnsShown;
        options.Progress = [&](size_t done, size_t total) {
            progress.Set(int(done * 100 / total));
        };
        // The whole list goes in, unticked rows included; each row carries its own Select.
        PostImportRows(host_.Data().PWDB, rows, options);
        progress.Set(100);
    }
    // Outside the block on purpose: busy_ is false again by now, and done would ignore the request
    // while it was set. An exception from the posting skips this line and leaves the wizard open.
    Close();
}

void TfrmImport::FormClose() {
    if (closed_) return;
    // Set before the work, so that a second call does nothing even if a step below throws.
    closed_ = true;
    auto store = OpenSettingsStore();
    store->WriteInteger("Import", "Width", width());
    store->WriteInteger("Import", "Height", height());
    host_.CalcActualBalance();
    host_.CalcBankBalance();
    // The grid must be detached before the table behind it is dropped.
    gridSelect->SetDataSource(nullptr);
    Staging.Drop();
}

void TfrmImport::done(int result) {
    // The progress window serves the message queue between rows: Escape or the
    // close box then must not delete the staging table under the read.
    if (busy_) return;
    // The cleanup runs before the base class ends the dialog, while the window still has its size
    // and the host can be reached.
    ui::Guard([this] { FormClose(); });
    ui::TForm::done(result);
}

void ShowImportWizard(IRegisterHost& host) {
    host.StopTimer();
    // Declared before the wizard so that it runs after the wizard is destroyed. The timer thus
    // stays stopped until the window and its staging are gone, and starts again even if an
    // exception passes through.
    rtl::TFinally restart{[&] { host.StartTimer(); }};
    TfrmImport wizard(host, host.Window());
    wizard.ShowModal();
}

}  // namespace penwick
