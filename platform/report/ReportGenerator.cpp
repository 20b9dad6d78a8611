/*
 * Walks the master dataset once and lays the report out into pages of display items. For each
 * record it closes the groups that ended, opens the new ones, updates the totals and prints the
 * detail band. A band is laid out at its own origin and then emitted at y_, the position that the
 * printing methods share and NewPage moves back to the top. Texts are computed during layout, so
 * the order of moving the cursor, accumulating, printing and resetting decides what is shown. Page
 * counts are filled in last.
 */
#include "platform/report/ReportGenerator.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>

#include "platform/report/FormatFloat.h"
#include "platform/report/ReportExpr.h"
#include "platform/report/TextLayout.h"
#include "platform/rtl/DateTimeFormat.h"
#include "platform/rtl/FormatSettings.h"

namespace report {
namespace {

// Millimetres to hundredths of a millimetre, the integer unit of the layout: 12.5 becomes 1250.
int32_t Mm(double mm) { return static_cast<int32_t>(std::lround(mm * 100.0)); }

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

class TReportScope : public TExprScope {
public:
    explicit TReportScope(const TQuickRep& report) : report_(report) {}
    TReportDataSet* Master() const override { return report_.DataSet; }
    // Searches the master, then the report's list, then the datasets bound to DBText elements; the
    // first match wins when two share a name. The last step lets an expression name a dataset that
    // is known only through an element.
    TReportDataSet* FindDataSet(const std::string& name) const override {
        std::string wanted = Lower(name);
        if (report_.DataSet && Lower(report_.DataSet->Name()) == wanted) return report_.DataSet;
        for (TReportDataSet* ds : report_.DataSets)
            if (ds && Lower(ds->Name()) == wanted) return ds;
        for (const auto& band : report_.Bands)
            for (const auto& element : band->Elements)
                if (element->Kind() == TElementKind::DBText) {
                    auto* db = static_cast<const TQRDBText*>(element.get());
                    if (db->DataSet && Lower(db->DataSet->Name()) == wanted) return db->DataSet;
                }
        return nullptr;
    }

private:
    const TQuickRep& report_;
};

// Re-enables the master's controls on every way out of the walk.
class TControlsGuard {
public:
    // Accepts null, for a report without a master dataset.
    explicit TControlsGuard(TReportDataSet* ds) : ds_(ds) { if (ds_) ds_->DisableControls(); }
    ~TControlsGuard() { if (ds_) ds_->EnableControls(); }
    TControlsGuard(const TControlsGuard&) = delete;
    TControlsGuard& operator=(const TControlsGuard&) = delete;

private:
    TReportDataSet* ds_;
};

// An element laid out at the band's origin, before it is placed on a page.
struct TLaidOut {
    TDisplayItem Item;    // Rect relative to the band's left and top
    // True when the text needs more height than the element was given. Only such items are split
    // across pages or make their band taller.
    bool Stretches = false;
    bool PageCount = false;  // its text waits for the page count
    std::string Prefix;
};

class TGenerator {
public:
    TGenerator(TQuickRep& report, TQRPrinter& store) : report_(report), store_(store), scope_(report) {}

    void Run() {
        Setup();
        TReportDataSet* master = report_.DataSet;
        if (master && !master->Active()) master->Open();
        // Runs before the guard is made, so a faulty expression raises while the controls are
        // still untouched.
        Compile();
        TControlsGuard guard(master);
        bool empty = !master || master->IsEmpty();
        // The store then has its page settings but gets no page.
        if (empty && !report_.PrintIfEmpty) return;
        store_.Status = TQRPrinterStatus::mpBusy;
        NewPage();
        if (!empty) WalkRecords(*master);
        FinishReport(!empty);
        ResolvePageCounts();
    }

private:
    // ---- setup -------------------------------------------------------------

