/*
 * Ties Qt edit controls to dataset fields through a TFieldBinding that each control creates for
 * itself. The control gives the binding a Load callback, which shows the field, and, where it can
 * be edited, a Store callback, which writes the control's value back. A spin step, a tick or a
 * date picked in the calendar asks for edit mode before it reports a modification, so a refused
 * edit never reaches the record. Hints travel apart from this, through an event filter on the
 * control.
 */
#include "platform/ui/DBControls.h"

#include <QEvent>
#include <QSignalBlocker>
#include <QToolButton>
#include <QKeyEvent>

#include <cstdint>

#include "platform/db/Field.h"
#include "platform/ui/Application.h"
#include "platform/ui/QtText.h"

namespace ui {

namespace {

// The filter is a child of the control it watches, so it goes when the control goes, and
// SetControlHint can find it again among the children.
class THintFilter : public QObject {
public:
    THintFilter(QObject* parent, std::string hint) : QObject(parent), hint_(std::move(hint)) {}
    std::string hint_;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Enter) Application().SetHint(hint_);
        return QObject::eventFilter(watched, event);
    }
};

// A null field gives false, so LoadLineEdit may read Size right after this test.
bool IsStringField(const db::TField* f) {
    return f != nullptr && (f->DataType() == db::ftString || f->DataType() == db::ftFixedChar ||
                            f->DataType() == db::ftWideString || f->DataType() == db::ftGuid);
}

bool IsDateField(const db::TField* f) {
    return f != nullptr && (f->DataType() == db::ftDate || f->DataType() == db::ftDateTime ||
                            f->DataType() == db::ftTimeStamp);
}

void LoadLineEdit(QLineEdit* edit, TFieldBinding* b) {
    const QString text = Q(b->ShownText());
    // Setting an equal text again would still move the cursor to the end and clear the undo
    // history, so only a difference is written.
    if (edit->text() != text) edit->setText(text);
    db::TField* f = b->Field();
    // A string field of Size 20 limits the edit to 20 characters. Other fields, no field or a Size
    // of 0 get 32767, QLineEdit's default, which also lifts the limit an earlier field left
    // behind.
    const int maxLength = IsStringField(f) && f->Size() > 0 ? f->Size() : 32767;
    if (edit->maxLength() != maxLength) edit->setMaxLength(maxLength);
}

void StoreLineEdit(QLineEdit* edit, TFieldBinding* b) { b->Field()->SetText(edit->text().toStdString()); }

}  // namespace

void SetControlHint(QWidget* control, const std::string& hint) {
    control->setToolTip(Q(GetShortHint(hint)));
    // A control keeps one filter however often its hint is set; a second one would go on reporting
    // the earlier hint as well.
    for (QObject* child : control->children()) {
        if (auto* old = dynamic_cast<THintFilter*>(child)) {
            old->hint_ = hint;
            return;
        }
    }
    control->installEventFilter(new THintFilter(control, hint));
}

DBEdit::DBEdit(QWidget* parent) : QLineEdit(parent), binding_(new TFieldBinding(this)) {
    binding_->Load = [this] { LoadLineEdit(this, binding_); };
    binding_->Store = [this] { StoreLineEdit(this, binding_); };
    binding_->ReadOnlyChanged = [this](bool ro) { setReadOnly(ro); };
    binding_->AttachLineEdit(this);
    // Read-only until the binding says otherwise through ReadOnlyChanged.
    setReadOnly(true);
}

DBSpinEdit::DBSpinEdit(QWidget* parent) : QAbstractSpinBox(parent), binding_(new TFieldBinding(this)) {
    binding_->Load = [this] {
        const QString text = Q(binding_->ShownText());
        if (lineEdit()->text() != text) lineEdit()->setText(text);
    };
    binding_->Store = [this] {
        const std::string text = Text();
        // A lone minus is the first key of a negative number. It counts as empty here, since
        // std::stoll would throw on it.
        if (text.empty() || text == "-") {
            binding_->Field()->Clear();
        } else {
            binding_->Field()->SetAsLargeInt(Clamp(std::stoll(text)));
        }
    };
    binding_->ReadOnlyChanged = [this](bool ro) { setReadOnly(ro); };
    binding_->AttachLineEdit(lineEdit());
    setReadOnly(true);
}

