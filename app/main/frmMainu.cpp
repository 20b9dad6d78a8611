/*
 * Runs the register's main window: it builds the controls and commands, carries the program
 * through its start, and stores the settings when the window closes. AddCommand files each command
 * by name in commands_, and BindCommands and ConnectHandlers tie the names and controls to
 * handlers. FormCreate reads the settings and calls Load, which connects the folder, asks for the
 * login, lets ChooseFile settle the file and has OpenChosenFile fill the grid and totals. The
 * flags starting_, loggedIn_, started_ and closed_ decide what a failure or a close may do at each
 * stage. The register query is kept closed while the user and file tables move.
 */
#include "app/main/frmMainu.h"

#include <algorithm>
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QCloseEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QThread>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWindow>

#include "app/main/RegisterSql.h"
#include "app/forms/WriteFailure.h"
#include "app/main/RowColors.h"
#include "app/rules/DataBackup.h"
#include "app/rules/DataFolder.h"
#include "app/rules/RecordKeys.h"
#include "app/rules/RegisterColumns.h"
#include "app/rules/SchemaUpgrade.h"
#include "app/rules/TableFields.h"
#include "app/rules/TablePassword.h"
#include "engine/components/QuarryEngineError.h"
#include "engine/components/QuarrySession.h"
#include "platform/os/FileSystem.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/ScopeGuard.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Printers.h"
#include "platform/ui/QtText.h"
#include "platform/ui/Screen.h"
#include "platform/ui/SortTitleImages.h"

namespace penwick {

namespace {

using ui::Q;

constexpr const char* kTitle = "Penwick";

}  // namespace

// Paints the current row in the register's own colours (the focus colour
// behind the row's text colour), which the view's selection colours would
// otherwise cover; everything else is the grid's own painting.
class TRegisterRowDelegate : public QStyledItemDelegate {
public:
    // The inner delegate is borrowed and not deleted here. It is the one the view had before,
    // which setItemDelegate leaves alive, and it must outlive this object because painting and
    // sizing are both passed on to it.
    TRegisterRowDelegate(QAbstractItemDelegate* inner, QObject* parent) : QStyledItemDelegate(parent), inner_(inner) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem own(option);
        // A style fills a selected cell from Highlight and writes its text in HighlightedText, so
        // the cell's own brushes are put into those two palette entries. The change is made on a
        // copy of the option. A role that yields no brush leaves its entry as it was, and the cell
        // then shows the view's selection colour there.
        if (own.state & QStyle::State_Selected) {
            const QVariant background = index.data(Qt::BackgroundRole), text = index.data(Qt::ForegroundRole);
            if (background.canConvert<QBrush>()) own.palette.setBrush(QPalette::Highlight, background.value<QBrush>());
            if (text.canConvert<QBrush>()) own.palette.setBrush(QPalette::HighlightedText, text.value<QBrush>());
        }
        inner_->paint(painter, own, index);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return inner_->sizeHint(option, index);
    }

private:
    QAbstractItemDelegate* inner_;
};

// The register query as the filter dialog rewrites it.
class TfrmMain::TFilterQuery : public ui::IFilterQuery {
public:
    explicit TFilterQuery(TRegisterView& view) : view_(view) {}
    std::vector<std::string> SqlLines() const override { return view_.QueryLines(); }
    void SetSqlLines(const std::vector<std::string>& lines) override { view_.SetQueryLines(lines); }
    db::TDataSet* DataSet() const override { return &view_.qryRegister; }

private:
    TRegisterView& view_;
};

// The order of the calls matters. BuildControls creates the widgets and registers the commands,
// ConnectHandlers then dereferences those widgets, and BindCommands looks the commands up by name.
// No table is opened here; that waits for FormCreate, which can report a failure and end the
// program.
TfrmMain::TfrmMain(TMainOptions options, QWidget* parent)
    : QMainWindow(parent), options_(std::move(options)), places_(CurrentPlaces()),
      install_(CurrentInstallSettings()), view_(data_) {
    // Made before BuildControls, which hands its bare pointer to the filter dialog. The dialog
    // does not own it, so this object has to stay alive as long as the dialog may use it.
    filterQuery_ = std::make_unique<TFilterQuery>(view_);
    InstallRecurringFilters(data_);
    BuildControls();
    ConnectHandlers();
    BindCommands();
    BindProgramHooks();
}

// The application, the session and the screen can outlive this window, and they hold callbacks or
// a pointer that refer to it, so these are cleared here. The timer is stopped before its handler
// is taken away. The grid lets go of its data source before the query closes, and the query closes
// before the tables it reads.
TfrmMain::~TfrmMain() {
    ThreadedTimer1.SetEnabled(false);
    ThreadedTimer1.OnTimer = nullptr;
    ui::Application().OnHint = nullptr;
    if (quarry::TQuarrySession* session = quarry::DefaultSession()) session->OnPassword = nullptr;
    gridRegister->SetDataSource(nullptr);
    view_.qryRegister.Close();
    data_.CloseTables();
    // Cleared only while it still points here, so that a window which has since taken the place
    // keeps it.
    if (ui::Screen().MainWindow == this) ui::Screen().MainWindow = nullptr;
}

// ---------------------------------------------------------------- controls

void TfrmMain::BuildControls() {
    setObjectName("frmMain");
    setWindowTitle(Q(std::string(kTitle) + " - Untitled"));
    ui::Screen().MainWindow = this;

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    gridRegister = new ui::DBGrid(central);
    gridRegister->setObjectName("gridRegister");
    layout->addWidget(gridRegister, 1);

    pnlFooter = new QWidget(central);
    pnlFooter->setObjectName("pnlFooter");
    pnlFooter->setFixedHeight(26);
    pnlFooter->setAutoFillBackground(true);
    // The three labels sit in the footer without a layout. Their places come from pnlFooterResize,
    // which eventFilter calls when the footer changes size, so without this line they would stay
    // where they were created.
    pnlFooter->installEventFilter(this);
    auto makeLabel = [&](const char* name) {
        auto* label = new QLabel(pnlFooter);
        label->setObjectName(name);
        label->setAlignment(Qt::AlignCenter);
        return label;
    };
    pnlBeginning = makeLabel("pnlBeginning");
    pnlActual = makeLabel("pnlActual");
    pnlBank = makeLabel("pnlBank");
    layout->addWidget(pnlFooter);
    setCentralWidget(central);

    auto makePanel = [&](const char* name, int width, Qt::Alignment alignment) {
        auto* panel = new QLabel(this);
        panel->setObjectName(name);
        panel->setFixedWidth(width);
        panel->setAlignment(alignment | Qt::AlignVCenter);
        return panel;
    };
    StatPanel0 = makePanel("StatPanel0", 300, Qt::AlignLeft);
    StatPanel1 = makePanel("StatPanel1", 200, Qt::AlignHCenter);
    StatPanel2 = makePanel("StatPanel2", 200, Qt::AlignHCenter);
    statusBar()->setObjectName("StatBar");
    statusBar()->setSizeGripEnabled(true);
    statusBar()->addWidget(StatPanel0);
    statusBar()->addWidget(StatPanel1);
    statusBar()->addWidget(StatPanel2);

    // Has to come before the grid is set up below, because the grid's PopupMenu takes GridMenu,
    // which BuildMenus creates.
    BuildMenus();
    BuildToolBar();

    ui::TDBGridOptions& o = gridRegister->Options;
    o.RowSelect = o.AlwaysShowSelection = o.Titles = o.TitleButtons = o.ColumnResize = o.ColLines = o.RowLines = true;
    o.Editing = false;
    gridRegister->ApplyOptions();
    gridRegister->SetCheckBox(RegisterFields::Tax, "True", "False");
    gridRegister->SetCheckBox(RegisterFields::Select, "True", "False");
    gridRegister->PopupMenu = GridMenu;
    gridRegister->SetDataSource(&view_.dsRegister);
    QTableView* rows = gridRegister->View();
    // The view's present delegate is fetched as an argument before the new one replaces it, so the
    // wrapper gets the grid's own painter. Running this line a second time would wrap the wrapper.
    rows->setItemDelegate(new TRegisterRowDelegate(rows->itemDelegate(), rows));

    // This interval holds only until FormCreate puts the stored one in its place.
    ThreadedTimer1.SetInterval(5000);
    ThreadedTimer1.ThreadPriority = ui::tpTimeCritical;
    wwFilterDialog1.Query = filterQuery_.get();
    wwFilterDialog1.Caption = "Filter Register";
    wwFilterDialog1.HelpContext = 25;
    wwFilterDialog1.SelectedFields = {"TransDate=Register.TransDate", "Expense=Register.Expense",
                                      "Print=Register.Print",         "PayType=Paytype.PayType",
                                      "CheckNo=Register.CheckNo",     "Payee=Payee.Payee",
                                      "Memo=Memo.Memo",               "Amount=Register.Amount",
                                      "ClearDate=Register.ClearDate"};
    resize(1000, 700);
}

