/*
 * Turns the pages' display lists into one HTML document with the geometry in millimetres. AddPage
 * appends a block per page to body_, with the items in list order so that later ones paint over
 * earlier ones; Finish wraps the collected body in the head and style sheet and writes it. Both
 * read the page store for the page size or title, so Start must have run before them. The small
 * helpers produce the CSS fragments for positions, colours, pens and frames.
 */
#include <cstdio>

#include <QByteArray>
#include <QString>

#include "platform/report/ExportFilters.h"

namespace report {

namespace {

// The file is declared UTF-8: bytes that are no UTF-8 become U+FFFD, and the
// control characters HTML does not allow in text are left out.
std::string Escape(const std::string& text) {
    std::string out;
    for (char32_t c : Utf8ToCodePoints(text)) {
        // Quotes are replaced as well as markup characters, because the result also goes inside a
        // double-quoted style attribute, which a raw quote would end.
        switch (c) {
            case '&': out += "&amp;"; continue;
            case '<': out += "&lt;"; continue;
            case '>': out += "&gt;"; continue;
            case '"': out += "&quot;"; continue;
            case '\'': out += "&#39;"; continue;
            default: break;
        }
        // Surrogate values are tested here because Utf8ToCodePoints passes them on when they come
        // as well-formed three-byte sequences.
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || (c >= 0x7F && c <= 0x9F) ||
            (c >= 0xD800 && c <= 0xDFFF))
            continue;
        out += QString::fromUcs4(&c, 1).toStdString();
    }
    return out;
}

std::string Color(uint32_t rgb) {
    // Room for "#", six digits and the terminator; the mask keeps the number to six digits.
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%06X", rgb & 0xFFFFFF);
    return buf;
}

std::string Box(const TRect100& r) {
    return "left:" + MmText(r.Left) + "mm;top:" + MmText(r.Top) + "mm;width:" + MmText(r.Width) +
           "mm;height:" + MmText(r.Height) + "mm;";
}

std::string PenCss(const TQRPen& pen) {
    const char* style = pen.Style == TPenStyle::psDash ? "dashed" : pen.Style == TPenStyle::psDot ? "dotted" : "solid";
    if (pen.Style == TPenStyle::psClear) return "0 none";
    // MmText takes hundredths, so the width is scaled and rounded by adding a half before the
    // cast: 0.25 mm becomes 25.5, then 25, and prints as "0.25".
    return MmText(static_cast<int32_t>(pen.Width * 100 + 0.5)) + "mm " + style + " " + Color(pen.Color);
}

std::string FrameCss(const TQRFrame& f) {
    if (!f.Any()) return {};
    TQRPen pen{f.Width, f.Style, f.Color};
    std::string border = PenCss(pen);
    std::string css;
    if (f.DrawTop) css += "border-top:" + border + ";";
    if (f.DrawBottom) css += "border-bottom:" + border + ";";
    if (f.DrawLeft) css += "border-left:" + border + ";";
    if (f.DrawRight) css += "border-right:" + border + ";";
    // With border-box the border lies inside the size set by Box; otherwise a 50 mm box with 0.25
    // mm borders on both sides would be 50.5 mm wide.
    return css + "box-sizing:border-box;";
}

const char* Align(TAlignment a) {
    return a == TAlignment::taRightJustify ? "right" : a == TAlignment::taCenter ? "center" : "left";
}

}  // namespace

