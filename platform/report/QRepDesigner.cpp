/*
 * Edits a report template on screen: it paints the bands and their elements and turns mouse,
 * keyboard and method calls into changes of the one template it holds. Bands own the elements,
 * while the selection holds plain pointers to them, so code that replaces or frees elements has to
 * rebuild the selection. An edit first pushes a snapshot of the encoded template, then changes it,
 * then schedules a repaint; undo and redo swap such snapshots. Positions are kept in millimetres
 * and become pixels through geometry methods that painting and hit testing share.
 */
#include "platform/report/QRepDesigner.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "platform/db/DBErrors.h"
#include "platform/db/DataSet.h"
#include "platform/os/FileSystem.h"
#include "platform/os/WholeFiles.h"
#include "platform/report/DataSetDialog.h"
#include "platform/report/ElementDialog.h"
#include "platform/report/ReportOptionsDialog.h"
#include "platform/report/TemplateStream.h"
#include "platform/rtl/Exceptions.h"

namespace report {

namespace {

constexpr int kPageOffset = 8;    // pixels around the page
constexpr int kHandle = 6;        // the resize handle's side in pixels
// One unit is a pixel at 96 dpi, 25.4 / 96 = 0.2646 mm. The grid and the arrow keys count in
// units, whatever the zoom.
constexpr double kMmPerUnit = 25.4 / 96.0;

// Red is in the highest of the three bytes: 0x336699 gives 51, 102, 153.
QColor Rgb(uint32_t c) { return QColor((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF); }

// Gives the one string that stands for an element, both in painting and when its type changes.
// Shapes and images have none and yield an empty string. The casts rely on Kind matching the real
// class.
std::string ElementText(const TQRPrintable& e) {
    switch (e.Kind()) {
        case TElementKind::Label: return static_cast<const TQRLabel&>(e).Caption;
        case TElementKind::DBText: return static_cast<const TQRDBText&>(e).DataField;
        case TElementKind::Expr: return static_cast<const TQRExpr&>(e).Expression;
        case TElementKind::SysData: return static_cast<const TQRSysData&>(e).Text;
        case TElementKind::Memo: {
            std::string text;
            for (const auto& line : static_cast<const TQRMemo&>(e).Lines) text += (text.empty() ? "" : "\n") + line;
            return text;
        }
        default: return {};
    }
}

}  // namespace

TQRepDesigner::TQRepDesigner(QWidget* parent) : QWidget(parent) {
    // Keys arrive only with the focus, so the widget accepts it by tab as well as by click.
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(false);
    NewReport();
}

// The undo history belongs to the old template and goes with it. Unlike LoadFromStream, this does
// not call OnSelectionChanged.
void TQRepDesigner::NewReport() {
    NewReportTemplate(template_);
    selection_.clear();
    undo_.clear();
    redo_.clear();
    changed_ = false;
    updateGeometry();
    update();
}

// ---------------------------------------------------------------- streams

bool TQRepDesigner::LoadFromStream(const std::string& bytes) {
    // When the bytes do not decode, the selection, the history and the changed flag stay as they
    // are.
    if (!DecodeTemplate(bytes, template_)) return false;
    // These pointers lead into the template that was just replaced, so they must go before
    // anything paints or reads them.
    selection_.clear();
    undo_.clear();
    redo_.clear();
    changed_ = false;
    updateGeometry();
    update();
    if (OnSelectionChanged) OnSelectionChanged(*this);
    return true;
}

bool TQRepDesigner::LoadFromFile(const std::string& fileName) {
    std::string bytes;
    if (!os::ReadWholeFile(fileName, static_cast<int64_t>(kMaxTemplateBytes), bytes)) return false;
    return LoadFromStream(bytes);
}

bool TQRepDesigner::LoadFromBlob(const db::TField& field) { return LoadFromStream(field.AsString()); }

void TQRepDesigner::SaveToBlob(db::TField& field) {
    // The field has to belong to a dataset in an edit state. The changed flag is cleared only
    // after the field has taken the bytes.
    if (!field.DataSet() || !db::IsEditMode(field.DataSet()->State())) db::DatabaseError(db::texts::NotEditing);
    field.SetAsString(SaveToStream());
    changed_ = false;
}

std::string TQRepDesigner::SaveToStream() const { return EncodeTemplate(template_); }

void TQRepDesigner::SaveToFile(const std::string& fileName) {
    const QString name = QString::fromStdString(fileName);
    const QFileInfo info(name);
    // The file as it was becomes the backup (".BAK" in place of the
    // extension); then the new one replaces it whole. Until that rename the
    // file keeps what it held, so a failure loses nothing.
    if (os::FileExists(fileName)) {
        const QString suffix = info.suffix();
        // The suffix is cut off but its dot stays: sales.rpt gives sales.BAK. A name without a
        // suffix, such as sales, gets .BAK appended.
        const QString backup = suffix.isEmpty() ? name + ".BAK" : name.left(name.size() - suffix.size()) + "BAK";
        // A file already ending in BAK would be its own backup, so no copy is made.
        if (backup != name) {
            std::string old;
            // The limit is twice that for loading, so an old file over the template limit can
            // still be backed up. A failed backup raises before the file itself is touched.
            if (!os::ReadWholeFile(fileName, static_cast<int64_t>(kMaxTemplateBytes) * 2, old) ||
                !os::ReplaceWholeFile(backup.toStdString(), old))
                throw rtl::Exception("Cannot write " + backup.toStdString());
        }
    }
    // A failure raises here and skips the next line, so the edits still count as unsaved.
    if (!os::ReplaceWholeFile(fileName, SaveToStream())) throw rtl::Exception("Cannot write " + fileName);
    changed_ = false;
}

// ---------------------------------------------------------------- selection

std::vector<TQRPrintable*> TQRepDesigner::Selection() const { return selection_; }

// The order matters: the front element is the anchor for Align, leads a move, and is the one
// passed to OnShowInfo, which gets null for an empty selection. The pointers must belong to the
// current template.
void TQRepDesigner::SetSelection(std::vector<TQRPrintable*> s) {
    selection_ = std::move(s);
    update();
    if (OnSelectionChanged) OnSelectionChanged(*this);
    if (OnShowInfo) OnShowInfo(*this, selection_.empty() ? nullptr : selection_.front());
}

void TQRepDesigner::SelectElement(const std::string& name) {
    TQRPrintable* e = template_.Report().Element(name);
    SetSelection(e ? std::vector<TQRPrintable*>{e} : std::vector<TQRPrintable*>{});
}

std::vector<std::string> TQRepDesigner::ElementNames() const {
    std::vector<std::string> names;
    for (const auto& b : template_.Report().Bands) {
        names.push_back(b->Name);
        for (const auto& e : b->Elements) names.push_back(e->Name);
    }
    return names;
}

// ---------------------------------------------------------------- undo

TQRepDesigner::TSnapshot TQRepDesigner::Snapshot() const {
    TSnapshot s{EncodeTemplate(template_), {}};
    // The selection is kept by name, because pointers would not outlive the decoding in Restore.
    for (const auto* e : selection_) s.selected.push_back(e->Name);
    return s;
}

// Replaces the template, then looks the selected names up in it and skips those it does not have.
// Even a return to the state last saved counts as a change.
void TQRepDesigner::Restore(const TSnapshot& s) {
    DecodeTemplate(s.bytes, template_);
    std::vector<TQRPrintable*> sel;
    for (const auto& n : s.selected)
        if (TQRPrintable* e = template_.Report().Element(n)) sel.push_back(e);
    SetSelection(std::move(sel));
    MarkChanged();
}

// Must run before the edit, since it stores the state to return to. Beyond kUndoLevels the oldest
// step is dropped. The redo steps are cleared because they continue from a state that the new edit
// leaves behind.
void TQRepDesigner::PushUndo() {
    undo_.push_back(Snapshot());
    if (undo_.size() > static_cast<size_t>(kUndoLevels)) undo_.erase(undo_.begin());
    redo_.clear();
}

void TQRepDesigner::MarkChanged() {
    changed_ = true;
    updateGeometry();
    update();
}

// Makes whatever the callback does one undo step. Taking the snapshot only reads the template, so
// pointers and references to elements that a caller captured are still valid when the callback
// runs.
void TQRepDesigner::Change(const std::function<void()>& change) {
    PushUndo();
    change();
    MarkChanged();
}

void TQRepDesigner::Undo() {
    if (undo_.empty()) return;
    // Pushed directly and not through PushUndo, which would empty the redo list. Undo and Redo
    // only pass steps from one list to the other, so together they do not outgrow the limit.
    redo_.push_back(Snapshot());
    // Moved out before pop_back destroys the entry, as Restore still has to read it.
    TSnapshot s = std::move(undo_.back());
    undo_.pop_back();
    Restore(s);
}

void TQRepDesigner::Redo() {
    if (redo_.empty()) return;
    undo_.push_back(Snapshot());
    TSnapshot s = std::move(redo_.back());
    redo_.pop_back();
    Restore(s);
}

// ---------------------------------------------------------------- editing

std::string TQRepDesigner::UniqueName(const std::string& stem) const {
    // Counts up to the first number free among elements and bands alike: with QRLabel1 and
    // QRLabel3 in use, the stem QRLabel gives QRLabel2.
    for (int i = 1;; ++i) {
        std::string name = stem + std::to_string(i);
        if (!template_.Report().Element(name) && !template_.Report().Band(name)) return name;
    }
}

// Rounds to the nearest grid line by going to units and back. The grid lies in the template's
// millimetres, so the result does not depend on the zoom.
double TQRepDesigner::SnapMm(double mm) const {
    const double units = mm / kMmPerUnit;
    return std::round(units / kGrid) * kGrid * kMmPerUnit;
}

void TQRepDesigner::Insert(TQRBand& band, QPoint at) {
    const QRect br = BandRect(band);
    // The click is taken relative to the band and clamped at 0. At zoom 100, 38 pixels from the
    // left edge are about 10.05 mm before snapping.
    const double x = SnapMm(std::max(0, at.x() - br.left()) / PxPerMm());
    const double y = SnapMm(std::max(0, at.y() - br.top()) / PxPerMm());
    TQRPrintable* made = nullptr;
    // Taken before the switch, so that one undo removes the new element or band again.
    PushUndo();
    switch (tool_) {
        case TDesignTool::Label: {
            auto& e = band.Add<TQRLabel>(UniqueName("QRLabel"));
            e.Caption = e.Name;
            made = &e;
            break;
        }
        case TDesignTool::Memo: made = &band.Add<TQRMemo>(UniqueName("QRMemo")); break;
        case TDesignTool::Image: made = &band.Add<TQRImage>(UniqueName("QRImage")); break;
        case TDesignTool::Shape: made = &band.Add<TQRShape>(UniqueName("QRShape")); break;
        case TDesignTool::Data:
            if (!placeField_.empty()) {
                auto& e = band.Add<TQRDBText>(UniqueName("QRDBText"));
                // Splits at the first dot: Orders.Total gives the dataset Orders and the field
                // Total, while a plain Total leaves the dataset name empty.
                const size_t dot = placeField_.find('.');
                e.DataSetName = dot == std::string::npos ? std::string() : placeField_.substr(0, dot);
                e.DataField = dot == std::string::npos ? placeField_ : placeField_.substr(dot + 1);
                made = &e;
            } else {
                made = &band.Add<TQRExpr>(UniqueName("QRExpr"));
            }
            break;
        case TDesignTool::Band: {
            auto& rep = template_.Report();
            // The clicked band plays no part here, as AddBand gets only a type and a name. made
            // stays null, so the selection ends up empty.
            rep.AddBand(TQRBandType::rbDetail, UniqueName("DetailBand"));
            break;
        }
        case TDesignTool::Select: break;
    }
    if (made) {
        made->Left = x;
        made->Top = y;
        // The size the element was made with is snapped too, so that its right and bottom edges
        // also fall on the grid.
        made->Width = SnapMm(made->Width);
        made->Height = SnapMm(made->Height);
    }
    tool_ = TDesignTool::Select;
    placeField_.clear();
    MarkChanged();
    SetSelection(made ? std::vector<TQRPrintable*>{made} : std::vector<TQRPrintable*>{});
    // Comes last, when the element is in place and selected. Accepting the built-in dialog is an
    // undo step of its own: the first undo takes back the properties, the second the element.
    if (made) EditProperties(*made);
}

// A handler, when set, replaces the built-in dialog entirely, and no undo step is pushed for it
// here.
void TQRepDesigner::EditProperties(TQRPrintable& element) {
    if (OnEditProperties) {
        OnEditProperties(*this, element);
        return;
    }
    TElementDialog dialog(element, this);
    if (dialog.exec() == QDialog::Accepted) Change([&] { dialog.Apply(element); });
}

void TQRepDesigner::ShowDataSetDialog() {
    if (template_.DataSets.empty()) return;
    // Takes the master dataset, or the first one when no master is named or its name is not found.
    // The check for an empty list above is what makes front valid.
    TTemplateDataSet* d = template_.Master.empty() ? &template_.DataSets.front() : template_.FindDataSet(template_.Master);
    if (!d) d = &template_.DataSets.front();
    TDataSetDialog dialog(*d, this);
    if (dialog.exec() == QDialog::Accepted) Change([&] { *d = dialog.Result(); });
}

void TQRepDesigner::ShowReportOptions() {
    TReportOptionsDialog dialog(template_.Report(), this);
    if (dialog.exec() == QDialog::Accepted) Change([&] { dialog.Apply(template_.Report()); });
}

void TQRepDesigner::ShowViewOptions() {
    QDialog dialog(this);
    dialog.setWindowTitle("View Options");
    auto* layout = new QVBoxLayout(&dialog);
    auto* frames = new QCheckBox("Show element &frames", &dialog);
    auto* bands = new QCheckBox("Show &band names", &dialog);
    auto* list = new QCheckBox("Show the data &field list", &dialog);
    auto* sorted = new QCheckBox("&Sort the data field list", &dialog);
    frames->setChecked(ViewOptions.ElementFrames);
    bands->setChecked(ViewOptions.BandNames);
    list->setChecked(ViewOptions.FieldList);
    sorted->setChecked(ViewOptions.SortFieldList);
    for (QCheckBox* b : {frames, bands, list, sorted}) layout->addWidget(b);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted) return;
    // The values go by position, so their order must match the members of ViewOptions. There is no
    // undo step, since these settings are not part of the template.
    ViewOptions = {frames->isChecked(), bands->isChecked(), list->isChecked(), sorted->isChecked()};
    update();
    if (OnViewOptionsChanged) OnViewOptionsChanged(*this);
}

// Lists names as dataset.field, with the calculated fields of a dataset after its others. Only a
// dataset without declared fields has its names read from the SQL text.
std::vector<std::string> TQRepDesigner::FieldListNames() const {
    std::vector<std::string> names;
    for (const TTemplateDataSet& d : template_.DataSets) {
        std::vector<std::string> fields;
        for (const auto& f : d.Fields) fields.push_back(f.Name);
        if (fields.empty()) {
            // The columns the SELECT names: "Table.Field" or "... AS Name".
            std::string select;
            for (const std::string& line : d.SQL) {
                const QString upper = QString::fromStdString(line).trimmed().toUpper();
                if (upper.startsWith("FROM")) break;
                select += line + " ";
            }
            const QString list = QString::fromStdString(select).trimmed();
            if (list.startsWith("SELECT", Qt::CaseInsensitive)) {
                // mid(6) drops the word SELECT. From "Orders.No, Orders.Total AS Amount" come No
                // and Amount: an alias wins, else the part after the last dot counts. A star names
                // no single column and is left out.
                for (QString column : list.mid(6).split(',', Qt::SkipEmptyParts)) {
                    column = column.trimmed();
                    const int as = column.lastIndexOf(" AS ", -1, Qt::CaseInsensitive);
                    if (as >= 0) column = column.mid(as + 4).trimmed();
                    else column = column.mid(column.lastIndexOf('.') + 1);
                    if (!column.isEmpty() && column != "*") fields.push_back(column.toStdString());
                }
            }
        }
        for (const auto& f : d.CalcFields) fields.push_back(f.Name);
        for (const auto& f : fields) names.push_back(d.Name + "." + f);
    }
    if (ViewOptions.SortFieldList)
        std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            return QString::compare(QString::fromStdString(a), QString::fromStdString(b), Qt::CaseInsensitive) < 0;
        });
    // This comparison is exact, so names that differ only in case both stay, although the sort
    // treats them as equal.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// The next click on a band places a text for this field; Insert then clears the name and goes back