// Creates one command and files it under its name, which is also its object name; a name used
// twice would replace the earlier entry in commands_. The hint has the form "short|long", the
// short part for the tool tip and the long part for the status bar. Without a hint the caption
// serves for both: "English" becomes "English|English". The window owns the action, so a null menu
// is allowed and the caller then places the action itself.
QAction* TfrmMain::AddCommand(QMenu* menu, const std::string& name, const std::string& caption,
                              const std::string& hint, bool enabled) {
    auto* action = new QAction(Q(caption), this);
    action->setObjectName(Q(name));
    const std::string h = hint.empty() ? caption + "|" + caption : hint;
    action->setToolTip(Q(ui::GetShortHint(h)));
    action->setStatusTip(Q(ui::GetLongHint(h)));
    action->setEnabled(enabled);
    if (menu) menu->addAction(action);
    commands_[name] = action;
    return action;
}

// Answers nullptr for a name that was not registered. BindCommands uses the result without a
// check, so each name in its tables has to match one given to AddCommand letter for letter.
QAction* TfrmMain::Command(const std::string& name) const {
    const auto it = commands_.find(name);
    return it == commands_.end() ? nullptr : it->second;
}

// A command offered in several places has a separate action in each, such as mnuEditTransaction
// here, PopupEdit in the grid's menu and btnEdit on the tool bar. They share a handler through
// BindCommands but not their state: disabling one leaves the others enabled, so code that switches
// a command has to reach each of its names.
void TfrmMain::BuildMenus() {
    mnuFile = menuBar()->addMenu("&File");
    mnuFile->setObjectName("mnuFile");
    AddCommand(mnuFile, "mnuNew", "&New...", "New File|Create a New Register File");
    AddCommand(mnuFile, "mnuOpen", "&Open...", "Open File|Open Another Register File");
    AddCommand(mnuFile, "mnuSaveTransactionsAs", "&Save Transactions As...",
               "Save Transactions As|Copy the Shown Transactions into a New File");
    mnuFile->addSeparator();
    AddCommand(mnuFile, "mnuBackupDatabase", "&Backup Database...", "Backup Database|Backup Penwick Data To File");
    AddCommand(mnuFile, "mnuRestoreDatabase", "&Restore Database...", "Restore Database|Restore Database From File");
    AddCommand(mnuFile, "mnuExport", "&Export...", "Export|Export the Register");
    mnuFile->addSeparator();
    AddCommand(mnuFile, "mnuRepairDatabase", "Repair &Database", "Repair Database|Repair Every Table");
    AddCommand(mnuFile, "mnuPrintReports", "&Print Reports...", "Print Reports|Print Reports");
    AddCommand(mnuFile, "mnuPrintChecks", "Print Checks...", "Print Checks|Print Checks");
    mnuFile->addSeparator();
    AddCommand(mnuFile, "mnuCreateNewFilter", "Create New Filter", "Create New Filter|Filter the Register");
    AddCommand(mnuFile, "mnuLoadDeleteSavedFilter", "Load/Delete Saved Filter",
               "Load/Delete Saved Filter|Load or Delete a Saved Filter");
    AddCommand(mnuFile, "mnuCancelActiveFilter", "Cancel Active Filter", "Cancel Active Filter|Show All Transactions");
    mnuFile->addSeparator();
    mnuExitPenwick = AddCommand(mnuFile, "mnuExitPenwick", "E&xit Penwick", "Exit|Exit Penwick", true);

    mnuTools = menuBar()->addMenu("&Tools");
    mnuTools->setObjectName("mnuTools");
    AddCommand(mnuTools, "mnuAddTransaction", "Add Transaction...", "Add New Transaction|Add New Transaction");
    AddCommand(mnuTools, "mnuAddTransactionUsingDate", "Add Transaction Using Date...",
               "Add Transaction Using Date|Add New Transaction with the Date of the Current One");
    AddCommand(mnuTools, "mnuEditTransaction", "Edit Transaction...", "Edit Transaction|Edit Current Transaction");
    AddCommand(mnuTools, "mnuDeleteTransaction", "Delete Transaction",
               "Delete Transaction|Delete Current Transaction");
    mnuTools->addSeparator();
    AddCommand(mnuTools, "mnuCleared", "Cleared", "Cleared|Set Transaction Cleared or Uncleared");
    AddCommand(mnuTools, "mnuCopyTransaction", "Copy Transaction", "Copy Transaction|Copy Current Transaction");
    AddCommand(mnuTools, "mnuSelect", "Select", "Select|Select or Unselect Transaction");
    AddCommand(mnuTools, "mnuSelectAll", "Select All", "Select All|Select All Transactions");
    AddCommand(mnuTools, "mnuUnselectAll", "Unselect All", "Unselect All|Unselect All Transactions");
    mnuTools->addSeparator();
    AddCommand(mnuTools, "mnuFind", "Find...", "Find|Find Transactions");
    AddCommand(mnuTools, "mnuSort", "Sort...", "Sort|Sort the Register");
    mnuTools->addSeparator();
    AddCommand(mnuTools, "mnuPassword", "Password...", "Password|Change User Name or Password");
    AddCommand(mnuTools, "mnuImportWizard", "Import Wizard...", "Import|Import Bank and Finance Files");
    AddCommand(mnuTools, "mnuReoccurringTransactions", "Reoccurring Transactions...",
               "Reoccurring Transactions|Reoccurring Transactions");
    AddCommand(mnuTools, "mnuCalculator", "Calculator", "Calculator|Start the Calculator");
    mnuTools->addSeparator();
    QMenu* font = mnuTools->addMenu("Font");
    AddCommand(font, "miGridFont", "Grid Font", "Grid Font|Change the Grid Font");
    AddCommand(font, "miGridTitleFont", "Grid Title Font", "Grid Title Font|Change the Grid Title Font");
    QMenu* color = mnuTools->addMenu("Color");
    // The colour entries carry no hint, so AddCommand uses their captions for the tool tip and the
    // status text.
    AddCommand(color, "miGridIncomeColor", "Income Text Color");
    AddCommand(color, "miGridExpenseColor", "Expense Text Color");
    AddCommand(color, "miGridNegativeColor", "Negative Balance Text Color");
    AddCommand(color, "miSelectRowColor", "Select Row Color");
    AddCommand(color, "miAlternating", "Alternating Row Color");
    AddCommand(color, "miBackground", "Grid Background Color");
    AddCommand(color, "ColorUnclearedColor", "Uncleared Row Color");
    mnuTools->addSeparator();
    QMenu* language = mnuTools->addMenu("Language");
    AddCommand(language, "mnuEnglish", "English");
    AddCommand(language, "mnuSpanish", "Spanish");
    AddCommand(mnuTools, "mnuSettings", "&Settings", "Settings|Change Settings");

    mnuHelp = menuBar()->addMenu("&Help");
    mnuHelp->setObjectName("mnuHelp");
    AddCommand(mnuHelp, "miContents", "&Contents", "Contents|Help Contents");
    mnuHelp->addSeparator();
    AddCommand(mnuHelp, "miCheckForUpdate", "Check for Update...", "Check for Update|Check for a Newer Release");
    mnuHelp->addSeparator();
    AddCommand(mnuHelp, "miAbout", "&About Penwick...", "About|About Penwick");

    GridMenu = new QMenu(this);
    GridMenu->setObjectName("GridMenu");
    AddCommand(GridMenu, "PopupAdd", "Add Transaction", "Add New Transaction|Add New Transaction");
    AddCommand(GridMenu, "PopupEdit", "Edit Transaction", "Edit Transaction|Edit Current Transaction");
    AddCommand(GridMenu, "PopupDelete", "Delete Transaction", "Delete Transaction|Delete Current Transaction");
    AddCommand(GridMenu, "Clear1", "Clear", "Clear|Set Transaction Cleared or Uncleared");
    AddCommand(GridMenu, "IncreaseClearedDate1Day1", "Increase Cleared Date 1 Day");
    AddCommand(GridMenu, "DecreaseClearedDate1Day1", "Decrease Cleared Date 1 Day");
    AddCommand(GridMenu, "PopupSelect1", "Select", "Select|Select or Unselect Transaction");
    GridMenu->addSeparator();
    AddCommand(GridMenu, "miDue", "Due Transactions", "Due Transactions|Due Transactions");
    AddCommand(GridMenu, "miPayTypes", "Pay Types", "Pay Types|Edit Pay Types");
    AddCommand(GridMenu, "miPayees", "Payees", "Payees|Edit Payees");
    AddCommand(GridMenu, "miMemos", "Memos", "Memos|Edit Memos");
    QMenu* popupFont = GridMenu->addMenu("Font");
    AddCommand(popupFont, "PopupGridFont", "Grid Font", "Grid Font|Change the Grid Font");
    AddCommand(popupFont, "PopupGridTitleFont", "Grid Title Font", "Grid Title Font|Change the Grid Title Font");
    QMenu* popupColor = GridMenu->addMenu("Color");
    AddCommand(popupColor, "FocusColor1", "Focus Color");
    AddCommand(popupColor, "PopupIncomeColor", "Income Color");
    AddCommand(popupColor, "PopupExpenseColor", "Expense Color");
    AddCommand(popupColor, "PopupNegativeColor", "Negative Color");
    AddCommand(popupColor, "miPopupSelectColor", "Select Color");
    AddCommand(popupColor, "PopupAlternatingRowColor", "Alternating Row Color");
    AddCommand(popupColor, "PopupBackgroundColor", "Background Color");
    AddCommand(popupColor, "PopupUnclearedColor", "Uncleared Color");
    GridMenu->addSeparator();
    // The two move entries are created enabled because ConnectHandlers connects them, not
    // BindCommands, which would enable them. From then on SetMoveCommands switches them together
    // with their tool bar twins.
    miMoveUp = AddCommand(GridMenu, "miMoveUp", "Move Transaction Up", "Move Transaction Up|Move Transaction Up", true);
    miMoveDown = AddCommand(GridMenu, "miMoveDown", "Move Transaction Down",
                            "Move Transaction Down|Move Transaction Down", true);

    FooterMenu = new QMenu(this);
    FooterMenu->setObjectName("FooterMenu");
    miBold = AddCommand(FooterMenu, "miBold", "Bold", "Bold|Change Footer Font to Bold", true);
    // Qt flips a checkable action before it emits triggered, so miBoldClick finds the new state in
    // isChecked and does not toggle anything itself.
    miBold->setCheckable(true);
}

