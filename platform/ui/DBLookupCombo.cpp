/*
 * Two combo boxes are filled from datasets here. The lookup box copies its table's records into a
 * popup grid and keeps their keys in keys_ at the same indexes as the model's rows. A chosen or
 * fully typed entry writes its key to the bound field, and the binding's Load turns the field's
 * key back into text. A data link rebuilds the list when the table changes; walking_ is raised
 * while the box moves the table itself, so that those moves start no rebuild. The list box has no
 * bound field: it offers the distinct values of one column and moves its dataset to the one
 * picked.
 */
#include "platform/ui/DBLookupCombo.h"

#include <QApplication>

#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTableView>

#include "platform/db/Field.h"
#include "platform/rtl/ScopeGuard.h"
#include "platform/ui/Application.h"
#include "platform/ui/ColumnWidths.h"
#include "platform/ui/QtText.h"

namespace ui {

namespace {

struct TColumnEntry {
    std::string field, title;
    int width = 10;
};

// Splits entries of tab-separated field, width and title. "NAME<TAB>20<TAB>Customer<TAB>F" gives
// field NAME, width 20 and title Customer; whatever follows the third tab is dropped. A plain
// "NAME" keeps width 10 and takes the field name as its title.
std::vector<TColumnEntry> ParseColumns(const std::vector<std::string>& selected) {
    std::vector<TColumnEntry> out;
    for (const std::string& e : selected) {
        TColumnEntry c;
        size_t t1 = e.find('\t');
        c.field = e.substr(0, t1);
        if (t1 != std::string::npos) {
            size_t t2 = e.find('\t', t1 + 1);
            c.width = std::atoi(e.substr(t1 + 1, t2 - t1 - 1).c_str());
            // Without a third tab the length comes out far larger than the entry, and substr then
            // stops at its end.
            if (t2 != std::string::npos) c.title = e.substr(t2 + 1, e.find('\t', t2 + 1) - t2 - 1);
        }
        if (c.title.empty()) c.title = c.field;
        out.push_back(c);
    }
    return out;
}

}  // namespace

// Tells the combo when the records of the lookup table may have changed. Scrolling and changes of
// a single field leave the list alone; an edited record comes in with a later dataset change.
class DBLookupCombo::TListLink : public db::TDataLink {
public:
    explicit TListLink(DBLookupCombo* combo) : combo_(combo) {}

protected:
    void ActiveChanged() override { Changed(); }
    void DataSetChanged() override { Changed(); }
    void LayoutChanged() override { Changed(); }
    void DataSetScrolled(int) override {}
    void RecordChanged(db::TField*) override {}

private:
    void Changed() {
        // While a row is being edited or added the list waits for its post.
        db::TDataSet* table = DataSet();
        if (combo_->walking_ || (table != nullptr && db::IsEditMode(table->State()))) return;
        combo_->Reload();
    }
    DBLookupCombo* combo_;
};

DBLookupCombo::DBLookupCombo(QWidget* parent)
    : QComboBox(parent), binding_(new TFieldBinding(this)), listLink_(std::make_unique<TListLink>(this)) {
    // Must come first: until the box is editable there is no line edit, which setCompleter and the
    // connections below need.
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    // Qt's own completer would fill in text by itself; here SearchIndex finds the entry and only
    // the list's highlight moves.
    setCompleter(nullptr);
    model_ = new QStandardItemModel(this);
    view_ = new QTableView(this);
    view_->verticalHeader()->hide();
    // Rows as high as the text needs, not the header style's default.
    view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view_->verticalHeader()->setMinimumSectionSize(1);
    view_->horizontalHeader()->setStretchLastSection(true);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    setModel(model_);
    setView(view_);
    view_->installEventFilter(this);
    binding_->Load = [this] { ShowBoundValue(); };
    // Nothing to store later: ChooseEntry and FinishTyping write the field directly.
    binding_->Store = [] {};
    binding_->ReadOnlyChanged = [this](bool ro) { lineEdit()->setReadOnly(ro); };
    listLink_->SetDataSource(&lookupSource_);
    // textEdited comes from the user's typing only, so text set by SetShownText does not open the
    // list. The row is highlighted after showPopup, because opening the popup makes the box's own
    // current entry current in the view. The highlight alone writes nothing to the field.
    connect(lineEdit(), &QLineEdit::textEdited, this, [this](const QString& text) {
        const int found = SearchIndex(text.toStdString());
        if (AutoDropDown && !text.isEmpty()) showPopup();
        if (found >= 0) view_->setCurrentIndex(model_->index(found, 0));
    });
    connect(this, &QComboBox::currentTextChanged, this, [this] {
        if (OnChange) Guard([this] { OnChange(*this); });
    });
    connect(this, qOverload<int>(&QComboBox::activated), this, [this](int index) { ChooseEntry(index); });
}

// Takes the link off lookupSource_ while all members still exist, so that no late dataset event
// reaches a half-destroyed box.
DBLookupCombo::~DBLookupCombo() { listLink_->SetDataSource(nullptr); }

void DBLookupCombo::SetLookupTable(db::TDataSet* table) {
    lookupSource_.SetDataSet(table);
    Reload();
}

// Signals are left on, so a changed text still reaches OnChange through currentTextChanged.
void DBLookupCombo::SetShownText(const QString& text) {
    settingText_ = true;
    setEditText(text);
    settingText_ = false;
}

void DBLookupCombo::SetText(const std::string& text) { SetShownText(Q(text)); }

// Rebuilds rows and keys from the whole table and puts the table back on its record. The text in
// the box stays as it was, even if no entry matches it any more; RefreshDisplay looks the bound
// value up anew. With no table, or a closed one, the list ends up empty.
void DBLookupCombo::Reload() {
    if (LookupTable() != nullptr && db::IsEditMode(LookupTable()->State())) return;
    const QString shown = currentText();
    // Clearing and filling the model changes the current entry and the text for a moment; OnChange
    // must not see that.
    QSignalBlocker block(this);
    model_->clear();
    keys_.clear();
    db::TDataSet* table = LookupTable();
    std::vector<TColumnEntry> columns = ParseColumns(Selected);
    if (table == nullptr || !table->Active()) {
        setEditText(shown);
        return;
    }
    if (columns.empty() && !LookupField.empty()) columns.push_back({LookupField, LookupField, 10});
    QStringList titles;
    for (const TColumnEntry& c : columns) titles << Q(c.title);
    model_->setColumnCount(static_cast<int>(columns.size()));
    model_->setHorizontalHeaderLabels(titles);
    // Raised before the first move and lowered only after EnableControls, whose change event would
    // otherwise come back through the link and start another Reload.
    walking_ = true;
    {
        // Covers an error during the walk; the normal path does the same two steps itself further
        // down.
        rtl::TOnFailure undo{[&] {
            table->EnableControls();
            walking_ = false;
        }};
        db::TBookmark mark = table->Bookmark();
        table->DisableControls();
        table->First();
        while (!table->Eof()) {
            QList<QStandardItem*> row;
            for (const TColumnEntry& c : columns) {
                db::TField* f = table->FindField(c.field);
                row << new QStandardItem(f != nullptr ? Q(f->DisplayText()) : QString());
            }
            model_->appendRow(row);
            db::TField* key = table->FindField(LookupField);
            // A null stands in when the key field is missing, so that keys_ still has one element
            // per row and an index means the same in both.
            keys_.push_back(key != nullptr ? key->Value() : rtl::Null());
            table->Next();
        }
        if (!mark.empty() && table->BookmarkValid(mark)) table->GotoBookmark(mark);
        table->EnableControls();
    }
    walking_ = false;
    view_->horizontalHeader()->setVisible(Titles);
    view_->setShowGrid(ColLines || RowLines);
    view_->verticalHeader()->setDefaultSectionSize(QFontMetrics(view_->font()).height() + 4);
    // The list is as wide as its columns (the popup at least that wide), and
    // its last column fills what the popup has beyond them.
    int total = 0;
    for (size_t i = 0; i < columns.size(); ++i) {
        const int width = CharsToPixels(view_->font(), view_, columns[i].width);
        view_->setColumnWidth(static_cast<int>(i), width);
        total += width;
    }
    // Room for the frame on both sides and the vertical scroll bar is added, so the bar does not
    // cover a column: columns of 100 and 60 pixels, a frame of 1 and a bar of 17 give 179.
    view_->setMinimumWidth(total + 2 * view_->frameWidth() + view_->verticalScrollBar()->sizeHint().width());
    // The text typed becomes an entry's first column (a new entry through
    // OnNotInList), so it is no longer than that field holds.
    db::TField* first = columns.empty() ? nullptr : table->FindField(columns.front().field);
    const bool isString = first != nullptr && (first->DataType() == db::ftString || first->DataType() == db::ftFixedChar ||
                                               first->DataType() == db::ftWideString);
    // A string field of size 30 limits typing to 30 characters; other types, or a size of 0, get
    // 32767, which is QLineEdit's default.
    const int maxLength = isString && first->Size() > 0 ? first->Size() : 32767;
    if (lineEdit()->maxLength() != maxLength) lineEdit()->setMaxLength(maxLength);
    // Qt makes the first row added to an empty combo current and shows its text, so the selection
    // is dropped before the old text is put back.
    setCurrentIndex(-1);
    setEditText(shown);
}

std::vector<std::string> DBLookupCombo::Entries() const {
    std::vector<std::string> out;
    for (int i = 0; i < model_->rowCount(); ++i) out.push_back(model_->item(i, 0)->text().toStdString());
    return out;
}

// Finds the first row, in table order, whose first column starts with the typed text, or -1. With
// Adams, Miller and Mills, "mi" gives 1 when case is ignored. Empty text matches nothing, although
// every string starts with it.
int DBLookupCombo::SearchIndex(const std::string& typed) const {
    if (typed.empty()) return -1;
    const QString t = Q(typed);
    const Qt::CaseSensitivity cs = SearchCaseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
    for (int i = 0; i < model_->rowCount(); ++i) {
        if (model_->item(i, 0)->text().startsWith(t, cs)) return i;
    }
    return -1;
}

// Needs the whole text, unlike SearchIndex: "Mill" is no entry when only Miller and Mills exist.
// Of several rows with the same text the first is returned.
int DBLookupCombo::IndexOfText(const std::string& text) const {
    const QString t = Q(text);
    const Qt::CaseSensitivity cs = SearchCaseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
    for (int i = 0; i < model_->rowCount(); ++i) {
        if (model_->item(i, 0)->text().compare(t, cs) == 0) return i;
    }
    return -1;
}

// Moves the lookup table to the entry's record and writes its key to the bound field, putting the
// field's dataset into edit mode if needed. Without a bound field only the table moves and the
// text is shown.
void DBLookupCombo::ChooseEntry(int index) {
    if (index < 0 || index >= static_cast<int>(keys_.size())) return;
    db::TDataSet* table = LookupTable();
    // Key and text are copied first, because the steps below can run handlers that reload the list
    // and so replace keys_ and the model's items.
    const rtl::Variant key = keys_[static_cast<size_t>(index)];
    const QString text = model_->item(index, 0)->text();
    Guard([&] {
        walking_ = true;
        {
            rtl::TFinally restore{[&] { walking_ = false; }};
            table->Locate(LookupField, key, db::TLocateOptions{});
        }
        db::TField* f = binding_->Field();
        if (f == nullptr) return;
        if (!binding_->Link().Editing() && !binding_->BeginEdit()) {
            ShowBoundValue();
            return;
        }
        f->SetValue(key);
    });
    SetShownText(text);
}

// Shows the entry whose key equals the bound value and moves the lookup table to it, so that the
// table's other fields belong to the shown entry. A null value, a closed dataset or a key not in
// the list leaves the box blank.
void DBLookupCombo::ShowBoundValue() {
    db::TField* f = binding_->Field();
    db::TDataSet* table = LookupTable();
    if (f == nullptr || f->DataSet() == nullptr || !f->DataSet()->Active() || f->IsNull() || table == nullptr ||
        !table->Active()) {
        SetShownText(QString());
        return;
    }
    const rtl::Variant value = f->Value();
    for (size_t i = 0; i < keys_.size(); ++i) {
        // Keys are compared as text, so an integer 7 matches a string "7". Null keys are passed
        // over, so that none is taken for an empty value.
        if (!rtl::VarIsNull(keys_[i]) && rtl::VarToStr(keys_[i]) == rtl::VarToStr(value)) {
            walking_ = true;
            Guard([&] { table->Locate(LookupField, value, db::TLocateOptions{}); });
            walking_ = false;
            // Not silenced: choosing the row may change the text (another row,
            // or the typed name in the list's spelling), and OnChange follows
            // every change of it.
            setCurrentIndex(static_cast<int>(i));
            SetShownText(model_->item(static_cast<int>(i), 0)->text());
            return;
        }
    }
    SetShownText(QString());
}

void DBLookupCombo::RefreshDisplay() { ShowBoundValue(); }

// Settles the typed text when the user presses Enter or leaves the box. Empty text clears the
// field if AllowClearKey is set; a known entry is chosen; an unknown one is offered to
// OnNotInList. In the other cases the text goes back to the bound value.
void DBLookupCombo::FinishTyping() {
    const std::string text = Text();
    db::TField* f = binding_->Field();
    if (text.empty()) {
        if (AllowClearKey && f != nullptr && !f->IsNull()) {
            Guard([&] {
                if (binding_->Link().Editing() || binding_->BeginEdit()) f->Clear();
            });
        }
        ShowBoundValue();
        return;
    }
    int index = IndexOfText(text);
    if (index < 0) {
        bool accept = false;
        if (OnNotInList) Guard([&] { OnNotInList(*this, LookupTable(), text, accept); });
        if (!accept) {
            ShowBoundValue();
            return;
        }
        // Reload does nothing while the lookup table is being edited, so the handler has to post
        // its new record before it accepts; otherwise the entry is still not found and the text is
        // put back.
        Reload();
        index = IndexOfText(text);
        if (index < 0) {
            ShowBoundValue();
            return;
        }
    }
    // Already the bound value: nothing to write.
    if (f != nullptr && !f->IsNull() && rtl::VarToStr(f->Value()) == rtl::VarToStr(keys_[static_cast<size_t>(index)])) {
        SetShownText(model_->item(index, 0)->text());
        return;
    }
    ChooseEntry(index);
}

void DBLookupCombo::focusInEvent(QFocusEvent* event) {
    QComboBox::focusInEvent(event);
    if (OnEnter) Guard([this] { OnEnter(*this); });
}

void DBLookupCombo::focusOutEvent(QFocusEvent* event) {
    QComboBox::focusOutEvent(event);
    if (event->reason() == Qt::PopupFocusReason) return;
    // The automatic drop-down moves the focus into this box's own list while
    // the user is still typing: the typed start of a name is no entry yet.
    if (QWidget* next = QApplication::focusWidget(); next && next->window() == view_->window()) return;
    // Runs before OnExit, so that the handler finds the field already written.
    FinishTyping();
    if (OnExit) Guard([this] { OnExit(*this); });
}

void DBLookupCombo::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        FinishTyping();
        event->ignore();  // the form's Enter rule may still move on
        return;
    }
    QComboBox::keyPressEvent(event);
}