    void Setup() {
        const TQRPage& page = report_.Page;
        store_.Title = report_.ReportTitle;
        store_.PageWidth = Mm(page.PageWidthMm());
        store_.PageHeight = Mm(page.PageHeightMm());
        // The margins are handed on in millimetres, while the page size and the content edges are
        // converted.
        store_.LeftMargin = page.LeftMargin;
        store_.RightMargin = page.RightMargin;
        store_.TopMargin = page.TopMargin;
        store_.BottomMargin = page.BottomMargin;
        store_.PaperSize = page.PaperSize;
        store_.Orientation = page.Orientation;
        const TQRPrinterSettings& ps = report_.PrinterSettings;
        store_.Duplex = ps.Duplex;
        store_.ExtendedDuplex = ps.ExtendedDuplex;
        store_.OutputBin = ps.OutputBin;
        store_.CustomBinCode = ps.CustomBinCode;
        store_.CustomPaperCode = ps.CustomPaperCode;
        store_.Copies = std::max(1, ps.Copies);

        contentLeft_ = Mm(page.LeftMargin);
        contentRight_ = store_.PageWidth - Mm(page.RightMargin);
        contentTop_ = Mm(page.TopMargin);
        contentBottom_ = store_.PageHeight - Mm(page.BottomMargin);
        columns_ = std::max(1, page.Columns);
        columnSpace_ = Mm(page.ColumnSpace);
        // A page 210 mm wide with margins of 10 mm and three columns 5 mm apart gives (19000 - 2 *
        // 500) / 3 = 6000. The division drops a remainder.
        columnWidth_ = (contentRight_ - contentLeft_ - (columns_ - 1) * columnSpace_) / columns_;

        for (const auto& band : report_.Bands) {
            if (!band->Enabled) continue;
            TQRBand* b = band.get();
            // The first enabled band of a type is used and later ones are ignored. Group headers
            // are all kept, in band order, the outermost first. A group footer is not stored here,
            // because it is reached through the FooterBand of its group.
            switch (b->BandType) {
                case TQRBandType::rbTitle: if (!title_) title_ = b; break;
                case TQRBandType::rbPageHeader: if (!pageHeader_) pageHeader_ = b; break;
                case TQRBandType::rbColumnHeader: if (!columnHeader_) columnHeader_ = b; break;
                case TQRBandType::rbDetail: if (!detail_) detail_ = b; break;
                case TQRBandType::rbSummary: if (!summary_) summary_ = b; break;
                case TQRBandType::rbPageFooter: if (!pageFooter_) pageFooter_ = b; break;
                case TQRBandType::rbGroupHeader: groups_.push_back(static_cast<TQRGroup*>(b)); break;
                case TQRBandType::rbGroupFooter: break;
            }
        }
    }

    // Every expression is compiled once the master is open (its fields exist
    // from then on): a syntax error or an unknown field raises before any
    // page is made.
    void Compile() {
        // Runs parallel to groups_: index i means the same group in both.
        for (TQRGroup* g : groups_) groupExprs_.push_back(TQRExpression::Compile(g->Expression, scope_));
        // Disabled bands and elements are included, so an error in one of them also stops the
        // report. In return exprs_ and exprBand_ have an entry for every Expr element, which the
        // later calls of at() depend on.
        for (const auto& band : report_.Bands)
            for (const auto& element : band->Elements) {
                if (element->Kind() == TElementKind::Expr) {
                    auto* e = static_cast<TQRExpr*>(element.get());
                    exprs_.emplace(e, TQRExpression::Compile(e->Expression, scope_));
                    exprBand_.emplace(e, band.get());
                } else if (element->Kind() == TElementKind::DBText) {
                    auto* d = static_cast<TQRDBText*>(element.get());
                    TReportDataSet* ds = d->DataSet ? d->DataSet : report_.DataSet;
                    if (!ds || !ds->HasField(d->DataField))
                        throw EQRExprError("Unknown field \"" + d->DataField + "\" in element \"" + d->Name + "\"");
                }
            }
    }

    // ---- walk --------------------------------------------------------------

    std::vector<TReportValue> GroupKeys() {
        std::vector<TReportValue> keys;
        TExprContext ctx{pageNumber_};
        for (const auto& e : groupExprs_) keys.push_back(e.Evaluate(ctx));
        return keys;
    }

