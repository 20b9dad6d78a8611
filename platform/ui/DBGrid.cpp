/*
 * Shows a dataset's window of records in a QTableView without keeping cell values: the model reads
 * each cell from the dataset when the view asks for it. Dataset events arrive through TGridLink
 * and end in LinkChanged, which rebuilds columns, rows, highlight and scroll bar. User input runs
 * the other way: keys, clicks, the wheel and the scroll bar move the dataset, and its events then
 * move the highlight. While syncing_ is set, the view's signals come from the grid itself and are
 * not taken as the user's. The column layout is loaded at the first show and saved on destruction.
 */
#include "platform/ui/DBGrid.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionHeader>
#include <QStyledItemDelegate>
#include <QWheelEvent>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "platform/db/Field.h"
#include "platform/os/WholeFiles.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/ScopeGuard.h"
#include "platform/ui/Application.h"
#include "platform/ui/ColumnWidths.h"
#include "platform/ui/IniFile.h"
#include "platform/ui/QtText.h"

namespace ui {

namespace {

// Field names are compared, and used as keys of checkBoxes_ and userWidths_, in upper case, so
// "Name" and "NAME" mean the same column.
std::string UpperName(const std::string& s) { return QString::fromStdString(s).toUpper().toStdString(); }

// Empty parts are kept and there is at least one part, so callers may read parts[0] unchecked:
// "NAME", two tabs and "Title" give "NAME", "" and "Title".
std::vector<std::string> SplitTabs(const std::string& entry) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t tab = entry.find('\t', start);
        parts.push_back(entry.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return parts;
}

Qt::Alignment AlignmentOf(const db::TField* f) {
    if (f == nullptr) return Qt::AlignLeft | Qt::AlignVCenter;
    switch (f->Alignment()) {
        case db::TAlignment::taRightJustify: return Qt::AlignRight | Qt::AlignVCenter;
        case db::TAlignment::taCenter: return Qt::AlignHCenter | Qt::AlignVCenter;
        default: return Qt::AlignLeft | Qt::AlignVCenter;
    }
}

// Quotes inside a quoted value are doubled: 5" pipe becomes "5"" pipe".
std::string CsvField(const std::string& value, bool quote) {
    if (!quote) return value;
    std::string out = "\"";
    for (char c : value) {
        out += c;
        if (c == '"') out += '"';
    }
    return out + "\"";
}

// The line under the rows with each column's footer text.
class TFooterBar : public QWidget {
public:
    TFooterBar(DBGrid* grid, QTableView* view) : QWidget(grid), grid_(grid), view_(view) {
        setFixedHeight(fontMetrics().height() + 6);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), palette().button());
        const auto& columns = grid_->Columns();
        // The left edge of the rows in the footer's own coordinates. columnViewportPosition
        // already allows for horizontal scrolling, so each text stays under its column.
        const int offset = view_->viewport()->mapTo(grid_, QPoint(0, 0)).x() - pos().x();
        for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
            QRect r(offset + view_->columnViewportPosition(i) + 2, 0, view_->columnWidth(i) - 4, height());
            p.drawText(r, static_cast<int>(AlignmentOf(columns[static_cast<size_t>(i)].Field)),
                       Q(columns[static_cast<size_t>(i)].FooterValue));
        }
    }

private:
    DBGrid* grid_;
    QTableView* view_;
};

// Draws the cells as Qt does, and the focus frame around the current row
// while the view has the focus (one frame for the row, not one per cell).
class TGridDelegate : public QStyledItemDelegate {
public:
    TGridDelegate(DBGrid* grid, QTableView* view) : QStyledItemDelegate(view), grid_(grid), view_(view) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The model's colours already mark the current row (OnCalcCellColors
        // may have changed them); the style's selection colours must not
        // paint over them.
        QStyleOptionViewItem plain(option);
        plain.state &= ~(QStyle::State_HasFocus | QStyle::State_Selected);
        QStyledItemDelegate::paint(painter, plain, index);
        if (!view_->hasFocus() || index.row() != grid_->CurrentRow()) return;
        painter->save();
        // The frame takes the colour the model gives the text, so it stands out from the row's
        // background as the text does.
        const QVariant text = index.data(Qt::ForegroundRole);
        QPen pen(text.canConvert<QBrush>() ? text.value<QBrush>().color() : option.palette.color(QPalette::Text), 1,
                 Qt::DotLine);
        painter->setPen(pen);
        const QRect r = option.rect.adjusted(0, 0, -1, -1);
        painter->drawLine(r.topLeft(), r.topRight());
        painter->drawLine(r.bottomLeft(), r.bottomRight());
        // Each cell draws its top and bottom lines; only the first and last columns close the
        // sides, so the pieces join into one frame.
        if (index.column() == 0) painter->drawLine(r.topLeft(), r.bottomLeft());
        if (index.column() == index.model()->columnCount() - 1) painter->drawLine(r.topRight(), r.bottomRight());
        painter->restore();
    }