void TQRHTMLFilter::AddPage(const TQRPageList& page, int number) {
    std::string& o = body_;
    o += "<div class=\"page\" id=\"page" + std::to_string(number) + "\" style=\"width:" + MmText(Store().PageWidth) +
         "mm;height:" + MmText(Store().PageHeight) + "mm\">\n";
    for (const TDisplayItem& item : page.Items) {
        const TRect100& r = item.Rect;
        switch (item.Kind) {
            case TItemKind::Text: {
                const TQRFont& f = item.Font;
                char size[32];
                std::snprintf(size, sizeof size, "%.1fpt", f.PointSize());
                // The item's own line height is written out so that the lines keep the spacing of
                // the layout instead of the browser's default for the font.
                std::string css = Box(r) + "font-family:'" + Escape(f.Family) + "';font-size:" + size +
                                  ";line-height:" + MmText(item.LineHeight) + "mm;color:" + Color(f.Color) +
                                  ";text-align:" + Align(item.Alignment) + ";";
                if (f.Bold) css += "font-weight:bold;";
                if (f.Italic) css += "font-style:italic;";
                // Both decorations go into one declaration, since a second text-decoration would
                // override the first.
                if (f.Underline || f.StrikeOut)
                    css += std::string("text-decoration:") + (f.Underline ? " underline" : "") + (f.StrikeOut ? " line-through" : "") + ";";
                if (!item.Transparent) css += "background:" + Color(item.Color) + ";";
                if (item.Clip) css += "overflow:hidden;";
                css += FrameCss(item.Frame);
                o += "<div class=\"t\" style=\"" + css + "\">";
                // The breaks come only from the laid-out lines; the style sheet's white-space:pre
                // keeps the browser from wrapping them again.
                for (size_t i = 0; i < item.Lines.size(); ++i) o += (i ? "<br>" : "") + Escape(item.Lines[i]);
                o += "</div>\n";
                break;
            }
            case TItemKind::Shape: {
                std::string css;
                std::string pen = PenCss(item.Pen);
                TRect100 box = r;
                // A line becomes a single border on a box of no thickness, moved to the middle of
                // the rectangle: top 1000 and height 300 give a border at 1150. The percentage
                // radii follow each side's own length, so 50% makes an ellipse of a box that is
                // not square.
                switch (item.Shape) {
                    case TQRShapeType::qrsHorLine:
                        box.Top = r.Top + r.Height / 2; box.Height = 0; css = "border-top:" + pen + ";"; break;
                    case TQRShapeType::qrsVertLine:
                        box.Left = r.Left + r.Width / 2; box.Width = 0; css = "border-left:" + pen + ";"; break;
                    case TQRShapeType::qrsRectangle: css = "border:" + pen + ";box-sizing:border-box;"; break;
                    case TQRShapeType::qrsRoundRect: css = "border:" + pen + ";border-radius:25%;box-sizing:border-box;"; break;
                    case TQRShapeType::qrsCircle: css = "border:" + pen + ";border-radius:50%;box-sizing:border-box;"; break;
                }
                // Lines are left out because their box has no area to fill.
                if (!item.Brush.Clear && item.Shape != TQRShapeType::qrsHorLine && item.Shape != TQRShapeType::qrsVertLine)
                    css += "background:" + Color(item.Brush.Color) + ";";
                o += "<div class=\"s\" style=\"" + Box(box) + css + "\"></div>\n";
                break;
            }
            case TItemKind::Picture: {
                // The picture is embedded as base64, so the document needs no files beside it.
                QByteArray b64 = QByteArray(reinterpret_cast<const char*>(item.Png.data()),
                                            static_cast<qsizetype>(item.Png.size())).toBase64();
                // Without Stretch the image keeps its natural size, and the surrounding block's
                // overflow:hidden crops what exceeds the rectangle.
                std::string fit = item.Stretch ? "width:100%;height:100%;" : "";
                o += "<div class=\"i\" style=\"" + Box(r) + "overflow:hidden;\"><img alt=\"\" style=\"" + fit +
                     "\" src=\"data:image/png;base64," + b64.toStdString() + "\"></div>\n";
                break;
            }
        }
    }
    o += "</div>\n";
}

void TQRHTMLFilter::Finish() {
    // The page is position:relative so that the absolutely placed items measure from its corner.
    // Without white-space:pre, runs of spaces in the text would also collapse.
    std::string doc =
        "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" + Escape(Store().Title) +
        "</title>\n<style>\n.page{position:relative;overflow:hidden;background:#FFFFFF;margin:0 0 5mm 0;"
        "border:1px solid #808080}\n.t,.s,.i{position:absolute;white-space:pre;margin:0;padding:0}\n"
        "</style>\n</head>\n<body>\n" + body_ + "</body>\n</html>\n";
    WriteFile(FileName(), doc);
}

}  // namespace report