void TfrmMain::BuildToolBar() {
    ToolBar1 = addToolBar("Tools");
    ToolBar1->setObjectName("ToolBar1");
    ToolBar1->setMovable(false);
    ToolBar1->setToolButtonStyle(Qt::ToolButtonTextOnly);
    struct TButton {
        const char* Name;
        const char* Caption;
        const char* Hint;
    };
    static constexpr TButton kButtons[] = {
        {"btnNew", "New", "New|Create a New Register File"},
        {"btnOpen", "Open", "Open|Open Another Register File"},
        {"btnPrint", "Reports", "Reports|Print Reports"},
        {"btnCheck", "Checks", "Checks|Print Checks"},
        {"btnAdd", "Add", "Add New Transaction|Add New Transaction"},
        {"btnEdit", "Edit", "Edit Transaction|Edit Current Transaction"},
        {"btnDelete", "Delete", "Delete Transaction|Delete Current Transaction"},
        {"btnCopy", "Copy", "Copy Transaction|Copy Current Transaction"},
        {"btnFind", "Find", "Find|Find Transactions"},
        {"btnWizard", "Import", "Import|Import Bank and Finance Files"},
        {"btnSort", "Sort", "Sort|Sort the Register"},
        {"btnFilter", "Filter", "Filter|Filter the Register"},
        {"btnReoccur", "Reoccur", "Reoccur|Reoccurring Transactions"},
        {"btnCalculator", "Calc", "Calc|Start the Calculator"},
    };
    // With a null menu AddCommand only registers the action; its place on the bar comes from
    // addAction here, in the order of the table.
    for (const TButton& b : kButtons) ToolBar1->addAction(AddCommand(nullptr, b.Name, b.Caption, b.Hint));
    ToolBar1->addSeparator();
    btnMoveUp = AddCommand(nullptr, "btnMoveUp", "", "Up|Move Transaction Up", true);
    // The caption is empty, so the arrow is given as the icon text, which is what a text-only tool
    // button displays.
    btnMoveUp->setIconText(QString::fromUtf8("\u25B2"));
    btnMoveDown = AddCommand(nullptr, "btnMoveDown", "", "Down|Move Transaction Down", true);
    btnMoveDown->setIconText(QString::fromUtf8("\u25BC"));
    ToolBar1->addAction(btnMoveUp);
    ToolBar1->addAction(btnMoveDown);
}