// While the list is open the keys arrive at the view. This sends the typing and editing keys to
// the line edit, whose textEdited then moves the highlight, so the user can go on typing with the
// list down.
bool DBLookupCombo::eventFilter(QObject* watched, QEvent* event) {
    if (watched != view_ || event->type() != QEvent::KeyPress) return QComboBox::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            // The list gives the focus back to the box as it closes; the
            // box is then left as by a Tab typed into it.
            hidePopup();
            // With Ctrl or Alt held the list closes but the focus stays in the box.
            if (!key->modifiers().testAnyFlags(Qt::ControlModifier | Qt::AltModifier))
                focusNextPrevChild(key->key() == Qt::Key_Tab);
            return true;
        case Qt::Key_Backspace:
        case Qt::Key_Delete:
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Home:
        case Qt::Key_End:
            // The view would use some of these to move among its cells; here they edit the text or
            // move its cursor.
            QApplication::sendEvent(lineEdit(), event);
            return true;
        default:
            // Text goes on into the box; the list keeps its arrows, Enter and Escape.
            if (!key->text().isEmpty() && key->text().at(0).isPrint() &&
                !key->modifiers().testAnyFlags(Qt::ControlModifier | Qt::AltModifier)) {
                QApplication::sendEvent(lineEdit(), event);
                return true;
            }
            return QComboBox::eventFilter(watched, event);
    }
}