private:
    DBGrid* grid_;
    QTableView* view_;
};

// The titles, with the image OnCalcTitleImage chooses drawn beside the text;
// a title wider than its section ends in an ellipsis.
class TGridHeader : public QHeaderView {
public:
    explicit TGridHeader(DBGrid* grid) : QHeaderView(Qt::Horizontal, grid), grid_(grid) {}

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override {
        const TTitleImageAttributes a = grid_->TitleImageOf(logicalIndex);
        // An index outside TitleImageList means no image, and the title then keeps the whole label
        // area.
        const bool withImage = a.ImageIndex >= 0 && a.ImageIndex < static_cast<int>(grid_->TitleImageList.size());
        // The section as Qt draws it, its title kept clear of the image.
        QStyleOptionHeader option;
        initStyleOption(&option);
        initStyleOptionForIndex(&option, logicalIndex);
        option.rect = rect;
        painter->save();
        painter->setClipRect(rect);
        const QVariant font =
            model() != nullptr ? model()->headerData(logicalIndex, orientation(), Qt::FontRole) : QVariant();
        if (font.canConvert<QFont>()) painter->setFont(font.value<QFont>());
        style()->drawControl(QStyle::CE_HeaderSection, &option, painter, this);
        QStyleOptionHeader label = option;
        label.rect = style()->subElementRect(QStyle::SE_HeaderLabel, &option, this);
        QSize size;
        // Every alignment without the left flag places the image on the right.
        const bool left = (a.Alignment & Qt::AlignLeft) != 0;
        if (withImage) {
            size = grid_->TitleImageList[static_cast<size_t>(a.ImageIndex)].deviceIndependentSize().toSize();
            // With an image 16 wide and a Margin of 4, the title stays 20 pixels clear of the
            // section's edge on the image's side. The max and min below keep the style's own inset
            // where that is larger.
            const int reserved = size.width() + a.Margin;
            if (left)
                label.rect.setLeft(std::max(label.rect.left(), rect.left() + reserved));
            else
                label.rect.setRight(std::min(label.rect.right(), rect.right() - reserved));
        }
        // Cut only now, when the image has taken its share of the width.
        label.text = painter->fontMetrics().elidedText(label.text, Qt::ElideRight, label.rect.width());
        style()->drawControl(QStyle::CE_HeaderLabel, &label, painter, this);
        if (withImage) {
            const int x = left ? rect.left() + a.Margin : rect.right() - a.Margin - size.width();
            painter->drawPixmap(QPoint(x, rect.top() + (rect.height() - size.height()) / 2),
                                grid_->TitleImageList[static_cast<size_t>(a.ImageIndex)]);
        }
        painter->restore();
    }

private:
    DBGrid* grid_;
};

}  // namespace

// Each event handled here leads to a full LinkChanged. ActiveChanged takes its own way there,
// because opening or closing the dataset also allows a cell error to be reported again.
class DBGrid::TGridLink : public db::TDataLink {
public:
    explicit TGridLink(DBGrid* grid) : grid_(grid) {}

protected:
    void ActiveChanged() override { grid_->ActiveChanged(); }
    void DataSetChanged() override { grid_->LinkChanged(); }
    void DataSetScrolled(int) override { grid_->LinkChanged(); }
    void LayoutChanged() override { grid_->LinkChanged(); }
    void RecordChanged(db::TField*) override { grid_->LinkChanged(); }
    void EditingChanged() override { grid_->LinkChanged(); }

private:
    DBGrid* grid_;
};

// A row is a place in the link's record window, not a record number of the dataset; the same index
// serves SetActiveRecord and CurrentRow. A valid parent has no rows, as the table is not a tree.
int TDBGridModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || !grid_->link_->Active()) return 0;
    return grid_->link_->RecordCount();
}

int TDBGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(grid_->columns_.size());
}

QVariant TDBGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(grid_->columns_.size())) {
        return QVariant();
    }
    const TDBGridColumn& c = grid_->columns_[static_cast<size_t>(section)];
    // The tip shows a title that a narrow column cuts short.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return Q(c.Title);
    if (role == Qt::TextAlignmentRole) return static_cast<int>(Qt::AlignCenter);
    if (role == Qt::FontRole) return grid_->TitleFont;
    return QVariant();
}

