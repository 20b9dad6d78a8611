#pragma once
// Plain controls with a contract of their own. Main thread only.
//   TDateEdit     a date text with a calendar pop-up. A date set by the program
//                 or picked in the calendar is kept as a date while its text is
//                 unchanged (a two-digit year does not lose its century); else
//                 Date() reads the text with StrToDate and raises EConvertError
//                 "'%s' is not a valid date".
//   TTickDateEdit a tick box and a date; unticked shows the date greyed.
//   TNumberBox    a spin box of MinValue..MaxValue stepping by Increment.
//   TPathLabel    shows a path shortened with an ellipsis in the middle.
//   TLinkLabel    rich text whose links open in the desktop's browser.
#include <string>

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include "platform/rtl/DateTime.h"

class QToolButton;

namespace ui {

class TDateEdit : public QWidget {
    Q_OBJECT
public:
    explicit TDateEdit(QWidget* parent = nullptr);
    rtl::TDateTime Date() const;
    // Shows the date and keeps it until the text changes.
    void SetDate(rtl::TDateTime date);
    std::string Text() const;
    // Sets the text as typed: Date() reads it.
    void SetText(const std::string& text);
    QLineEdit* Edit() const { return edit_; }
    QToolButton* CalendarButton() const { return button_; }

signals:
    void changed();

protected:
    // Keeps date, as it is, as the value of the text shown now (a bound edit:
    // the field's value for the field's text).
    void KeepShownDate(rtl::TDateTime date);
    // The kept date, while the text is the one it was kept with.
    bool KeptDate(rtl::TDateTime& date) const;

private:
    void ShowCalendar();
    QLineEdit* edit_;
    QToolButton* button_;
    bool kept_ = false;
    rtl::TDateTime keptDate_ = 0;
    QString keptText_;
};

class TTickDateEdit : public QWidget {
    Q_OBJECT
public:
    explicit TTickDateEdit(QWidget* parent = nullptr);
    bool Checked() const { return tick_->isChecked(); }
    void SetChecked(bool checked);
    rtl::TDateTime Date() const { return date_->Date(); }
    void SetDate(rtl::TDateTime date) { date_->SetDate(date); }
    TDateEdit* DateEdit() const { return date_; }
    QCheckBox* Tick() const { return tick_; }

private:
    QCheckBox* tick_;
    TDateEdit* date_;
};

class TNumberBox : public QDoubleSpinBox {
    Q_OBJECT
public:
    explicit TNumberBox(QWidget* parent = nullptr);
    double MinValue() const { return minimum(); }
    double MaxValue() const { return maximum(); }
    void SetMinValue(double v) { setMinimum(v); }
    void SetMaxValue(double v) { setMaximum(v); }
    double Increment() const { return singleStep(); }
    void SetIncrement(double v) { setSingleStep(v); }
    double Value() const { return value(); }
    void SetValue(double v) { setValue(v); }
};

class TPathLabel : public QLabel {
    Q_OBJECT
public:
    explicit TPathLabel(QWidget* parent = nullptr);
    const std::string& Path() const { return path_; }
    void SetPath(const std::string& path);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Shorten();
    std::string path_;
};

class TLinkLabel : public QLabel {
    Q_OBJECT
public:
    explicit TLinkLabel(QWidget* parent = nullptr);
};

// Where a dragged list item lands: at the position of the item under the drop
// point, one less when it moves down; below the last item, at the end.
// over is -1 below the last item. Returns the new index of the item.
int DropTargetIndex(int from, int over, int count);

}  // namespace ui