DBListCombo::DBListCombo(QWidget* parent) : QComboBox(parent) {
    setEditable(false);
    // activated is sent only for the user's choice, so SetText and Reload do not move the dataset.
    // When several records hold the value, they share one entry.
    connect(this, qOverload<int>(&QComboBox::activated), this, [this](int) {
        if (ListSource == nullptr || !ListSource->Active()) return;
        Guard([this] { ListSource->Locate(ListField, rtl::Variant(Text()), db::TLocateOptions{}); });
    });
    connect(this, &QComboBox::currentTextChanged, this, [this] {
        if (OnChange) Guard([this] { OnChange(*this); });
    });
}

// A text that is not in the list gives -1 and leaves nothing selected.
void DBListCombo::SetText(const std::string& text) {
    int i = findText(Q(text));
    setCurrentIndex(i);
}

std::vector<std::string> DBListCombo::Items() const {
    std::vector<std::string> out;
    for (int i = 0; i < count(); ++i) out.push_back(itemText(i).toStdString());
    return out;
}

// Collects the distinct, non-empty values of ListField in the order they first appear: B, A, B and
// an empty one give B, A. The former choice is selected again if it is still there, otherwise
// nothing is; OnChange does not run in either case, as signals are blocked.
void DBListCombo::Reload() {
    const QString shown = currentText();
    QSignalBlocker block(this);
    clear();
    if (ListSource == nullptr || !ListSource->Active()) return;
    ListSource->CheckBrowseMode();
    // Taken after CheckBrowseMode, so that it marks the record that is current once that call is
    // done.
    db::TBookmark mark = ListSource->Bookmark();
    QStringList seen;
    ListSource->DisableControls();
    {
        // Controls come back on after the return to the bookmark, so that other views of the
        // dataset do not follow the walk, and also when the walk fails.
        rtl::TFinally restore{[&] { ListSource->EnableControls(); }};
        ListSource->First();
        while (!ListSource->Eof()) {
            db::TField* f = ListSource->FindField(ListField);
            const QString v = f != nullptr ? Q(f->AsString()) : QString();
            if (!v.isEmpty() && !seen.contains(v)) seen << v;
            ListSource->Next();
        }
        if (!mark.empty() && ListSource->BookmarkValid(mark)) ListSource->GotoBookmark(mark);
    }
    addItems(seen);
    // Needed even when the old text is gone: addItems makes the first value current in an empty
    // box, and -1 undoes that.
    setCurrentIndex(findText(shown));
}

}  // namespace ui