// Reads a cell by pointing the link at the cell's row for a moment, so that the field yields that
// record's value, and then pointing it back. Every way out after the switch has to restore the
// saved row, or the dataset would be left on a record the user did not choose.
QVariant TDBGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || !grid_->link_->Active()) return QVariant();
    const TDBGridColumn& c = grid_->columns_[static_cast<size_t>(index.column())];
    db::TField* f = c.Field;
    if (f == nullptr) return QVariant();
    db::TDataLink& link = *grid_->link_;
    const int saved = link.ActiveRecord();
    link.SetActiveRecord(index.row());
    QVariant result;
    auto check = grid_->checkBoxes_.find(UpperName(c.FieldName));
    // A check-box column gives a check state and no text. Any value other than the checked text,
    // null included, shows unticked.
    const bool isCheck = check != grid_->checkBoxes_.end();
    try {
        switch (role) {
            case Qt::DisplayRole:
                if (!isCheck) result = Q(f->DisplayText());
                break;
            case Qt::CheckStateRole:
                if (isCheck) result = f->AsString() == check->second.first ? Qt::Checked : Qt::Unchecked;
                break;
            case Qt::TextAlignmentRole: result = static_cast<int>(AlignmentOf(f)); break;
            case Qt::BackgroundRole:
            case Qt::ForegroundRole:
            case Qt::FontRole: {
                const QPalette& pal = grid_->palette();
                // Compared with saved, since the link's active record is index.row() itself at
                // this point and every row would look current.
                const bool highlight = index.row() == saved;
                // Rows 1, 3, 5 and so on of the window take the alternating colour, counted from
                // 0; the stripes therefore belong to places on the screen, not to records.
                QBrush brush(ToQColor(index.row() % 2 == 1 ? grid_->AlternatingRowColor : grid_->Color, pal,
                                      pal.color(QPalette::Base)));
                QColor text = pal.color(QPalette::Text);
                if (highlight) {
                    brush = pal.highlight();
                    text = pal.color(QPalette::HighlightedText);
                }
                QFont font = grid_->Font;
                // The view asks for background, text colour and font separately, so the handler
                // runs once for each of these roles and is given all three values each time. It
                // should give the same answer for the same cell.
                if (grid_->OnCalcCellColors) grid_->OnCalcCellColors(*grid_, f, highlight, font, brush, text);
                if (role == Qt::BackgroundRole) result = brush;
                if (role == Qt::ForegroundRole) result = QBrush(text);
                if (role == Qt::FontRole) result = font;
                break;
            }
            default: break;
        }
    } catch (...) {
        // The row is restored before anything is reported, so the message finds the dataset where
        // the user left it.
        link.SetActiveRecord(saved);
        grid_->ReportCellError(std::current_exception());
        return QVariant();
    }
    link.SetActiveRecord(saved);
    return result;
}

DBGrid::DBGrid(QWidget* parent) : QWidget(parent), link_(std::make_unique<TGridLink>(this)) {
    Font = font();
    TitleFont = font();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* row = new QHBoxLayout();
    row->setSpacing(0);
    view_ = new QTableView(this);
    view_->setHorizontalHeader(new TGridHeader(this));
    model_ = new TDBGridModel(this);
    view_->setModel(model_);
    view_->setItemDelegate(new TGridDelegate(this, view_));
    // Tab moves the focus on to the next control, as in every other control.
    view_->setTabKeyNavigation(false);
    // The view holds just the rows of the record window, so its own bar could not reach the rest
    // of the dataset; scrollBar_ stands for the whole dataset instead.
    view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view_->verticalHeader()->hide();
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setFocusPolicy(Qt::StrongFocus);
    // Mouse, wheel and resize events go to the viewport and keys to the view itself, so both are
    // filtered.
    view_->viewport()->installEventFilter(this);
    view_->installEventFilter(this);
    scrollBar_ = new QScrollBar(Qt::Vertical, this);
    row->addWidget(view_);
    row->addWidget(scrollBar_);
    layout->addLayout(row);
    footer_ = new TFooterBar(this, view_);
    layout->addWidget(footer_);
    footer_->hide();
    // At actionTriggered the slider position is already the wanted one although the value has not
    // changed yet. Setting the value in UpdateScrollBar triggers no action, so the two do not call
    // each other in a circle.
    connect(scrollBar_, &QScrollBar::actionTriggered, this, [this](int) {
        ScrollBarMoved(scrollBar_->sliderPosition());
    });
    connect(view_->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) {
        if (!Options.TitleButtons || !OnTitleButtonClick || section >= static_cast<int>(columns_.size())) return;
        // A copy, because the handler may change the dataset, and that rebuilds columns_ while the
        // name is still in use.
        const std::string name = columns_[static_cast<size_t>(section)].FieldName;
        Guard([&] { OnTitleButtonClick(*this, name); });
    });
    connect(view_->horizontalHeader(), &QHeaderView::sectionResized, this, [this](int section, int, int size) {
        // Widths set by LinkChanged also arrive here; without this test they would be stored as
        // the user's choice.
        if (syncing_ || section >= static_cast<int>(columns_.size())) return;
        TDBGridColumn& c = columns_[static_cast<size_t>(section)];
        c.Width = PixelsToChars(size);
        // Kept apart from the column, which the next dataset event rebuilds; ResolveFields puts
        // the width back from here.
        userWidths_[UpperName(c.FieldName)] = c.Width;
        footer_->update();
    });
    // Only the dataset moves the highlight: whatever else moves the view's
    // current row (a typed letter's search, a click beside the rows) is undone.
    connect(view_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& now) {
        if (!syncing_ && now.isValid() && now.row() != CurrentRow()) SyncSelection();
    });
    connect(view_->horizontalScrollBar(), &QScrollBar::valueChanged, footer_, [this] { footer_->update(); });
    ApplyOptions();
}

