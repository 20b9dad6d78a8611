/*
 * Shows the due items of the current file in a table and posts them when the dialog ends. The
 * items live in list_; the table is only a picture of those the current view shows, and Fill
 * redraws it after a change of view, selection or contents. Ticks go back into list_ through
 * itemChanged or a Ctrl+click. However the dialog ends, FormClose runs its work once: it stores
 * size, layout and fonts, posts the list, then has the host bring its totals and register up to
 * date.
 */
#include "app/forms/frmDueu.h"

#include <QAction>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/forms/RegisterHost.h"
#include "app/rules/RegisterData.h"
#include "app/rules/TableFields.h"
#include "app/rules/utility.h"
#include "engine/components/QuarryQuery.h"
#include "platform/rtl/Currency.h"
#include "platform/rtl/DateTimeText.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/NumberFormat.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/QtText.h"
#include "platform/rtl/ScopeGuard.h"

namespace penwick {

namespace {

using ui::Q;

// A logical column, as item->column() gives it, so a stored layout that moves the Select column on
// screen does not affect it.
constexpr int kSelectColumn = 0;
constexpr const char* kGridSection = "Due Grid";

}  // namespace

// The order counts: the handlers need the controls, and the first Fill in FormCreate needs the
// grid and the colours that BuildControls sets.
TfrmDue::TfrmDue(IRegisterHost& host, ui::TIniFile& store, QWidget* parent)
    : ui::TForm(parent), host_(host), store_(store) {
    BuildControls();
    ConnectHandlers();
    FormCreate();
}

void TfrmDue::BuildControls() {
    // The register grid's looks as they stand, for the list's grid.
    const TGridLooks looks = RegisterGridLooks(host_, store_);
    // Kept as members because Fill needs the colours at each redraw and FormClose stores the
    // fonts.
    colors_ = looks.Colors;
    gridFont_ = looks.Font;
    titleFont_ = looks.TitleFont;
    setObjectName("frmDue");
    setWindowTitle("Due Transactions");
    HelpContext = 28;
    grdDue = new QTableWidget(0, 6, this);
    grdDue->setObjectName("grdDue");
    grdDue->setHorizontalHeaderLabels({"Select", "Date", "Pay Type", "Payee", "Memo", "Amount"});
    grdDue->setSelectionBehavior(QAbstractItemView::SelectRows);
    grdDue->setSelectionMode(QAbstractItemView::SingleSelection);
    grdDue->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grdDue->verticalHeader()->hide();
    grdDue->setContextMenuPolicy(Qt::CustomContextMenu);
    grdDue->viewport()->installEventFilter(this);
    grdDue->setFont(ui::ToQFont(gridFont_));
    grdDue->horizontalHeader()->setFont(ui::ToQFont(titleFont_));
    // The grid has its font by now, which the layout needs, as it measures characters by that
    // font's digits. The columns marked true are those that FitToView may narrow.
    layout_ =
        std::make_unique<TListLayout>(*grdDue, std::vector<TListColumn>{{"Select", 10, "Select"},
                                                                        {DueFields::DueDate, 10, "Date"},
                                                                        {PayTypeFields::PayType, 15, "Pay Type", true},
                                                                        {PayeeFields::Payee, 20, "Payee", true},
                                                                        {MemoFields::Memo, 20, "Memo", true},
                                                                        {DueFields::Amount, 10, "Amount"}});
    layout_->Load(store_, kGridSection);
    grdDue->setStyleSheet(QString("QTableWidget { background: %1; alternate-background-color: %2; }")
                              .arg(ui::ToQColor(colors_.Color, palette(), Qt::white).name(),
                                   ui::ToQColor(colors_.Alternate, palette(), Qt::white).name()));
    grdDue->setAlternatingRowColors(true);

    rbUnreviewed = new QRadioButton("Unreviewed", this);
    rbUnreviewed->setObjectName("rbUnreviewed");
    // Set before the handlers are connected, so it does not start a Fill on a list that is not
    // loaded yet.
    rbUnreviewed->setChecked(true);
    rbReviewed = new QRadioButton("Reviewed", this);
    rbReviewed->setObjectName("rbReviewed");
    rbAll = new QRadioButton("All", this);
    rbAll->setObjectName("rbAll");
    btnClose = new QPushButton("Close", this);
    btnClose->setObjectName("btnClose");
    btnClose->setDefault(true);

    PopupMenu1 = new QMenu(this);
    SelectAll1 = PopupMenu1->addAction("Select All");
    SelectAll1->setShortcut(QKeySequence("Ctrl+A"));
    UnselectAll1 = PopupMenu1->addAction("Unselect All");
    UnselectAll1->setShortcut(QKeySequence("Ctrl+Shift+A"));
    Delete2 = PopupMenu1->addAction("Delete Selected");
    Delete2->setShortcut(QKeySequence(Qt::Key_Delete));
    // The actions are added to the form as well as to the menu, so that their keys work anywhere
    // in the window without the menu being opened.
    for (QAction* action : {SelectAll1, UnselectAll1, Delete2}) {
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
    }

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(rbUnreviewed);
    bottom->addWidget(rbReviewed);
    bottom->addWidget(rbAll);
    bottom->addStretch(1);
    bottom->addWidget(btnClose);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(grdDue, 1);
    layout->addLayout(bottom);

    const TWindowSize size = ReadWindowSize(store_, "Due");
    resize(size.Width, size.Height);
}

void TfrmDue::ConnectHandlers() {
    // Wraps a member function so that it runs inside ui::Guard, which keeps its exceptions from
    // passing through Qt's signal code.
    auto guarded = [this](void (TfrmDue::*handler)()) {
        return [this, handler] { ui::Guard([&] { (this->*handler)(); }); };
    };
    for (QRadioButton* button : {rbUnreviewed, rbReviewed, rbAll})
        connect(button, &QRadioButton::toggled, this, [this, guarded](bool on) {
            // A change of view toggles two buttons, one off and one on; acting on the one switched
            // on fills the table once.
            if (on) guarded(&TfrmDue::ViewClick)();
        });
    connect(SelectAll1, &QAction::triggered, this, guarded(&TfrmDue::SelectAll1Click));
    connect(UnselectAll1, &QAction::triggered, this, guarded(&TfrmDue::UnselectAll1Click));
    connect(Delete2, &QAction::triggered, this, guarded(&TfrmDue::Delete2Click));
    connect(btnClose, &QPushButton::clicked, this, [this] { close(); });
    // Escape ends the dialog without a close event: it posts all the same.
    connect(this, &QDialog::finished, this, guarded(&TfrmDue::FormClose));
    connect(grdDue, &QTableWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu1->popup(grdDue->viewport()->mapToGlobal(at)); });
    connect(grdDue, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        // Fill sets check states too, and without this test its own changes would be taken for the
        // user's ticks.
        if (filling_ || item->column() != kSelectColumn) return;
        ui::Guard([&] {
            const int index = ItemOfRow(item->row());
            if (index >= 0) list_.Items[index].Select = item->checkState() == Qt::Checked;
        });
    });
}

