#pragma once
// TReportDesignerForm: the check template editor, a window around the report
// designer in which the user lays out one template of the check table. The
// template commands create it for one command: New and Edit show it modally
// on the current row of the template table, Import and Export use it hidden,
// only to read and write template streams.
//
// Closing it stores the layout into the current template row (in memory):
// a row without a name asks for one first (a cancelled prompt discards the
// layout, and a row being inserted is dropped, so that no template without a
// name is stored); a changed layout is saved after "Save changes?" is
// answered Yes. Posting is left to the command. The window keeps its size in
// Designer\Width and Designer\Height.
// Handlers run inside the guard. Main thread only.
#include <functional>
#include <string>

#include "engine/components/QuarryTable.h"
#include "platform/report/QRepDesigner.h"
#include "platform/ui/Forms.h"

class QAction;
class QComboBox;
class QVBoxLayout;
class QFontComboBox;
class QLabel;
class QLineEdit;
class QScrollArea;
class QToolButton;
class QWidget;
class QListWidget;
class QResizeEvent;

namespace penwick {

class TReportDesignerForm : public ui::TForm {
    Q_OBJECT
public:
    // templates: the template table whose current row the editor saves into;
    // refreshList: the check dialog's template list refresh.
    TReportDesignerForm(quarry::TQuarryTable& templates, std::function<void()> refreshList, QWidget* parent = nullptr);

    report::TQRepDesigner* QRepDesigner1;
    QLabel* lblElementType;
    QLineEdit* edtElementText;
    QComboBox* cbElementType;
    QFontComboBox* cbFontName;
    QComboBox* cbFontSize;
    QToolButton *btnBold, *btnItalic, *btnUnderline, *btnFontColor, *btnFrame, *btnAlignLeft, *btnAlignCenter, *btnAlignRight;
    QToolButton *btnSelect, *btnBand, *btnLabel, *btnMemo, *btnImage, *btnShape, *btnData, *btnZoomIn, *btnZoomOut,
        *btnView, *btnReport, *btnDB;
    QToolButton *btnCut, *btnCopy, *btnPaste, *btnUndo, *btnBack, *btnFront;
    QWidget* Ruler;
    QScrollArea* PageArea;
    QWidget *PropertyBar, *ElementBar;
    QAction *PropMenuTop, *PropMenuBottom, *Visible1, *Elementtoolbar1;
    QWidget* StatusLine;
    QLabel* lblPosition;
    QComboBox* ElementsComboBox;
    // The data field list: the fields of the template's datasets, hidden at
    // start (the "View" options show it) and kept at the right of the page;
    // a double click places a data field for it with the next click on a band.
    QListWidget* FieldList;

    // Handlers.
    void FormShow();
    void FormClose();
    void QRepDesigner1ShowInfo(report::TQRPrintable* element);
    void QRepDesigner1SelectionChanged();
    void ElementsComboBoxDropDown();
    void ElementsComboBoxChange(int index);
    void AllEditChange();
    void AllComboBoxChange(int index);
    void Options2Click();
    void FormResize();
    void FieldListDblClick(const std::string& field);
    void PropMenuTopClick();
    void PropMenuBottomClick();
    void Visible1Click();
    void Elementtoolbar1Click();
    void FontColorClick();
    void Panel2DblClick();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void done(int result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FillFieldList();
    QVBoxLayout* layout_ = nullptr;
    quarry::TQuarryTable& templates_;
    std::function<void()> refreshList_;
    bool shown_ = false;
    bool closed_ = false;
    bool updating_ = false;
};

// The folder the import and export dialogs open in: the program's folder.
std::string TemplateDir();

}  // namespace penwick