// Gives the registered commands their handlers, shortcuts and menu updates. It has to run after
// BuildMenus and BuildToolBar, and only once, since each connect adds a call and a second run
// would carry out a command twice per click.
void TfrmMain::BindCommands() {
    auto bind = [this](const char* name, std::function<void()> handler) {
        QAction* action = Command(name);
        // Binding a handler is also what enables the action, so a command that is registered but
        // left out of the tables keeps the state AddCommand gave it.
        action->setEnabled(true);
        connect(action, &QAction::triggered, this, [handler] { ui::Guard(handler); });
    };
    // Several names may lead to one handler, but a name belongs in this table only once: Qt would
    // keep both connections and run both handlers at a single click.
    const std::pair<const char*, void (TfrmMain::*)()> plain[] = {
        {"mnuNew", &TfrmMain::mnuNewClick},
        {"btnNew", &TfrmMain::mnuNewClick},
        {"mnuOpen", &TfrmMain::mnuOpenClick},
        {"btnOpen", &TfrmMain::mnuOpenClick},
        {"mnuSaveTransactionsAs", &TfrmMain::mnuSaveTransactionsAsClick},
        {"mnuBackupDatabase", &TfrmMain::mnuBackupDatabaseClick},
        {"mnuRestoreDatabase", &TfrmMain::mnuRestoreDatabaseClick},
        {"mnuExport", &TfrmMain::mnuExportClick},
        {"mnuPrintReports", &TfrmMain::btnPrintClick},
        {"btnPrint", &TfrmMain::btnPrintClick},
        {"mnuPrintChecks", &TfrmMain::btnCheckClick},
        {"btnCheck", &TfrmMain::btnCheckClick},
        {"mnuRepairDatabase", &TfrmMain::mnuRepairDatabaseClick},
        {"mnuCreateNewFilter", &TfrmMain::btnFilterClick},
        {"btnFilter", &TfrmMain::btnFilterClick},
        {"mnuLoadDeleteSavedFilter", &TfrmMain::mnuLoadDeleteSavedFilterClick},
        {"mnuCancelActiveFilter", &TfrmMain::mnuCancelActiveFilterClick},
        {"mnuEditTransaction", &TfrmMain::miEditClick},
        {"btnEdit", &TfrmMain::miEditClick},
        {"PopupEdit", &TfrmMain::miEditClick},
        {"mnuDeleteTransaction", &TfrmMain::btnDeleteClick},
        {"btnDelete", &TfrmMain::btnDeleteClick},
        {"PopupDelete", &TfrmMain::btnDeleteClick},
        {"mnuCleared", &TfrmMain::miClearClick},
        {"Clear1", &TfrmMain::miClearClick},
        {"IncreaseClearedDate1Day1", &TfrmMain::IncreaseClearedDate1Day1Click},
        {"DecreaseClearedDate1Day1", &TfrmMain::DecreaseClearedDate1Day1Click},
        {"mnuCopyTransaction", &TfrmMain::btnCopyClick},
        {"btnCopy", &TfrmMain::btnCopyClick},
        {"mnuSelect", &TfrmMain::mnuSelectClick},
        {"PopupSelect1", &TfrmMain::mnuSelectClick},
        {"mnuSelectAll", &TfrmMain::mnuSelectAllClick},
        {"mnuUnselectAll", &TfrmMain::mnuUnselectAllClick},
        {"mnuFind", &TfrmMain::btnFindClick},
        {"btnFind", &TfrmMain::btnFindClick},
        {"mnuSort", &TfrmMain::btnSortClick},
        {"btnSort", &TfrmMain::btnSortClick},
        {"mnuPassword", &TfrmMain::btnUserClick},
        {"mnuImportWizard", &TfrmMain::btnWizardClick},
        {"btnWizard", &TfrmMain::btnWizardClick},
        {"mnuReoccurringTransactions", &TfrmMain::btnReoccurClick},
        {"btnReoccur", &TfrmMain::btnReoccurClick},
        {"mnuCalculator", &TfrmMain::btnCalculatorClick},
        {"btnCalculator", &TfrmMain::btnCalculatorClick},
        {"miGridFont", &TfrmMain::miGridFontClick},
        {"PopupGridFont", &TfrmMain::miGridFontClick},
        {"miGridTitleFont", &TfrmMain::miGridTitleFontClick},
        {"PopupGridTitleFont", &TfrmMain::miGridTitleFontClick},
        {"mnuEnglish", &TfrmMain::mnuEnglishClick},
        {"mnuSpanish", &TfrmMain::mnuSpanishClick},
        {"mnuSettings", &TfrmMain::mnuSettingsClick},
        {"miDue", &TfrmMain::miDueClick},
        {"miPayTypes", &TfrmMain::miPayTypesClick},
        {"miPayees", &TfrmMain::miPayeesClick},
        {"miMemos", &TfrmMain::miMemosClick},
        {"miContents", &TfrmMain::miContentsClick},
        {"miCheckForUpdate", &TfrmMain::miCheckForUpdateClick},
        {"miAbout", &TfrmMain::miAboutClick},
    };
    // The init capture copies the member pointer. A structured binding cannot be captured by its
    // plain name before C++20, and the table is a local that is gone when the click comes.
    for (const auto& [name, handler] : plain) bind(name, [this, handler = handler] { (this->*handler)(); });
    // Adding takes an argument and so does not fit the table of plain handlers. These three names
    // start with today's date, while the command bound after them takes the date of the current
    // row.
    for (const char* name : {"mnuAddTransaction", "btnAdd", "PopupAdd"})
        bind(name, [this] { btnAddClick(TAddDate::Today); });
    bind("mnuAddTransactionUsingDate", [this] { btnAddClick(TAddDate::CurrentRow); });
    // The name is captured by value because the handler lives on after the loop. One method serves
    // the colour commands and tells them apart by this name, so each name in the list must also
    // have been registered by BuildMenus.
    for (const std::string& name : ColorCommandNames()) bind(name.c_str(), [this, name] { ColorCommand(name); });

    // A key is given to one action only, the menu's. If the matching tool bar or popup action had
    // it as well, Qt would find the shortcut ambiguous and trigger neither.
    const std::pair<const char*, QKeySequence> keys[] = {
        {"mnuNew", QKeySequence::New},           {"mnuOpen", QKeySequence::Open},
        {"mnuAddTransaction", Qt::Key_Insert},   {"mnuEditTransaction", Qt::CTRL | Qt::Key_E},
        {"mnuCopyTransaction", Qt::CTRL | Qt::Key_D}, {"mnuFind", QKeySequence::Find},
        {"mnuCleared", Qt::CTRL | Qt::Key_K},    {"mnuSelect", Qt::CTRL | Qt::Key_Space},
        {"miContents", QKeySequence::HelpContents}, {"mnuExitPenwick", QKeySequence::Quit},
    };
    for (const auto& [name, key] : keys) Command(name)->setShortcut(key);
    Command("mnuDeleteTransaction")->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Delete));

    // Both menus are brought up to date at the moment they open, so their entries can follow the
    // current row without being refreshed at each move in the grid.
    connect(GridMenu, &QMenu::aboutToShow, this, [this] { ui::Guard([this] { GridMenuPopup(); }); });
    connect(mnuTools, &QMenu::aboutToShow, this, [this] { ui::Guard([this] { mnuToolsClick(); }); });
    gridRegister->OnDblClick = [this](ui::DBGrid&) { miEditClick(); };
}

void TfrmMain::ConnectHandlers() {
    // Returns a new callable that holds its own copy of the handler, so the connection does not
    // depend on any local of this method.
    auto guarded = [](std::function<void()> handler) { return [handler] { ui::Guard(handler); }; };
    connect(mnuExitPenwick, &QAction::triggered, this, guarded([this] { miExitClick(); }));
    connect(miBold, &QAction::triggered, this, guarded([this] { miBoldClick(); }));
    // The tool bar button and the popup entry are separate actions and are both connected to the
    // one move handler.
    for (QAction* up : {btnMoveUp, miMoveUp}) connect(up, &QAction::triggered, this, guarded([this] { btnMoveUpClick(); }));
    for (QAction* down : {btnMoveDown, miMoveDown})
        connect(down, &QAction::triggered, this, guarded([this] { btnMoveDownClick(); }));

    gridRegister->OnTitleButtonClick = [this](ui::DBGrid&, const std::string& field) {
        gridRegisterTitleButtonClick(field);
    };
    gridRegister->OnCalcCellColors = [this](ui::DBGrid&, db::TField* field, bool highlight, QFont&, QBrush& brush,
                                            QColor& text) { gridRegisterCalcCellColors(field, highlight, brush, text); };
    gridRegister->OnCalcTitleImage = [this](ui::DBGrid&, db::TField* field, ui::TTitleImageAttributes& attributes) {
        gridRegisterCalcTitleImage(field, attributes);
    };
    gridRegister->OnExportField = [this](ui::DBGrid&, db::TField* field, bool& accept) {
        gridRegisterExportField(field, accept);
    };

    // Through these callbacks the register view asks the window whether a filter holds and hands
    // it the finished footer texts and the state of the move commands. A filter counts as active
    // as soon as the filter dialog has a condition on at least one field.
    view_.FilterActive = [this] { return !wwFilterDialog1.FieldInfo.empty(); };
    view_.OnBeginning = [this](const std::string& text) { pnlBeginning->setText(Q(text)); };
    view_.OnActual = [this](const std::string& text) { pnlActual->setText(Q(text)); };
    view_.OnBank = [this](const std::string& text) { pnlBank->setText(Q(text)); };
    view_.OnMoveCommands = [this](bool enabled) { SetMoveCommands(enabled); };

    // The handler is only attached here. FormCreate and Load keep the timer stopped, and
    // OpenChosenFile starts it once the data is in.
    ThreadedTimer1.OnTimer = [this](ui::TThreadedTimer&) { ThreadedTimer1Timer(); };
}

