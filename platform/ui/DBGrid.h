#pragma once
// The data-aware grid: a QTableView over a model whose rows are the records of
// the grid's data link window (not the whole dataset); a row's cells are read
// by pointing the link's ActiveRecord at it. The grid's own vertical scroll bar,
// shown only while the records do not all fit, shows RecNo of RecordCount when
// the dataset is sequenced, else three positions (first, middle, last). Keys and clicks move the dataset; the grid
// never inserts or deletes rows; with Editing only check-box cells change
// (a click toggles the field and posts at once). Columns come from Selected:
// "field<TAB>width in characters<TAB>title<TAB>F" ("T" in the fourth place:
// read-only); an entry whose field is missing or not visible is not shown but
// stays in the list; an empty list shows every visible field. A width of n
// characters is n times the widest digit of Font plus the style's cell
// margins on both sides; a width the user drags is kept (rounded up to whole
// characters) when the dataset is reopened. The highlighted row is always the
// dataset's current record; Tab leaves the grid; the wheel scrolls the rows
// shown by the desktop's lines per step and moves the current record only as
// far as it must to stay among them. While the grid has the focus, the current row carries a
// focus frame. A cell whose value cannot be read is drawn empty and its error
// is reported once (after the paint) until the dataset is opened again.
// Handlers run inside the guard. Main thread only.
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractTableModel>
#include <QBrush>
#include <QFont>
#include <QPixmap>
#include <QWidget>

#include "platform/db/DataSource.h"
#include "platform/ui/Colors.h"

class QScrollBar;
class QTableView;
class QLabel;

namespace ui {

class TIniFile;
class DBGrid;

struct TDBGridColumn {
    std::string FieldName;
    int Width = 10;  // characters
    std::string Title;
    bool ReadOnly = false;
    std::string FooterValue;
    db::TField* Field = nullptr;  // resolved while the dataset is open
};

struct TDBGridOptions {
    bool RowSelect = true, AlwaysShowSelection = true, Titles = true, TitleButtons = false, ColumnResize = true,
         ColLines = true, RowLines = true, Editing = false, ShowFooter = false;
};

struct TGridIniAttributes {
    bool Enabled = false;
    TIniFile* Store = nullptr;
    std::string Section;
    std::string Delimiter = ";;";
};

// What OnCalcTitleImage sets for a title: the image of TitleImageList to draw
// (-1: none), its distance from the title's edge and its side.
struct TTitleImageAttributes {
    int ImageIndex = -1;
    int Margin = 2;
    Qt::Alignment Alignment = Qt::AlignRight;
};

struct TGridExportOptions {
    std::string FileName;
    std::string Delimiter = ",";
    bool ShowHeader = true;
    bool DoubleQuoteFields = true;
};

class TDBGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TDBGridModel(DBGrid* grid) : grid_(grid) {}
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void Reset() {
        beginResetModel();
        endResetModel();
    }

private:
    DBGrid* grid_;
};

class DBGrid : public QWidget {
    Q_OBJECT
public:
    explicit DBGrid(QWidget* parent = nullptr);
    ~DBGrid() override;

    db::TDataSource* DataSource() const;
    void SetDataSource(db::TDataSource* source);

    std::vector<std::string> Selected;
    void ApplySelected();
    // The shown columns, in display order.
    const std::vector<TDBGridColumn>& Columns() const { return columns_; }
    TDBGridColumn* ColumnByName(const std::string& fieldName);

    TDBGridOptions Options;
    void ApplyOptions();
    QFont Font, TitleFont;
    TColor Color = clWindow;
    TColor AlternatingRowColor = clWindow;
    void Invalidate();

    // The cell shows a ticked box when Field.AsString equals checkedText.
    void SetCheckBox(const std::string& fieldName, const std::string& checkedText, const std::string& uncheckedText);

    // Asked for every cell painted after the defaults are set; the dataset's
    // fields read the row being painted; the handler must not move the dataset.
    std::function<void(DBGrid& sender, db::TField* field, bool highlight, QFont& font, QBrush& brush,
                       QColor& textColor)>
        OnCalcCellColors;
    std::function<void(DBGrid& sender, const std::string& fieldName)> OnTitleButtonClick;
    // The images titles may show, and the handler asked for every title painted.
    std::vector<QPixmap> TitleImageList;
    std::function<void(DBGrid& sender, db::TField* field, TTitleImageAttributes& attributes)> OnCalcTitleImage;
    // The title image of a column as OnCalcTitleImage gives it.
    TTitleImageAttributes TitleImageOf(int column);
    std::function<void(DBGrid& sender)> OnDblClick;
    // A press first makes the row under the mouse current; an EAbort from the
    // handler cancels the rest of the click.
    std::function<void(DBGrid& sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)> OnMouseDown;
    std::function<void(DBGrid& sender, db::TField* field, bool& accept)> OnExportField;
    // Opened by the right button, after the row under the mouse became current.
    class QMenu* PopupMenu = nullptr;

    TGridIniAttributes IniAttributes;
    TGridExportOptions ExportOptions;
    // Writes the shown columns of every record as CSV (UTF-8 with a byte-order
    // mark, CR LF) and returns to the record that was current.
    void Export();
    // The CSV text Export writes.
    std::string ExportText();

    // Pixels of a width in characters and back.
    int CharsToPixels(int chars) const;
    int PixelsToChars(int pixels) const;
    // The widest digit of Font, and the style's cell margins of both sides.
    int DigitWidth() const;
    int CellMargins() const;

    QTableView* View() const { return view_; }
    QScrollBar* ScrollBar() const { return scrollBar_; }
    TDBGridModel* Model() const { return model_; }
    // The row of the link window that is the current record.
    int CurrentRow() const;

    // Internal: the link's events.
    void LinkChanged();
    void ActiveChanged();
    // Internal: a cell's value could not be read while painting.
    void ReportCellError(std::exception_ptr error);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class TDBGridModel;
    class TGridLink;
    void ResolveFields();
    void UpdateBufferCount();
    void UpdateScrollBar();
    void UpdateFooter();
    void SyncSelection();
    void MoveToRow(int row);
    bool HandleKey(int key, Qt::KeyboardModifiers modifiers);
    void ToggleCheckBox(int column);
    void ScrollBarMoved(int value);
    void WheelTurned(int delta);
    void ScrollWindow(int by);
    void SaveLayout();
    void LoadLayout();
    std::string CurrentSelected() const;

    std::unique_ptr<TGridLink> link_;
    QTableView* view_;
    QScrollBar* scrollBar_;
    QWidget* footer_;
    TDBGridModel* model_;
    std::vector<TDBGridColumn> columns_;
    std::map<std::string, std::pair<std::string, std::string>> checkBoxes_;  // upper-case field name
    bool layoutLoaded_ = false;
    bool syncing_ = false;
    bool cellErrorReported_ = false;
    int wheelDelta_ = 0;  // eighths of a degree not yet turned into a step
    std::map<std::string, int> userWidths_;  // upper-case field name -> characters
};

}  // namespace ui
