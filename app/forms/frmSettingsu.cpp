/*
 * Edits grid colours, register columns, backup, prompts and printer in one tabbed dialog, then
 * saves them. ShowSettingsDialog is the entry: it fills the controls from the caller's state and
 * the settings store, runs the dialog, and after OK writes both back. Until then changes live in
 * the controls alone, so leaving any other way needs no undo. The tree on the left picks the page
 * by position, and the column list has its own drag-and-drop built from mouse events.
 */
#include "app/forms/frmSettingsu.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/forms/ColorBox.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/PlainControls.h"
#include "platform/ui/Printers.h"
#include "platform/ui/QtText.h"

namespace penwick {

namespace {

constexpr const char* kUseDefaultPrinter = "Use Default Printer";

using ui::Q;

}  // namespace

// ConnectHandlers needs the widgets that BuildControls makes, and FormCreate runs last to set the
// starting page.
TfrmSettings::TfrmSettings(QWidget* parent) : ui::TForm(parent) {
    BuildControls();
    ConnectHandlers();
    FormCreate();
}

void TfrmSettings::BuildControls() {
    setObjectName("frmSettings");
    setWindowTitle("Settings");
    Position = ui::poMainFormCenter;

    TreeView1 = new QTreeWidget(this);
    TreeView1->setObjectName("TreeView1");
    TreeView1->header()->hide();
    // The order must match the order in which the pages are added to PageControl1 below, because
    // TreeView1Click uses the node's index as the page index.
    for (const char* node : {"Color", "Column Visible/Order", "Backup", "Prompt", "Specific Printer"})
        TreeView1->addTopLevelItem(new QTreeWidgetItem(QStringList{node}));
    TreeView1->setFixedWidth(160);

    PageControl1 = new QStackedWidget(this);
    PageControl1->setObjectName("PageControl1");

    tabColor = new QWidget;
    auto* colors = new QGridLayout(tabColor);
    // Two characters between the longest label and its box.
    colors->setHorizontalSpacing(2 * fontMetrics().averageCharWidth());
    // Takes the member pointer by reference, so the call both creates the box and stores it in the
    // member.
    auto addColor = [&](TColorBox*& box, const char* name, const char* label, int row) {
        box = new TColorBox(tabColor);
        box->setObjectName(name);
        colors->addWidget(new QLabel(label, tabColor), row, 0);
        colors->addWidget(box, row, 1);
    };
    addColor(cboGridFocusColor, "cboGridFocusColor", "Focus Row Color", 0);
    addColor(cboIncomeColor, "cboIncomeColor", "Income Text Color", 1);
    addColor(cboExpenseColor, "cboExpenseColor", "Expense Text Color", 2);
    addColor(cboNegativeColor, "cboNegativeColor", "Negative Balance Text Color", 3);
    addColor(cboSelectColor, "cboSelectColor", "Select Row Color", 4);
    addColor(cboAlternatingRowColor, "cboAlternatingRowColor", "Alternating Row Color", 5);
    addColor(cboBackgroundColor, "cboBackgroundColor", "Grid Background Color", 6);
    addColor(cboUnclearedColor, "cboUnclearedColor", "Uncleared Row Color", 7);
    // The labels use rows 0 to 7; the empty row 8 takes the spare height and keeps them together
    // at the top.
    colors->setRowStretch(8, 1);

    tabColumns = new QWidget;
    auto* columns = new QVBoxLayout(tabColumns);
    lbRegisterColumns = new QListWidget(tabColumns);
    lbRegisterColumns->setObjectName("lbRegisterColumns");
    lbRegisterColumns->setFlow(QListView::TopToBottom);
    // With top-to-bottom flow, items that don't fit the height continue in a further column beside
    // the first, and Adjust lays them out again when the size changes.
    lbRegisterColumns->setWrapping(true);
    lbRegisterColumns->setResizeMode(QListView::Adjust);
    // Mouse events of a Qt item view arrive at its viewport, so a filter on the list itself would
    // miss them.
    lbRegisterColumns->viewport()->installEventFilter(this);
    columns->addWidget(lbRegisterColumns);
    auto* upDown = new QHBoxLayout;
    btnColumnUp = new QPushButton("Up", tabColumns);
    btnColumnDown = new QPushButton("Down", tabColumns);
    upDown->addWidget(btnColumnUp);
    upDown->addWidget(btnColumnDown);
    upDown->addStretch();
    columns->addLayout(upDown);

    tabBackup = new QWidget;
    auto* backup = new QVBoxLayout(tabBackup);
    chkAutomaticBackup = new QCheckBox("Automatic Backup on Program Close", tabBackup);
    backup->addWidget(chkAutomaticBackup);
    backup->addStretch();

    tabPrompt = new QWidget;
    auto* prompt = new QVBoxLayout(tabPrompt);
    chkPromptNewPayType = new QCheckBox("Prompt on New Pay Type", tabPrompt);
    chkPromptNewPayee = new QCheckBox("Prompt on New Payee", tabPrompt);
    chkPromptNewMemo = new QCheckBox("Prompt on New Memo", tabPrompt);
    chkPromptAutomaticBackup = new QCheckBox("Prompt on Automatic Backup", tabPrompt);
    for (QCheckBox* c : {chkPromptNewPayType, chkPromptNewPayee, chkPromptNewMemo, chkPromptAutomaticBackup})
        prompt->addWidget(c);
    prompt->addStretch();

    tabPrinter = new QWidget;
    auto* printer = new QVBoxLayout(tabPrinter);
    lblDefaultPrinter = new QLabel(tabPrinter);
    lbPrinters = new QListWidget(tabPrinter);
    lbPrinters->setObjectName("lbPrinters");
    printer->addWidget(lblDefaultPrinter);
    printer->addWidget(lbPrinters);

    for (QWidget* page : {tabColor, tabColumns, tabBackup, tabPrompt, tabPrinter}) PageControl1->addWidget(page);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->addAction("Default");
    // The colour page and the column list share one menu; Defaults1Click tells them apart by the
    // page on view.
    for (QWidget* w : {tabColor, static_cast<QWidget*>(lbRegisterColumns)}) w->setContextMenuPolicy(Qt::CustomContextMenu);

    btnOk = new QPushButton("&Ok", this);
    btnCancel = new QPushButton("&Cancel", this);
    btnOk->setDefault(true);

    auto* top = new QHBoxLayout;
    top->addWidget(TreeView1);
    top->addWidget(PageControl1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    auto* main = new QVBoxLayout(this);
    main->addLayout(top, 1);
    main->addLayout(buttons);
    resize(560, 360);
    SetFixedBorder(true);
}

void TfrmSettings::ConnectHandlers() {
    // Connects a signal to a member function and drops the signal's arguments. The handler pointer
    // is copied into the outer lambda, since it must outlive this call; the inner lambda may use
    // references because the guard runs it within the slot.
    auto on = [this](auto* sender, auto signal, void (TfrmSettings::*handler)()) {
        connect(sender, signal, this, [this, handler] { ui::Guard([&] { (this->*handler)(); }); });
    };
    on(TreeView1, &QTreeWidget::itemSelectionChanged, &TfrmSettings::TreeView1Click);
    on(btnOk, &QPushButton::clicked, &TfrmSettings::btnOkClick);
    on(btnCancel, &QPushButton::clicked, &TfrmSettings::btnCancelClick);
    on(btnColumnUp, &QPushButton::clicked, &TfrmSettings::btnColumnUpClick);
    on(btnColumnDown, &QPushButton::clicked, &TfrmSettings::btnColumnDownClick);
    // Relies on "Default" being the first action of the menu.
    on(PopupMenu1->actions().front(), &QAction::triggered, &TfrmSettings::Defaults1Click);
    for (QWidget* w : {tabColor, static_cast<QWidget*>(lbRegisterColumns)}) {
        connect(w, &QWidget::customContextMenuRequested, this,
                [this, w](const QPoint& at) { PopupMenu1->popup(w->mapToGlobal(at)); });
    }
}

void TfrmSettings::FormCreate() {
    resetColumns_ = false;
    PageControl1->setCurrentWidget(tabColor);
}

void TfrmSettings::showEvent(QShowEvent* event) {
    ui::TForm::showEvent(event);
    ui::Guard([this] { FormShow(); });
}

// Each show event leads here, so the dialog comes up with the first node current; the tree's
// selection signal then brings up its page.
void TfrmSettings::FormShow() {
    TreeView1->setFocus();
    TreeView1->setCurrentItem(TreeView1->topLevelItem(0));
}

void TfrmSettings::TreeView1Click() {
    QTreeWidgetItem* item = TreeView1->currentItem();
    // No current item gives -1, which the range test below turns into no change of page.
    const int index = item ? TreeView1->indexOfTopLevelItem(item) : -1;
    if (index >= 0 && index < PageControl1->count()) PageControl1->setCurrentIndex(index);
}

void TfrmSettings::btnOkClick() { SetModalResult(ui::mrOk); }

void TfrmSettings::btnCancelClick() { SetModalResult(ui::mrCancel); }

// The list's order is the order of the columns, so unticked entries are returned too and keep
// their place.
std::vector<TColumnChoice> TfrmSettings::ColumnList() const {
    std::vector<TColumnChoice> choices;
    for (int i = 0; i < lbRegisterColumns->count(); ++i) {
        const QListWidgetItem* item = lbRegisterColumns->item(i);
        choices.push_back({item->text().toStdString(), item->checkState() == Qt::Checked});
    }
    return choices;
}

void TfrmSettings::SetColumnList(const std::vector<TColumnChoice>& choices) {
    lbRegisterColumns->clear();
    for (const TColumnChoice& c : choices) {
        // Giving the list as parent appends the item to it, so no addItem call follows; the list
        // owns the item.
        auto* item = new QListWidgetItem(Q(c.Title), lbRegisterColumns);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(c.Ticked ? Qt::Checked : Qt::Unchecked);
    }
}

// Must name the same colours as SetColorBoxes. One missing here would keep the default from
// TGridColors and be saved over the user's colour on OK.
TGridColors TfrmSettings::ColorBoxes() const {
    TGridColors c;
    c.Focus = cboGridFocusColor->Color();
    c.Income = cboIncomeColor->Color();
    c.Expense = cboExpenseColor->Color();
    c.Negative = cboNegativeColor->Color();
    c.Select = cboSelectColor->Color();
    c.Alternate = cboAlternatingRowColor->Color();
    c.Color = cboBackgroundColor->Color();
    c.Uncleared = cboUnclearedColor->Color();
    return c;
}

void TfrmSettings::SetColorBoxes(const TGridColors& c) {
    cboGridFocusColor->SetColor(c.Focus);
    cboIncomeColor->SetColor(c.Income);
    cboExpenseColor->SetColor(c.Expense);
    cboNegativeColor->SetColor(c.Negative);
    cboSelectColor->SetColor(c.Select);
    cboAlternatingRowColor->SetColor(c.Alternate);
    cboBackgroundColor->SetColor(c.Color);
    cboUnclearedColor->SetColor(c.Uncleared);
}

// The target is the index after the item has been taken out. Moving A from 0 to 2 in A B C D first
// leaves B C D and then gives B C A D. Indexes out of range and a move onto itself change nothing,
// so callers may pass a computed row.
void TfrmSettings::MoveColumn(int from, int to) {
    if (from < 0 || from >= lbRegisterColumns->count() || to < 0 || to >= lbRegisterColumns->count() || from == to)
        return;
    QListWidgetItem* item = lbRegisterColumns->takeItem(from);  // the tick moves with the item
    lbRegisterColumns->insertItem(to, item);
    // Keeps the moved entry current, so pressing Up or Down again moves the same one further.
    lbRegisterColumns->setCurrentRow(to);
}

void TfrmSettings::btnColumnUpClick() {
    const int row = lbRegisterColumns->currentRow();
    // Covers both the first row and -1, which means no row is current.
    if (row > 0) MoveColumn(row, row - 1);
}

void TfrmSettings::btnColumnDownClick() {
    const int row = lbRegisterColumns->currentRow();
    if (row >= 0 && row + 1 < lbRegisterColumns->count()) MoveColumn(row, row + 1);
}

// Remembers the row without starting a drag yet; a plain click must still be able to tick or
// select.
void TfrmSettings::lbRegisterColumnsMouseDown(int row) {
    dragRow_ = row;
    dragging_ = false;
}

void TfrmSettings::lbRegisterColumnsDragOver(int row) {
    (void)row;  // the whole list accepts the drop
    if (dragRow_ >= 0 && !dragging_) {
        dragging_ = true;
        lbRegisterColumns->viewport()->setCursor(Qt::DragMoveCursor);
    }
}

// Ends the press whether or not it became a drag. The state is copied and reset first, so an early
// return leaves nothing behind for the next press. Without enough movement dragging_ is still
// false and the order stays.
void TfrmSettings::lbRegisterColumnsEndDrag(int overRow) {
    const int from = dragRow_;
    const bool dropped = dragging_;
    dragRow_ = -1;
    dragging_ = false;
    lbRegisterColumns->viewport()->unsetCursor();
    if (!dropped || from < 0) return;
    // overRow is -1 when the button was released off the items, so DropTargetIndex has to work out
    // the place from the count as well.
    MoveColumn(from, ui::DropTargetIndex(from, overRow, lbRegisterColumns->count()));
}

bool TfrmSettings::eventFilter(QObject* watched, QEvent* event) {
    if (lbRegisterColumns != nullptr && watched == lbRegisterColumns->viewport()) {
        auto rowAt = [this](const QPoint& at) {
            QListWidgetItem* item = lbRegisterColumns->itemAt(at);
            return item ? lbRegisterColumns->row(item) : -1;
        };
        if (event->type() == QEvent::MouseButtonPress) {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() == Qt::LeftButton) {
                const int row = rowAt(e->position().toPoint());
                dragStart_ = e->position().toPoint();
                // A press on empty space doesn't arm a drag, so dragRow_ stays negative and the
                // later moves are ignored.
                if (row >= 0) ui::Guard([&] { lbRegisterColumnsMouseDown(row); });
            }
        } else if (event->type() == QEvent::MouseMove && dragRow_ >= 0) {
            auto* e = static_cast<QMouseEvent*>(event);
            // The distance is the sum of both directions: with a threshold of 10, a move of 6
            // across and 4 down starts the drag. Once started, it goes on even if the mouse
            // returns to its starting point.
            if (dragging_ || (e->position().toPoint() - dragStart_).manhattanLength() >= QApplication::startDragDistance())
                ui::Guard([&] { lbRegisterColumnsDragOver(rowAt(e->position().toPoint())); });
        } else if (event->type() == QEvent::MouseButtonRelease && dragRow_ >= 0) {
            auto* e = static_cast<QMouseEvent*>(event);
            ui::Guard([&] { lbRegisterColumnsEndDrag(rowAt(e->position().toPoint())); });
        }
    }
    // The mouse events are passed on after use, so the list still handles its ticks and selection.
    return ui::TForm::eventFilter(watched, event);
}

void TfrmSettings::Defaults1Click() {
    if (PageControl1->currentWidget() == tabColor) {
        // Changes just the boxes; the default colours are saved on OK like colours chosen by hand.
        SetColorBoxes(TGridColors{});
    } else if (PageControl1->currentWidget() == tabColumns) {
        // Sets a flag and leaves the list as it is. ShowSettingsDialog acts on it after OK, and
        // then ignores ticks and moves made in the list.
        resetColumns_ = true;
        ui::MessageDlg(ResetColumnsMessage, ui::mtInformation, ui::Btn(ui::mbOK));
    }
}

ui::TModalResult ShowSettingsDialog(TSettingsState& state, ui::TIniFile& store, QWidget* parent,
                                    const std::vector<std::string>& printers) {
    TfrmSettings dialog(parent);
    dialog.SetColumnList(ColumnChoices(state.GridColumns));
    dialog.SetColorBoxes(state.Colors);
    dialog.chkAutomaticBackup->setChecked(state.AutoBackup);
    dialog.lbPrinters->addItem(kUseDefaultPrinter);
    for (const std::string& name : printers) dialog.lbPrinters->addItem(Q(name));
    const TNewItemPrompts prompts = ReadNewItemPrompts(store, false);
    dialog.chkPromptNewPayType->setChecked(prompts.PayType);
    dialog.chkPromptNewPayee->setChecked(prompts.Payee);
    dialog.chkPromptNewMemo->setChecked(prompts.Memo);
    dialog.chkPromptAutomaticBackup->setChecked(state.AutoBackupPrompt);
    dialog.lblDefaultPrinter->setText(Q("Default Printer: " + state.DefaultPrinterName));
    const std::string printer = store.ReadString("Main", "Printer", "");
    int selected = 0;
    // Row 0 is the default printer, so printers[i] stands at row i + 1: a saved name found at
    // index 1 selects row 2. An empty name, or one no longer in the list, leaves row 0.
    for (size_t i = 0; !printer.empty() && i < printers.size(); ++i)
        if (printers[i] == printer) selected = int(i) + 1;
    dialog.lbPrinters->setCurrentRow(selected);

    const ui::TModalResult result = dialog.ShowModal();
    // Cancel, Escape and the close box leave everything as it was.
    if (result != ui::mrOk) return result;

    // The flag is raised here but not lowered, so one already set by the caller also forces the
    // default columns.
    if (dialog.ResetColumns()) state.ResetColumns = true;
    // On a reset, GridColumns keeps its old value while the store gets the defaults; the caller
    // learns of it through ResetColumns.
    if (!state.ResetColumns) state.GridColumns = ChosenColumns(dialog.ColumnList(), state.GridColumns);
    WriteRegisterColumns(store, state.ResetColumns ? DefaultRegisterColumns() : state.GridColumns);
    state.Colors = dialog.ColorBoxes();
    WriteGridColors(store, state.Colors);
    state.AutoBackup = dialog.chkAutomaticBackup->isChecked();
    store.WriteBool("General", "Automatic Backup", state.AutoBackup);
    state.AutoBackupPrompt = dialog.chkPromptAutomaticBackup->isChecked();
    store.WriteBool("General", "Automatic Backup Prompt", state.AutoBackupPrompt);
    WriteNewItemPrompts(store, {dialog.chkPromptNewPayType->isChecked(), dialog.chkPromptNewPayee->isChecked(),
                                dialog.chkPromptNewMemo->isChecked()});
    const int row = dialog.lbPrinters->currentRow();
    // Row 0 and no selection both mean the default printer. It is stored as an empty name, which
    // selects row 0 next time, while the printer itself is switched at once.
    if (row > 0) {
        const std::string name = dialog.lbPrinters->item(row)->text().toStdString();
        store.WriteString("Main", "Printer", name);
        ui::Printers().SelectPrinter(name);
    } else {
        store.WriteString("Main", "Printer", "");
        ui::Printers().SelectPrinter(state.DefaultPrinterName);
    }
    return result;
}

}  // namespace penwick
