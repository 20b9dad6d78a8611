// The main window's filter commands: a new filter through the filter dialog,
// named and saved; a saved filter loaded or deleted; the filter cancelled.
#include <QLabel>

#include "app/forms/frmSelectFilteru.h"
#include "app/main/TimerPause.h"
#include "app/main/frmMainu.h"
#include "platform/ui/Dialogs.h"

namespace penwick {

void TfrmMain::ShowFilterState() {
    const bool filtered = !wwFilterDialog1.FieldInfo.empty();
    StatPanel2->setText(QString::fromStdString(filtered ? "Filter is " + FilterName : std::string("No Filter")));
}

void TfrmMain::btnFilterClick() {
    TTimerPause pause(*this);
    if (!wwFilterDialog1.Execute()) return;
    CalcActualBalance();
    CalcBankBalance();
    view_.ApplySortOrder(view_.SortSpec);
    std::string name;
    // A filter needs a name to be saved under: an empty one counts as Cancel.
    if (ui::InputQuery("Filter Name", "Name of Filter?", name) &&
        name.find_first_not_of(" \t") != std::string::npos) {
        SavedFilters.SaveFilter(name);
        FilterName = name;
    } else {
        wwFilterDialog1.ClearFilter();
        wwFilterDialog1.ApplyFilter();
        FilterName.clear();
        CalcActualBalance();
        CalcBankBalance();
    }
    ShowFilterState();
}

void TfrmMain::mnuLoadDeleteSavedFilterClick() {
    TTimerPause pause(*this);
    if (LoadDeleteSavedFilter(SavedFilters, FilterName, this) == ui::mrNone) return;
    CalcActualBalance();
    CalcBankBalance();
    view_.ApplySortOrder(view_.SortSpec);
    ShowFilterState();
}

void TfrmMain::mnuCancelActiveFilterClick() {
    TTimerPause pause(*this);
    wwFilterDialog1.ClearFilter();
    wwFilterDialog1.ApplyFilter();
    FilterName.clear();
    CalcActualBalance();
    CalcBankBalance();
    view_.ApplySortOrder(view_.SortSpec);
    ShowFilterState();
}

}  // namespace penwick
