#pragma once
// The report designer: a design page that shows a template's bands one
// under the other and lets the user insert, select (several at once), move,
// resize, align, cut, copy, paste and delete elements with the mouse and the
// keyboard. One designer unit is 1/96 inch at zoom 100 (a pixel); the mouse
// snaps to a grid of 4 units; the arrow keys move the selection by one unit,
// with Shift they resize it. Every change is one undo step; ten steps are
// kept, the eleventh drops the oldest.
// The designer owns its template. Undo, Redo and loading make the elements
// anew: a pointer to an element is valid until the next of these.
// Main thread only.
#include <functional>
#include <string>
#include <vector>

#include <QWidget>

#include "platform/db/Field.h"
#include "platform/report/ReportTemplate.h"

namespace report {

enum class TDesignTool { Select, Band, Label, Memo, Image, Shape, Data };
enum class TDesignAlign { Lefts, Rights, Tops, Bottoms, HorzCenters, VertCenters };

// How the page is shown (the "View" options): the dotted outline of every
// element, the names of the bands, and the data field list (hidden at start,
// sorted). Shown only; nothing of it is saved with a template.
struct TDesignViewOptions {
    bool ElementFrames = true;
    bool BandNames = false;
    bool FieldList = false;
    bool SortFieldList = true;
    bool operator==(const TDesignViewOptions&) const = default;
};

class TQRepDesigner : public QWidget {
public:
    explicit TQRepDesigner(QWidget* parent = nullptr);

    static constexpr int kGrid = 4;           // units
    static constexpr int kUndoLevels = 10;
    static constexpr const char* kClipboardFormat = "application/x-penwick-report-elements";

    TReportTemplate& Template() { return template_; }
    void NewReport();

    // Replace the layout; bytes that are not a template leave it and return
    // false without a message.
    bool LoadFromStream(const std::string& bytes);
    bool LoadFromFile(const std::string& fileName);
    bool LoadFromBlob(const db::TField& field);
    std::string SaveToStream() const;
    // Renames an existing file to the same name with the extension ".BAK"
    // (an older ".BAK" is deleted) and writes the layout. Raises
    // rtl::Exception when the file cannot be written.
    void SaveToFile(const std::string& fileName);
    // Writes the layout into a BLOB field; its dataset must be editing
    // (else the framework's "not in edit mode" error is raised).
    void SaveToBlob(db::TField& field);
    bool Changed() const { return changed_; }

    // Selection.
    std::vector<TQRPrintable*> Selection() const;
    void SelectElement(const std::string& name);
    std::vector<std::string> ElementNames() const;
    std::function<void(TQRepDesigner&)> OnSelectionChanged;
    std::function<void(TQRepDesigner&, TQRPrintable*)> OnShowInfo;

    // Property editing: the handler when set, else the built-in dialog.
    std::function<void(TQRepDesigner&, TQRPrintable&)> OnEditProperties;
    void EditProperties(TQRPrintable& element);
    void ShowDataSetDialog();
    void ShowReportOptions();
    // The view options dialog; OnViewOptionsChanged follows an accepted change.
    void ShowViewOptions();
    TDesignViewOptions ViewOptions;
    std::function<void(TQRepDesigner&)> OnViewOptionsChanged;

    // The fields the data field list offers, as "Dataset.Field": each
    // dataset's stored and calculated fields, or, where it stores none, the
    // columns its SELECT names; sorted when the view options say so.
    std::vector<std::string> FieldListNames() const;
    // The next click on a band places a data field element for that field
    // ("Dataset.Field", as FieldListNames gives it).
    void PlaceField(const std::string& datasetField);

    // The kinds an element of the selection can change into: the text kinds
    // (label, data field, expression, system data, memo) for a text element,
    // its own kind for a shape or an image.
    static std::vector<TElementKind> KindsFor(TElementKind kind);
    // One undo step: every selected text element becomes one of the given
    // kind with the same name, place, size, font, alignment and frame, its
    // text carried over (a label's caption becomes the expression, the
    // field or the memo's lines, and back).
    void SetElementType(TElementKind kind);

    // What the property bar passes on; each is one undo step.
    void SetElementText(const std::string& text);
    void SetFontName(const std::string& family);
    void SetFontSize(double points);
    void SetFontStyle(bool bold, bool italic, bool underline);
    void SetAlignment(TAlignment alignment);
    void SetFrame(bool top, bool bottom, bool left, bool right);

    TDesignTool Tool() const { return tool_; }
    void SetTool(TDesignTool tool) { tool_ = tool; }

    void Align(TDesignAlign how);
    void Cut();
    void Copy();
    void Paste();
    void DeleteSelection();
    void SendToBack();
    void BringToFront();
    bool CanUndo() const { return !undo_.empty(); }
    bool CanRedo() const { return !redo_.empty(); }
    void Undo();
    void Redo();

    int Zoom() const { return zoom_; }
    void ZoomIn();
    void ZoomOut();

    // Geometry, for tests and the window: the rectangle of an element and of
    // a band on the widget in pixels.
    QRect ElementRect(const TQRPrintable& element) const;
    QRect BandRect(const TQRBand& band) const;
    QSize sizeHint() const override;

    // Applies a change as one undo step (the state before it is kept).
    void Change(const std::function<void()>& change);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    struct TSnapshot { std::string bytes; std::vector<std::string> selected; };
    enum class TDrag { None, Move, Resize, Rubber };

    double PxPerMm() const;
    TQRBand* BandAt(QPoint p) const;
    TQRBand* BandOf(const TQRPrintable& element) const;
    TQRPrintable* ElementAt(QPoint p) const;
    TSnapshot Snapshot() const;
    void Restore(const TSnapshot& s);
    void PushUndo();
    void MarkChanged();
    void SetSelection(std::vector<TQRPrintable*> s);
    void Insert(TQRBand& band, QPoint at);
    std::string UniqueName(const std::string& stem) const;
    double SnapMm(double mm) const;

    TReportTemplate template_;
    std::string placeField_;  // "Dataset.Field" for the next click, or ""
    std::vector<TQRPrintable*> selection_;
    std::vector<TSnapshot> undo_, redo_;
    bool changed_ = false;
    TDesignTool tool_ = TDesignTool::Select;
    int zoom_ = 100;

    TDrag drag_ = TDrag::None;
    QPoint dragStart_, dragNow_;
    std::vector<std::pair<double, double>> dragOrigin_;  // left/top or width/height per selected element
    bool dragMoved_ = false;
};

}  // namespace report