    void WalkRecords(TReportDataSet& master) {
        master.First();
        // At least 1, because the progress is divided by it. If the dataset reports too few
        // records, the cap at 100 holds the percentage.
        int total = std::max(1, master.RecordCount());
        int recordNo = 0;
        std::vector<TReportValue> previous;
        bool first = true;
        while (!master.Eof()) {
            std::vector<TReportValue> keys = GroupKeys();
            // Index of the outermost group whose key changed; groups_.size() means none. With the
            // groups Region and City, a new city in the same region gives 1, so only City is
            // closed and reopened. A new region gives 0 and restarts both, even if the city has
            // the same name.
            size_t changed = groups_.size();
            if (first) {
                // The first record opens every group and has no earlier keys to compare with and
                // no footers to print.
                changed = 0;
            } else {
                for (size_t i = 0; i < keys.size(); ++i)
                    if (!(keys[i] == previous[i])) { changed = i; break; }
                if (changed < groups_.size()) {
                    // The footers show the last record of the groups they close.
                    master.Prior();
                    PrintGroupFooters(changed);
                    // Back to the new record, which the headers and the detail band must show.
                    master.Next();
                }
            }
            for (size_t i = changed; i < groups_.size(); ++i) PrintBand(*groups_[i]);
            // Has to precede AccumulateAll, which takes the page scope itself when there is no
            // detail band.
            pageCounted_ = false;
            AccumulateAll();
            // Raised once per record, so all label copies of a record show the same number.
            ++detailNo_;
            PrintDetailCopies();
            previous = std::move(keys);
            first = false;
            ++recordNo;
            // After 3 of 8 records this reports 300 / 8 = 37.
            if (report_.OnProgressUpdate) report_.OnProgressUpdate(std::min(100, recordNo * 100 / total));
            master.Next();
        }
    }

    void PrintGroupFooters(size_t outermostChanged) {
        // Inner groups close before outer ones: with three groups and outermostChanged 1, the
        // footers of groups 2 and 1 print in that order. The comparison comes before the
        // decrement, so the loop ends before the unsigned index could be used below zero.
        for (size_t i = groups_.size(); i-- > outermostChanged;)
            if (TQRBand* footer = groups_[i]->FooterBand; footer && footer->Enabled) PrintBand(*footer);
    }

    void PrintDetailCopies() {
        if (!detail_) return;
        // Happens once per report: with FirstLabel 4, three positions are left blank before the
        // first label.
        if (!labelsSkipped_) {
            labelsSkipped_ = true;
            for (int i = 1; i < report_.FirstLabel; ++i) PlaceDetail(false);
        }
        int copies = report_.LabelCount > 0 ? report_.LabelCount : 1;
        for (int i = 0; i < copies; ++i) PlaceDetail(true);
    }

    void FinishReport(bool hadRecords) {
        // The cursor stays on the last record after Eof, so these footers show its fields. Without
        // records no group was opened and there is none to close.
        if (hadRecords) PrintGroupFooters(0);
        if (summary_) PrintBand(*summary_);
        // NewPage prints the footer of each page it leaves; the last page is not left that way, so
        // its footer is printed here.
        if (report_.Options.LastPageFooter) PrintPageFooter();
        store_.Status = TQRPrinterStatus::mpFinished;
    }

    // Every scope but the page's takes the record before its detail band
    // prints; the page's takes it once the band is placed, on the page where
    // it printed.
    void AccumulateAll() {
        TExprContext ctx{pageNumber_};
        for (auto& [element, expr] : exprs_)
            if (expr.HasAggregate() && exprBand_.at(element)->BandType != TQRBandType::rbPageFooter) expr.Accumulate(ctx);
        // Without a detail band PlaceDetail is not called, and the page totals would miss the
        // record.
        if (!detail_) AccumulatePageScope();
    }