DBGrid::~DBGrid() {
    // Saved before the source is detached: without a dataset the columns are dropped, and the
    // user's widths would not reach the saved list.
    SaveLayout();
    link_->SetDataSource(nullptr);
}

db::TDataSource* DBGrid::DataSource() const { return link_->DataSource(); }

void DBGrid::SetDataSource(db::TDataSource* source) {
    link_->SetDataSource(source);
    LinkChanged();
}

int DBGrid::DigitWidth() const { return WidestDigit(Font); }
int DBGrid::CellMargins() const { return ui::CellMargins(view_); }
int DBGrid::CharsToPixels(int chars) const { return ui::CharsToPixels(Font, view_, chars); }
int DBGrid::PixelsToChars(int pixels) const { return ui::PixelsToChars(Font, view_, pixels); }

TTitleImageAttributes DBGrid::TitleImageOf(int column) {
    TTitleImageAttributes a;
    if (!OnCalcTitleImage || column < 0 || column >= static_cast<int>(columns_.size())) return a;
    db::TField* field = columns_[static_cast<size_t>(column)].Field;
    if (field == nullptr) return a;
    // Asked while painting: a failure shows no image and is reported once.
    try {
        OnCalcTitleImage(*this, field, a);
    } catch (...) {
        ReportCellError(std::current_exception());
        return TTitleImageAttributes();
    }
    return a;
}

void DBGrid::ReportCellError(std::exception_ptr error) {
    // A failing cell fails again at each repaint. One message is enough until ActiveChanged clears
    // the flag.
    if (cellErrorReported_) return;
    cellErrorReported_ = true;
    // Never a box from inside a paint: it is shown once the paint is over.
    QMetaObject::invokeMethod(
        this,
        [error] {
            try {
                std::rethrow_exception(error);
            } catch (...) {
                Application().HandleException();
            }
        },
        Qt::QueuedConnection);
}

void DBGrid::ActiveChanged() {
    cellErrorReported_ = false;
    LinkChanged();
}

// The pointer leads into columns_ and is good only until the next LinkChanged, which even a scroll
// causes. Callers should look the column up again rather than keep it.
TDBGridColumn* DBGrid::ColumnByName(const std::string& fieldName) {
    for (TDBGridColumn& c : columns_) {
        if (UpperName(c.FieldName) == UpperName(fieldName)) return &c;
    }
    return nullptr;
}

void DBGrid::SetCheckBox(const std::string& fieldName, const std::string& checkedText,
                         const std::string& uncheckedText) {
    // Stored by name, not by column, so a check box may be set before its column exists and
    // outlasts every rebuild.
    checkBoxes_[UpperName(fieldName)] = {checkedText, uncheckedText};
    model_->Reset();
}