// to the Select tool.
void TQRepDesigner::PlaceField(const std::string& datasetField) {
    placeField_ = datasetField;
    tool_ = TDesignTool::Data;
}

// The five text kinds can turn into one another. A shape or an image offers only its own kind, so
// SetElementType passes over it.
std::vector<TElementKind> TQRepDesigner::KindsFor(TElementKind kind) {
    switch (kind) {
        case TElementKind::Shape: case TElementKind::Image: return {kind};
        default: break;
    }
    return {TElementKind::Label, TElementKind::DBText, TElementKind::Expr, TElementKind::SysData, TElementKind::Memo};
}

// Puts new objects in place of the selected elements, since the kind is tied to the class.
// Elements that already have the kind or cannot take it are left alone, and they drop out of the
// selection once another one is converted.
void TQRepDesigner::SetElementType(TElementKind kind) {
    std::vector<TQRPrintable*> changing;
    for (TQRPrintable* e : selection_) {
        const auto kinds = KindsFor(e->Kind());
        if (e->Kind() != kind && std::find(kinds.begin(), kinds.end(), kind) != kinds.end()) changing.push_back(e);
    }
    if (changing.empty()) return;
    std::vector<std::string> names;
    selection_.clear();  // the elements it points to are replaced
    Change([&] {
        for (TQRPrintable* old : changing) {
            for (auto& band : template_.Report().Bands) {
                // The match is the slot that gets the new element, which thereby keeps its place
                // in the drawing order.
                auto at = std::find_if(band->Elements.begin(), band->Elements.end(),
                                       [&](const std::unique_ptr<TQRPrintable>& p) { return p.get() == old; });
                if (at == band->Elements.end()) continue;
                const std::string text = ElementText(*old);
                std::unique_ptr<TQRPrintable> made;
                switch (kind) {
                    case TElementKind::Label: { auto e = std::make_unique<TQRLabel>(); e->Caption = text; made = std::move(e); break; }
                    case TElementKind::DBText: {
                        auto e = std::make_unique<TQRDBText>();
                        // The old element offers only its text, so the field is taken to be one of
                        // the master dataset.
                        e->DataSetName = template_.Master;
                        e->DataField = text;
                        made = std::move(e);
                        break;
                    }
                    case TElementKind::Expr: { auto e = std::make_unique<TQRExpr>(); e->Expression = text; made = std::move(e); break; }
                    case TElementKind::SysData: { auto e = std::make_unique<TQRSysData>(); e->Text = text; made = std::move(e); break; }
                    case TElementKind::Memo: {
                        auto e = std::make_unique<TQRMemo>();
                        // Splits at the character with which ElementText joins the lines of a
                        // memo.
                        for (const QString& line : QString::fromStdString(text).split('\n')) e->Lines.push_back(line.toStdString());
                        made = std::move(e);
                        break;
                    }
                    default: break;
                }
                if (!made) break;
                // The properties listed here carry over; anything else starts with the defaults of
                // the new object.
                made->Name = old->Name;
                made->Left = old->Left;
                made->Top = old->Top;
                made->Width = old->Width;
                made->Height = old->Height;
                made->Font = old->Font;
                made->Alignment = old->Alignment;
                made->AutoSize = old->AutoSize;
                made->WordWrap = old->WordWrap || kind == TElementKind::Memo;
                made->AutoStretch = old->AutoStretch;
                made->Transparent = old->Transparent;
                made->Color = old->Color;
                made->Frame = old->Frame;
                made->Enabled = old->Enabled;
                // Has to come before the move below, which empties made and frees the old element.
                // The selection is found again by these names after the change.
                names.push_back(made->Name);
                *at = std::move(made);
                break;
            }
        }
    });
    std::vector<TQRPrintable*> selected;
    for (auto& band : template_.Report().Bands)
        for (auto& e : band->Elements)
            if (std::find(names.begin(), names.end(), e->Name) != names.end()) selected.push_back(e.get());
    SetSelection(selected);
}

