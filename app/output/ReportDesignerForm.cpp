/*
 * Builds the window for editing check templates around a report designer widget: bars of buttons,
 * a ruler, the scrolled page, an overlaid field list and a status line. Button clicks turn into
 * calls on the designer, and the designer answers through its callbacks, which refill the property
 * controls for the selected element. While that refill runs, updating_ stops the controls from
 * writing their new values back. The caller's template table supplies the record: closing the form
 * looks at its name field and at the designer's change state to decide whether to prompt. Handlers
 * run inside ui::Guard, because an exception must not escape into Qt's event loop.
 */
#include "app/output/ReportDesignerForm.h"

#include <QComboBox>
#include <QEvent>
#include <QFileInfo>
#include <QFontComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/rules/Places.h"
#include "app/rules/Settings.h"
#include "app/output/TemplateDialogs.h"
#include "app/rules/TableFields.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"

namespace penwick {

namespace {

// A horizontal ruler in inches that follows the page's scrolling.
class TRuler : public QWidget {
public:
    TRuler(QWidget* parent, report::TQRepDesigner& designer, QScrollArea& area)
        : QWidget(parent), designer_(designer), area_(area) {
        setFixedHeight(18);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(250, 250, 240));
        // Ticks stand an eighth of an inch apart, taking 96 pixels per inch at 100 percent zoom:
        // 96 / 8 = 12 pixels at 100 percent, 6 pixels at 50 percent.
        const double pxPerInch = 96.0 * designer_.Zoom() / 100.0;
        const int offset = -area_.horizontalScrollBar()->value() + designer_.x();
        for (int i = 0; i * pxPerInch / 8 < width() + area_.horizontalScrollBar()->value(); ++i) {
            // Truncating the finished product, instead of adding up a truncated step, keeps
            // rounding errors from piling up. At 110 percent the step is 13.2 pixels, so the
            // one-inch tick (i = 8) lands 105 pixels from the origin, not 8 * 13 = 104.
            const int x = offset + static_cast<int>(i * pxPerInch / 8);
            // Whole inches get the long tick, half inches (i = 4, 12, ...) the middle one and the
            // other eighths the short one. The test for 8 has to come first, since multiples of 8
            // are multiples of 4 too.
            const int h = i % 8 == 0 ? 12 : i % 4 == 0 ? 8 : 4;
            p.drawLine(x, height() - h, x, height());
            // Only whole inches carry a number, for example i = 16 prints 2; the origin stays
            // blank.
            if (i % 8 == 0 && i > 0) p.drawText(x + 2, 10, QString::number(i / 8));
        }
    }

private:
    report::TQRepDesigner& designer_;
    QScrollArea& area_;
};

// Adds a button at the end of the bar, so the order of calls is the order on screen. Qt owns the
// button: if the bar's layout already sits on a widget, addWidget moves the button under that
// widget, which is why hiding PropertyBar or ElementBar hides its buttons as well.
QToolButton* Tool(QWidget* parent, QHBoxLayout* bar, const char* text, const char* hint, bool checkable = false) {
    auto* b = new QToolButton(parent);
    b->setText(text);
    b->setToolTip(hint);
    b->setAutoRaise(true);  // drawn flat
    b->setCheckable(checkable);
    bar->addWidget(b);
    return b;
}

// The text serves both as the type label and as the entries of the type box. A kind added to the
// enumeration needs a case here, or it shows as an empty string.
const char* KindName(report::TElementKind kind) {
    switch (kind) {
        case report::TElementKind::Label: return "Label";
        case report::TElementKind::DBText: return "Data field";
        case report::TElementKind::Expr: return "Expression";
        case report::TElementKind::SysData: return "System data";
        case report::TElementKind::Shape: return "Shape";
        case report::TElementKind::Memo: return "Memo";
        case report::TElementKind::Image: return "Image";
    }
    // Reached only for a value outside the cases above.
    return "";
}

}  // namespace

std::string TemplateDir() { return ExeDir(); }