    void AccumulatePageScope() {
        if (pageCounted_) return;  // a record with several labels counts once
        pageCounted_ = true;
        TExprContext ctx{pageNumber_};
        for (auto& [element, expr] : exprs_)
            if (expr.HasAggregate() && exprBand_.at(element)->BandType == TQRBandType::rbPageFooter) expr.Accumulate(ctx);
    }

    // Restarts the aggregates of a band once it printed: the scope of a group
    // footer, page footer or summary ends with it; other bands restart when
    // their element asks to.
    void ResetAfterBand(const TQRBand& band) {
        bool scopeBand = band.BandType == TQRBandType::rbGroupFooter || band.BandType == TQRBandType::rbPageFooter ||
                         band.BandType == TQRBandType::rbSummary;
        // Call this after the items are emitted. Their texts are computed by then, so the reset
        // shows only in later prints.
        for (const auto& element : band.Elements) {
            if (element->Kind() != TElementKind::Expr) continue;
            auto* e = static_cast<TQRExpr*>(element.get());
            if (scopeBand || e->ResetAfterPrint) exprs_.at(e).Reset();
        }
    }

    // ---- pages -------------------------------------------------------------

    int32_t FooterTop() const { return contentBottom_ - (pageFooter_ ? Mm(pageFooter_->Height) : 0); }

    void NewPage() {
        // The footer goes first, while page_ and pageNumber_ still mean the page being left.
        if (page_) {
            PrintPageFooter();
        }
        page_ = &store_.AddPage();
        ++pageNumber_;
        y_ = contentTop_;
        inColumns_ = false;
        column_ = 0;
        // These bands take the branch of PrintBand that does not break the page. Otherwise a
        // header too tall for the page would call NewPage without end.
        if (pageHeader_ && (pageNumber_ > 1 || report_.Options.FirstPageHeader)) PrintBand(*pageHeader_);
        if (pageNumber_ == 1 && title_) PrintBand(*title_);
        if (columnHeader_) PrintBand(*columnHeader_);
        // Start of the body. While y_ still equals it, nothing has been placed below the headers,
        // and another new page would gain no room.
        bodyTop_ = y_;
        columnTop_ = y_;
        column_ = 0;
        columnBottom_ = y_;
        inColumns_ = false;
    }

    void PrintPageFooter() {
        if (!pageFooter_ || !page_) return;
        // The footer stands at a fixed place whatever y_ is, and y_ does not move. It may reach
        // down to contentBottom_, while other bands end at FooterTop.
        int32_t top = FooterTop();
        std::vector<TLaidOut> laid = LayOut(*pageFooter_);
        for (auto& l : laid) Emit(l, contentLeft_, top, contentBottom_);
        ResetAfterBand(*pageFooter_);
    }

    // Ends a run of detail bands in columns: the next band goes below the
    // longest column.
    void LeaveColumns() {
        if (inColumns_) {
            y_ = std::max(y_, columnBottom_);
            inColumns_ = false;
        }
    }

    void PlaceDetail(bool print) {
        // A single column uses the normal flow, which can split a long band. With several columns
        // a band goes whole to the next column or page.
        if (print && columns_ == 1) {
            PlaceFlowing(*detail_);
            // Counted after placing, so a page break on the way prints the old footer without this
            // record. A band that was split counts on the page where it ends.
            AccumulatePageScope();
            return;
        }
        std::vector<TLaidOut> laid;
        // A skipped label is not laid out and takes up the design height.
        int32_t height = Mm(detail_->Height);
        if (print) {
            laid = LayOut(*detail_);
            height = BandHeight(*detail_, laid);
        }
        // Starts a run of columns below the band printed last, such as a group header. Further
        // columns on this page begin at the same height.
        if (!inColumns_) {
            inColumns_ = true;
            columnTop_ = y_;
            column_ = 0;
            columnBottom_ = y_;
        }
        if (y_ + height > FooterTop()) {
            // Columns fill downwards, then to the right. An empty column is not left for the next
            // one, which would be no taller. After the last column a new page follows, unless the
            // band already stands at the top of the body in the first column; then it is printed
            // there and Emit cuts it.
            if (y_ > columnTop_ && column_ + 1 < columns_) {
                ++column_;
                y_ = columnTop_;
            } else if (y_ > bodyTop_ || column_ > 0) {
                NewPage();
                // NewPage ended the run of columns, so it is started again below the new headers.
                inColumns_ = true;
                columnTop_ = columnBottom_ = y_;
            }
        }
        // With columns 6000 wide and 500 apart, column 2 starts 13000 to the right of
        // contentLeft_.
        int32_t left = contentLeft_ + column_ * (columnWidth_ + columnSpace_);
        if (print) {
            for (auto& l : laid) Emit(l, left, y_, FooterTop());
            ResetAfterBand(*detail_);
            AccumulatePageScope();
        }
        y_ += height;
        // Capped at the footer, because a band that was cut there has still moved y_ by its full
        // height.
        columnBottom_ = std::max(columnBottom_, std::min(y_, FooterTop()));
    }