// Writes the property that ElementText reads for each kind; shapes and images are skipped. The
// lines of a memo are replaced by a single entry holding the whole text.
void TQRepDesigner::SetElementText(const std::string& text) {
    if (selection_.empty()) return;
    Change([&] {
        for (TQRPrintable* e : selection_) {
            switch (e->Kind()) {
                case TElementKind::Label: static_cast<TQRLabel*>(e)->Caption = text; break;
                case TElementKind::DBText: static_cast<TQRDBText*>(e)->DataField = text; break;
                case TElementKind::Expr: static_cast<TQRExpr*>(e)->Expression = text; break;
                case TElementKind::SysData: static_cast<TQRSysData*>(e)->Text = text; break;
                case TElementKind::Memo: static_cast<TQRMemo*>(e)->Lines = {text}; break;
                default: break;
            }
        }
    });
}

void TQRepDesigner::SetFontName(const std::string& family) {
    if (!selection_.empty()) Change([&] { for (auto* e : selection_) e->Font.Family = family; });
}
void TQRepDesigner::SetFontSize(double points) {
    // Height goes to 0 along with the new size, so that no earlier height stays beside it.
    if (!selection_.empty()) Change([&] { for (auto* e : selection_) { e->Font.Size = points; e->Font.Height = 0; } });
}
// Writes all three flags, so a caller that wants to change one must pass the others as they are.
// Strikeout is not touched.
void TQRepDesigner::SetFontStyle(bool bold, bool italic, bool underline) {
    if (!selection_.empty())
        Change([&] { for (auto* e : selection_) { e->Font.Bold = bold; e->Font.Italic = italic; e->Font.Underline = underline; } });
}
void TQRepDesigner::SetAlignment(TAlignment alignment) {
    if (!selection_.empty()) Change([&] { for (auto* e : selection_) e->Alignment = alignment; });
}
void TQRepDesigner::SetFrame(bool top, bool bottom, bool left, bool right) {
    if (!selection_.empty())
        Change([&] {
            for (auto* e : selection_) {
                e->Frame.DrawTop = top; e->Frame.DrawBottom = bottom; e->Frame.DrawLeft = left; e->Frame.DrawRight = right;
            }
        });
}