void TfrmDue::FormCreate() {
    TRegisterData& data = host_.Data();
    list_.Load(data.PWDB, data.UserID(), data.FileID());
    Fill();
}

// Maps a table row to its index in list_.Items: if the view shows items 0, 3 and 4, row 1 is item
// 3. A row outside the view, such as the -1 of an empty spot, gives -1, which callers must test
// before indexing.
int TfrmDue::ItemOfRow(int row) const {
    const std::vector<int> shown = list_.Shown(view_);
    return row >= 0 && row < static_cast<int>(shown.size()) ? shown[row] : -1;
}

void TfrmDue::Fill() {
    filling_ = true;
    // Read before the row count changes, since that can move the table's current row.
    const int current = ItemOfRow(grdDue->currentRow());
    const std::vector<int> shown = list_.Shown(view_);
    const rtl::TFormatSettings format = rtl::GetFormatSettings();
    grdDue->setRowCount(static_cast<int>(shown.size()));
    // With nothing shown it stays -1 and no cell is made current below.
    int currentRow = shown.empty() ? -1 : 0;
    for (int row = 0; row < static_cast<int>(shown.size()); ++row) {
        const TDueItem& item = list_.Items[shown[row]];
        if (shown[row] == current) currentRow = row;
        const QColor text = ui::ToQColor(item.Expense ? colors_.Expense : colors_.Income, palette(), Qt::black);
        rtl::Currency amount = 0;
        // The item's text is parsed with a fixed '.', while the cell shows the amount in the
        // user's own format.
        rtl::TryStrToCurr(item.Amount, '.', amount);
        const QString cells[] = {"", Q(rtl::DateToStr(item.DueDate, format)), Q(item.PayType), Q(item.Payee),
                                 Q(item.Memo), Q(rtl::CurrToStrF(amount, rtl::TFloatFormat::ffCurrency, 2, format))};
        for (int c = 0; c < 6; ++c) {
            // The table takes ownership of the cell in setItem and deletes the one that was there.
            auto* cell = new QTableWidgetItem(cells[c]);
            cell->setForeground(text);
            if (c == kSelectColumn) {
                // Only this column can be ticked; the others leave out the checkable flag.
                cell->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
                cell->setCheckState(item.Select ? Qt::Checked : Qt::Unchecked);
            } else {
                cell->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            }
            if (c == 5) cell->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            grdDue->setItem(row, c, cell);
        }
    }
    if (currentRow >= 0) grdDue->setCurrentCell(currentRow, 1);
    filling_ = false;
}