    // Any band but the page footer.
    void PrintBand(TQRBand& band) {
        if (!band.Enabled) return;
        if (band.BandType == TQRBandType::rbDetail) { PlaceDetail(true); return; }
        LeaveColumns();
        bool pageBand = band.BandType == TQRBandType::rbPageHeader || band.BandType == TQRBandType::rbTitle ||
                        band.BandType == TQRBandType::rbColumnHeader;
        if (pageBand) {
            std::vector<TLaidOut> laid = LayOut(band);
            for (auto& l : laid) Emit(l, contentLeft_, y_, FooterTop());
            y_ += BandHeight(band, laid);
            ResetAfterBand(band);
            return;
        }
        PlaceFlowing(band);
    }

    // A band across the page: one that does not fit starts a new page; one
    // that stretches past the page end is split.
    void PlaceFlowing(TQRBand& band) {
        std::vector<TLaidOut> laid = LayOut(band);
        int32_t height = BandHeight(band, laid);
        if (y_ + height > FooterTop()) {
            bool stretches = std::any_of(laid.begin(), laid.end(), [](const TLaidOut& l) { return l.Stretches; });
            // A stretching band starts on this page if its design height fits. With FooterTop at
            // 28000, y_ at 27000 and a height of 500 stretched to 3000, 27500 fits and the band is
            // split here. With y_ at 27800 it moves to a new page first.
            bool baseFits = y_ + Mm(band.Height) <= FooterTop();
            if (y_ > bodyTop_ && !(stretches && baseFits)) {
                NewPage();
                // Laid out again because its texts may contain the page number. OnPrint handlers
                // run at each layout, so twice for a band that moves.
                laid = LayOut(band);
                height = BandHeight(band, laid);
            }
            // On a fresh page the band may still be too tall. One that stretches is split; another
            // is printed and cut by Emit.
            if (y_ + height > FooterTop() && stretches) {
                PrintSplit(band, laid);
                ResetAfterBand(band);
                return;
            }
        }
        for (auto& l : laid) Emit(l, contentLeft_, y_, FooterTop());
        y_ += height;
        ResetAfterBand(band);
    }