int64_t DBSpinEdit::Clamp(int64_t v) const {
    if (MinValue == MaxValue) return v;
    return v < MinValue ? MinValue : (v > MaxValue ? MaxValue : v);
}

QValidator::State DBSpinEdit::validate(QString& input, int&) const {
    if (MaxLength > 0 && input.size() > MaxLength) return QValidator::Invalid;
    for (qsizetype i = 0; i < input.size(); ++i) {
        const QChar c = input.at(i);
        if (c == QLatin1Char('-') && i == 0 && MinValue < 0) continue;
        // QChar::isDigit also accepts the digits of other scripts, which std::stoll cannot read;
        // the comparison with '9' keeps them out.
        if (!c.isDigit() || c.unicode() > '9') return QValidator::Invalid;
    }
    // Eighteen characters fit in 64 bits whatever the digits, so std::stoll does not overflow on a
    // text accepted here.
    if (input.size() > 18) return QValidator::Invalid;
    return QValidator::Acceptable;
}

QAbstractSpinBox::StepEnabled DBSpinEdit::stepEnabled() const {
    if (isReadOnly()) return StepNone;
    return StepUpEnabled | StepDownEnabled;
}

void DBSpinEdit::stepBy(int steps) {
    if (!binding_->Link().Editing() && !binding_->BeginEdit()) return;
    // Read after BeginEdit, because entering edit mode may load the record's value into the edit
    // again.
    const std::string text = Text();
    // An empty text counts as MinValue: with a range of 5 to 10 and an Increment of 1, the first
    // step up gives 6.
    int64_t v = (text.empty() || text == "-") ? MinValue : std::stoll(text);
    // Without a range the step stops at the ends of the 64-bit range instead of wrapping round.
    int64_t step = 0, next = 0;
    if (__builtin_mul_overflow(static_cast<int64_t>(steps), Increment, &step) ||
        __builtin_add_overflow(v, step, &next)) {
        // Steps and Increment of the same sign move upwards and stop at INT64_MAX, opposite signs
        // at INT64_MIN; Clamp then applies the range, if there is one.
        next = (steps < 0) == (Increment < 0) ? INT64_MAX : INT64_MIN;
    }
    v = Clamp(next);
    lineEdit()->setText(QString::number(v));
    // A text set by the program raises no textEdited, so the change is reported by hand.
    binding_->MarkModified();
}

void DBSpinEdit::keyPressEvent(QKeyEvent* event) {
    // The keys reach the inner edit through the spin box.
    if (IsEditingKey(event) && !isReadOnly() && !binding_->Link().Editing() && !binding_->BeginEdit()) return;
    QAbstractSpinBox::keyPressEvent(event);
}

void DBSpinEdit::focusOutEvent(QFocusEvent* event) {
    // The value is corrected before FocusLeft, so that the binding finds the final text: with a
    // range of 1 to 10, a typed 25 is already 10 by then.
    const std::string text = Text();
    if (!text.empty() && text != "-") {
        const int64_t v = std::stoll(text);
        if (Clamp(v) != v) {
            lineEdit()->setText(QString::number(Clamp(v)));
            binding_->MarkModified();
        }
    }
    QAbstractSpinBox::focusOutEvent(event);
    binding_->FocusLeft();
}

void DBSpinEdit::focusInEvent(QFocusEvent* event) {
    QAbstractSpinBox::focusInEvent(event);
    binding_->FocusEntered(event->reason());
}

DBCheckBox::DBCheckBox(QWidget* parent) : QCheckBox(parent), binding_(new TFieldBinding(this)) {
    binding_->Load = [this] {
        db::TField* f = binding_->Field();
        const bool on = f != nullptr && f->DataSet() != nullptr && f->DataSet()->Active() && f->AsString() == ValueChecked;
        // setChecked does not pass through nextCheckState, so showing a record does not mark it
        // modified.
        setChecked(on);
    };
    binding_->Store = [this] { binding_->Field()->SetAsString(isChecked() ? ValueChecked : ValueUnchecked); };
    // QCheckBox has no read-only state, so the mouse is kept away from it instead. A toggle by key
    // still has to pass BeginEdit in nextCheckState.
    binding_->ReadOnlyChanged = [this](bool ro) { setAttribute(Qt::WA_TransparentForMouseEvents, ro); };
}

