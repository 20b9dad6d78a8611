#pragma once
// The dialog "Select Filter": the saved filter names for loading and
// deleting. Del asks "Delete selected filter?" and removes the selected name
// from the list only; a double-click closes with OK.
//
// LoadDeleteSavedFilter is the main window's "Load/Delete Saved Filter" up to
// the totals: with no saved names it shows "You do not have any saved
// filters." and returns mrNone; else it shows the dialog; after OK every name
// no longer listed is deleted from the file and the selected one (if any) is
// loaded into the filter dialog and becomes filterName; after Cancel the file
// is unchanged. Returns the dialog's result.
// Handlers run inside the guard. Main thread only.
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/Forms.h"

class QListWidget;
class QPushButton;

namespace penwick {

class TwwSaveFilter;

class TfrmSelectFilter : public ui::TForm {
    Q_OBJECT
public:
    explicit TfrmSelectFilter(QWidget* parent = nullptr);

    void SetNames(const std::vector<std::string>& names);
    std::vector<std::string> Names() const;
    // The selected name; "" when none is.
    std::string SelectedName() const;

    QListWidget* FiltersBox;
    QPushButton *btnOk, *btnCancel;

    void FiltersBoxDelete();
    void FiltersBoxDblClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void ConnectHandlers();
};

ui::TModalResult LoadDeleteSavedFilter(TwwSaveFilter& store, std::string& filterName, QWidget* parent,
                                       const std::function<void(TfrmSelectFilter&)>& onShow = {});

constexpr const char* NoSavedFiltersMessage = "You do not have any saved filters.";
constexpr const char* ConfirmDeleteFilterMessage = "Delete selected filter?";

}  // namespace penwick