// ---------------------------------------------------------------- start

void TfrmMain::PlaceWindow(const TMainSettings& s) {
    // Left and Top are the place of the frame, as FormClose stores them;
    // Width and Height the size inside it.
    move(s.Left, s.Top);
    resize(s.Width, s.Height);
}

// Carries the start from the settings to the open register. The order is needed: DataDir has to be
// known before the folder is inspected or repaired, and FilterName, the sort and the saved
// filters' file have to be in place before Load uses them. What Load throws is sorted below by how
// far the start had come.
void TfrmMain::FormCreate() {
    // However the start ends, a close asked meanwhile is asked again after it.
    starting_ = true;
    // Runs on the early return and after the handlers as well. The close is queued so that it
    // comes from the event loop after this method has returned; by then starting_ is false, and
    // closeEvent carries it out and no longer puts it off.
    rtl::TFinally askedClose{[this] {
        starting_ = false;
        if (closeAsked_) QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
    }};
    try {
        // 1-2: the footer, the timer stopped; the saved filters.
        ThreadedTimer1.SetEnabled(false);
        pnlBeginning->setText(QString());
        pnlActual->setText(QString());
        pnlBank->setText(QString());
        SavedFilters.SetDelimiter("///");
        SavedFilters.SetFilePath(places_.FilterFile);
        SavedFilters.SetwwFilterDialog(&wwFilterDialog1);

        // 3: the command line.
        commandLine_ = ParseCommandLine(options_.Arguments);

        // 4: help and the hint.
        ui::Application().HelpFile = ExeDir() + "penwick.chm";
        ui::Application().OnHint = [this] { DisplayHint(); };

        // 5-7: the settings.
        std::unique_ptr<ui::TIniFile> store = OpenSettingsStore();
        // A folder named on the command line goes before the stored one, for this run.
        DataDir = commandLine_.DataFolder ? *commandLine_.DataFolder : ReadDataFolder(*store, places_);
        settings_ = ReadMainSettings(*store, ui::Screen().Width(), ui::Screen().Height());
        PlaceWindow(settings_);
        AutoBackupPrompt = settings_.AutomaticBackupPrompt;
        AutoBackup = settings_.AutomaticBackup;
        gridRegister->Font = ui::ToQFont(settings_.MainGridFont);
        RepeatAdd = settings_.Repeat;
        Colors = settings_.Colors;
        gridRegister->AlternatingRowColor = Colors.Alternate;
        // The printer in use is noted before the stored one is selected, because
        // CurrentPrinterName would afterwards name the selected one.
        DefaultPrinterName = ui::Printers().CurrentPrinterName();
        if (!settings_.Printer.empty()) ui::Printers().SelectPrinter(settings_.Printer);
        gridRegister->Selected = settings_.Columns;
        gridRegister->ApplySelected();
        FilterName = settings_.Filter;
        gridRegister->Color = Colors.Color;
        // From here on Colors holds the user's values. Until then GridLooks answers nothing, and
        // FormClose would keep the colours in settings_ so that the defaults do not overwrite
        // them.
        ColorsLoaded = true;
        miBold->setChecked(settings_.FooterBold);
        // setChecked does not emit triggered, so the handler has to be called by hand for the
        // labels to change.
        miBoldClick();  // applies the tick read
        // Set before the images are made, because their size is measured from this font: a title
        // height of 18 gives images of 12.
        gridRegister->TitleFont = ui::ToQFont(settings_.MainGridTitleFont);
        // Two thirds of the title's height: beside the title of a column of
        // ten characters ("Check No.") the image leaves the text whole.
        gridRegister->TitleImageList = ui::SortOrderTitleImages(QFontMetrics(gridRegister->TitleFont).height() * 2 / 3,
                                                                palette().color(QPalette::ButtonText),
                                                                devicePixelRatioF());
        ThreadedTimer1.SetInterval(settings_.Timer);
        // Only noted here; Load applies it to the query before the tables open.
        view_.SortSpec = settings_.Sort;

        // A folder named on the command line that holds no tables may be a
        // mistyped name: a new, empty register is made there only on Yes.
        if (commandLine_.DataFolder && InspectDataFolder(DataDir).Empty() &&
            ui::MessageDlg("The folder \"" + DataDir +
                               "\" holds no Penwick data.  Make a new, empty data folder there?",
                           ui::mtConfirmation, ui::mbYes | ui::mbNo) != ui::mrYes) {
            // On No the program ends without a login. loggedIn_ is still false, so FormClose
            // returns at once and stores nothing from this start.
            gridRegister->SetDataSource(nullptr);
            ui::Application().Terminate();
            return;
        }

        // The repair of "-r" runs before the data is opened.
        if (commandLine_.Repair && OnRepair) OnRepair();

        Load();
    } catch (const quarry::EQuarryEngineError& e) {
        // Asked first and only while nobody is logged in: a folder that refuses writes gets a
        // message of its own, and no repair is offered for it.
        if (!loggedIn_ && e.ErrorCode == 11013) {
            // The folder (its lock file first) refuses this user's writes.
            ui::Application().ShowException(UnwritableFolderText(DataDir));
            // The message has just been shown, so the exception is not reported a second time.
            EndFailedStart(false);
        } else if (started_ || !OnRepair || !RepairMends(e.ErrorCode)) {
            // A repair is offered only when three things hold: the start had not finished, a
            // repair is hooked up, and the error is of a kind that a repair mends. Otherwise the
            // error is reported, and the program ends if nobody is logged in.
            EndFailedStart(true);
        } else if (!RepairAtStart(e.what())) {
            // Reached when the user answers No to the repair. The window then comes up without
            // data, and the repair or a restore can still be chosen from the menu.
            ShowWithoutData();
        }
    } catch (...) {
        EndFailedStart(true);
    }
}

// Decides whether FormCreate offers a repair. A code outside this list leads to the plain error
// report instead.
bool TfrmMain::RepairMends(uint16_t engineCode) {
    // A damaged or missing index, BLOB or table file.
    return engineCode == 8961 || engineCode == 8962 || engineCode == 8963 || engineCode == 8965 ||
           engineCode == 11010;
}

std::string TfrmMain::UnwritableFolderText(const std::string& folder) {
    return "Penwick cannot write to its data folder \"" + folder +
           "\".\n\nYou need write access to this folder: ask its owner or your administrator for it, "
           "or start Penwick with a data folder you can write to.";
}

// Offers the repair and goes on with the start after it. The answer is false only when the user
// declines; a repair or a second attempt that fails has been reported here and still answers true,
// so the caller does nothing more. OnRepair must be set, which FormCreate checks before the call.
bool TfrmMain::RepairAtStart(const std::string& message) {
    if (ui::MessageDlg(message + "\n\nRepair the data folder now?", ui::mtError, ui::mbYes | ui::mbNo) != ui::mrYes)
        return false;
    try {
        OnRepair();
        // A table opened after the login: the start goes on with the login
        // it has; before it, the start begins again.
        if (loggedIn_)
            OpenChosenFile();
        else
            Load();
    } catch (...) {
        // A repair that did not mend it leaves no command acting on tables
        // that do not open.
        EndFailedStart(true);
        // Without a login EndFailedStart has already ended the program. With one it only reports,
        // so the data and its commands are taken away here.
        if (loggedIn_) ShowWithoutData();
    }
    return true;
}

