/*
 * Small Qt widgets that keep a program value beside the text they show, plus a helper for
 * drag-and-drop lists. The date edit is the involved one: a date set or picked is stored with the
 * text it was shown as, and reads use it while both still match, falling back to parsing the text.
 * The tick box wraps such an edit, and the path label redraws its short form from the full path.
 */
#include "platform/ui/PlainControls.h"

#include <QCalendarWidget>
#include <QDate>
#include <QHBoxLayout>
#include <QMenu>
#include <QResizeEvent>
#include <QToolButton>
#include <QWidgetAction>

#include "platform/rtl/DateTimeText.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/ui/Help.h"

namespace ui {

TDateEdit::TDateEdit(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    edit_ = new QLineEdit(this);
    button_ = new QToolButton(this);
    button_->setText(QStringLiteral("..."));
    button_->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(edit_);
    layout->addWidget(button_);
    // Focus given to the whole control lands in the text field.
    setFocusProxy(edit_);
    // A keystroke makes the text the user's, even one that restores it.
    connect(edit_, &QLineEdit::textEdited, this, [this] { kept_ = false; });
    // Emitted for typing and for text set by the program alike. Setting the text already shown
    // emits nothing, so SetDate can replace the kept date without a changed().
    connect(edit_, &QLineEdit::textChanged, this, &TDateEdit::changed);
    connect(button_, &QToolButton::clicked, this, &TDateEdit::ShowCalendar);
}

rtl::TDateTime TDateEdit::Date() const {
    rtl::TDateTime date = 0;
    if (KeptDate(date)) return date;
    return rtl::StrToDate(edit_->text().toStdString());
}

void TDateEdit::SetDate(rtl::TDateTime date) {
    // Kept before the text changes, so that a handler of changed() reads it.
    const QString text = QString::fromStdString(rtl::DateToStr(date, rtl::GetFormatSettings()));
    kept_ = true;
    keptDate_ = rtl::ComposeDateTime(date, 0);  // the date shown, without a time of day
    keptText_ = text;
    edit_->setText(text);
}

// Unlike SetDate this leaves the text alone and keeps any time of day in date.
void TDateEdit::KeepShownDate(rtl::TDateTime date) {
    kept_ = true;
    keptDate_ = date;
    keptText_ = edit_->text();
}

bool TDateEdit::KeptDate(rtl::TDateTime& date) const {
    // The flag catches typing that ends in the same text; the comparison catches text set through
    // Edit(), which Qt does not report as typed.
    if (!kept_ || edit_->text() != keptText_) return false;
    date = keptDate_;
    return true;
}

std::string TDateEdit::Text() const { return edit_->text().toStdString(); }

void TDateEdit::SetText(const std::string& text) {
    kept_ = false;
    edit_->setText(QString::fromStdString(text));
}

void TDateEdit::ShowCalendar() {
    QMenu popup(this);
    auto* calendar = new QCalendarWidget(&popup);
    rtl::TDateTime current = 0;
    // With neither a kept nor a readable date, the calendar stays on today, Qt's own start.
    if (KeptDate(current) || rtl::TryStrToDate(Text(), current, rtl::GetFormatSettings())) {
        int y = 0, m = 0, d = 0;
        rtl::DecodeDate(current, y, m, d);
        calendar->setSelectedDate(QDate(y, m, d));
    }
    auto* action = new QWidgetAction(&popup);
    action->setDefaultWidget(calendar);
    popup.addAction(action);
    connect(calendar, &QCalendarWidget::clicked, &popup, [&](const QDate& date) {
        SetDate(rtl::EncodeDate(date.year(), date.month(), date.day()));
        popup.close();
    });
    // Blocks until the pop-up closes, so the handler above may refer to locals.
    popup.exec(mapToGlobal(QPoint(0, height())));
}

TTickDateEdit::TTickDateEdit(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    tick_ = new QCheckBox(this);
    date_ = new TDateEdit(this);
    layout->addWidget(tick_);
    layout->addWidget(date_, 1);
    connect(tick_, &QCheckBox::toggled, this, [this](bool on) { date_->setEnabled(on); });
    date_->setEnabled(false);
}

void TTickDateEdit::SetChecked(bool checked) {
    tick_->setChecked(checked);
    // Qt emits toggled only when the state changes, so the date is set here too.
    date_->setEnabled(checked);
}

TNumberBox::TNumberBox(QWidget* parent) : QDoubleSpinBox(parent) {
    setDecimals(0);
    setRange(1, 100);
    setValue(1);
}

TPathLabel::TPathLabel(QWidget* parent) : QLabel(parent) {
    setMinimumWidth(10);
    // Ignored keeps the text's width out of the layout; otherwise a long path would hold the
    // window wide and the label could not shrink.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void TPathLabel::SetPath(const std::string& path) {
    path_ = path;
    setToolTip(QString::fromStdString(path));
    Shorten();
}

void TPathLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    Shorten();
}

void TPathLabel::Shorten() {
    // Starts from path_, not the shown text, so widening the label brings the cut part back.
    setText(fontMetrics().elidedText(QString::fromStdString(path_), Qt::ElideMiddle, contentsRect().width()));
}

TLinkLabel::TLinkLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::RichText);
    setTextInteractionFlags(Qt::TextBrowserInteraction);
    // Qt emits linkActivated only while it does not open links itself.
    setOpenExternalLinks(false);
    connect(this, &QLabel::linkActivated, this, [](const QString& link) { OpenUrl(link.toStdString()); });
}

// over counts positions before the item is taken out. With five items, from 1 over 3 gives 2, from
// 3 over 1 gives 1, and over -1 gives 4. An empty list gives 0.
int DropTargetIndex(int from, int over, int count) {
    if (count <= 0) return 0;
    if (over < 0 || over >= count) return count - 1;
    return over > from ? over - 1 : over;
}

}  // namespace ui