TReportDesignerForm::TReportDesignerForm(quarry::TQuarryTable& templates, std::function<void()> refreshList,
                                         QWidget* parent)
    : ui::TForm(parent), templates_(templates), refreshList_(std::move(refreshList)) {
    setWindowTitle("Check Template Editor - ");
    setWindowFlags(Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint);
    HelpContext = 90001;  // F1: the designer's help
    Position = ui::poMainFormCenter;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);

    // Property bar.
    PropertyBar = new QWidget(this);
    auto* propertyBar = new QHBoxLayout(PropertyBar);
    propertyBar->setContentsMargins(0, 0, 0, 0);
    lblElementType = new QLabel(this);
    lblElementType->setMinimumWidth(80);
    propertyBar->addWidget(lblElementType);
    btnUnderline = Tool(this, propertyBar, "U", "Underline", true);
    btnItalic = Tool(this, propertyBar, "I", "Italic", true);
    btnBold = Tool(this, propertyBar, "B", "Bold", true);
    btnFontColor = Tool(this, propertyBar, "Color", "Font Color");
    btnFrame = Tool(this, propertyBar, "Frame", "Frame", true);
    btnAlignLeft = Tool(this, propertyBar, "Left", "Align Left");
    btnAlignCenter = Tool(this, propertyBar, "Center", "Center");
    btnAlignRight = Tool(this, propertyBar, "Right", "Align Right");
    // One edit for three meanings: a label's caption, an expression or a data field's name,
    // depending on the kind of the selected element. QRepDesigner1ShowInfo fills it and
    // AllEditChange sends it back.
    edtElementText = new QLineEdit(this);
    // Room for a field name or an expression's start ("AmountInCurrency").
    edtElementText->setMinimumWidth(edtElementText->fontMetrics().horizontalAdvance(QString(24, 'x')));
    propertyBar->addWidget(edtElementText, 1);
    cbElementType = new QComboBox(this);
    cbElementType->setEnabled(false);
    cbElementType->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    propertyBar->addWidget(cbElementType);
    cbFontName = new QFontComboBox(this);
    propertyBar->addWidget(cbFontName);
    cbFontSize = new QComboBox(this);
    // Editable, so that sizes outside the list can be typed; the handler below accepts only text
    // that parses as a number above zero.
    cbFontSize->setEditable(true);
    for (int size : {4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72})
        cbFontSize->addItem(QString::number(size));
    cbFontSize->setCurrentText("10");
    propertyBar->addWidget(cbFontSize);
    layout->addWidget(PropertyBar);

    // Element bar.
    ElementBar = new QWidget(this);
    auto* elementBar = new QHBoxLayout(ElementBar);
    elementBar->setContentsMargins(0, 0, 0, 0);
    btnSelect = Tool(this, elementBar, "Select", "Select");
    btnBand = Tool(this, elementBar, "Band", "Band");
    btnLabel = Tool(this, elementBar, "Label", "Label");
    btnMemo = Tool(this, elementBar, "Memo", "Memo");
    btnImage = Tool(this, elementBar, "Image", "Image");
    btnShape = Tool(this, elementBar, "Shape", "Shape");
    btnData = Tool(this, elementBar, "Data", "Data");
    btnZoomIn = Tool(this, elementBar, "In", "Zoom In");
    btnZoomOut = Tool(this, elementBar, "Out", "Zoom Out");
    btnView = Tool(this, elementBar, "View", "View");
    btnReport = Tool(this, elementBar, "Report", "Report");
    btnDB = Tool(this, elementBar, "DB", "DB");
    elementBar->addStretch(1);
    layout->addWidget(ElementBar);

    // Tool bar.
    auto* toolBar = new QHBoxLayout;
    btnCut = Tool(this, toolBar, "Cut", "Cut");
    btnCopy = Tool(this, toolBar, "Copy", "Copy");
    btnPaste = Tool(this, toolBar, "Paste", "Paste");
    btnUndo = Tool(this, toolBar, "Undo", "Undo");
    btnBack = Tool(this, toolBar, "Back", "Send to Back");
    btnFront = Tool(this, toolBar, "Front", "Bring to Front");
    toolBar->addStretch(1);
    layout->addLayout(toolBar);

    // The page and its ruler.
    PageArea = new QScrollArea(this);
    // Created without a parent because setWidget hands ownership to the scroll area. It must exist
    // before the ruler, which keeps a reference to it.
    QRepDesigner1 = new report::TQRepDesigner;
    QRepDesigner1->NewReport();
    PageArea->setWidget(QRepDesigner1);
    // The page keeps its own size instead of stretching to the view. That is why code that changes
    // the zoom or the report's options calls adjustSize() afterwards.
    PageArea->setWidgetResizable(false);
    PageArea->setBackgroundRole(QPalette::Dark);
    Ruler = new TRuler(this, *QRepDesigner1, *PageArea);
    layout->addWidget(Ruler);
    layout->addWidget(PageArea, 1);
    // A child of the scroll area and in no layout: it floats over the page and FormResize places
    // it by hand. As it is not part of the scrolled widget, it stays put while the page scrolls.
    FieldList = new QListWidget(PageArea);
    FieldList->setToolTip("Data fields: double-click one, then click on a band to place it");
    FieldList->hide();

    // Status line.
    StatusLine = new QWidget(this);
    auto* status = new QHBoxLayout(StatusLine);
    status->setContentsMargins(0, 0, 0, 0);
    lblPosition = new QLabel(this);
    lblPosition->setMinimumWidth(160);
    ElementsComboBox = new QComboBox(this);
    ElementsComboBox->setMinimumWidth(200);
    status->addWidget(lblPosition);
    status->addWidget(ElementsComboBox);
    status->addStretch(1);
    layout->addWidget(StatusLine);
    // The status line and its label are plain widgets without a double-click signal, so
    // eventFilter watches both.
    StatusLine->installEventFilter(this);
    lblPosition->installEventFilter(this);
    layout_ = layout;

    // The bars' own menus: the property bar moves to the top or the bottom
    // or hides; of the element bar's menu only "Visible" acts.
    auto* propMenu = new QMenu(PropertyBar);
    PropMenuTop = propMenu->addAction("Top");
    PropMenuBottom = propMenu->addAction("Bottom");
    Visible1 = propMenu->addAction("Visible");
    for (QAction* a : {PropMenuTop, PropMenuBottom, Visible1}) a->setCheckable(true);
    PropMenuTop->setChecked(true);
    Visible1->setChecked(true);
    PropertyBar->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(PropertyBar, &QWidget::customContextMenuRequested, this,
            [this, propMenu](const QPoint& at) { propMenu->popup(PropertyBar->mapToGlobal(at)); });
    connect(PropMenuTop, &QAction::triggered, this, [this] { ui::Guard([&] { PropMenuTopClick(); }); });
    connect(PropMenuBottom, &QAction::triggered, this, [this] { ui::Guard([&] { PropMenuBottomClick(); }); });
    connect(Visible1, &QAction::triggered, this, [this] { ui::Guard([&] { Visible1Click(); }); });
    auto* elementMenu = new QMenu(ElementBar);
    elementMenu->addAction("Top");
    elementMenu->addAction("Left");
    Elementtoolbar1 = elementMenu->addAction("Visible");
    Elementtoolbar1->setCheckable(true);
    Elementtoolbar1->setChecked(true);
    ElementBar->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ElementBar, &QWidget::customContextMenuRequested, this,
            [this, elementMenu](const QPoint& at) { elementMenu->popup(ElementBar->mapToGlobal(at)); });
    connect(Elementtoolbar1, &QAction::triggered, this, [this] { ui::Guard([&] { Elementtoolbar1Click(); }); });

    // The same "Designer" key is written by FormClose, so the window reopens at the size it was
    // closed with.
    const TWindowSize size = ReadWindowSize(*OpenSettingsStore(), "Designer");
    resize(size.Width, size.Height);

    // Connections.
    auto click = [this](QToolButton* b, std::function<void()> action) {
        connect(b, &QToolButton::clicked, this, [action] { ui::Guard(action); });
    };
    // Lambdas may keep this reference after the constructor returns: it refers to the designer
    // widget itself, which lives as long as the scroll area that owns it.
    report::TQRepDesigner& d = *QRepDesigner1;
    using report::TDesignTool;
    click(btnSelect, [&d] { d.SetTool(TDesignTool::Select); });
    click(btnBand, [&d] { d.SetTool(TDesignTool::Band); });
    click(btnLabel, [&d] { d.SetTool(TDesignTool::Label); });
    click(btnMemo, [&d] { d.SetTool(TDesignTool::Memo); });
    click(btnImage, [&d] { d.SetTool(TDesignTool::Image); });
    click(btnShape, [&d] { d.SetTool(TDesignTool::Shape); });
    click(btnData, [&d] { d.SetTool(TDesignTool::Data); });
    click(btnZoomIn, [this, &d] { d.ZoomIn(); d.adjustSize(); Ruler->update(); });
    click(btnZoomOut, [this, &d] { d.ZoomOut(); d.adjustSize(); Ruler->update(); });
    click(btnView, [this] { Options2Click(); });
    click(btnReport, [&d] { d.ShowReportOptions(); d.adjustSize(); });
    click(btnDB, [&d] { d.ShowDataSetDialog(); });
    click(btnCut, [&d] { d.Cut(); });
    click(btnCopy, [&d] { d.Copy(); });
    click(btnPaste, [&d] { d.Paste(); });
    click(btnUndo, [&d] { d.Undo(); });
    click(btnBack, [&d] { d.SendToBack(); });
    click(btnFront, [&d] { d.BringToFront(); });
    click(btnAlignLeft, [&d] { d.SetAlignment(report::TAlignment::taLeftJustify); });
    click(btnAlignCenter, [&d] { d.SetAlignment(report::TAlignment::taCenter); });
    click(btnAlignRight, [&d] { d.SetAlignment(report::TAlignment::taRightJustify); });
    // SetFontStyle takes all three states at once, so whichever button was clicked, the state of
    // the other two is sent along. These handlers need no updating_ check: clicked comes from the
    // user, not from setChecked.
    for (QToolButton* b : {btnBold, btnItalic, btnUnderline})
        click(b, [this] { QRepDesigner1->SetFontStyle(btnBold->isChecked(), btnItalic->isChecked(), btnUnderline->isChecked()); });
    click(btnFontColor, [this] { FontColorClick(); });
    // One button stands for all four sides. QRepDesigner1ShowInfo shows it pressed if the element
    // has a frame on at least one side, so a click on an element with only a top line removes that
    // line, and the next click frames every side.
    click(btnFrame, [this] {
        const bool on = btnFrame->isChecked();
        QRepDesigner1->SetFrame(on, on, on, on);
    });
    connect(edtElementText, &QLineEdit::editingFinished, this, [this] { ui::Guard([&] { AllEditChange(); }); });
    // currentFontChanged also fires when code sets the font. Without the updating_ check, merely
    // selecting an element would write its font back to the designer.
    connect(cbFontName, &QFontComboBox::currentFontChanged, this, [this](const QFont& f) {
        if (!updating_) ui::Guard([&] { QRepDesigner1->SetFontName(f.family().toStdString()); });
    });
    connect(cbFontSize, &QComboBox::textActivated, this, [this](const QString& t) {
        bool ok = false;
        const double points = t.toDouble(&ok);
        if (!updating_ && ok && points > 0) ui::Guard([&] { QRepDesigner1->SetFontSize(points); });
    });
    connect(cbElementType, &QComboBox::activated, this, [this](int i) { ui::Guard([&] { AllComboBoxChange(i); }); });
    connect(FieldList, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { ui::Guard([&] { FieldListDblClick(item->text().toStdString()); }); });
    // A change of the view options can show or hide the field list, and FormResize handles both
    // cases.
    QRepDesigner1->OnViewOptionsChanged = [this](report::TQRepDesigner&) { FormResize(); };
    connect(ElementsComboBox, &QComboBox::activated, this, [this](int i) { ui::Guard([&] { ElementsComboBoxChange(i); }); });
    connect(PageArea->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { QRepDesigner1SelectionChanged(); });
    QRepDesigner1->OnShowInfo = [this](report::TQRepDesigner&, report::TQRPrintable* e) { QRepDesigner1ShowInfo(e); };
    QRepDesigner1->OnSelectionChanged = [this](report::TQRepDesigner&) { QRepDesigner1SelectionChanged(); };
    ElementsComboBoxDropDown();
}