// Has to be called from inside a catch block, because HandleException takes no argument and
// reports the exception being handled. Before the login the program ends; after it the window
// stays open and only the message appears.
void TfrmMain::EndFailedStart(bool tell) {
    if (tell) ui::Application().HandleException();
    if (!loggedIn_) {
        // Nothing of the register may be shown without a login.
        gridRegister->SetDataSource(nullptr);
        failed_ = true;
        ui::Application().Terminate();
    }
}

void TfrmMain::ShowWithoutData() {
    // The start stops before the login: the window comes up with nothing of
    // the data shown and with the commands that need no login only, the
    // repair and the restore (which loads the window again, login and all).
    gridRegister->SetDataSource(nullptr);
    // With the login dropped, FormClose stores neither settings nor the file to reopen, and a
    // later Load passes through the login again.
    loggedIn_ = false;
    StatPanel1->setText(QString());
    // Closing may itself fail on damaged tables. That must not stop the locking of the commands
    // below, so the exception is dropped.
    try {
        view_.qryRegister.Close();
        data_.CloseTables();
    } catch (...) {
    }
    static const char* const kept[] = {"mnuRepairDatabase", "mnuRestoreDatabase", "mnuExitPenwick",
                                       "mnuCalculator",     "btnCalculator",      "miContents",
                                       "miAbout"};
    for (const auto& [name, action] : commands_) {
        // Only commands that are enabled now are locked and remembered. A move command the view
        // had switched off stays out of lockedCommands_, so Load does not enable it by mistake
        // when it unlocks the others.
        if (!action->isEnabled() || std::find(std::begin(kept), std::end(kept), name) != std::end(kept)) continue;
        action->setEnabled(false);
        lockedCommands_.push_back(action);
    }
    UpdateCaption();
    show();
}

// Connects the data folder, and can run again after a repair or a restore. It drops the old
// connection first, reads the installation's values, installs the password question before any
// table is touched, and has an interrupted restore dealt with before the folder is prepared and
// opened.
void TfrmMain::ConnectData() {
    quarry::TQuarrySession& session = *quarry::DefaultSession();
    data_.Disconnect();
    if (!places_.PrivateFolder.empty()) os::ForceFolders(places_.PrivateFolder);
    installValues_ = install_.Load();
    // The engine calls this when a table does not open with the passwords it has. continueOn
    // starts as false, so each early return below makes the engine give up with its error.
    session.OnPassword = [this](quarry::TQuarrySession* sender, bool& continueOn) {
        continueOn = false;
        // The question is put once. If the password typed does not fit, the next call returns here
        // and the engine's error ends the attempt instead of the question coming back without end.
        if (tablePasswordAsked_) return;
        tablePasswordAsked_ = true;
        std::string value;
        if (!ui::Dialogs().PasswordQuery("Table Password",
                                         "The tables of this data folder do not open with this installation's "
                                         "password. Password of the tables:",
                                         value, int(TInstallSettings::MaxValueLength)) ||
            value.empty())
            return;
        sender->AddPassword(value);
        // Only remembered at this point. It is stored by KeepAskedTablePassword after the tables
        // have opened, so a mistyped password does not replace the installation's own.
        askedTablePassword_ = value;
        continueOn = true;
    };
    if (!session.Active()) session.Open();
    RecoverInterruptedRestore(DataDir);
    PrepareDataFolder(session, DataDir, installValues_.TablePassword);
    data_.Connect(DataDir, installValues_.TablePassword, places_.PrivateFolder);
    SetRecordKeyFolder(DataDir);
}

// Called right after OpenTables, when the password typed has proved itself. It goes to the
// installation's file and to the values in memory, and is then forgotten so that a later load does
// not store it again. Nothing happens when no password was asked for.
void TfrmMain::KeepAskedTablePassword() {
    if (!askedTablePassword_) return;
    KeepTablePassword(install_.FileUsed(), *askedTablePassword_);
    installValues_.TablePassword = *askedTablePassword_;
    askedTablePassword_.reset();
}

// Loads the data folder from connection to open register. It can run more than once, at the start
// and after a repair, so it stops the timer, clears an earlier filter, attaches the grid again and
// unlocks commands without relying on the state a first run finds.
void TfrmMain::Load() {
    // 1-3: the session and the database.
    ThreadedTimer1.SetEnabled(false);
    ConnectData();

    StatPanel2->setText("No Filter");
    // Cleared and applied before the tables open, so conditions left from an earlier load do not
    // narrow the register now.
    wwFilterDialog1.ClearFilter();
    wwFilterDialog1.ApplyFilter();

    // 5: the upgrade, every group guarded on its own.
    UpgradeSchema(data_.PWDB);

    // 6-7: the register and the tables.
    view_.ApplySortOrder(view_.SortSpec);
    data_.OpenTables();
    KeepAskedTablePassword();
    // 4: the saved filter, once the register is open: the filter dialog
    // offers the register's fields only, which a closed query does not know.
    // Loading it reopens the register with its conditions. Without a saved
    // filter to load the register and its totals wait for the file chosen
    // below: the window is hidden until then, and what they would show now
    // is worked out again after the choice.
    const bool savedFilter = !FilterName.empty() && os::FileExists(SavedFilters.FilePath());
    if (savedFilter) {
        CalcActualBalance();
        // The panel names the filter only if it was loaded and brought at least one condition;
        // otherwise "No Filter" stays.
        if (LoadSavedFilterAtStart(SavedFilters, FilterName) && !wwFilterDialog1.FieldInfo.empty())
            StatPanel2->setText(Q("Filtered: " + FilterName));
        CalcBankBalance();
    }
    UpdateCaption();

    // The register stays closed through the login and the choice of the
    // file: every move of the user and file tables would run its query
    // again. The totals after the choice open it once.
    view_.qryRegister.Close();

    // 8: the login, unless the only user has no password.
    quarry::TQuarryTable& user = data_.tblUser;
    // Relies on the order of evaluation: the password is read only if there is exactly one user,
    // and only after First has moved to that row. With no user or with two, the login is shown.
    const bool onlyUserWithoutPassword =
        user.RecordCount() == 1 && (user.First(), user.FieldByName(UserFields::Password)->AsString().empty());
    if (!onlyUserWithoutPassword) {
        const std::optional<std::string> userID = options_.Dialogs.Login(*this);
        // Cancel ends the program. Neither the showing of the window nor the choice of a file
        // further down is reached, and the grid is left without a data source.
        if (!userID) {
            gridRegister->SetDataSource(nullptr);
            ui::Application().Terminate();
            return;
        }
        // Refreshed so that Locate also finds rows the login dialog may have written. The file
        // table follows the user row, so this move decides whose files ChooseFile will count.
        user.Refresh();
        user.Locate(UserFields::UserID, rtl::Variant(*userID), {});
    }
    loggedIn_ = true;
    // ShowWithoutData may have detached the grid and locked commands before this load. Both are
    // undone only now, after the login, and just the commands it had locked itself are enabled.
    if (gridRegister->DataSource() != &view_.dsRegister) gridRegister->SetDataSource(&view_.dsRegister);
    for (QAction* action : lockedCommands_) action->setEnabled(true);
    lockedCommands_.clear();
    show();
    // Maximised over the place and size set by PlaceWindow, which remain the normal bounds that
    // the window returns to and that FormClose stores.
    if (settings_.Maximized) setWindowState(windowState() | Qt::WindowMaximized);

    // 9: the file.
    ChooseFile();
    // Must follow ChooseFile, because the totals and rows are worked out for the file that is
    // current then.
    OpenChosenFile();
}