// Lines up the other selected elements with the first, which does not move. With the anchor at
// Left 10 and Width 40, an element 20 wide goes to 30 for Rights and to 20 for HorzCenters. The
// results are not snapped to the grid.
void TQRepDesigner::Align(TDesignAlign how) {
    if (selection_.size() < 2) return;
    const TQRPrintable& a = *selection_.front();
    Change([&] {
        for (size_t i = 1; i < selection_.size(); ++i) {
            TQRPrintable& e = *selection_[i];
            switch (how) {
                case TDesignAlign::Lefts: e.Left = a.Left; break;
                case TDesignAlign::Rights: e.Left = a.Left + a.Width - e.Width; break;
                case TDesignAlign::Tops: e.Top = a.Top; break;
                case TDesignAlign::Bottoms: e.Top = a.Top + a.Height - e.Height; break;
                case TDesignAlign::HorzCenters: e.Left = a.Left + (a.Width - e.Width) / 2; break;
                case TDesignAlign::VertCenters: e.Top = a.Top + (a.Height - e.Height) / 2; break;
            }
        }
    });
}

void TQRepDesigner::Copy() {
    if (selection_.empty()) return;
    std::vector<const TQRPrintable*> items(selection_.begin(), selection_.end());
    auto* mime = new QMimeData;
    mime->setData(kClipboardFormat, QByteArray::fromStdString(EncodeElements(items)));
    // The clipboard takes ownership of the mime object, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(mime);
}