// The page is sized on every show, but FormShow runs only on the first, guarded by shown_.
void TReportDesignerForm::showEvent(QShowEvent* event) {
    QRepDesigner1->adjustSize();  // the page of the layout loaded before showing
    ui::TForm::showEvent(event);
    if (shown_) return;
    shown_ = true;
    ui::Guard([&] { FormShow(); });
}

void TReportDesignerForm::FormShow() {
    // The designer's own help file, when one is installed beside the program.
    const std::string help = ExeDir() + "QRDUSER.HLP";
    // HelpFile belongs to the application object, not to this form; if the file is absent, the
    // current setting stays.
    if (QFileInfo::exists(QString::fromStdString(help))) ui::Application().HelpFile = help;
    // The constructor filled this list from the blank report; a layout loaded since then has other
    // elements.
    ElementsComboBoxDropDown();
}

// Copies the element's properties into the controls, or clears the text and type controls when
// element is null. updating_ is set for the whole refill so that signals raised by it are not
// taken for user input.
void TReportDesignerForm::QRepDesigner1ShowInfo(report::TQRPrintable* element) {
    updating_ = true;
    ElementsComboBox->clear();
    if (element) {
        ElementsComboBox->addItem(QString::fromStdString(element->Name));
        lblPosition->setText(QString("X: %1  Y: %2").arg(element->Left, 0, 'f', 1).arg(element->Top, 0, 'f', 1));
        lblElementType->setText(KindName(element->Kind()));
        cbElementType->clear();
        // Lists the kinds this element may be turned into. Each entry carries the enumeration
        // value as item data, which AllComboBoxChange reads back, so the visible text can change
        // freely.
        for (report::TElementKind kind : report::TQRepDesigner::KindsFor(element->Kind()))
            cbElementType->addItem(KindName(kind), static_cast<int>(kind));
        cbElementType->setCurrentIndex(cbElementType->findData(static_cast<int>(element->Kind())));
        // With a single entry there is nothing to choose, so the box stays disabled.
        cbElementType->setEnabled(cbElementType->count() > 1);
        std::string text;
        // The static casts rely on Kind() matching the element's real class. Kinds without a
        // single text, such as shapes and images, leave the edit empty.
        if (element->Kind() == report::TElementKind::Label) text = static_cast<report::TQRLabel*>(element)->Caption;
        else if (element->Kind() == report::TElementKind::Expr) text = static_cast<report::TQRExpr*>(element)->Expression;
        else if (element->Kind() == report::TElementKind::DBText) text = static_cast<report::TQRDBText*>(element)->DataField;
        edtElementText->setText(QString::fromStdString(text));
        btnBold->setChecked(element->Font.Bold);
        btnItalic->setChecked(element->Font.Italic);
        btnUnderline->setChecked(element->Font.Underline);
        btnFrame->setChecked(element->Frame.Any());
        cbFontName->setCurrentFont(QFont(QString::fromStdString(element->Font.Family)));
        // Four significant digits without trailing zeros: 10 gives "10", which is found in the
        // list, and 10.5 gives "10.5", which is added to it.
        const QString size = QString::number(element->Font.PointSize(), 'g', 4);
        if (cbFontSize->findText(size) < 0) cbFontSize->addItem(size);
        cbFontSize->setCurrentText(size);
    } else {
        lblPosition->clear();
        lblElementType->clear();
        edtElementText->clear();
        cbElementType->clear();
        cbElementType->setEnabled(false);
    }
    updating_ = false;
}

