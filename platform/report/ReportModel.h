#pragma once
// The band model of a report: a report owns its bands, a band owns its
// elements. Lengths are millimetres within the band (elements) or the page
// (margins). The datasets named by the report and its data fields are not
// owned and must outlive the report's generation.
// Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/report/ReportDataSet.h"

namespace report {

enum class TAlignment { taLeftJustify, taRightJustify, taCenter };
enum class TPenStyle { psSolid, psDash, psDot, psClear };

struct TQRFont {
    std::string Family = "Arial";
    double Size = 10;    // points; used when Height is 0
    int Height = 0;      // pixels at 96 dpi when not 0; negative is the usual form
    bool Bold = false, Italic = false, Underline = false, StrikeOut = false;
    uint32_t Color = 0x000000;  // 0xRRGGBB
    double PointSize() const { return Height != 0 ? std::abs(Height) * 72.0 / 96.0 : Size; }
};

struct TQRFrame {
    bool DrawTop = false, DrawBottom = false, DrawLeft = false, DrawRight = false;
    double Width = 0.26;  // mm (one pixel at 96 dpi)
    TPenStyle Style = TPenStyle::psSolid;
    uint32_t Color = 0x000000;
    bool Any() const { return DrawTop || DrawBottom || DrawLeft || DrawRight; }
};

struct TQRPen {
    double Width = 0.26;
    TPenStyle Style = TPenStyle::psSolid;
    uint32_t Color = 0x000000;
};

struct TQRBrush {
    bool Clear = true;
    uint32_t Color = 0xFFFFFF;
};

enum class TElementKind { Label, DBText, Expr, SysData, Shape, Memo, Image };
enum class TQRSysDataType { qrsPageNumber, qrsPageCount, qrsDate, qrsTime, qrsDateTime, qrsReportTitle, qrsDetailNo };
enum class TQRShapeType { qrsHorLine, qrsVertLine, qrsRectangle, qrsRoundRect, qrsCircle };

class TQRPrintable {
public:
    explicit TQRPrintable(TElementKind kind) : kind_(kind) {}
    virtual ~TQRPrintable() = default;
    TElementKind Kind() const { return kind_; }

    std::string Name;
    double Left = 0, Top = 0, Width = 20, Height = 5;
    TQRFont Font;
    TAlignment Alignment = TAlignment::taLeftJustify;
    bool AutoSize = false;
    bool WordWrap = false;
    bool AutoStretch = false;
    bool Transparent = true;
    uint32_t Color = 0xFFFFFF;
    TQRFrame Frame;
    bool Enabled = true;

private:
    TElementKind kind_;
};

class TQRLabel : public TQRPrintable {
public:
    TQRLabel() : TQRPrintable(TElementKind::Label) {}
    std::string Caption;
};

class TQRDBText : public TQRPrintable {
public:
    TQRDBText() : TQRPrintable(TElementKind::DBText) {}
    TReportDataSet* DataSet = nullptr;  // the report's master when null
    // The dataset's name as a template stores it; the report printer binds
    // DataSet from it.
    std::string DataSetName;
    std::string DataField;
    std::string Mask;
};

class TQRExpr : public TQRPrintable {
public:
    TQRExpr() : TQRPrintable(TElementKind::Expr) {}
    std::string Expression;
    std::string Mask;
    bool ResetAfterPrint = false;
    // Called with the printed text, which the handler may replace.
    std::function<void(TQRExpr& sender, std::string& value)> OnPrint;
};

class TQRSysData : public TQRPrintable {
public:
    TQRSysData() : TQRPrintable(TElementKind::SysData) {}
    TQRSysDataType Data = TQRSysDataType::qrsPageNumber;
    std::string Text;  // printed before the value
};

class TQRShape : public TQRPrintable {
public:
    TQRShape() : TQRPrintable(TElementKind::Shape) {}
    TQRShapeType Shape = TQRShapeType::qrsRectangle;
    TQRPen Pen;
    TQRBrush Brush;
};

class TQRMemo : public TQRPrintable {
public:
    TQRMemo() : TQRPrintable(TElementKind::Memo) { WordWrap = true; }
    std::vector<std::string> Lines;
};

class TQRImage : public TQRPrintable {
public:
    TQRImage() : TQRPrintable(TElementKind::Image) {}
    std::vector<uint8_t> Picture;  // PNG bytes
    bool Stretch = false;
    bool Center = false;
};

enum class TQRBandType { rbTitle, rbPageHeader, rbColumnHeader, rbDetail, rbGroupHeader, rbGroupFooter, rbSummary, rbPageFooter };

class TQRBand {
public:
    TQRBand(TQRBandType type, std::string name) : BandType(type), Name(std::move(name)) {}
    virtual ~TQRBand() = default;