void TQRepDesigner::Cut() {
    if (selection_.empty()) return;
    Copy();
    DeleteSelection();
}

// Puts the elements into the band of the first selected element, else the first detail band, else
// the first band. The checks come before PushUndo, so a paste that cannot happen leaves no undo
// step.
void TQRepDesigner::Paste() {
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    if (!mime || !mime->hasFormat(kClipboardFormat)) return;
    std::vector<std::unique_ptr<TQRPrintable>> items;
    if (!DecodeElements(mime->data(kClipboardFormat).toStdString(), items) || items.empty()) return;
    TQRBand* band = selection_.empty() ? nullptr : BandOf(*selection_.front());
    if (!band) {
        for (const auto& b : template_.Report().Bands)
            if (b->BandType == TQRBandType::rbDetail) { band = b.get(); break; }
    }
    if (!band && !template_.Report().Bands.empty()) band = template_.Report().Bands.front().get();
    if (!band) return;
    PushUndo();
    std::vector<TQRPrintable*> pasted;
    for (auto& item : items) {
        // A name that is free is kept along with the position, so an element pasted after a cut
        // returns to its old place in the band.
        if (template_.Report().Element(item->Name) || item->Name.empty()) {
            // A copy beside its original: a new name, one grid step away.
            std::string stem = item->Name;
            while (!stem.empty() && std::isdigit(static_cast<unsigned char>(stem.back()))) stem.pop_back();
            // QRLabel12 is cut to the stem QRLabel and gets the first free number. A name made of
            // digits alone leaves no stem and uses QRElement.
            item->Name = UniqueName(stem.empty() ? "QRElement" : stem);
            item->Left += kGrid * kMmPerUnit;
            item->Top += kGrid * kMmPerUnit;
        }
        pasted.push_back(item.get());
        // Joining the band inside the loop lets UniqueName see this element when the next one is
        // named. The pointer is stored first because the move empties item.
        band->Elements.push_back(std::move(item));
    }
    MarkChanged();
    SetSelection(std::move(pasted));
}

void TQRepDesigner::DeleteSelection() {
    if (selection_.empty()) return;
    PushUndo();
    for (auto& b : template_.Report().Bands)
        std::erase_if(b->Elements, [&](const std::unique_ptr<TQRPrintable>& e) {
            // Compares addresses without reading the elements, which matters because selection_
            // still lists those already freed from an earlier band.
            return std::find(selection_.begin(), selection_.end(), e.get()) != selection_.end();
        });
    // Only schedules layout and painting, so nothing follows the freed pointers before the next
    // line empties the selection.
    MarkChanged();
    SetSelection({});
}

// Elements are painted from the start of the list, so the first one lies at the back. Each band is
// sorted by itself and both groups keep their order: with C selected, A B C becomes C A B.
void TQRepDesigner::SendToBack() {
    if (selection_.empty()) return;
    Change([&] {
        for (auto& b : template_.Report().Bands)
            std::stable_partition(b->Elements.begin(), b->Elements.end(), [&](const auto& e) {
                return std::find(selection_.begin(), selection_.end(), e.get()) != selection_.end();
            });
    });
}

// The opposite test moves the selected elements to the end, where they are painted last: with A
// selected, A B C becomes B C A.
void TQRepDesigner::BringToFront() {
    if (selection_.empty()) return;
    Change([&] {
        for (auto& b : template_.Report().Bands)
            std::stable_partition(b->Elements.begin(), b->Elements.end(), [&](const auto& e) {
                return std::find(selection_.begin(), selection_.end(), e.get()) == selection_.end();
            });
    });
}

