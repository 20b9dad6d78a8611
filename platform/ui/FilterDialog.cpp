/*
 * Lets the user build conditions on the offered fields and turns the accepted set into a rewritten
 * query. Execute gives the window a copy of FieldInfo; LoadCurrent and StoreCurrent move the
 * condition of the field named by current_ between that copy and the controls, and loading_ keeps
 * a load from being stored back. TryAccept must succeed before OK sets mrOk; Execute then takes
 * the conditions over and ApplyFilter passes them to RewriteFilterSql. lastLine_ carries the
 * inserted SQL line from one ApplyFilter to the next, so that the old line can be removed first.
 */
#include "platform/ui/FilterDialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/db/Field.h"
#include "platform/db/FieldDefs.h"
#include "platform/ui/Application.h"

namespace ui {

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }

// Compares through QString so that letters outside ASCII also match whatever their case.
bool SameName(const std::string& a, const std::string& b) { return Q(a).compare(Q(b), Qt::CaseInsensitive) == 0; }
}  // namespace

// Groups the dataset's types by how a filter value is read and written. A memo counts as String
// and so can be matched with LIKE. A field that falls to Other can still be offered, but
// FilterLiteral refuses any value for it.
TFilterFieldKind FilterKindOf(db::TFieldType type) {
    switch (type) {
        case db::ftString: case db::ftFixedChar: case db::ftWideString: case db::ftGuid: case db::ftMemo:
            return TFilterFieldKind::String;
        case db::ftSmallint: case db::ftInteger: case db::ftWord: case db::ftAutoInc: case db::ftLargeint:
            return TFilterFieldKind::Integer;
        case db::ftFloat: case db::ftCurrency: case db::ftBCD: return TFilterFieldKind::Float;
        case db::ftDate: case db::ftDateTime: case db::ftTimeStamp: return TFilterFieldKind::Date;
        case db::ftBoolean: return TFilterFieldKind::Boolean;
        default: return TFilterFieldKind::Other;
    }
}

TwwFilterDialog::TwwFilterDialog(rtl::TComponent* owner) : rtl::TComponent(owner) {}

// Built anew at each call, in the order of SelectedFields. Without a query or a dataset the list
// is empty, and RewriteFilterSql then drops every condition.
std::vector<TFilterField> TwwFilterDialog::OfferedFields() const {
    std::vector<TFilterField> out;
    db::TDataSet* ds = Query != nullptr ? Query->DataSet() : nullptr;
    if (ds == nullptr) return out;
    for (const std::string& entry : SelectedFields) {
        TFilterField f;
        SplitSelectedField(entry, f.FieldName, f.Column);
        // The TField decides the kind when there is one, and the field definition serves when the
        // dataset has no such TField. IndexOf is asked first, so Find runs only for a name that is
        // there.
        if (db::TField* field = ds->FindField(f.FieldName)) {
            f.Kind = FilterKindOf(field->DataType());
        } else if (db::TFieldDef* def = ds->FieldDefs().IndexOf(f.FieldName) >= 0 ? ds->FieldDefs().Find(f.FieldName)
                                                                                    : nullptr) {
            f.Kind = FilterKindOf(def->DataType());
        } else {
            continue;  // not a field of the query: never offered, never in the SQL
        }
        out.push_back(f);
    }
    return out;
}

std::string TwwFilterDialog::DisplayLabelOf(const std::string& fieldName) const {
    db::TDataSet* ds = Query != nullptr ? Query->DataSet() : nullptr;
    db::TField* f = ds != nullptr ? ds->FindField(fieldName) : nullptr;
    return f != nullptr ? f->DisplayLabel() : fieldName;
}

// The callback captures this, so the returned settings must not outlive the dialog. Without a
// handler the callback stays empty and FilterLiteral formats dates with DateFormat.
TFilterSqlSettings TwwFilterDialog::SqlSettings() {
    TFilterSqlSettings s;
    s.DateFormat = DateFormat;
    if (OnEncodeDateTime) {
        s.OnEncodeDateTime = [this](const std::string& field, rtl::TDateTime v, std::string& text) {
            OnEncodeDateTime(*this, field, v, text);
        };
    }
    return s;
}

void TwwFilterDialog::ApplyFilter() {
    if (Query == nullptr) return;
    // lastLine_ is empty on the first run. Later it names the line to take out; without it the
    // predicates of successive runs would pile up in the SQL.
    TFilterRewrite r = RewriteFilterSql(Query->SqlLines(), lastLine_, FieldInfo, OfferedFields(), SqlSettings());
    // Kept can be shorter than FieldInfo: a condition on a field that is not offered, or with a
    // value that does not read, is gone for later runs too.
    FieldInfo = r.Kept;
    lastLine_ = r.InsertedLine;
    db::TDataSet* ds = Query->DataSet();
    // The state must be read before Close, since it decides whether the dataset is opened again
    // after the assignment.
    const bool wasOpen = ds != nullptr && ds->Active();
    if (wasOpen) ds->Close();
    Query->SetSqlLines(r.Lines);
    if (wasOpen) ds->Open();
}