// Rebuilds columns_ from Selected, or from the dataset's visible fields when Selected is empty.
// Without an open dataset no columns result. The old columns are kept until the end, because their
// footer texts live nowhere else.
void DBGrid::ResolveFields() {
    std::vector<TDBGridColumn> old = std::move(columns_);
    columns_.clear();
    db::TDataSet* ds = link_->Active() ? link_->DataSet() : nullptr;
    if (Selected.empty()) {
        if (ds != nullptr) {
            for (db::TField* f : ds->Fields()) {
                if (!f->Visible) continue;
                columns_.push_back({f->FieldName(), f->DisplayWidth(), f->DisplayLabel(), false, "", f});
            }
        }
    } else {
        for (const std::string& entry : Selected) {
            // An entry holds the field name, the width in characters, the title and "T" for
            // read-only, separated by tabs. Missing parts become a width of 10, the field name as
            // title, and not read-only.
            std::vector<std::string> parts = SplitTabs(entry);
            TDBGridColumn c;
            c.FieldName = parts[0];
            c.Width = parts.size() > 1 ? std::atoi(parts[1].c_str()) : 10;
            c.Title = parts.size() > 2 ? parts[2] : parts[0];
            c.ReadOnly = parts.size() > 3 && parts[3] == "T";
            c.Field = ds != nullptr ? ds->FindField(c.FieldName) : nullptr;
            // A name the dataset does not know, or a hidden field, is passed over; its entry stays
            // in Selected and can show with another dataset.
            if (ds != nullptr && (c.Field == nullptr || !c.Field->Visible)) continue;
            if (ds == nullptr) continue;
            columns_.push_back(c);
        }
    }
    for (TDBGridColumn& c : columns_) {
        for (const TDBGridColumn& o : old) {
            if (UpperName(o.FieldName) == UpperName(c.FieldName)) c.FooterValue = o.FooterValue;
        }
        // A width the user dragged goes before the one from the list or the field.
        auto width = userWidths_.find(UpperName(c.FieldName));
        if (width != userWidths_.end()) c.Width = width->second;
    }
}

void DBGrid::ApplySelected() {
    // A new list brings its own widths.
    userWidths_.clear();
    LinkChanged();
}


// Carries Options over to the view, so a later change to these settings shows only after another
// call. The view has a single switch for grid lines: either line option turns on both directions.
void DBGrid::ApplyOptions() {
    view_->horizontalHeader()->setVisible(Options.Titles);
    view_->setShowGrid(Options.ColLines || Options.RowLines);
    view_->horizontalHeader()->setSectionResizeMode(Options.ColumnResize ? QHeaderView::Interactive
                                                                         : QHeaderView::Fixed);
    view_->horizontalHeader()->setSectionsClickable(Options.TitleButtons);
    footer_->setVisible(Options.ShowFooter);
}

void DBGrid::Invalidate() {
    view_->viewport()->update();
    footer_->update();
}

int DBGrid::CurrentRow() const { return link_->Active() ? link_->ActiveRecord() : -1; }

void DBGrid::LinkChanged() {
    syncing_ = true;
    // The order matters. The model counts its columns from columns_, so these come before Reset;
    // the reset drops the view's sections and current row, so widths and selection follow it.
    ResolveFields();
    view_->setFont(Font);
    // This height also decides how many rows UpdateBufferCount asks for.
    view_->verticalHeader()->setDefaultSectionSize(QFontMetrics(Font).height() + 6);
    model_->Reset();
    for (size_t i = 0; i < columns_.size(); ++i) view_->setColumnWidth(static_cast<int>(i), CharsToPixels(columns_[i].Width));
    syncing_ = false;
    SyncSelection();
    UpdateScrollBar();
    UpdateFooter();
}

