/*
 * Lets the user compose the register's sort order by moving columns between two lists. The row
 * order of the "Sort Order" list is the order of the sort, and each text in it carries the
 * column's name and direction, so the lists themselves hold the choice and no separate model is
 * kept. FormCreate unpacks the sort text into them and OKBtnClick packs them back into one text
 * for the store and the host. The controls must exist before they are connected or filled.
 */
#include "app/forms/frmSortu.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/forms/RegisterHost.h"
#include "app/rules/SortSearch.h"
#include "platform/ui/Application.h"
#include "platform/ui/DBControls.h"
#include "platform/ui/IniFile.h"
#include "platform/ui/PlainControls.h"
#include "platform/ui/QtText.h"

namespace penwick {

namespace {

using ui::Q;

std::vector<std::string> ItemsOf(const QListWidget* list) {
    std::vector<std::string> items;
    for (int i = 0; i < list->count(); ++i) items.push_back(list->item(i)->text().toStdString());
    return items;
}

}  // namespace

TfrmSort::TfrmSort(IRegisterHost& host, const std::string& sortSpec, ui::TIniFile& store, QWidget* parent)
    : ui::TForm(parent), host_(host), store_(store), sortSpec_(sortSpec) {
    BuildControls();
    ConnectHandlers();
    FormCreate();
}

void TfrmSort::BuildControls() {
    setObjectName("frmSort");
    setWindowTitle("Sort");
    HelpContext = 6;
    lbAvailable = new QListWidget(this);
    lbAvailable->setObjectName("lbAvailable");
    // The list sorts itself, so a column that btnRemoveClick gives back lands in its alphabetical
    // place and not at the end.
    lbAvailable->setSortingEnabled(true);
    lbSortOrder = new QListWidget(this);
    lbSortOrder->setObjectName("lbSortOrder");
    // A list view's mouse events arrive at its viewport; a filter on lbSortOrder itself would not
    // see the presses and releases that eventFilter turns into a drag.
    lbSortOrder->viewport()->installEventFilter(this);
    rbAscending = new QRadioButton("Ascending", this);
    rbAscending->setObjectName("rbAscending");
    rbAscending->setChecked(true);
    rbDescending = new QRadioButton("Descending", this);
    rbDescending->setObjectName("rbDescending");
    auto button = [this](const char* name, const char* caption, const char* hint) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(name);
        b->setAutoDefault(false);
        ui::SetControlHint(b, hint);
        return b;
    };
    btnAdd = button("btnAdd", ">", "Add Field to Sort Order");
    btnRemove = button("btnRemove", "<", "Remove Field from Sort Order");
    btnUp = button("btnUp", "Up", "Move Field Up in Sort Order List");
    btnDown = button("btnDown", "Down", "Move Field Down in Sort Order List");
    btnOk = new QPushButton("Ok", this);
    btnOk->setObjectName("btnOk");
    btnOk->setDefault(true);
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setObjectName("btnCancel");

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel("Available Fields", this), 0, 0);
    grid->addWidget(new QLabel("Sort Order", this), 0, 2);
    grid->addWidget(lbAvailable, 1, 0);
    auto* middle = new QVBoxLayout;
    middle->addStretch();
    middle->addWidget(btnAdd);
    middle->addWidget(btnRemove);
    middle->addSpacing(12);
    middle->addWidget(rbAscending);
    middle->addWidget(rbDescending);
    middle->addStretch();
    grid->addLayout(middle, 1, 1);
    grid->addWidget(lbSortOrder, 1, 2);
    auto* upDown = new QVBoxLayout;
    upDown->addStretch();
    upDown->addWidget(btnUp);
    upDown->addWidget(btnDown);
    upDown->addStretch();
    grid->addLayout(upDown, 1, 3);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    auto* main = new QVBoxLayout(this);
    main->addLayout(grid, 1);
    main->addLayout(buttons);
    resize(520, 340);
    SetFixedBorder(true);
}

void TfrmSort::ConnectHandlers() {
    auto on = [this](QPushButton* b, void (TfrmSort::*handler)()) {
        connect(b, &QPushButton::clicked, this, [this, handler] { ui::Guard([&] { (this->*handler)(); }); });
    };
    on(btnAdd, &TfrmSort::btnAddClick);
    on(btnRemove, &TfrmSort::btnRemoveClick);
    on(btnUp, &TfrmSort::btnUpClick);
    on(btnDown, &TfrmSort::btnDownClick);
    on(btnOk, &TfrmSort::OKBtnClick);
    SetButtonModalResult(btnCancel, ui::mrCancel);
    connect(lbAvailable, &QListWidget::itemDoubleClicked, this, [this] { ui::Guard([this] { btnAddClick(); }); });
    connect(lbSortOrder, &QListWidget::itemDoubleClicked, this, [this] { ui::Guard([this] { btnRemoveClick(); }); });
}