bool TwwFilterDialog::Execute() {
    TFilterDialogWindow window(*this, FieldInfo);
    window.setWindowTitle(Q(Caption));
    window.HelpContext = HelpContext;
    if (OnShowWindow) {
        // The zero timer fires once an event loop runs, so the handler gets the window while
        // ShowModal is showing it. With the window as context, Qt drops the call if the window is
        // destroyed first, so the captured reference cannot dangle.
        QTimer::singleShot(0, &window, [this, &window] { Guard([&] { OnShowWindow(window); }); });
    }
    if (window.ShowModal() != mrOk) return false;
    FieldInfo.clear();
    for (const TwwFieldInfo& c : window.Conditions()) {
        // StoreCurrent makes a condition even when the edits are blank, so entries without a value
        // are left out here.
        if (c.HasValue()) FieldInfo.push_back(c);
    }
    ApplyFilter();
    return true;
}

TFilterDialogWindow::TFilterDialogWindow(TwwFilterDialog& dialog, std::vector<TwwFieldInfo> conditions,
                                         QWidget* parent)
    : TForm(parent), dialog_(dialog), conditions_(std::move(conditions)), offered_(dialog.OfferedFields()) {
    setObjectName(QStringLiteral("wwFilterDialog"));
    auto* layout = new QHBoxLayout(this);
    auto* left = new QVBoxLayout();
    auto* fieldsLabel = new QLabel(QStringLiteral("&Fields:"), this);
    left->addWidget(fieldsLabel);
    fields_ = new QListWidget(this);
    fieldsLabel->setBuddy(fields_);
    for (const TFilterField& f : offered_) {
        auto* item = new QListWidgetItem(Q(dialog_.DisplayLabelOf(f.FieldName)), fields_);
        // The row shows the display label, so the field name is kept in UserRole; the row handler
        // and SelectField identify the field by it.
        item->setData(Qt::UserRole, Q(f.FieldName));
    }
    left->addWidget(fields_);
    layout->addLayout(left, 1);

    auto* right = new QVBoxLayout();
    auto* matchGroup = new QGroupBox(QStringLiteral("Match type"), this);
    auto* matchLayout = new QVBoxLayout(matchGroup);
    // The order must follow TwwFilterMatchType, because LoadCurrent and StoreCurrent use the
    // button index as the enum value: index 3 is mtRange.
    const char* names[4] = {"Match from start", "Match anywhere", "Exact match", "Range"};
    for (int i = 0; i < 4; ++i) {
        match_[i] = new QRadioButton(QString::fromLatin1(names[i]), matchGroup);
        matchLayout->addWidget(match_[i]);
        // The handler uses edits that are created further down. This works because no button is
        // checked before setCurrentRow at the end of the constructor.
        connect(match_[i], &QRadioButton::toggled, this, [this] {
            const bool range = match_[mtRange]->isChecked();
            value_->setEnabled(!range);
            min_->setEnabled(range);
            max_->setEnabled(range);
            StoreCurrent();
        });
    }
    right->addWidget(matchGroup);
    auto* values = new QGridLayout();
    value_ = new QLineEdit(this);
    min_ = new QLineEdit(this);
    max_ = new QLineEdit(this);
    const char* labels[3] = {"&Value:", "Mi&nimum:", "Ma&ximum:"};
    QLineEdit* edits[3] = {value_, min_, max_};
    for (int i = 0; i < 3; ++i) {
        auto* label = new QLabel(QString::fromLatin1(labels[i]), this);
        label->setBuddy(edits[i]);
        values->addWidget(label, i, 0);
        values->addWidget(edits[i], i, 1);
    }
    right->addLayout(values);
    caseSensitive_ = new QCheckBox(QStringLiteral("Case sensitive"), this);
    nonMatching_ = new QCheckBox(QStringLiteral("Non-matching"), this);
    right->addWidget(caseSensitive_);
    right->addWidget(nonMatching_);
    right->addStretch(1);
    auto* buttons = new QHBoxLayout();
    auto* clear = new QPushButton(QStringLiteral("Clear All"), this);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    auto* help = new QPushButton(QStringLiteral("Help"), this);
    ok->setDefault(true);
    for (QPushButton* b : {clear, ok, cancel, help}) buttons->addWidget(b);
    right->addLayout(buttons);
    layout->addLayout(right, 2);

    // textEdited fires for typing but not for setText. toggled fires for setChecked as well, which
    // is why StoreCurrent has to test loading_.
    for (QLineEdit* e : {value_, min_, max_}) connect(e, &QLineEdit::textEdited, this, [this] { StoreCurrent(); });
    for (QCheckBox* c : {caseSensitive_, nonMatching_}) connect(c, &QCheckBox::toggled, this, [this] { StoreCurrent(); });
    connect(fields_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row < 0) return;
        current_ = fields_->item(row)->data(Qt::UserRole).toString().toStdString();
        LoadCurrent();
    });
    connect(clear, &QPushButton::clicked, this, [this] { ClearAll(); });
    connect(ok, &QPushButton::clicked, this, [this] {
        if (TryAccept()) SetModalResult(mrOk);
    });
    SetButtonModalResult(cancel, mrCancel);
    connect(help, &QPushButton::clicked, this, [this] { Guard([this] { Application().HelpContext(HelpContext); }); });
    // Comes after the connections, so that selecting the first row reaches LoadCurrent and fills
    // the controls. With no offered field current_ stays empty and StoreCurrent does nothing.
    if (fields_->count() > 0) fields_->setCurrentRow(0);
    resize(520, 300);
}

