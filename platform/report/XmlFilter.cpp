/*
 * Exports the report as one XML document, with a page element per page and an element inside it
 * for each text, shape or picture. AddPage appends the finished markup to body_, and Finish wraps
 * body_ in the root element and writes the file, so it must run after the last page.
 */
#include <cstdio>

#include <QByteArray>
#include <QString>

#include "platform/report/ExportFilters.h"

namespace report {

namespace {

// Serves attribute values and element content alike, which is why quotes are replaced too. It
// works on whole code points, so the test for forbidden characters sees each character in one
// piece.
std::string Escape(const std::string& text) {
    std::string out;
    for (char32_t c : Utf8ToCodePoints(text)) {
        switch (c) {
            // The continue belongs to the loop, not the switch: it goes on to the next character
            // and skips the plain copy below.
            case '&': out += "&amp;"; continue;
            case '<': out += "&lt;"; continue;
            case '>': out += "&gt;"; continue;
            case '"': out += "&quot;"; continue;
            // A bare line break in an attribute would be read back as a blank; the reference
            // survives.
            case '\n': out += "&#10;"; continue;
            default: break;
        }
        // Characters XML 1.0 does not allow are left out.
        if ((c < 0x20 && c != '\t' && c != '\r') || c == 0xFFFE || c == 0xFFFF || (c >= 0xD800 && c <= 0xDFFF))
            continue;
        QString s = QString::fromUcs4(&c, 1);
        out += s.toStdString();
    }
    return out;
}

const char* AlignName(TAlignment a) {
    switch (a) {
        case TAlignment::taLeftJustify: return "left";
        case TAlignment::taRightJustify: return "right";
        case TAlignment::taCenter: return "center";
    }
    return "left";
}

// Begins with a blank so that it can follow an element name directly.
std::string Box(const TRect100& r) {
    return " left=\"" + MmText(r.Left) + "\" top=\"" + MmText(r.Top) + "\" width=\"" + MmText(r.Width) +
           "\" height=\"" + MmText(r.Height) + "\"";
}

// AddPage writes horizontal and vertical lines as line elements itself and comes here for the
// other shapes.
const char* ShapeName(TQRShapeType s) {
    switch (s) {
        case TQRShapeType::qrsRectangle: return "rectangle";
        case TQRShapeType::qrsRoundRect: return "roundrect";
        case TQRShapeType::qrsCircle: return "circle";
        default: return "line";
    }
}

std::string FontSize(double points) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", points);
    return buf;
}

}  // namespace

void TQRXMLFilter::AddPage(const TQRPageList& page, int number) {
    std::string& o = body_;
    o += "  <page number=\"" + std::to_string(number) + "\" widthMm=\"" + MmText(Store().PageWidth) +
         "\" heightMm=\"" + MmText(Store().PageHeight) + "\">\n";
    for (const TDisplayItem& item : page.Items) {
        const TRect100& r = item.Rect;
        switch (item.Kind) {
            case TItemKind::Text:
                o += "    <text" + Box(r) + " font=\"" + Escape(item.Font.Family) + "\" size=\"" +
                     FontSize(item.Font.PointSize()) + "\" bold=\"" + (item.Font.Bold ? "true" : "false") +
                     "\" italic=\"" + (item.Font.Italic ? "true" : "false") + "\" align=\"" +
                     AlignName(item.Alignment) + "\">" + Escape(ItemText(item)) + "</text>\n";
                break;
            case TItemKind::Shape:
                if (item.Shape == TQRShapeType::qrsHorLine) {
                    // The line runs through the middle, in whole hundredths: Top 1000 and Height
                    // 25 give 1012.
                    int32_t y = r.Top + r.Height / 2;
                    // Pen.Width is in millimetres and MmText takes hundredths, hence the factor of
                    // 100.
                    o += "    <line x1=\"" + MmText(r.Left) + "\" y1=\"" + MmText(y) + "\" x2=\"" + MmText(r.Right()) +
                         "\" y2=\"" + MmText(y) + "\" width=\"" + MmText(static_cast<int32_t>(item.Pen.Width * 100)) + "\"/>\n";
                } else if (item.Shape == TQRShapeType::qrsVertLine) {
                    int32_t x = r.Left + r.Width / 2;
                    o += "    <line x1=\"" + MmText(x) + "\" y1=\"" + MmText(r.Top) + "\" x2=\"" + MmText(x) +
                         "\" y2=\"" + MmText(r.Bottom()) + "\" width=\"" + MmText(static_cast<int32_t>(item.Pen.Width * 100)) + "\"/>\n";
                } else {
                    o += "    <rect" + Box(r) + " shape=\"" + ShapeName(item.Shape) + "\"/>\n";
                }
                break;
            case TItemKind::Picture: {
                // Base64 uses no character that has a meaning in XML, so the result goes in
                // without Escape.
                QByteArray b64 = QByteArray(reinterpret_cast<const char*>(item.Png.data()),
                                            static_cast<qsizetype>(item.Png.size())).toBase64();
                o += "    <image" + Box(r) + " mime=\"image/png\">" + b64.toStdString() + "</image>\n";
                break;
            }
        }
    }
    o += "  </page>\n";
}

void TQRXMLFilter::Finish() {
    // The title is escaped here, but body_ is markup already and escaping it again would spoil it.
    std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<report title=\"" + Escape(Store().Title) +
                      "\" pages=\"" + std::to_string(Store().PageCount()) + "\">\n" + body_ + "</report>\n";
    WriteFile(FileName(), doc);
}

}  // namespace report