void DBCheckBox::nextCheckState() {
    // Edit mode comes before the toggle: a refusal leaves the tick as it was.
    if (!binding_->BeginEdit()) return;
    QCheckBox::nextCheckState();
    binding_->MarkModified();
    Guard([this] { binding_->Link().UpdateRecord(); });
}

class DBText::TRecordLink : public db::TDataLink {
public:
    explicit TRecordLink(DBText& label) : label_(label) {}

protected:
    void RecordChanged(db::TField* field) override {
        // A change of the label's own field, a scroll or a new record reach
        // the label through its field link already.
        db::TField* shown = label_.binding_->Field();
        if (field == nullptr || shown == nullptr || field == shown) return;
        // A data field does not follow from the other fields, so only calculated and lookup fields
        // are loaded again.
        if (shown->FieldKind() == db::TFieldKind::fkData) return;
        if (label_.binding_->Load) label_.binding_->Load();
    }

private:
    DBText& label_;
};

DBText::DBText(QWidget* parent)
    : QLabel(parent), binding_(new TFieldBinding(this)), record_(std::make_unique<TRecordLink>(*this)) {
    binding_->Load = [this] {
        db::TField* f = binding_->Field();
        setText(f != nullptr && f->DataSet() != nullptr && f->DataSet()->Active() ? Q(f->DisplayText()) : QString());
    };
}

// The link holds a reference to this label and is detached before the members it would reach are
// destroyed.
DBText::~DBText() { record_->SetDataSource(nullptr); }

void DBText::SetDataSource(db::TDataSource* source) {
    record_->SetDataSource(source);
    binding_->SetDataSource(source);
}

DBDateEdit::DBDateEdit(QWidget* parent) : TDateEdit(parent), binding_(new TFieldBinding(this)) {
    // The field's date is kept with the text shown for it, and written back
    // as a date while that text stands (a two-digit year keeps its century);
    // a typed text goes through Field.Text.
    binding_->Load = [this] {
        LoadLineEdit(Edit(), binding_);
        if (IsDateField(binding_->Field()) && !binding_->Field()->IsNull())
            KeepShownDate(binding_->Field()->AsDateTime());
    };
    binding_->Store = [this] {
        rtl::TDateTime date = 0;
        if (IsDateField(binding_->Field()) && KeptDate(date)) {
            binding_->Field()->SetAsDateTime(date);
        } else {
            StoreLineEdit(Edit(), binding_);
        }
    };
    binding_->ReadOnlyChanged = [this](bool ro) {
        Edit()->setReadOnly(ro);
        CalendarButton()->setEnabled(!ro);
    };
    binding_->AttachLineEdit(Edit());
    connect(this, &TDateEdit::changed, this, [this] {
        // A date chosen in the calendar is a change of the user too.
        if (!Edit()->hasFocus() && Q(binding_->ShownText()) != Edit()->text()) {
            // The pick is saved before BeginEdit, which may load the record and replace both the
            // text and the kept date.
            rtl::TDateTime picked = 0;
            const bool kept = KeptDate(picked);
            const QString text = Edit()->text();
            if (binding_->Link().Editing() || binding_->BeginEdit()) {
                // Entering the edit mode showed the record again: the pick stays.
                if (Edit()->text() != text) {
                    // Putting the pick back must not signal another change while this one is being
                    // handled.
                    const QSignalBlocker quiet(Edit());
                    if (kept) SetDate(picked);
                    else Edit()->setText(text);
                }
                binding_->MarkModified();
                // The edit does not have the focus, so no later loss of focus would write the
                // date; it is committed at once.
                binding_->Commit();
            }
        }
    });
}

}  // namespace ui
