/*
 * Stores the conditions of a filter dialog as named entries in a text file and brings them back.
 * An entry is the name on one line, one line per condition and a closing delimiter line, so a
 * filter with two conditions takes four lines. Changes read the whole file, alter the lines in
 * memory and write them all back. FFilePath must be set before the file is used, and the dialog
 * before a filter can be loaded.
 */
#include "app/forms/wwSaveFilter.h"

#include <algorithm>
#include <filesystem>

#include "platform/ui/Dialogs.h"
#include "platform/ui/FilterDialog.h"

namespace penwick {

namespace {

// The error_code overload keeps a path that cannot be examined from throwing; it counts as
// missing, as do an empty path and a directory.
bool FileExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

bool HoldsBreak(const std::string& text, bool tabToo) {
    return text.find_first_of(tabToo ? "\t\r\n" : "\r\n") != std::string::npos;
}

// What goes into the file must read back as the same entry.
void CheckWritable(const std::string& name, const std::string& delimiter,
                   const std::vector<ui::TwwFieldInfo>& conditions) {
    // A name equal to the delimiter would read back as the end of an entry, and a line break in it
    // would split it over two lines.
    if (HoldsBreak(name, true) || name == delimiter)
        throw EFilterFileError("A filter name cannot hold a tab or a line break, nor be \"" + delimiter + "\".");
    if (conditions.size() > MaxConditionsPerFilter)
        throw EFilterFileError("A saved filter holds at most " + std::to_string(MaxConditionsPerFilter) +
                               " conditions.");
    for (const ui::TwwFieldInfo& c : conditions) {
        for (const std::string* field :
             {&c.FieldName, &c.DisplayLabel, &c.FilterValue, &c.MinValue, &c.MaxValue})
            if (HoldsBreak(*field, true))
                throw EFilterFileError("A filter value cannot hold a tab or a line break.");
        // The limit is measured on the finished line, with all its fields together, not on each
        // value.
        if (ConditionLine(c).size() > MaxFilterLineBytes)
            throw EFilterFileError("A filter condition is longer than " + std::to_string(MaxFilterLineBytes) +
                                   " bytes.");
    }
}

}  // namespace

TwwSaveFilter::TwwSaveFilter(rtl::TComponent* owner) : rtl::TComponent(owner) {}

// Takes this object off the dialog's list of dependents, so the dialog does not notify a destroyed
// store.
TwwSaveFilter::~TwwSaveFilter() {
    if (FFilterDialog) FFilterDialog->RemoveDependent(this);
}

void TwwSaveFilter::SetwwFilterDialog(ui::TwwFilterDialog* dialog) {
    if (dialog == FFilterDialog) return;
    if (FFilterDialog) FFilterDialog->RemoveDependent(this);
    FFilterDialog = dialog;
    if (FFilterDialog) FFilterDialog->AddDependent(this);
}

// Clearing the pointer when the dialog goes first keeps the destructor and later calls from using
// a dead object.
void TwwSaveFilter::Notification(rtl::TComponent* component, rtl::TOperation operation) {
    rtl::TComponent::Notification(component, operation);
    if (operation == rtl::TOperation::opRemove && component == FFilterDialog) FFilterDialog = nullptr;
}

// The conditions are checked before the file is touched, so a refused filter leaves an older entry
// of that name in place. Without a dialog the entry is saved with no conditions.
void TwwSaveFilter::SaveFilter(const std::string& filterName) {
    if (filterName.empty()) return;
    const std::vector<ui::TwwFieldInfo> conditions =
        FFilterDialog ? FFilterDialog->FieldInfo : std::vector<ui::TwwFieldInfo>{};
    CheckWritable(filterName, FDelimiter, conditions);
    // A missing file is created empty first, because FilterExists and the reads below raise an
    // error on one.
    if (!FileExists(FFilePath)) WriteFilterLines(FFilePath, {});
    if (FilterExists(filterName)) {
        if (FOverwriteMessage &&
            ui::MessageDlg("\"" + filterName + "\" already exists.  Overwrite?", ui::mtWarning,
                           ui::mbYes | ui::mbNo) != ui::mrYes)
            return;
        DeleteFilter(filterName);
    }
    // Read only now, since DeleteFilter has just rewritten the file; lines taken earlier would
    // bring the old entry back.
    std::vector<std::string> lines = ReadFilterLines(FFilePath);
    lines.push_back(filterName);
    for (const ui::TwwFieldInfo& c : conditions) lines.push_back(ConditionLine(c));
    lines.push_back(FDelimiter);
    WriteFilterLines(FFilePath, lines);
}

// The file is written back even when the name is not found; the result tells whether it was.
bool TwwSaveFilter::DeleteFilter(const std::string& filterName) {
    std::vector<std::string> lines = ReadFilterLines(FFilePath);
    const int index = FindFilterName(lines, filterName);
    RemoveFilterEntry(lines, index, FDelimiter);
    WriteFilterLines(FFilePath, lines);
    return index >= 0;
}

bool TwwSaveFilter::LoadFilter(const std::string& filterName) {
    const std::vector<std::string> lines = ReadFilterLines(FFilePath);
    const int index = FindFilterName(lines, filterName);
    if (index < 0 || !FFilterDialog) return false;
    // Read whole before the dialog changes: a damaged entry leaves it as it was.
    std::vector<ui::TwwFieldInfo> conditions =
        ParseFilterEntry(lines, index, FDelimiter, FFilterDialog->DefaultMatchType);
    FFilterDialog->ClearFilter();
    FFilterDialog->FieldInfo = std::move(conditions);
    // The dialog offers its own columns only and quotes every value.
    FFilterDialog->ApplyFilter();
    return true;
}

// The list is emptied first, so after false the caller holds no names from an earlier call.
bool TwwSaveFilter::GetFilterNames(std::vector<std::string>& filterNames) {
    filterNames.clear();
    if (!FileExists(FFilePath)) return false;
    filterNames = FilterNames(ReadFilterLines(FFilePath), FDelimiter);
    return !filterNames.empty();
}

bool TwwSaveFilter::FilterExists(const std::string& filterName) {
    return FindFilterName(ReadFilterLines(FFilePath), filterName) >= 0;
}

// The file test makes a missing file a plain false instead of an error message. After a failure
// the emptied conditions are also applied, since clearing them alone would not renew what the
// dialog last applied.
bool LoadSavedFilterAtStart(TwwSaveFilter& store, const std::string& filterName) {
    if (filterName.empty() || !FileExists(store.FilePath())) return false;
    try {
        return store.LoadFilter(filterName);
    } catch (const std::exception& e) {
        if (ui::TwwFilterDialog* dialog = store.wwFilterDialog()) {
            dialog->ClearFilter();
            dialog->ApplyFilter();
        }
        ui::MessageDlg(std::string(e.what()) + "\nThe register is shown without a filter.", ui::mtError,
                       ui::Btn(ui::mbOK));
        return false;
    }
}

}  // namespace penwick