void TReportDesignerForm::AllComboBoxChange(int index) {
    if (updating_ || index < 0) return;
    // Uses the kind stored with the entry, not its position, because the list differs from one
    // element kind to another.
    QRepDesigner1->SetElementType(static_cast<report::TElementKind>(cbElementType->itemData(index).toInt()));
}

// The field list follows through OnViewOptionsChanged, which runs FormResize.
void TReportDesignerForm::Options2Click() { QRepDesigner1->ShowViewOptions(); }

void TReportDesignerForm::FillFieldList() {
    FieldList->clear();
    for (const std::string& name : QRepDesigner1->FieldListNames()) FieldList->addItem(QString::fromStdString(name));
}

// Runs on each resize of the form and on each change of the view options. The list is filled
// before it is measured, since its width depends on the longest name.
void TReportDesignerForm::FormResize() {
    // The list stands at the right edge of the page area, over the page.
    const bool shown = QRepDesigner1->ViewOptions.FieldList;
    if (shown) FillFieldList();
    FieldList->setVisible(shown);
    if (!shown) return;
    const QRect area = PageArea->viewport()->geometry();
    // Wide enough for the longest name plus 24 pixels, at least 160, but never over a third of the
    // view. In a 900 pixel view, names of 200 pixels give 224; in a 420 pixel view the cap wins
    // with 140, even below the minimum.
    const int width = std::min(area.width() / 3, std::max(160, FieldList->sizeHintForColumn(0) + 24));
    // QRect::right() is left + width - 1, so the + 1 puts the list flush with the edge.
    FieldList->setGeometry(area.right() - width + 1, area.top(), width, area.height());
    FieldList->raise();
}