void TfrmSort::FormCreate() {
    lbAvailable->clear();
    for (const TSortColumn& c : SortColumns()) lbAvailable->addItem(c.Shown);
    lbSortOrder->clear();
    for (const std::string& item : SortItemsOfSpec(sortSpec_)) {
        lbSortOrder->addItem(Q(item));
        // A column already in the sort order leaves the available ones, matched on its bare name
        // without the direction. Deleting a QListWidgetItem also takes it out of its list;
        // findItems has returned its own list of pointers, so the loop is not disturbed.
        for (QListWidgetItem* found : lbAvailable->findItems(Q(SortItemName(item)), Qt::MatchExactly))
            delete found;
    }
}

std::vector<std::string> TfrmSort::AvailableItems() const { return ItemsOf(lbAvailable); }
std::vector<std::string> TfrmSort::SortOrderItems() const { return ItemsOf(lbSortOrder); }

// The direction is read from the radio buttons at this moment and becomes part of the item's text.
// Switching them later leaves listed items as they are; to turn a column round, remove it and add
// it again.
void TfrmSort::btnAddClick() {
    QListWidgetItem* chosen = lbAvailable->currentItem();
    if (chosen == nullptr || !chosen->isSelected()) return;
    lbSortOrder->addItem(Q(SortItem(chosen->text().toStdString(), rbDescending->isChecked())));
    delete chosen;
}

void TfrmSort::btnRemoveClick() {
    QListWidgetItem* chosen = lbSortOrder->currentItem();
    if (chosen == nullptr || !chosen->isSelected()) return;
    lbAvailable->addItem(Q(SortItemName(chosen->text().toStdString())));
    delete chosen;
}

// The target row is counted with the item already taken out. With A, B, C, D a move from 0 to 2
// first leaves B, C, D and then gives B, C, A, D. takeItem hands the item to this method and
// insertItem gives it back to the list, so nothing may return between the two.
void TfrmSort::MoveItem(int from, int to) {
    if (from < 0 || from >= lbSortOrder->count() || to < 0 || to >= lbSortOrder->count() || from == to) return;
    QListWidgetItem* item = lbSortOrder->takeItem(from);
    lbSortOrder->insertItem(to, item);
    // The moved item stays current, so pressing Up or Down again carries the same column further.
    lbSortOrder->setCurrentRow(to);
}

void TfrmSort::btnUpClick() {
    const int row = lbSortOrder->currentRow();
    if (row > 0) MoveItem(row, row - 1);
}

void TfrmSort::btnDownClick() {
    const int row = lbSortOrder->currentRow();
    if (row >= 0 && row + 1 < lbSortOrder->count()) MoveItem(row, row + 1);
}

void TfrmSort::lbSortOrderDragDrop(int from, int over) {
    if (from < 0 || from >= lbSortOrder->count() || from == over) return;
    // A drop below the last row passes its -1 on to DropTargetIndex; MoveItem checks the row that
    // comes back.
    MoveItem(from, ui::DropTargetIndex(from, over, lbSortOrder->count()));
}

bool TfrmSort::eventFilter(QObject* watched, QEvent* event) {
    if (lbSortOrder != nullptr && watched == lbSortOrder->viewport()) {
        if (event->type() == QEvent::MouseButtonPress) {
            auto* e = static_cast<QMouseEvent*>(event);
            // A press on empty space finds no item and leaves dragRow_ at -1, so the release that
            // follows is not taken for a drop.
            if (e->button() == Qt::LeftButton) dragRow_ = lbSortOrder->row(lbSortOrder->itemAt(e->position().toPoint()));
        } else if (event->type() == QEvent::MouseButtonRelease && dragRow_ >= 0) {
            auto* e = static_cast<QMouseEvent*>(event);
            QListWidgetItem* over = lbSortOrder->itemAt(e->position().toPoint());
            const int from = dragRow_;
            dragRow_ = -1;
            const int overRow = over != nullptr ? lbSortOrder->row(over) : -1;
            // Released on the row it started from, it was a plain click and goes on to the list;
            // otherwise the release is used up here.
            if (overRow != from) {
                ui::Guard([&] { lbSortOrderDragDrop(from, overRow); });
                return true;
            }
        }
    }
    return ui::TForm::eventFilter(watched, event);
}

// Store, then host, then result: if one of the earlier steps throws, SetModalResult is not reached
// and the dialog stays open.
void TfrmSort::OKBtnClick() {
    const std::string spec = SpecOfSortItems(SortOrderItems());
    store_.WriteString("General", "Sort", spec);
    sortSpec_ = spec;
    host_.ApplySortOrder(spec);
    SetModalResult(ui::mrOk);
}

}  // namespace penwick