void TfrmDue::ViewClick() {
    view_ = rbReviewed->isChecked() ? TDueView::Reviewed : rbAll->isChecked() ? TDueView::All : TDueView::Unreviewed;
    Fill();
}

// The tick is changed in the list and the table redrawn from it, so the two agree.
void TfrmDue::ToggleRow(int row) {
    const int index = ItemOfRow(row);
    if (index < 0) return;
    list_.Items[index].Select = !list_.Items[index].Select;
    Fill();
}

void TfrmDue::SelectAll1Click() {
    list_.SelectAll(view_, true);
    Fill();
}

void TfrmDue::UnselectAll1Click() {
    list_.SelectAll(view_, false);
    Fill();
}

void TfrmDue::Delete2Click() {
    // Tests the current view only, so a tick on an item that this view hides does not bring up the
    // question.
    if (list_.Shown(view_).empty() || !list_.AnySelected(view_)) return;
    if (ui::MessageDlg("Delete selected due items?", ui::mtConfirmation, ui::mbYes | ui::mbNo) != ui::mrYes) return;
    list_.DeleteSelected(host_.Data().PWDB, view_);
    Fill();
}

void TfrmDue::FormClose() {
    // Closing by the button or the window frame gets here twice, from closeEvent and then from
    // finished, while Escape comes by finished alone. The flag is set before the work, so a
    // posting that fails is not tried again by the second call.
    if (closed_) return;
    closed_ = true;
    // Done ahead of the posting, so that a failure there does not cost the user the window's size
    // and layout.
    store_.Batch([this] {
        WriteWindowSize(store_, "Due", {width(), height()});
        layout_->Save(store_, kGridSection);
        SaveFont(store_, gridFont_, "Due Grid Font");
        SaveFont(store_, titleFont_, "Due Grid Title Font");
    });
    TRegisterData& data = host_.Data();
    std::string last;
    // Runs when the function is left, even by an exception from Post. It holds last by reference:
    // after a normal Post it sees the returned key, after a failed one the empty text, so the
    // totals are renewed but no row is looked up.
    rtl::TFinally after{[&] { AfterPosting(last); }};
    last = list_.Post(data.PWDB, data.FileID(), rtl::Date());
}

// CalcActualBalance reopens the register query, so the search for the posted row has to come after
// it or the position would be lost.
void TfrmDue::AfterPosting(const std::string& lastKey) {
    host_.CalcActualBalance();
    host_.CalcBankBalance();
    if (quarry::TQuarryQuery* query = host_.RegisterQuery(); query && !lastKey.empty() && query->Active())
        query->Locate(RegisterFields::RegisterID, db::Variant(lastKey), {});
    if (host_.Data().tblDue.Active()) host_.Data().tblDue.Refresh();
}

void TfrmDue::showEvent(QShowEvent* event) {
    ui::TForm::showEvent(event);
    // Spontaneous show events come from the window system, as when a minimized window returns;
    // skipping them keeps the widths the user has dragged since.
    if (!event->spontaneous()) ui::Guard([this] { layout_->FitToView(); });
}

void TfrmDue::closeEvent(QCloseEvent* event) {
    // Runs before the base class handles the close, while the grid and the window size can still
    // be read.
    ui::Guard([this] { FormClose(); });
    ui::TForm::closeEvent(event);
}

bool TfrmDue::eventFilter(QObject* watched, QEvent* event) {
    if (grdDue && watched == grdDue->viewport() && event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && (mouse->modifiers() & Qt::ControlModifier)) {
            // The position is relative to the viewport, as rowAt expects; below the last row it
            // returns -1 and ToggleRow does nothing.
            const int row = grdDue->rowAt(static_cast<int>(mouse->position().y()));
            ui::Guard([&] { ToggleRow(row); });
            // The press is used up here, so the table does not also select the row or handle the
            // tick box.
            return true;
        }
    }
    return ui::TForm::eventFilter(watched, event);
}

void ShowDueList(IRegisterHost& host, ui::TIniFile& store) {
    TfrmDue form(host, store, host.Window());
    // With the file table closed or empty the name is empty, and the title then ends after "in
    // file: ".
    const std::string fileName = host.Data().tblFile.Active() && !host.Data().tblFile.IsEmpty()
                                     ? host.Data().tblFile.FieldByName(FileFields::FileName)->AsString()
                                     : std::string();
    form.setWindowTitle(form.windowTitle() + Q(" in file: " + fileName));
    form.ShowModal();
}

}  // namespace penwick