void TReportDesignerForm::resizeEvent(QResizeEvent* event) {
    ui::TForm::resizeEvent(event);
    ui::Guard([&] { FormResize(); });
}

void TReportDesignerForm::FieldListDblClick(const std::string& field) { QRepDesigner1->PlaceField(field); }

// Also connected to the horizontal scroll bar: the ruler is a separate widget outside the scroll
// area and has to be told to repaint.
void TReportDesignerForm::QRepDesigner1SelectionChanged() { Ruler->update(); }

// The colour dialog speaks 0x00BBGGRR; the report's fonts keep 0xRRGGBB.
void TReportDesignerForm::FontColorClick() {
    const auto selection = QRepDesigner1->Selection();
    if (selection.empty()) return;
    const uint32_t rgb = selection.front()->Font.Color;
    // Swaps the red and blue bytes and leaves green in place: 0xFF8000 becomes 0x0080FF. The first
    // selected element supplies the dialog's starting colour.
    ui::TColor color = static_cast<ui::TColor>(((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF));
    if (!ui::Dialogs().ColorDialog(color)) return;
    // Drops the top byte, which is not part of the colour, before the same swap in the other
    // direction.
    const uint32_t bgr = static_cast<uint32_t>(color) & 0xFFFFFF;
    const uint32_t chosen = ((bgr & 0xFF) << 16) | (bgr & 0xFF00) | ((bgr >> 16) & 0xFF);
    // The chosen colour goes to every selected element, not just the one that supplied the
    // starting colour.
    QRepDesigner1->Change([&] {
        for (report::TQRPrintable* e : QRepDesigner1->Selection()) e->Font.Color = chosen;
    });
    // The fonts were assigned directly, so the repaint is requested here.
    QRepDesigner1->update();
}

// With several elements selected, only the first one's properties are opened; with none, the
// double-click does nothing.
void TReportDesignerForm::Panel2DblClick() {
    const auto selection = QRepDesigner1->Selection();
    if (!selection.empty()) QRepDesigner1->EditProperties(*selection.front());
}

bool TReportDesignerForm::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == StatusLine || watched == lblPosition) && event->type() == QEvent::MouseButtonDblClick) {
        ui::Guard([&] { Panel2DblClick(); });
        // Returning true ends the event here, so a double-click on the label does not travel on to
        // the status line and open the dialog twice.
        return true;
    }
    return ui::TForm::eventFilter(watched, event);
}

