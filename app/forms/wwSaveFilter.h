#pragma once
// The saved-filter store: named filters of the main window's filter dialog,
// kept in the filter file (FilterFile.h). One per main window.
//
// SaveFilter(name) stores the dialog's conditions under name at the end of
// the file (an empty name does nothing; an entry of the same name is
// replaced, after the question '"name" already exists.  Overwrite?' when
// OverwriteMessage). DeleteFilter removes the first entry of the name and
// writes the file back; LoadFilter replaces the dialog's conditions by the
// entry's and applies the filter (false, dialog unchanged, when there is no
// such entry); GetFilterNames lists the entries (false when the file is
// missing or holds none); FilterExists is true when a line equals the name.
//
// Values read from the file reach the SQL only through the filter dialog,
// which quotes them and offers only its own columns. A damaged entry makes
// LoadFilter raise EFilterFileError before the dialog changes. A missing
// file makes FilterExists, DeleteFilter and LoadFilter raise the platform's
// file error. The dialog reference is dropped when the dialog goes.
// Main thread only.
#include <string>
#include <vector>

#include "app/rules/FilterFile.h"
#include "platform/rtl/Component.h"

namespace ui {
class TwwFilterDialog;
}

namespace penwick {

class TwwSaveFilter : public rtl::TComponent {
public:
    explicit TwwSaveFilter(rtl::TComponent* owner = nullptr);
    ~TwwSaveFilter() override;

    const std::string& Delimiter() const { return FDelimiter; }
    void SetDelimiter(const std::string& value) { FDelimiter = value; }
    const std::string& FilePath() const { return FFilePath; }
    void SetFilePath(const std::string& value) { FFilePath = value; }
    bool OverwriteMessage() const { return FOverwriteMessage; }
    void SetOverwriteMessage(bool value) { FOverwriteMessage = value; }
    ui::TwwFilterDialog* wwFilterDialog() const { return FFilterDialog; }
    void SetwwFilterDialog(ui::TwwFilterDialog* dialog);

    virtual void SaveFilter(const std::string& filterName);
    virtual bool DeleteFilter(const std::string& filterName);
    virtual bool LoadFilter(const std::string& filterName);
    virtual bool GetFilterNames(std::vector<std::string>& filterNames);
    virtual bool FilterExists(const std::string& filterName);

protected:
    void Notification(rtl::TComponent* component, rtl::TOperation operation) override;

private:
    std::string FDelimiter = "///";
    std::string FFilePath;
    bool FOverwriteMessage = true;
    bool FCalledBySave = false;
    ui::TwwFilterDialog* FFilterDialog = nullptr;
};

// The start's step: loads the named filter when the name is not empty and
// the file exists. A damaged file shows its error (error box) and leaves the
// dialog without conditions, so the register starts unfiltered. True when a
// filter was loaded.
bool LoadSavedFilterAtStart(TwwSaveFilter& store, const std::string& filterName);

}  // namespace penwick