void DBGrid::SyncSelection() {
    const int row = CurrentRow();
    if (row >= 0 && row < model_->rowCount()) {
        // Blocked so that currentRowChanged does not call SyncSelection again. The current column
        // is kept, or 0 is taken when the view has none.
        QSignalBlocker block(view_->selectionModel());
        view_->selectionModel()->setCurrentIndex(model_->index(row, std::max(0, view_->currentIndex().column())),
                                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    } else {
        view_->selectionModel()->clear();
    }
}

void DBGrid::UpdateBufferCount() {
    const int rowHeight = std::max(1, view_->verticalHeader()->defaultSectionSize());
    // Only whole rows count: a viewport 310 high with rows of 24 gives 12. Even a tiny viewport
    // asks for one row, so the current record has a place.
    const int rows = std::max(1, view_->viewport()->height() / rowHeight);
    // LinkChanged may show or hide the scroll bar, which resizes the viewport and leads back here;
    // an unchanged count ends that circle.
    if (rows != link_->BufferCount()) {
        link_->SetBufferCount(rows);
        LinkChanged();
    }
}

void DBGrid::UpdateScrollBar() {
    QSignalBlocker block(scrollBar_);
    db::TDataSet* ds = link_->Active() ? link_->DataSet() : nullptr;
    if (ds == nullptr) {
        scrollBar_->setRange(0, 0);
        scrollBar_->setVisible(false);
        return;
    }
    // Shown only when the rows do not all fit: a window that is not full
    // holds every record.
    bool needed = link_->RecordCount() >= link_->BufferCount();
    if (ds->IsSequenced()) {
        // The lower limit of 1 keeps range and value valid for an empty dataset or a record
        // without a number.
        const int count = std::max(1, ds->RecordCount());
        scrollBar_->setRange(1, count);
        scrollBar_->setPageStep(std::max(1, link_->BufferCount()));
        scrollBar_->setValue(std::max(1, ds->RecNo()));
        needed = ds->RecordCount() > link_->BufferCount();
    } else {
        // Without record numbers only three places can be told apart: 0 at the beginning, 2 at the
        // end and 1 anywhere between. ScrollBarMoved reads them the same way.
        scrollBar_->setRange(0, 2);
        scrollBar_->setPageStep(1);
        scrollBar_->setValue(ds->Bof() ? 0 : (ds->Eof() ? 2 : 1));
    }
    scrollBar_->setVisible(needed);
}

void DBGrid::ScrollBarMoved(int value) {
    db::TDataSet* ds = link_->Active() ? link_->DataSet() : nullptr;
    if (ds == nullptr) return;
    Guard([&] {
        if (ds->IsSequenced()) {
            const int now = ds->RecNo();
            // From record 10, dragging the bar to 25 moves on by 15 records.
            if (value != now) ds->MoveBy(value - now);
        } else if (value <= 0) {
            ds->First();
        } else if (value >= 2) {
            ds->Last();
        }
    });
    // Sets the bar to where the dataset really stands, which may differ from the place asked for,
    // such as the middle position of a dataset without record numbers.
    UpdateScrollBar();
}

void DBGrid::UpdateFooter() { footer_->update(); }

void DBGrid::MoveToRow(int row) {
    const int current = CurrentRow();
    // rowAt gives -1 beside the rows, and CurrentRow gives -1 without an open dataset; neither
    // moves anything.
    if (row < 0 || current < 0 || row == current) return;
    // Rows of the window are consecutive records, so the difference is the distance: from row 3 to
    // row 7 is MoveBy(4).
    Guard([&] { link_->DataSet()->MoveBy(row - current); });
}

// Returns true for its keys even without a dataset, so that the view never moves a current row of
// its own. Left and Right scroll sideways, because the row is selected as a whole and there is no
// current cell to move.
bool DBGrid::HandleKey(int key, Qt::KeyboardModifiers modifiers) {
    db::TDataSet* ds = link_->Active() ? link_->DataSet() : nullptr;
    const int page = std::max(1, link_->BufferCount());
    switch (key) {
        case Qt::Key_Up: if (ds) Guard([&] { ds->Prior(); }); return true;
        case Qt::Key_Down: if (ds) Guard([&] { ds->Next(); }); return true;
        case Qt::Key_PageUp: if (ds) Guard([&] { ds->MoveBy(-page); }); return true;
        case Qt::Key_PageDown: if (ds) Guard([&] { ds->MoveBy(page); }); return true;
        case Qt::Key_Home: if (ds) Guard([&] { ds->First(); }); return true;
        case Qt::Key_End: if (ds) Guard([&] { ds->Last(); }); return true;
        case Qt::Key_Left:
            view_->horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
            return true;
        case Qt::Key_Right:
            view_->horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
            return true;
        default: break;
    }
    (void)modifiers;
    return false;
}

void DBGrid::ToggleCheckBox(int column) {
    if (!Options.Editing || column < 0 || column >= static_cast<int>(columns_.size())) return;
    const TDBGridColumn& c = columns_[static_cast<size_t>(column)];
    auto check = checkBoxes_.find(UpperName(c.FieldName));
    if (check == checkBoxes_.end() || c.ReadOnly || c.Field == nullptr) return;
    // The field is taken out of the column first. Edit raises a dataset event that rebuilds
    // columns_, and c must not be used after that.
    db::TField* f = c.Field;
    db::TDataSet* ds = link_->DataSet();
    Guard([&] {
        ds->Edit();
        // A value that is neither of the two texts, null included, becomes the checked one. Post
        // follows at once, so a tick does not leave the record in edit mode.
        f->SetAsString(f->AsString() == check->second.first ? check->second.second : check->second.first);
        ds->Post();
    });
}

bool DBGrid::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_->viewport()) {
        // The horizontal scroll bar takes its height from the rows without a
        // resize of the grid itself: the window of rows follows the viewport.
        if (event->type() == QEvent::Resize) {
            UpdateBufferCount();
            return false;
        }
        if (event->type() == QEvent::MouseButtonPress) {
            auto* m = static_cast<QMouseEvent*>(event);
            const QPoint pos = m->position().toPoint();
            view_->setFocus();
            // The clicked record becomes current before OnMouseDown and ToggleCheckBox run, as
            // both work on the current record.
            MoveToRow(view_->rowAt(pos.y()));
            bool go = true;
            if (OnMouseDown) go = Guard([&] { OnMouseDown(*this, m->button(), m->modifiers(), pos.x(), pos.y()); });
            if (go && m->button() == Qt::LeftButton) {
                const int column = view_->columnAt(pos.x());
                // A click below the last row toggles nothing.
                if (view_->rowAt(pos.y()) >= 0) ToggleCheckBox(column);
            }
            // The view does not see the other presses, so it cannot select by itself; a right
            // press is passed on.
            return m->button() != Qt::RightButton;
        }
        if (event->type() == QEvent::ContextMenu && PopupMenu != nullptr) {
            PopupMenu->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
            return true;
        }
        if (event->type() == QEvent::MouseButtonDblClick) {
            if (OnDblClick) Guard([&] { OnDblClick(*this); });
            // Qt sends a double click in place of the second press, so double-clicking a check box
            // toggles it once.
            return true;
        }
        // Held back so that dragging cannot start a selection in the view.
        if (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::MouseMove) return true;
        if (event->type() == QEvent::Wheel) {
            WheelTurned(static_cast<QWheelEvent*>(event)->angleDelta().y());
            return true;
        }
    }
    if (watched == view_ && event->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(event);
        if (HandleKey(k->key(), k->modifiers())) return true;
    }
    return QWidget::eventFilter(watched, event);
}

