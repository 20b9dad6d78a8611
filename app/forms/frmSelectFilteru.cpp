/*
 * Shows saved filter names in a list and applies the user's choices to the store after OK. The
 * dialog works on its own copy of the names and does not touch the store; LoadDeleteSavedFilter
 * fills it, runs it, and compares the names before and after to learn what to delete. That is why
 * deletions can be dropped on Cancel without undoing anything.
 */
#include "app/forms/frmSelectFilteru.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/forms/wwSaveFilter.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"

namespace penwick {

TfrmSelectFilter::TfrmSelectFilter(QWidget* parent) : ui::TForm(parent) {
    BuildControls();
    ConnectHandlers();
}

void TfrmSelectFilter::BuildControls() {
    setObjectName("frmSelectFilter");
    setWindowTitle("Select Filter");
    Position = ui::poMainFormCenter;
    FiltersBox = new QListWidget(this);
    FiltersBox->setObjectName("FiltersBox");
    FiltersBox->installEventFilter(this);
    btnOk = new QPushButton("Ok", this);
    btnOk->setObjectName("btnOk");
    btnOk->setDefault(true);
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setObjectName("btnCancel");
    SetButtonModalResult(btnOk, ui::mrOk);
    SetButtonModalResult(btnCancel, ui::mrCancel);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    auto* main = new QVBoxLayout(this);
    main->addWidget(FiltersBox, 1);
    main->addLayout(buttons);
    resize(260, 300);
    SetFixedBorder(true);
}

void TfrmSelectFilter::ConnectHandlers() {
    // Qt emits this signal for an item, not for empty space, and the first click has already
    // selected it, so closing with OK finds it in SelectedName.
    connect(FiltersBox, &QListWidget::itemDoubleClicked, this,
            [this] { ui::Guard([this] { FiltersBoxDblClick(); }); });
}

bool TfrmSelectFilter::eventFilter(QObject* watched, QEvent* event) {
    if (watched == FiltersBox && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        ui::Guard([this] { FiltersBoxDelete(); });
        // Del is consumed even when nothing was selected or the user answered No, so the list
        // widget doesn't act on it as well.
        return true;
    }
    return ui::TForm::eventFilter(watched, event);
}

void TfrmSelectFilter::SetNames(const std::vector<std::string>& names) {
    FiltersBox->clear();
    for (const std::string& name : names) FiltersBox->addItem(QString::fromStdString(name));
}

std::vector<std::string> TfrmSelectFilter::Names() const {
    std::vector<std::string> names;
    for (int i = 0; i < FiltersBox->count(); ++i) names.push_back(FiltersBox->item(i)->text().toStdString());
    return names;
}

std::string TfrmSelectFilter::SelectedName() const {
    const QListWidgetItem* item = FiltersBox->currentItem();
    // The current item need not be selected: Qt may make one current when the list takes the
    // focus. Testing both stops OK from loading a name the user didn't pick.
    return item && item->isSelected() ? item->text().toStdString() : std::string();
}

void TfrmSelectFilter::FiltersBoxDelete() {
    QListWidgetItem* item = FiltersBox->currentItem();
    if (!item || !item->isSelected()) return;
    if (ui::MessageDlg(ConfirmDeleteFilterMessage, ui::mtConfirmation, ui::mbYes | ui::mbNo) != ui::mrYes) return;
    // takeItem removes the item from the list and passes its ownership to the caller, hence the
    // delete.
    delete FiltersBox->takeItem(FiltersBox->row(item));
    // Removing a row can make a neighbour current; clearing that keeps a following OK from loading
    // a filter nobody chose.
    FiltersBox->setCurrentItem(nullptr);
}

void TfrmSelectFilter::FiltersBoxDblClick() { SetModalResult(ui::mrOk); }

ui::TModalResult LoadDeleteSavedFilter(TwwSaveFilter& store, std::string& filterName, QWidget* parent,
                                       const std::function<void(TfrmSelectFilter&)>& onShow) {
    std::vector<std::string> saved;
    if (!store.GetFilterNames(saved)) {
        ui::ShowMessage(NoSavedFiltersMessage);
        return ui::mrNone;
    }
    TfrmSelectFilter dialog(parent);
    dialog.SetNames(saved);
    dialog.FiltersBox->setCurrentItem(nullptr);
    // The zero timer fires once an event loop runs, which ShowModal provides, so onShow meets the
    // open dialog. Using the dialog as context cancels the call if the dialog is destroyed first.
    if (onShow) QTimer::singleShot(0, &dialog, [&dialog, onShow] { ui::Guard([&] { onShow(dialog); }); });
    const ui::TModalResult result = dialog.ShowModal();
    // Leaves before the store is changed, although names may already be gone from the list.
    if (result != ui::mrOk) return result;
    const std::vector<std::string> kept = dialog.Names();
    // With A, B and C saved and B removed in the dialog, kept holds A and C, so just B is deleted
    // from the store.
    for (const std::string& name : saved)
        if (std::find(kept.begin(), kept.end(), name) == kept.end()) store.DeleteFilter(name);
    const std::string selected = dialog.SelectedName();
    // When loading fails, filterName keeps its former value.
    if (!selected.empty() && store.LoadFilter(selected)) filterName = selected;
    return result;
}

}  // namespace penwick