    // A band whose stretched text runs past the page: what fits stays on this
    // page, the remaining lines of its stretching elements continue at the top
    // of the next pages.
    void PrintSplit(TQRBand& band, std::vector<TLaidOut> laid) {
        // laid is passed by value because printed lines are removed from it; what is left after a
        // turn is the text still to print.
        bool firstPart = true;
        for (;;) {
            int32_t limit = FooterTop();
            bool remaining = false;
            int32_t used = 0;
            for (auto& l : laid) {
                TDisplayItem& item = l.Item;
                if (!l.Stretches) {
                    if (firstPart) { Emit(l, contentLeft_, y_, limit); used = std::max(used, item.Rect.Bottom()); }
                    continue;
                }
                if (item.Lines.empty()) continue;
                int32_t top = y_ + item.Rect.Top;
                int32_t room = limit - top;
                // Whole lines only: with 4100 left and a line height of 400, ten fit. The room is
                // negative when the element starts below the limit, hence the floor at 0.
                int fit = item.LineHeight > 0 ? std::max(0, room / item.LineHeight) : static_cast<int>(item.Lines.size());
                fit = std::min<int>(fit, static_cast<int>(item.Lines.size()));
                if (fit == 0 && top == bodyTop_) fit = 1;  // never loop without progress
                if (fit > 0) {
                    // Copied before FirstLine moves on, so a part carries the value that belongs
                    // to its first line. If ten lines fit, the next part has a FirstLine higher by
                    // ten.
                    TLaidOut part = l;
                    part.Item.Lines.assign(item.Lines.begin(), item.Lines.begin() + fit);
                    part.Item.Rect.Height = fit * item.LineHeight;
                    Emit(part, contentLeft_, y_, limit);
                    used = std::max(used, item.Rect.Top + part.Item.Rect.Height);
                }
                item.Lines.erase(item.Lines.begin(), item.Lines.begin() + fit);
                item.FirstLine += fit;
                if (!item.Lines.empty()) {
                    remaining = true;
                    item.Rect.Top = 0;  // continues at the top of the next page
                }
            }
            if (!remaining) {
                // Only the first part is held to the design height; a continuation takes up just
                // the lines it printed.
                y_ += std::max(used, firstPart ? Mm(band.Height) : 0);
                return;
            }
            NewPage();
            firstPart = false;
            // Elements that do not stretch were printed with the first part and must not appear
            // again on the next pages.
            laid.erase(std::remove_if(laid.begin(), laid.end(),
                                      [](const TLaidOut& l) { return !l.Stretches || l.Item.Lines.empty(); }),
                       laid.end());
        }
    }

    int32_t BandHeight(const TQRBand& band, const std::vector<TLaidOut>& laid) const {
        // An element that merely hangs over the design height does not count; only a stretched one
        // moves the end of the band down.
        int32_t height = Mm(band.Height);
        for (const auto& l : laid)
            if (l.Stretches) height = std::max(height, l.Item.Rect.Bottom());
        return height;
    }

    // Places an item whose rectangle is relative to (left, top) and cuts it at
    // the page end.
    void Emit(const TLaidOut& laid, int32_t left, int32_t top, int32_t limit) {
        TDisplayItem item = laid.Item;
        item.Rect.Left += left;
        item.Rect.Top += top;
        // An item that has a height and starts at or below the limit is dropped whole. One that
        // crosses it is shortened: top 27800 and height 500 with a limit of 28000 leave 200.
        if (item.Rect.Top >= limit && item.Rect.Height > 0) return;
        if (item.Rect.Bottom() > limit) item.Rect.Height = limit - item.Rect.Top;
        // The place is kept as indexes, since a pointer could be lost when Items grows. The size
        // is read before the item is added, so it is the item's own index.
        if (laid.PageCount)
            pageCountItems_.push_back({static_cast<int>(store_.Pages().size()) - 1, page_->Items.size(), laid.Prefix});
        page_->Items.push_back(std::move(item));
    }

    // ---- elements ----------------------------------------------------------

    std::vector<TLaidOut> LayOut(TQRBand& band) {
        std::vector<TLaidOut> out;
        for (const auto& element : band.Elements)
            if (element->Enabled) out.push_back(LayOutElement(band, *element));
        return out;
    }