void DBGrid::WheelTurned(int delta) {
    db::TDataSet* ds = link_->Active() ? link_->DataSet() : nullptr;
    if (ds == nullptr) return;
    // One record per step of the wheel (120 eighths of a degree); a fine
    // wheel's smaller steps add up.
    wheelDelta_ += delta;
    // Three turns of 50 make 150: one step is taken and 30 stays for the next event. Division
    // rounds towards zero, so turning back works the same way.
    const int steps = wheelDelta_ / 120;
    if (steps == 0) return;
    wheelDelta_ -= steps * 120;
    // A positive delta means the wheel was turned away from the user, towards earlier records,
    // hence the minus. With wheelScrollLines at 3, one step moves the window by three records.
    Guard([&] { ScrollWindow(-steps * QApplication::wheelScrollLines()); });
}

void DBGrid::ScrollWindow(int by) {
    // The rows shown are the dataset's record window, which always holds the
    // current record. The window is moved by going past its far edge by the
    // distance and coming back to the record the user was on; only when that
    // record would leave the window does the current record move, to the
    // window's edge. The controls see the end of it only.
    db::TDataSet* ds = link_->DataSet();
    const int active = link_->ActiveRecord();
    const int last = link_->RecordCount() - 1;
    if (by == 0 || last < 0) return;
    ds->DisableControls();
    // The guard enables the controls again even when a move throws.
    rtl::TFinally restore{[&] { ds->EnableControls(); }};
    if (by > 0) {
        const int toEdge = last - active;
        // With ten rows, row 4 active and by = 3, MoveBy(8) goes 5 to the last row and 3 beyond,
        // so the window shifts by 3. MoveBy returns the distance really gone, which is shorter
        // near the end of the data.
        const int moved = ds->MoveBy(toEdge + by);
        const int shifted = std::max(0, moved - toEdge);
        // In that example going back 8 returns to the same record, now in row 1. With by = 6 the
        // window shifts 6, two more than the 4 rows above the record, so only 9 of the 11 are
        // undone and row 0 becomes current.
        ds->MoveBy(-(shifted <= active ? moved : moved - (shifted - active)));
    } else {
        const int toEdge = active;
        // The mirror image: with row 4 active and by = -3, it goes up 7, and the window shifts by
        // 3.
        const int moved = -ds->MoveBy(-(toEdge - by));
        const int shifted = std::max(0, moved - toEdge);
        // Here 4 + 3 = 7 is still within the last row, 9, so the same record stays current in row
        // 7. With by = -8 it would land in row 12, so the move back is shortened by 3 and ends in
        // row 9.
        ds->MoveBy(active + shifted <= last ? moved : moved - (active + shifted - last));
    }
}

void DBGrid::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The layout is loaded at the first show, which leaves the owner time to set IniAttributes
    // after construction. Showing the grid again keeps the columns as they are.
    if (!layoutLoaded_) {
        layoutLoaded_ = true;
        LoadLayout();
    }
    UpdateBufferCount();
}

void DBGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    UpdateBufferCount();
}

std::string DBGrid::CurrentSelected() const {
    // The list with the widths the user gave the shown columns.
    std::vector<std::string> entries = Selected;
    // Entries whose field has no column at the moment are left unchanged, so saving does not lose
    // them.
    for (std::string& entry : entries) {
        std::vector<std::string> parts = SplitTabs(entry);
        for (const TDBGridColumn& c : columns_) {
            if (UpperName(c.FieldName) != UpperName(parts[0])) continue;
            while (parts.size() < 4) parts.push_back(parts.size() == 2 ? parts[0] : (parts.size() == 3 ? "F" : "10"));
            // Missing parts have been filled in by now: "NAME" shown 14 characters wide is saved
            // as NAME, 14, NAME and F.
            parts[1] = std::to_string(c.Width);
            entry = parts[0] + "\t" + parts[1] + "\t" + parts[2] + "\t" + parts[3];
        }
    }
    // An empty Selected gives an empty text, which LoadLayout takes as nothing saved.
    std::string joined;
    for (size_t i = 0; i < entries.size(); ++i) joined += (i ? IniAttributes.Delimiter : "") + entries[i];
    return joined;
}

void DBGrid::LoadLayout() {
    // An empty Delimiter would be found at every position without moving on, and the loop below
    // would not end.
    if (!IniAttributes.Enabled || IniAttributes.Store == nullptr || IniAttributes.Delimiter.empty()) return;
    const std::string value = IniAttributes.Store->ReadString(IniAttributes.Section, "Selected", "");
    // Without a saved layout, the list the program set stays in force.
    if (value.empty()) return;
    std::vector<std::string> entries;
    size_t start = 0;
    while (true) {
        size_t at = value.find(IniAttributes.Delimiter, start);
        entries.push_back(value.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + IniAttributes.Delimiter.size();
    }
    Selected = entries;
    ApplySelected();
}

// Called from the destructor, so IniAttributes.Store has to outlive the grid.
void DBGrid::SaveLayout() {
    if (!IniAttributes.Enabled || IniAttributes.Store == nullptr) return;
    try {
        IniAttributes.Store->WriteString(IniAttributes.Section, "Selected", CurrentSelected());
    } catch (const std::exception&) {
        // A destructor does not throw; the layout is only a convenience.
    }
}

std::string DBGrid::ExportText() {
    db::TDataSet* ds = link_->Active() ? link_->DataSet() : nullptr;
    if (ds == nullptr) return "";
    // These pointers lead into columns_, which must not be rebuilt before the export ends.
    // Disabling the controls below keeps the dataset's moves from reaching LinkChanged.
    std::vector<const TDBGridColumn*> shown;
    for (const TDBGridColumn& c : columns_) {
        bool accept = true;
        if (OnExportField) OnExportField(*this, c.Field, accept);
        if (accept) shown.push_back(&c);
    }
    const std::string& d = ExportOptions.Delimiter;
    const bool quote = ExportOptions.DoubleQuoteFields;
    std::string out;
    if (ExportOptions.ShowHeader) {
        for (size_t i = 0; i < shown.size(); ++i) out += (i ? d : "") + CsvField(shown[i]->Title, quote);
        out += "\r\n";
    }
    db::TBookmark mark = ds->Bookmark();
    ds->DisableControls();
    // The guard acts on leaving the function, after the bookmark has been restored, so the grid
    // shows the user's record again and none of the moves between.
    rtl::TFinally restore{[&] { ds->EnableControls(); }};
    ds->First();
    while (!ds->Eof()) {
        // The display text is exported, so dates and numbers look as they do in the grid; a
        // check-box column gives its field's text.
        for (size_t i = 0; i < shown.size(); ++i) out += (i ? d : "") + CsvField(shown[i]->Field->DisplayText(), quote);
        out += "\r\n";
        ds->Next();
    }
    // An empty dataset may give no bookmark, and a record may have gone meanwhile; the dataset
    // then stays at its end.
    if (!mark.empty() && ds->BookmarkValid(mark)) ds->GotoBookmark(mark);
    return out;
}

void DBGrid::Export() {
    // The three bytes are the UTF-8 byte order mark, by which other programs recognise the
    // encoding. The whole text is built before the file is touched, so an error while reading
    // records leaves the old file alone.
    const std::string text = "\xEF\xBB\xBF" + ExportText();
    // Written beside and renamed: a failed export leaves the old file whole.
    if (!os::ReplaceWholeFile(ExportOptions.FileName, text)) throw rtl::EFCreateError::ForFile(ExportOptions.FileName);
}

}  // namespace ui