// The two position entries are not in an exclusive action group, so both check marks are set by
// hand. This also restores the mark when the already checked entry is clicked, which would
// otherwise switch it off.
void TReportDesignerForm::PropMenuTopClick() {
    layout_->removeWidget(PropertyBar);
    layout_->insertWidget(0, PropertyBar);
    PropMenuTop->setChecked(true);
    PropMenuBottom->setChecked(false);
}

void TReportDesignerForm::PropMenuBottomClick() {
    layout_->removeWidget(PropertyBar);
    // The count is taken after the removal. Six items become five, and inserting at index 4 pushes
    // the status line to the end.
    layout_->insertWidget(layout_->count() - 1, PropertyBar);  // above the status line
    PropMenuTop->setChecked(false);
    PropMenuBottom->setChecked(true);
}

void TReportDesignerForm::Visible1Click() {
    PropertyBar->hide();
    Visible1->setChecked(false);
}

void TReportDesignerForm::Elementtoolbar1Click() {
    ElementBar->setVisible(!ElementBar->isVisible());
    Elementtoolbar1->setChecked(ElementBar->isVisible());
}

// Rebuilds the list of element names and keeps the current choice if that name still exists.
// Otherwise the box stays on the first entry, which Qt selects when an empty box is filled.
void TReportDesignerForm::ElementsComboBoxDropDown() {
    updating_ = true;
    const QString current = ElementsComboBox->currentText();
    ElementsComboBox->clear();
    for (const std::string& name : QRepDesigner1->ElementNames()) ElementsComboBox->addItem(QString::fromStdString(name));
    ElementsComboBox->setCurrentText(current);
    updating_ = false;
}