    // Shapes and pictures return early; the other kinds are laid out as text. The text is
    // evaluated here, so the cursor, the page number and the totals must already be in the state
    // to be shown.
    TLaidOut LayOutElement(TQRBand& band, TQRPrintable& element) {
        TLaidOut l;
        TDisplayItem& item = l.Item;
        item.BandName = band.Name;
        item.ElementName = element.Name;
        item.Rect = {Mm(element.Left), Mm(element.Top), Mm(element.Width), Mm(element.Height)};
        item.Font = element.Font;
        item.Alignment = element.Alignment;
        item.Transparent = element.Transparent;
        item.Color = element.Color;
        item.Frame = element.Frame;
        switch (element.Kind()) {
            case TElementKind::Shape: {
                auto& s = static_cast<TQRShape&>(element);
                item.Kind = TItemKind::Shape;
                item.Shape = s.Shape;
                item.Pen = s.Pen;
                item.Brush = s.Brush;
                return l;
            }
            case TElementKind::Image: {
                auto& im = static_cast<TQRImage&>(element);
                item.Kind = TItemKind::Picture;
                item.Png = im.Picture;
                item.Stretch = im.Stretch;
                item.Center = im.Center;
                return l;
            }
            default: break;
        }
        item.Kind = TItemKind::Text;
        item.Text = ElementText(element);
        if (element.Kind() == TElementKind::SysData &&
            static_cast<TQRSysData&>(element).Data == TQRSysDataType::qrsPageCount) {
            l.PageCount = true;
            l.Prefix = static_cast<TQRSysData&>(element).Text;
        }
        SetLines(item, element);
        // Three lines of 400 in an element 500 high need 1200, so the item grows to that. SetLines
        // has already given an AutoSize item the height of its lines, so it is never marked as
        // stretching.
        l.Stretches = element.AutoStretch && item.Rect.Height < static_cast<int32_t>(item.Lines.size()) * item.LineHeight;
        if (l.Stretches) item.Rect.Height = static_cast<int32_t>(item.Lines.size()) * item.LineHeight;
        return l;
    }

    void SetLines(TDisplayItem& item, const TQRPrintable& element) {
        TFontMetrics100 metrics = FontMetrics(item.Font);
        item.LineHeight = metrics.LineHeight;
        item.Ascent = metrics.Ascent;
        // AutoSize takes precedence: the width follows from the text, so there is no edge to wrap
        // at.
        bool wrap = element.WordWrap && !element.AutoSize;
        item.Lines = LayoutLines(item.Text, item.Font, item.Rect.Width, wrap);
        item.Clip = !element.AutoSize;
        if (element.AutoSize) {
            int32_t widest = 0;
            for (const auto& line : item.Lines) widest = std::max(widest, TextWidth(line, item.Font));
            // The edges are read before the width changes, so the text stays anchored by its
            // alignment. With Left 1000, width 3000 and a text 1200 wide, Left becomes 2800 when
            // right-aligned and 1900 when centred.
            int32_t right = item.Rect.Right();
            int32_t centre = item.Rect.Left + item.Rect.Width / 2;
            item.Rect.Width = widest;
            if (element.Alignment == TAlignment::taRightJustify) item.Rect.Left = right - widest;
            else if (element.Alignment == TAlignment::taCenter) item.Rect.Left = centre - widest / 2;
            item.Rect.Height = std::max(item.Rect.Height, static_cast<int32_t>(item.Lines.size()) * item.LineHeight);
        }
    }

    // A mask applies to numbers and dates only; other kinds show the plain text that the caller
    // prepared.
    std::string MaskedText(const TReportValue& value, const std::string& mask, std::string plain) const {
        if (mask.empty()) return plain;
        if (value.Kind == TValueKind::Number) return FormatFloat(mask, value.Number);
        if (value.Kind == TValueKind::DateTime) return rtl::FormatDateTime(mask, value.Number, rtl::GetFormatSettings());
        return plain;
    }

    std::string ElementText(TQRPrintable& element) {
        switch (element.Kind()) {
            case TElementKind::Label: return static_cast<TQRLabel&>(element).Caption;
            case TElementKind::Memo: {
                const auto& lines = static_cast<TQRMemo&>(element).Lines;
                std::string text;
                for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
                return text;
            }
            case TElementKind::DBText: {
                auto& d = static_cast<TQRDBText&>(element);
                TReportDataSet* ds = d.DataSet ? d.DataSet : report_.DataSet;
                // With an empty master its fields print as nothing, while elements bound to
                // another dataset still read theirs.
                if (report_.DataSet && report_.DataSet->IsEmpty() && ds == report_.DataSet) return {};
                if (d.Mask.empty()) return ds->FieldDisplayText(d.DataField);
                TReportValue v = ds->FieldValue(d.DataField);
                return MaskedText(v, d.Mask, ds->FieldDisplayText(d.DataField));
            }
            case TElementKind::Expr: {
                auto& e = static_cast<TQRExpr&>(element);
                TReportValue v = exprs_.at(&e).Evaluate(TExprContext{pageNumber_});
                std::string text = MaskedText(v, e.Mask, PrintedText(v));
                if (e.OnPrint) e.OnPrint(e, text);
                return text;
            }
            case TElementKind::SysData: return SysDataText(static_cast<TQRSysData&>(element));
            default: return {};
        }
    }