// Opens the register for the current file. Load closed the query, and working out the totals opens
// it again, once. RepairAtStart also calls this alone when the login had already been made.
void TfrmMain::OpenChosenFile() {
    {
        // The window is painted before the register's query runs, and the
        // hourglass stands over it until the rows and totals are in.
        ui::TWaitCursor wait;
        PaintBeforeWork();
        CalcActualBalance();
        CalcBankBalance();
    }
    // Set only after rows and totals have come in. An error before this point can still lead to
    // the offer of a repair, one after it cannot.
    started_ = true;

    // 10
    ThreadedTimer1.SetEnabled(true);
}

void TfrmMain::PaintBeforeWork() {
    // A hidden window is not going to be exposed, and the loop below would wait its full second
    // for nothing.
    if (!isVisible()) return;
    // The window system maps a window shown just now on its own time: the
    // events of its showing are let through (input waits for the loop) until
    // it is exposed, for a second at most, and then it is painted at once.
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        // User input stays queued, so no command can start between the choice of the file and its
        // opening. Other events are delivered, a close among them, which closeEvent puts off while
        // starting_ is set.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        const QWindow* handle = windowHandle();
        // Three ways out: no native window to ask, the window is exposed, or a second has passed.
        // With pauses of 5 ms that is at most about 200 rounds.
        if (!handle || handle->isExposed() || waited.elapsed() >= 1000) break;
        QThread::msleep(5);
    }
    repaint();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// Leaves the file table on one of the user's files and the caption showing it. One file is taken
// without a question, several bring up the list, and with none a new one is made. The user table
// must already stand on the logged-in user.
void TfrmMain::ChooseFile() {
    quarry::TQuarryTable& file = data_.tblFile;
    const std::string userName = data_.tblUser.FieldByName(UserFields::User)->AsString();
    StatPanel1->setText(Q("User: " + userName));
    const int files = file.RecordCount();
    if (files == 1) {
        file.First();
        UpdateCaption();
    } else if (files > 1) {
        const std::string remembered = data_.tblUser.FieldByName(UserFields::FileID)->AsString();
        // The remembered file may be unset, or deleted since the last login; the list then starts
        // on the first file.
        if (remembered.empty() || !file.Locate(FileFields::FileID, rtl::Variant(remembered), {})) file.First();
        UpdateCaption();
        // Kept in a local before the dialog opens, because the dialog can move the table or delete
        // this very row.
        const std::string located = data_.FileID();
        const std::optional<std::string> chosen = options_.Dialogs.ChooseFile(*this, located);
        // The list may have deleted files, the one located here too: the
        // window ends on a file that is there, the first when its own is gone.
        file.Refresh();
        // A cancel falls back to the file located before. If that was F2 and the user deleted it
        // in the list before cancelling, Locate fails and the first remaining file is taken.
        if (!file.Locate(FileFields::FileID, rtl::Variant(chosen ? *chosen : located), {})) file.First();
        UpdateCaption();
    } else {
        // Nothing of another user's file stays in the footer meanwhile.
        for (QLabel* total : {pnlBeginning, pnlActual, pnlBank}) total->setText(QString());
        // OK in the dialog has posted a row; on Cancel an "Untitled" file is posted in its place.
        // The loop therefore ends with a file in the table, or by the break when even that row
        // cannot be written.
        while (file.IsEmpty()) {
            setWindowTitle(Q(std::string(kTitle) + " - Untitled"));
            // A folder that takes no file at all has been told of: no loop.
            if (!options_.Dialogs.NewFile(*this) && !PostUntitledFile()) break;
            file.Refresh();
            file.Last();
        }
        UpdateCaption();
    }
}

// Writes the stand-by file for a user who cancelled the new-file dialog. A refused write is told
// by WriteOrTell and answered with false, which ends the caller's loop.
bool TfrmMain::PostUntitledFile() {
    quarry::TQuarryTable& file = data_.tblFile;
    const std::string userID = data_.UserID();
    if (WriteOrTell("The file \"Untitled\"", [&] { InsertUntitledFile(userID); })) return true;
    // Drops the row that Insert began, so the table does not stay in insert state with a row it
    // cannot post.
    file.Cancel();
    return false;
}

// Fills one new row with a fresh key, today's date, a beginning balance of 0 and its owner.
// Exceptions go up to PostUntitledFile, which cancels the row.
void TfrmMain::InsertUntitledFile(const std::string& userID) {
    quarry::TQuarryTable& file = data_.tblFile;
    file.Insert();
    file.FieldByName(FileFields::FileID)->SetAsString(NewID());
    file.FieldByName(FileFields::FileName)->SetAsString("Untitled");
    file.FieldByName(FileFields::FileDate)->SetAsDateTime(rtl::Date());
    file.FieldByName(FileFields::BeginBal)->SetAsCurrency(0);
    file.FieldByName(FileFields::UserID)->SetAsString(userID);
    file.Post();
}

// May be called with the tables closed, as ShowWithoutData does: the name is read only from an
// open table that has a row. No table, no row and an empty name all show as "Untitled".
void TfrmMain::UpdateCaption() {
    const std::string name = data_.tblFile.Active() && !data_.tblFile.IsEmpty()
                                 ? data_.tblFile.FieldByName(FileFields::FileName)->AsString()
                                 : "";
    setWindowTitle(Q(std::string(kTitle) + " - " + (name.empty() ? std::string("Untitled") : name)));
}

// ---------------------------------------------------------------- close

void TfrmMain::closeEvent(QCloseEvent* event) {
    // The window is shown and painted while the start still works: a close
    // asked then waits for the start's end instead of ending it half way.
    if (starting_) {
        closeAsked_ = true;
        event->ignore();
        return;
    }
    // The settings are stored before the event is accepted, while the window and its bounds can
    // still be read.
    ui::Guard([this] { FormClose(); });
    event->accept();
}

std::optional<TGridLooks> TfrmMain::GridLooks() {
    // Before the settings are applied to the grid, the store has them.
    if (!ColorsLoaded) return std::nullopt;
    // A QFont carries no colour, so the colour read with the settings is passed along to make the
    // stored font complete.
    return TGridLooks{ui::FromQFont(gridRegister->Font, settings_.MainGridFont.Color),
                      ui::FromQFont(gridRegister->TitleFont, settings_.MainGridTitleFont.Color), Colors};
}