void TQRepDesigner::ZoomIn() { zoom_ += 10; updateGeometry(); update(); }
// Stopping at 10 percent keeps PxPerMm above 0, which the divisions by it need.
void TQRepDesigner::ZoomOut() { zoom_ = std::max(10, zoom_ - 10); updateGeometry(); update(); }

// ---------------------------------------------------------------- geometry

double TQRepDesigner::PxPerMm() const { return 96.0 / 25.4 * zoom_ / 100.0; }

// Bands are stacked downwards from kPageOffset with one pixel between them. At zoom 100 a band of
// 10 mm is 38 pixels high, so as the first it covers rows 8 to 45 and the next starts at 47. The
// width leaves out the side margins. A band that is not in the report gives an empty rectangle.
QRect TQRepDesigner::BandRect(const TQRBand& band) const {
    const TQuickRep& rep = template_.Report();
    const int width = static_cast<int>(std::lround((rep.Page.PageWidthMm() - rep.Page.LeftMargin - rep.Page.RightMargin) * PxPerMm()));
    double y = kPageOffset;
    for (const auto& b : rep.Bands) {
        const int h = std::max(1, static_cast<int>(std::lround(b->Height * PxPerMm())));
        if (b.get() == &band) return QRect(kPageOffset, static_cast<int>(y), width, h);
        y += h + 1;
    }
    return {};
}

// Element positions count from the band's corner: a Left of 5 mm at zoom 100 rounds to 19 pixels,
// which is 27 in the widget. Each side is at least one pixel, so a tiny element can still be seen
// and hit.
QRect TQRepDesigner::ElementRect(const TQRPrintable& element) const {
    const TQRBand* band = BandOf(element);
    if (!band) return {};
    const QRect br = BandRect(*band);
    const double k = PxPerMm();
    return QRect(br.left() + static_cast<int>(std::lround(element.Left * k)), br.top() + static_cast<int>(std::lround(element.Top * k)),
                 std::max(1, static_cast<int>(std::lround(element.Width * k))), std::max(1, static_cast<int>(std::lround(element.Height * k))));
}

// Uses the same rounding and gap as BandRect; the two must change together, or the last band may
// not fit the widget.
QSize TQRepDesigner::sizeHint() const {
    const TQuickRep& rep = template_.Report();
    int h = kPageOffset * 2;
    for (const auto& b : rep.Bands) h += std::max(1, static_cast<int>(std::lround(b->Height * PxPerMm()))) + 1;
    const int w = static_cast<int>(std::lround((rep.Page.PageWidthMm() - rep.Page.LeftMargin - rep.Page.RightMargin) * PxPerMm()));
    return QSize(w + kPageOffset * 2, h);
}

// The pixel row between two bands belongs to neither, so a click there finds no band.
TQRBand* TQRepDesigner::BandAt(QPoint p) const {
    for (const auto& b : template_.Report().Bands)
        if (BandRect(*b).contains(p)) return b.get();
    return nullptr;
}

TQRBand* TQRepDesigner::BandOf(const TQRPrintable& element) const {
    for (const auto& b : template_.Report().Bands)
        for (const auto& e : b->Elements)
            if (e.get() == &element) return b.get();
    return nullptr;
}

// Searches each band backwards, because the element painted last lies on top. The tested area is
// one pixel larger at the right and bottom, where drawRect puts its outline.
TQRPrintable* TQRepDesigner::ElementAt(QPoint p) const {
    const auto& bands = template_.Report().Bands;
    for (const auto& b : bands)
        for (auto it = b->Elements.rbegin(); it != b->Elements.rend(); ++it)
            if (ElementRect(**it).adjusted(0, 0, 1, 1).contains(p)) return it->get();
    return nullptr;
}

// ---------------------------------------------------------------- painting

