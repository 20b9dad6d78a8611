#pragma once
// The lookup combo: a box bound to DataField whose list is the rows of
// LookupTable in its current order, under its filter; LookupField is the key
// written into DataField. Selected gives the list's columns as the grid's
// entries (field, width, title); the first column is the text of the box.
// Typing searches for the first entry whose first column begins with the text
// (with or without case) and shows it selected. Choosing an entry (click,
// Enter, or leaving the box while its text equals an entry's first column)
// positions LookupTable on that row, puts the bound dataset into an edit mode
// and writes the row's key. Leaving (or Enter) with a text that equals no
// entry calls OnNotInList with Accept false; Accept true searches again and
// selects the entry equal to the text, false returns the text to the bound
// value's text. An empty text clears the field with AllowClearKey, else it
// returns. A bound value changed from outside positions LookupTable on its
// row; a null or unknown value shows an empty text and leaves it where it is.
//
// The list combo: the distinct non-empty values of ListField of ListSource in
// table order (Reload walks from the first record and returns to the current
// one); choosing a name locates the first row with it; no typing.
// Main thread only; every handler runs inside the guard.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QComboBox>

#include "platform/db/DataSource.h"
#include "platform/ui/FieldBinding.h"

class QStandardItemModel;
class QTableView;

namespace ui {

class DBLookupCombo : public QComboBox {
    Q_OBJECT
public:
    explicit DBLookupCombo(QWidget* parent = nullptr);
    ~DBLookupCombo() override;

    void SetDataSource(db::TDataSource* source) { binding_->SetDataSource(source); }
    void SetDataField(const std::string& name) { binding_->SetDataField(name); }
    db::TDataSet* LookupTable() const { return lookupSource_.DataSet(); }
    void SetLookupTable(db::TDataSet* table);
    std::string LookupField;
    std::vector<std::string> Selected;
    void ApplySelected() { Reload(); }

    bool AutoDropDown = false;
    bool AllowClearKey = false;
    bool SearchCaseSensitive = false;
    bool ColLines = true, RowLines = true, Titles = false;

    std::string Text() const { return currentText().toStdString(); }
    void SetText(const std::string& text);
    std::function<void(DBLookupCombo& sender)> OnChange, OnEnter, OnExit;
    std::function<void(DBLookupCombo& sender, db::TDataSet* lookupTable, const std::string& newValue, bool& accept)>
        OnNotInList;

    // Re-reads the shown text from the lookup row of the bound value.
    void RefreshDisplay();
    // Reads the list again from LookupTable.
    void Reload();
    // The entries' first-column texts, in list order.
    std::vector<std::string> Entries() const;
    // The entry the typed text selects (-1 none).
    int SearchIndex(const std::string& typed) const;

    // Ends the typing as leaving the box does (Enter and focus loss call it).
    void FinishTyping();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Keys typed while the list is dropped down still edit the text; Tab
    // closes the list and moves on.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class TListLink;
    void ChooseEntry(int index);
    void ShowBoundValue();
    int IndexOfText(const std::string& text) const;
    void SetShownText(const QString& text);

    TFieldBinding* binding_;
    db::TDataSource lookupSource_;
    std::unique_ptr<TListLink> listLink_;
    QStandardItemModel* model_;
    QTableView* view_;
    std::vector<rtl::Variant> keys_;
    bool walking_ = false;
    bool settingText_ = false;
};

class DBListCombo : public QComboBox {
    Q_OBJECT
public:
    explicit DBListCombo(QWidget* parent = nullptr);
    db::TDataSet* ListSource = nullptr;
    std::string ListField;
    std::string Text() const { return currentText().toStdString(); }
    void SetText(const std::string& text);
    std::vector<std::string> Items() const;
    void Reload();
    std::function<void(DBListCombo& sender)> OnChange;
};

}  // namespace ui