// Stores the settings and the file to reopen, then offers the backup. Without a login it does
// nothing, so a failed start does not overwrite what was stored. closed_ is set before the work
// begins: a second close arriving while one of the questions below is open returns at once.
void TfrmMain::FormClose() {
    if (!loggedIn_ || closed_) return;
    closed_ = true;
    ThreadedTimer1.SetEnabled(false);
    std::unique_ptr<ui::TIniFile> store = OpenSettingsStore();
    // Starts from the settings in memory, so that values not set below, such as Printer, are
    // written back as they are.
    TMainSettings s = settings_;
    s.MainGridFont = ui::FromQFont(gridRegister->Font, settings_.MainGridFont.Color);
    s.MainGridTitleFont = ui::FromQFont(gridRegister->TitleFont, settings_.MainGridTitleFont.Color);
    s.Maximized = isMaximized();
    // The frame's place (what move() takes at the next start) and the size
    // inside the frame; a maximised window keeps its normal bounds.
    const QRect bounds = isMaximized() ? normalGeometry() : geometry();
    // The difference between geometry and pos is the thickness of the frame. With geometry at
    // (108, 131) and pos at (100, 100) it is (8, 31), so normal bounds starting at (208, 231) give
    // a frame at (200, 200). Storing the inner corner instead would shift the window by the frame
    // at each start.
    const QPoint frame = bounds.topLeft() - (geometry().topLeft() - pos());
    s.Height = bounds.height();
    s.Width = bounds.width();
    s.Left = frame.x();
    s.Top = frame.y();
    s.Sort = view_.SortSpec;
    s.Filter = FilterName;
    if (ColorsLoaded) s.Colors = Colors;
    // A requested reset takes effect here: the default columns replace the grid's own just before
    // they are stored.
    if (ResetColumns) gridRegister->Selected = DefaultRegisterColumns();
    s.Columns = gridRegister->Selected;
    s.Repeat = RepeatAdd;
    s.FooterBold = miBold->isChecked();
    s.Timer = ThreadedTimer1.Interval();
    s.AutomaticBackup = AutoBackup;
    s.AutomaticBackupPrompt = AutoBackupPrompt;
    // Written before the user row and the backup are touched, so trouble with either of these does
    // not cost the settings.
    WriteMainSettings(*store, s);

    // The window goes: the user row's edit below would run the register's
    // query again through the file table.
    gridRegister->SetDataSource(nullptr);
    view_.qryRegister.Close();
    // Both tables need to be open and to have a row, since one supplies the key and the other
    // receives it.
    if (data_.tblFile.Active() && !data_.tblFile.IsEmpty() && data_.tblUser.Active() && !data_.tblUser.IsEmpty()) {
        const std::string fileID = data_.FileID();  // the user's edit moves the detail
        // Told in words when it cannot be written; the close goes on.
        if (!WriteOrTell("The file to open at your next login", [&] {
                data_.tblUser.Edit();
                data_.tblUser.FieldByName(UserFields::FileID)->SetAsString(fileID);
                data_.tblUser.Post();
            }))
            data_.tblUser.Cancel();
    }

    if (AutoBackup) {
        // The question is put only when the prompt is switched on; without it the backup runs
        // unasked. It comes last, after the user row has been written and the register query
        // closed.
        const bool run = !AutoBackupPrompt || ui::MessageDlg("Do you want to run Automatic Backup?",
                                                             ui::mtConfirmation, ui::mbYes | ui::mbNo) == ui::mrYes;
        if (run && OnAutomaticBackup) OnAutomaticBackup();
    }
}

void TfrmMain::miExitClick() { close(); }

// ---------------------------------------------------------------- view

void TfrmMain::SetMoveCommands(bool enabled) {
    // The view calls this through OnMoveCommands. The hints are picked by the same state, so texts
    // and enabling change together, and the tool bar button and the popup entry of each direction
    // are kept alike.
    const TMoveHints hints = MoveHints(enabled);
    for (QAction* a : {btnMoveUp, miMoveUp}) {
        a->setEnabled(enabled);
        a->setToolTip(Q(ui::GetShortHint(hints.Up)));
        a->setStatusTip(Q(ui::GetLongHint(hints.Up)));
    }
    for (QAction* a : {btnMoveDown, miMoveDown}) {
        a->setEnabled(enabled);
        a->setToolTip(Q(ui::GetShortHint(hints.Down)));
        a->setStatusTip(Q(ui::GetLongHint(hints.Down)));
    }
}

void TfrmMain::btnMoveUpClick() {
    StopTimer();
    // Restarts the timer even when the move throws. The lambda is noexcept because it may run
    // while an exception is already on its way.
    rtl::TFinally restart{[this]() noexcept { StartTimer(); }};
    view_.MoveUp();
}

void TfrmMain::btnMoveDownClick() {
    StopTimer();
    rtl::TFinally restart{[this]() noexcept { StartTimer(); }};
    view_.MoveDown();
}

// Changes only the weight of each label's own font, leaving family and size alone. It reads the
// tick and does not set it, so FormCreate can call it after restoring the tick.
void TfrmMain::miBoldClick() {
    const bool bold = miBold->isChecked();
    for (QLabel* label : {pnlBeginning, pnlActual, pnlBank}) {
        QFont f = label->font();
        f.setBold(bold);
        label->setFont(f);
    }
}

// Places the labels side by side at the full height of the footer: a label width of 300 puts them
// at 0, 300 and 600.
void TfrmMain::pnlFooterResize() {
    const int width = FooterLabelWidth(pnlFooter->width());
    const int height = pnlFooter->height();
    pnlBeginning->setGeometry(0, 0, width, height);
    pnlActual->setGeometry(width, 0, width, height);
    pnlBank->setGeometry(2 * width, 0, width, height);
}

void TfrmMain::gridRegisterTitleButtonClick(const std::string& fieldName) {
    view_.TitleButtonClick(fieldName);
    // The sort images are asked for while the titles are painted, so the grid has to repaint for
    // the image to follow the new order.
    gridRegister->Invalidate();
}

// Reads the row's facts from the query's current record and not from the field passed in, so the
// grid must have the query on the row being painted. This runs for each cell, and anything slow
// added here slows the painting.
void TfrmMain::gridRegisterCalcCellColors(db::TField* field, bool highlight, QBrush& brush, QColor& textColor) {
    quarry::TQuarryQuery& q = view_.qryRegister;
    TCellFacts facts;
    facts.Uncleared = q.FieldByName(RegisterFields::ClearDate)->IsNull();
    db::TField* select = q.FieldByName(RegisterFields::Select);
    // A null counts as not selected, and a null Expense below likewise as income; the value is
    // read only after the null test.
    facts.Selected = !select->IsNull() && select->AsBoolean();
    facts.Highlighted = highlight;
    db::TField* expense = q.FieldByName(RegisterFields::Expense);
    facts.Expense = !expense->IsNull() && expense->AsBoolean();
    // Concerns the Balance column alone: -0.01 is negative, while 0 and an empty balance are not.
    facts.NegativeBalance = field && field->FieldName() == "Balance" && !field->IsNull() && field->AsCurrency() < 0;
    const TCellColors colors = RegisterCellColors(facts, Colors);
    const QPalette& p = gridRegister->palette();
    // Without a background of its own the cell keeps the brush the grid supplied, which preserves
    // the alternating row colour.
    if (colors.Background) brush = QBrush(ui::ToQColor(*colors.Background, p, brush.color()));
    textColor = ui::ToQColor(colors.Text, p, textColor);
}

void TfrmMain::gridRegisterCalcTitleImage(db::TField* field, ui::TTitleImageAttributes& attributes) {
    attributes.Margin = 2;
    attributes.Alignment = Qt::AlignRight;
    if (!field) return;
    // A column for which the view has no image keeps the index the grid passed in.
    if (const auto image = view_.TitleImage(field->FieldName())) attributes.ImageIndex = *image;
}

void TfrmMain::gridRegisterExportField(db::TField* field, bool& accept) {
    // A column without a field is left out of the export, and the name is then not looked at.
    accept = field && ExportsField(field->FieldName());
}

void TfrmMain::ThreadedTimer1Timer() {
    // The window does no timed work itself. The tick goes to whoever set the hook, and is dropped
    // if nobody did.
    if (OnTimerTick) OnTimerTick();
}

void TfrmMain::DisplayHint() {
    // The hints of a dialog's controls belong to the dialog, not to this
    // window's status bar, where they would stay after it closed.
    if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && modal != this) return;
    StatPanel0->setText(Q("  " + ui::Application().Hint));
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
    // Only watches the resize and does not consume it: the base class still gives the answer, so
    // the panel handles the event as usual.
    if (watched == pnlFooter && event->type() == QEvent::Resize) ui::Guard([this] { pnlFooterResize(); });
    return QMainWindow::eventFilter(watched, event);
}

// Takes the status tips of menus and buttons over into the application's Hint, from which
// DisplayHint fills StatPanel0. Answering true ends the event here; other events go on to the base
// class.
bool TfrmMain::event(QEvent* event) {
    if (event->type() == QEvent::StatusTip) {
        // The long hint goes to panel 0, not to the status bar's message line.
        ui::Application().SetHint(static_cast<QStatusTipEvent*>(event)->tip().toStdString());
        return true;
    }
    return QMainWindow::event(event);
}

}  // namespace penwick