    TQRBandType BandType;
    std::string Name;
    double Height = 10;  // mm; 0 allowed
    bool Enabled = true;
    std::vector<std::unique_ptr<TQRPrintable>> Elements;

    // Adds an element the band owns and returns it for setting up.
    template <class T>
    T& Add(std::string name) {
        auto element = std::make_unique<T>();
        element->Name = std::move(name);
        T& ref = *element;
        Elements.push_back(std::move(element));
        return ref;
    }
};

// A group header band: a change of Expression's value between two records
// starts a new group; FooterBand (owned by the report, may be null) closes it.
class TQRGroup : public TQRBand {
public:
    explicit TQRGroup(std::string name) : TQRBand(TQRBandType::rbGroupHeader, std::move(name)) {}
    std::string Expression;
    TQRBand* FooterBand = nullptr;
};

enum class TQRPaperSize { Letter, Legal, A4, A5, Executive, Custom };
enum class TPrinterOrientation { poPortrait, poLandscape };
enum class TQRUnit { MM, Inches, Pixels, Characters, Native };

// Paper sources as the conventional bin codes name them.
enum class TQRBin { First, Upper, Lower, Middle, Manual, Envelope, EnvManual, Auto, Tractor, SmallFormat,
                    LargeFormat, LargeCapacity, Cassette, Last };

struct TQRPage {
    TQRPaperSize PaperSize = TQRPaperSize::Letter;
    double Width = 215.9, Length = 279.4;  // mm; used for Custom
    TPrinterOrientation Orientation = TPrinterOrientation::poPortrait;
    double LeftMargin = 12.7, RightMargin = 12.7, TopMargin = 12.7, BottomMargin = 12.7;
    int Columns = 1;
    double ColumnSpace = 0;
    TQRUnit Units = TQRUnit::Inches;
    // The page size in mm after the orientation.
    double PageWidthMm() const;
    double PageHeightMm() const;
};

struct TQROptions {
    bool FirstPageHeader = true;
    bool LastPageFooter = true;
};

struct TQRPrinterSettings {
    bool Duplex = false;
    int ExtendedDuplex = 0;
    TQRBin OutputBin = TQRBin::Auto;
    int CustomBinCode = 0;
    int CustomPaperCode = 0;
    int Copies = 1;
};

class TQRPrinter;

class TQuickRep {
public:
    TQuickRep();
    ~TQuickRep();
    TQuickRep(const TQuickRep&) = delete;
    TQuickRep& operator=(const TQuickRep&) = delete;

    TReportDataSet* DataSet = nullptr;  // the master dataset
    std::string ReportTitle;
    TQRPage Page;
    TQROptions Options;
    bool PrintIfEmpty = false;
    TQRPrinterSettings PrinterSettings;
    int FirstLabel = 1;
    int LabelCount = 0;
    std::vector<std::unique_ptr<TQRBand>> Bands;
    // Other datasets that expressions may name (besides the master).
    std::vector<TReportDataSet*> DataSets;
    // Called with a percentage while Prepare runs.
    std::function<void(int percent)> OnProgressUpdate;

    TQRBand& AddBand(TQRBandType type, std::string name);
    TQRGroup& AddGroup(std::string name, std::string expression);
    TQRBand* Band(const std::string& name) const;
    TQRPrintable* Element(const std::string& name) const;

    // The master's record count (0 without a master).
    int RecordCount() const;

    // Generates the pages into a new page store (which the report keeps until
    // the next Prepare or the report's end). Raises what the generation
    // raised; the store is then discarded.
    TQRPrinter& Prepare();
    // The store of the last Prepare (null before it or after a failure).
    TQRPrinter* QRPrinter() const { return printer_.get(); }
    // Prepare, then the preview window of the registered hook (PreviewHook.h);
    // returns when the window has closed. A generation error ends it without
    // a window and without a message; no page shows nothing.
    void Preview();
    // Prepare, then every page onto the current printer (Printing.h).
    void Print();

private:
    std::unique_ptr<TQRPrinter> printer_;
};

}  // namespace report