void TQRepDesigner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0x80, 0x80, 0x80));
    const double k = PxPerMm();
    for (const auto& b : template_.Report().Bands) {
        const QRect br = BandRect(*b);
        p.fillRect(br, Qt::white);
        p.setPen(QPen(QColor(0xC0, 0xC0, 0xC0), 1));
        // Comes to kGrid * zoom_ / 100 pixels. Dots stand at every fourth grid line and are left
        // out when one grid step is under 4 pixels.
        const double step = kGrid * kMmPerUnit * k;
        if (step >= 4)
            for (double x = br.left(); x < br.right(); x += step * 4)
                for (double y = br.top(); y < br.bottom(); y += step * 4) p.drawPoint(QPointF(x, y));
        p.setPen(QPen(QColor(0x40, 0x40, 0x40), 1));
        p.drawLine(br.bottomLeft(), br.bottomRight());
        if (ViewOptions.BandNames) {
            p.setPen(QColor(0x90, 0x90, 0x90));
            p.drawText(br.adjusted(2, 0, -2, -1), Qt::AlignRight | Qt::AlignBottom, QString::fromStdString(b->Name));
        }
        for (const auto& e : b->Elements) {
            const QRect r = ElementRect(*e);
            p.save();
            // Cuts off what hangs over the edge of the band. save and restore confine the clip,
            // pen and brush to this element.
            p.setClipRect(br);
            if (!e->Transparent) p.fillRect(r, Rgb(e->Color));
            if (e->Kind() == TElementKind::Shape) {
                const auto& s = static_cast<const TQRShape&>(*e);
                p.setPen(QPen(Rgb(s.Pen.Color), std::max(1.0, s.Pen.Width * k)));
                p.setBrush(s.Brush.Clear ? Qt::NoBrush : QBrush(Rgb(s.Brush.Color)));
                switch (s.Shape) {
                    case TQRShapeType::qrsHorLine: p.drawLine(r.left(), r.center().y(), r.right(), r.center().y()); break;
                    case TQRShapeType::qrsVertLine: p.drawLine(r.center().x(), r.top(), r.center().x(), r.bottom()); break;
                    case TQRShapeType::qrsRectangle: p.drawRect(r); break;
                    case TQRShapeType::qrsRoundRect: p.drawRoundedRect(r, 4, 4); break;
                    case TQRShapeType::qrsCircle: p.drawEllipse(r); break;
                }
            } else if (e->Kind() == TElementKind::Image) {
                const auto& i = static_cast<const TQRImage&>(*e);
                QImage img;
                // An empty picture, or one that cannot be decoded, shows the word image in its
                // place.
                if (!i.Picture.empty() && img.loadFromData(i.Picture.data(), static_cast<int>(i.Picture.size()))) p.drawImage(r, img);
                else p.drawText(r, Qt::AlignCenter, "image");
            } else {
                QFont f(QString::fromStdString(e->Font.Family));
                // Text follows the zoom: 10 points at zoom 150 are drawn as 15.
                f.setPointSizeF(e->Font.PointSize() * zoom_ / 100.0);
                f.setBold(e->Font.Bold);
                f.setItalic(e->Font.Italic);
                f.setUnderline(e->Font.Underline);
                f.setStrikeOut(e->Font.StrikeOut);
                p.setFont(f);
                p.setPen(Rgb(e->Font.Color));
                int flags = Qt::AlignTop;
                flags |= e->Alignment == TAlignment::taCenter ? Qt::AlignHCenter
                         : e->Alignment == TAlignment::taRightJustify ? Qt::AlignRight : Qt::AlignLeft;
                if (e->WordWrap) flags |= Qt::TextWordWrap;
                std::string text = ElementText(*e);
                if (e->Kind() == TElementKind::DBText) text = "[" + text + "]";
                p.drawText(r, flags, QString::fromStdString(text));
            }
            // Otherwise the brush of a shape would still be set, and drawRect for the dotted
            // outline would fill the element with it.
            p.setBrush(Qt::NoBrush);
            if (e->Frame.Any()) {
                p.setPen(QPen(Rgb(e->Frame.Color), std::max(1.0, e->Frame.Width * k)));
                if (e->Frame.DrawTop) p.drawLine(r.topLeft(), r.topRight());
                if (e->Frame.DrawBottom) p.drawLine(r.bottomLeft(), r.bottomRight());
                if (e->Frame.DrawLeft) p.drawLine(r.topLeft(), r.bottomLeft());
                if (e->Frame.DrawRight) p.drawLine(r.topRight(), r.bottomRight());
            }
            // The outline of every element is shown dotted (a view option).
            if (ViewOptions.ElementFrames) {
                p.setPen(QPen(QColor(0x70, 0x70, 0x70), 1, Qt::DotLine));
                p.drawRect(r);
            }
            p.restore();
        }
    }
    p.setBrush(Qt::NoBrush);
    // Drawn after the bands and without a clip, so the marks show even where an element is covered
    // or reaches past its band.
    for (const TQRPrintable* e : selection_) {
        const QRect r = ElementRect(*e);
        p.setPen(QPen(QColor(0, 0, 0xC0), 1));
        p.drawRect(r);
        // mousePressEvent tests this same rectangle at the bottom right corner, so both must
        // change together.
        p.fillRect(QRect(r.right() - kHandle / 2, r.bottom() - kHandle / 2, kHandle, kHandle), QColor(0, 0, 0xC0));
    }
    if (drag_ == TDrag::Rubber) {
        p.setPen(QPen(Qt::black, 1, Qt::DashLine));
        p.drawRect(QRect(dragStart_, dragNow_).normalized());
    }
}

// ---------------------------------------------------------------- mouse and keys

void TQRepDesigner::mousePressEvent(QMouseEvent* ev) {
    if (ev->button() != Qt::LeftButton || !isEnabled()) return;
    setFocus();
    const QPoint pos = ev->position().toPoint();
    if (tool_ != TDesignTool::Select) {
        // Insert goes back to the Select tool; a click outside the bands leaves the current tool
        // active.
        if (TQRBand* band = BandAt(pos)) Insert(*band, pos);
        return;
    }
    dragStart_ = dragNow_ = pos;
    dragMoved_ = false;
    dragOrigin_.clear();
    // Handles are tested before elements because they are painted on top and reach past the
    // element's corner.
    for (TQRPrintable* e : selection_) {
        const QRect r = ElementRect(*e);
        if (QRect(r.right() - kHandle / 2, r.bottom() - kHandle / 2, kHandle, kHandle).contains(pos)) {
            // Replaces the vector this loop runs over, so the method must return before the next
            // round.
            SetSelection({e});
            drag_ = TDrag::Resize;
            dragOrigin_.emplace_back(e->Width, e->Height);
            return;
        }
    }
    TQRPrintable* hit = ElementAt(pos);
    const bool toggle = ev->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier);
    if (!hit) {
        // With Shift or Ctrl the selection stays, so that the rubber band can add to it.
        if (!toggle) SetSelection({});
        drag_ = TDrag::Rubber;
        return;
    }
    auto sel = selection_;
    const auto found = std::find(sel.begin(), sel.end(), hit);
    if (toggle) {
        if (found != sel.end()) sel.erase(found);
        else sel.push_back(hit);
        SetSelection(std::move(sel));
        drag_ = TDrag::None;
        return;
    }
    if (found == sel.end()) SetSelection({hit});
    else if (found != sel.begin()) {  // the element under the mouse leads the move
        // Brings the hit element to the front and keeps the others in order: with C hit, A B C
        // becomes C A B.
        std::rotate(sel.begin(), found, found + 1);
        SetSelection(std::move(sel));
    }
    drag_ = TDrag::Move;
    // Has to follow the last SetSelection, because mouseMoveEvent pairs origins and selection by
    // index and takes entry 0 as the leading element.
    for (TQRPrintable* e : selection_) dragOrigin_.emplace_back(e->Left, e->Top);
}