    std::string SysDataText(const TQRSysData& s) {
        const rtl::TFormatSettings settings = rtl::GetFormatSettings();
        rtl::TDateTime now = rtl::Now();
        switch (s.Data) {
            case TQRSysDataType::qrsPageNumber: return s.Text + std::to_string(pageNumber_);
            // Only the prefix for now; ResolvePageCounts adds the number.
            case TQRSysDataType::qrsPageCount: return s.Text;
            case TQRSysDataType::qrsDate: return s.Text + rtl::FormatDateTime(settings.ShortDateFormat, now, settings);
            case TQRSysDataType::qrsTime: return s.Text + rtl::FormatDateTime(settings.LongTimeFormat, now, settings);
            case TQRSysDataType::qrsDateTime:
                return s.Text + rtl::FormatDateTime(settings.ShortDateFormat + " " + settings.LongTimeFormat, now, settings);
            case TQRSysDataType::qrsReportTitle: return s.Text + report_.ReportTitle;
            case TQRSysDataType::qrsDetailNo: return s.Text + std::to_string(detailNo_);
        }
        return s.Text;
    }

    // The page count is known only at the end.
    void ResolvePageCounts() {
        std::string count = std::to_string(store_.PageCount());
        for (const auto& p : pageCountItems_) {
            TDisplayItem& item = store_.Pages()[p.Page].Items[p.Item];
            item.Text = p.Prefix + count;
            // The lines were made from the prefix alone and have to be built again to match the
            // new text.
            item.Lines = LayoutLines(item.Text, item.Font, item.Rect.Width, false);
        }
    }

    TQuickRep& report_;
    TQRPrinter& store_;
    TReportScope scope_;
    TQRBand *title_ = nullptr, *pageHeader_ = nullptr, *columnHeader_ = nullptr, *detail_ = nullptr,
            *summary_ = nullptr, *pageFooter_ = nullptr;
    std::vector<TQRGroup*> groups_;
    std::vector<TQRExpression> groupExprs_;
    std::map<TQRExpr*, TQRExpression> exprs_;
    std::map<TQRExpr*, TQRBand*> exprBand_;
    // True once the current record is in the page totals.
    bool pageCounted_ = false;

    int32_t contentLeft_ = 0, contentRight_ = 0, contentTop_ = 0, contentBottom_ = 0;
    int columns_ = 1;
    int32_t columnSpace_ = 0, columnWidth_ = 0;

    // The page being filled, held by the store. Null until the first NewPage, which therefore
    // prints no footer.
    TQRPageList* page_ = nullptr;
    int pageNumber_ = 0;
    int detailNo_ = 0;
    // y_ is the next free position, measured from the top edge of the page.
    int32_t y_ = 0, bodyTop_ = 0;
    bool inColumns_ = false;
    int column_ = 0;
    // Top of the current run of columns, and the lowest point that one of them has reached.
    int32_t columnTop_ = 0, columnBottom_ = 0;
    bool labelsSkipped_ = false;

    struct TPageCountItem { int Page; size_t Item; std::string Prefix; };
    std::vector<TPageCountItem> pageCountItems_;
};

}  // namespace

void GenerateReport(TQuickRep& report, TQRPrinter& store) {
    // A new generator for each call, so no totals, page numbers or column positions carry over
    // from an earlier run.
    TGenerator generator(report, store);
    generator.Run();
}

}  // namespace report