void TReportDesignerForm::ElementsComboBoxChange(int index) {
    if (index < 0) return;
    // Elements are selected by name, so the lookup depends on the names the designer listed.
    QRepDesigner1->SelectElement(ElementsComboBox->itemText(index).toStdString());
}

// editingFinished also fires when the edit loses focus, so this can run with nothing selected; the
// text is dropped then.
void TReportDesignerForm::AllEditChange() {
    if (updating_ || QRepDesigner1->Selection().empty()) return;
    QRepDesigner1->SetElementText(edtElementText->text().toStdString());
}

// Runs its work once per form, guarded by closed_. With an inactive table only the window size is
// stored.
void TReportDesignerForm::FormClose() {
    if (closed_) return;
    closed_ = true;
    if (templates_.Active()) {
        db::TField* name = templates_.FieldByName(CheckFields::CheckName);
        // A name made of blanks counts as missing and leads to the prompt.
        if (QString::fromStdString(name->AsString()).trimmed().isEmpty()) {
            TfrmTemplateName prompt(this);
            if (prompt.ShowModal() == ui::mrOk) {
                // Name and layout are written in the same edit and posted together, so the record
                // does not get a name without its layout.
                templates_.Edit();
                name->SetAsString(prompt.TemplateName());
                QRepDesigner1->SaveToBlob(*templates_.FieldByName(CheckFields::Check));
                templates_.Post();
            } else if (templates_.State() == db::dsInsert) {
                templates_.Cancel();  // a template without a name is never stored
            }
            // Called whether the prompt was confirmed or cancelled, since either may change what
            // the list shows. The callback may be empty.
            if (refreshList_) refreshList_();
        } else if (QRepDesigner1->Changed() &&
                   ui::MessageDlg("Save changes?", ui::mtConfirmation, ui::mbYes | ui::mbNo) == ui::mrYes) {
            templates_.Edit();
            QRepDesigner1->SaveToBlob(*templates_.FieldByName(CheckFields::Check));
        }
    }
    auto store = OpenSettingsStore();
    WriteWindowSize(*store, "Designer", TWindowSize{width(), height()});
}

// The closing work has to come before the base call, which hides the form: the prompts use this
// window as their parent. A form that is not visible skips it.
void TReportDesignerForm::done(int result) {
    if (isVisible()) ui::Guard([&] { FormClose(); });
    ui::TForm::done(result);
}

}  // namespace penwick
