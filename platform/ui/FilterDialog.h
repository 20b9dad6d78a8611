#pragma once
// The filter dialog component. It filters by rewriting the SQL of its query
// (FilterSql.h), never through the dataset's Filter. FieldInfo holds at most
// one condition per field, in the order they were made. Execute() shows the
// dialog on a copy of FieldInfo: OK reads every value as its field's type (a
// value that does not read shows its conversion error and keeps the dialog
// open), replaces FieldInfo, runs ApplyFilter and returns true; Cancel or
// closing returns false and changes nothing. ClearFilter() empties FieldInfo
// (the SQL changes at the next ApplyFilter). ApplyFilter() rewrites the SQL in
// one assignment; an open query is opened again, a closed one stays closed.
// A dependent added with AddDependent gets Notification(dialog, opRemove)
// when the dialog goes. Main thread only.
#include <functional>
#include <string>
#include <vector>

#include "platform/db/DataSet.h"
#include "platform/rtl/Component.h"
#include "platform/ui/FilterSql.h"
#include "platform/ui/Forms.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QRadioButton;

namespace ui {

// The query whose SQL the dialog rewrites.
class IFilterQuery {
public:
    virtual ~IFilterQuery() = default;
    virtual std::vector<std::string> SqlLines() const = 0;
    // One assignment of the whole text.
    virtual void SetSqlLines(const std::vector<std::string>& lines) = 0;
    virtual db::TDataSet* DataSet() const = 0;
};

// The kind of a field for the filter.
TFilterFieldKind FilterKindOf(db::TFieldType type);

class TwwFilterDialog : public rtl::TComponent {
public:
    explicit TwwFilterDialog(rtl::TComponent* owner = nullptr);

    IFilterQuery* Query = nullptr;
    std::string Caption = "Filter";
    int32_t HelpContext = 0;
    // "FieldName" or "FieldName=SQL column".
    std::vector<std::string> SelectedFields;
    TwwFilterMatchType DefaultMatchType = mtStart;
    std::vector<TwwFieldInfo> FieldInfo;
    std::string DateFormat = "yyyy-mm-dd";
    std::function<void(TwwFilterDialog& sender, const std::string& fieldName, rtl::TDateTime value, std::string& text)>
        OnEncodeDateTime;

    bool Execute();
    void ClearFilter() { FieldInfo.clear(); }
    void ApplyFilter();
    void AddDependent(rtl::TComponent* c) { FreeNotification(c); }
    void RemoveDependent(rtl::TComponent* c) { RemoveFreeNotification(c); }

    // The offered fields that are fields of the query, with their columns and kinds.
    std::vector<TFilterField> OfferedFields() const;
    // Display label of an offered field.
    std::string DisplayLabelOf(const std::string& fieldName) const;
    TFilterSqlSettings SqlSettings();
    // Runs while the window is open (tests drive the window with it).
    std::function<void(class TFilterDialogWindow& window)> OnShowWindow;

private:
    std::string lastLine_;
};

// The dialog window: the offered fields by display label; for the chosen
// field the match type, a value edit (minimum and maximum for a range), "Case
// sensitive" and "Non-matching"; "Clear All", "OK", "Cancel", "Help".
class TFilterDialogWindow : public TForm {
    Q_OBJECT
public:
    TFilterDialogWindow(TwwFilterDialog& dialog, std::vector<TwwFieldInfo> conditions, QWidget* parent = nullptr);
    const std::vector<TwwFieldInfo>& Conditions() const { return conditions_; }

    QListWidget* FieldList() const { return fields_; }
    QRadioButton* MatchButton(TwwFilterMatchType type) const { return match_[type]; }
    QLineEdit* ValueEdit() const { return value_; }
    QLineEdit* MinEdit() const { return min_; }
    QLineEdit* MaxEdit() const { return max_; }
    QCheckBox* CaseSensitiveBox() const { return caseSensitive_; }
    QCheckBox* NonMatchingBox() const { return nonMatching_; }
    void SelectField(const std::string& fieldName);
    // OK: false (and the error shown) when a value does not read.
    bool TryAccept();
    void ClearAll();

private:
    void StoreCurrent();
    void LoadCurrent();
    TwwFieldInfo* Condition(const std::string& fieldName, bool create);

    TwwFilterDialog& dialog_;
    std::vector<TwwFieldInfo> conditions_;
    std::vector<TFilterField> offered_;
    std::string current_;
    QListWidget* fields_;
    QRadioButton* match_[4];
    QLineEdit* value_;
    QLineEdit* min_;
    QLineEdit* max_;
    QCheckBox* caseSensitive_;
    QCheckBox* nonMatching_;
    bool loading_ = false;
};

}  // namespace ui