// The pointer leads into conditions_, so a later push_back or clear can invalidate it; use it at
// once and do not keep it. With create false a missing condition gives nullptr.
TwwFieldInfo* TFilterDialogWindow::Condition(const std::string& fieldName, bool create) {
    for (TwwFieldInfo& c : conditions_) {
        if (SameName(c.FieldName, fieldName)) return &c;
    }
    if (!create) return nullptr;
    TwwFieldInfo c;
    c.FieldName = fieldName;
    c.DisplayLabel = dialog_.DisplayLabelOf(fieldName);
    c.MatchType = dialog_.DefaultMatchType;
    conditions_.push_back(c);
    return &conditions_.back();
}

void TFilterDialogWindow::SelectField(const std::string& fieldName) {
    for (int i = 0; i < fields_->count(); ++i) {
        if (SameName(fields_->item(i)->data(Qt::UserRole).toString().toStdString(), fieldName)) {
            fields_->setCurrentRow(i);
        }
    }
}

void TFilterDialogWindow::LoadCurrent() {
    loading_ = true;
    // Looks without creating, so that merely visiting a field adds no condition.
    const TwwFieldInfo* c = Condition(current_, false);
    TwwFieldInfo blank;
    blank.MatchType = dialog_.DefaultMatchType;
    if (c == nullptr) c = &blank;
    // MatchType indexes the four buttons and must be within 0 to 3.
    match_[c->MatchType]->setChecked(true);
    value_->setText(Q(c->FilterValue));
    min_->setText(Q(c->MinValue));
    max_->setText(Q(c->MaxValue));
    caseSensitive_->setChecked(c->CaseSensitive);
    nonMatching_->setChecked(c->NonMatching);
    // Set here as well as in the toggled handler, because a button that was already checked emits
    // no signal.
    const bool range = c->MatchType == mtRange;
    value_->setEnabled(!range);
    min_->setEnabled(range);
    max_->setEnabled(range);
    loading_ = false;
}

void TFilterDialogWindow::StoreCurrent() {
    // During a load the controls hold a mix of the old and the new field; storing then would
    // overwrite the condition with half of each.
    if (loading_ || current_.empty()) return;
    TwwFieldInfo* c = Condition(current_, true);
    for (int i = 0; i < 4; ++i) {
        if (match_[i]->isChecked()) c->MatchType = static_cast<TwwFilterMatchType>(i);
    }
    c->FilterValue = value_->text().toStdString();
    c->MinValue = min_->text().toStdString();
    c->MaxValue = max_->text().toStdString();
    c->CaseSensitive = caseSensitive_->isChecked();
    c->NonMatching = nonMatching_->isChecked();
}

// Empties the conditions of all fields, not just the chosen one, and shows the blank state. The
// dialog's FieldInfo keeps its entries unless the window ends with OK.
void TFilterDialogWindow::ClearAll() {
    conditions_.clear();
    LoadCurrent();
}

bool TFilterDialogWindow::TryAccept() {
    // Picks up text put into the edits by setText, which no signal has stored.
    StoreCurrent();
    const TFilterSqlSettings settings = dialog_.SqlSettings();
    for (const TwwFieldInfo& c : conditions_) {
        if (!c.HasValue()) continue;
        const TFilterField* field = nullptr;
        for (const TFilterField& f : offered_) {
            if (SameName(f.FieldName, c.FieldName)) field = &f;
        }
        // Not an error here: RewriteFilterSql drops such a condition later.
        if (field == nullptr) continue;
        // For a range both bounds are checked, and an empty one is skipped below. With minimum 5
        // and maximum x on an integer field, 5 reads, x fails and the window stays open.
        std::vector<std::string> values = c.MatchType == mtRange ? std::vector<std::string>{c.RangeFrom(), c.MaxValue}
                                                                 : std::vector<std::string>{c.FilterValue};
        for (const std::string& v : values) {
            std::string literal, error;
            if (!v.empty() && !FilterLiteral(field->Kind, v, settings, field->FieldName, literal, error)) {
                // Brings the offending field into view before the message. The row change only
                // loads, so conditions_ is not altered while the loop holds a reference into it.
                SelectField(c.FieldName);
                MessageDlg(error, mtError, Btn(mbOK));
                return false;
            }
        }
    }
    return true;
}

}  // namespace ui