void TQRepDesigner::mouseMoveEvent(QMouseEvent* ev) {
    if (drag_ == TDrag::None) return;
    dragNow_ = ev->position().toPoint();
    const QPoint d = dragNow_ - dragStart_;
    if (drag_ == TDrag::Rubber) { update(); return; }
    // A shake of less than two pixels is no drag, so a plain click neither moves an element nor
    // makes an undo step.
    if (!dragMoved_ && d.manhattanLength() < 2) return;
    // One snapshot before the first change makes the whole drag a single undo step.
    if (!dragMoved_) { PushUndo(); dragMoved_ = true; }
    const double k = PxPerMm();
    if (drag_ == TDrag::Move) {
        // The leading element snaps to the grid; the others keep their distance to it.
        const double dx = SnapMm(dragOrigin_[0].first + d.x() / k) - dragOrigin_[0].first;
        const double dy = SnapMm(dragOrigin_[0].second + d.y() / k) - dragOrigin_[0].second;
        for (size_t i = 0; i < selection_.size(); ++i) {
            selection_[i]->Left = dragOrigin_[i].first + dx;
            selection_[i]->Top = dragOrigin_[i].second + dy;
        }
    } else if (drag_ == TDrag::Resize && !selection_.empty()) {
        TQRPrintable& e = *selection_.front();
        const double minimum = kGrid * kMmPerUnit;
        // The right edge snaps, not the width: it is rounded to the grid and Left is taken off
        // again. The smallest size is one grid step.
        e.Width = std::max(minimum, SnapMm(e.Left + dragOrigin_[0].first + d.x() / k) - e.Left);
        e.Height = std::max(minimum, SnapMm(e.Top + dragOrigin_[0].second + d.y() / k) - e.Top);
    }
    MarkChanged();
    if (OnShowInfo && !selection_.empty()) OnShowInfo(*this, selection_.front());
}

void TQRepDesigner::mouseReleaseEvent(QMouseEvent* ev) {
    if (drag_ == TDrag::Rubber) {
        const QRect area = QRect(dragStart_, ev->position().toPoint()).normalized();
        std::vector<TQRPrintable*> sel = (ev->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) ? selection_
                                                                                                        : std::vector<TQRPrintable*>{};
        // A press and release on the same pixel gives a 1 by 1 rectangle and adds nothing, so a
        // plain click on an empty place clears the selection unless Shift or Ctrl is held.
        // Touching an element is enough to select it.
        if (area.width() > 1 || area.height() > 1)
            for (const auto& b : template_.Report().Bands)
                for (const auto& e : b->Elements)
                    if (area.intersects(ElementRect(*e)) && std::find(sel.begin(), sel.end(), e.get()) == sel.end())
                        sel.push_back(e.get());
        drag_ = TDrag::None;
        SetSelection(std::move(sel));
        return;
    }
    drag_ = TDrag::None;
}

// A Ctrl key without a shortcut goes on to the second switch, so Ctrl with an arrow moves like the
// arrow alone.
void TQRepDesigner::keyPressEvent(QKeyEvent* ev) {
    if (!isEnabled()) return;
    const bool ctrl = ev->modifiers() & Qt::ControlModifier;
    const bool shift = ev->modifiers() & Qt::ShiftModifier;
    if (ctrl) {
        switch (ev->key()) {
            case Qt::Key_Z: shift ? Redo() : Undo(); return;
            case Qt::Key_Y: Redo(); return;
            case Qt::Key_X: Cut(); return;
            case Qt::Key_C: Copy(); return;
            case Qt::Key_V: Paste(); return;
            case Qt::Key_A: {
                std::vector<TQRPrintable*> all;
                for (const auto& b : template_.Report().Bands)
                    for (const auto& e : b->Elements) all.push_back(e.get());
                SetSelection(std::move(all));
                return;
            }
            default: break;
        }
    }
    int dx = 0, dy = 0;
    switch (ev->key()) {
        case Qt::Key_Left: dx = -1; break;
        case Qt::Key_Right: dx = 1; break;
        case Qt::Key_Up: dy = -1; break;
        case Qt::Key_Down: dy = 1; break;
        case Qt::Key_Delete: DeleteSelection(); return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (selection_.size() == 1) EditProperties(*selection_.front());
            return;
        // Other keys go to the base class, so that parent widgets can still handle them.
        default: QWidget::keyPressEvent(ev); return;
    }
    if (selection_.empty()) return;
    // Each key press is one undo step, and so is each repeat of a key held down.
    Change([&] {
        for (TQRPrintable* e : selection_) {
            if (shift) {
                // The keys work in single units and not in grid steps, so they reach places
                // between the grid lines. A size stops at one unit.
                e->Width = std::max(kMmPerUnit, e->Width + dx * kMmPerUnit);
                e->Height = std::max(kMmPerUnit, e->Height + dy * kMmPerUnit);
            } else {
                e->Left += dx * kMmPerUnit;
                e->Top += dy * kMmPerUnit;
            }
        }
    });
    if (OnShowInfo) OnShowInfo(*this, selection_.front());
}

}  // namespace report
