/*
 * Turns the display items of one page into the bytes of a placeable metafile. BuildPageMetafile
 * picks the scale, writes the window and text state and hands each item to the drawing function
 * for its kind, which appends records to a shared TMetafile. Finish then puts the two headers in
 * front, because they state the total size and the largest record. A drawing function must leave
 * the object table empty, as the next one counts on its first object getting index 0.
 */
#include "platform/report/WmfWriter.h"

#include <algorithm>
#include <cmath>

#include <QImage>

#include "platform/report/ExportFilter.h"
#include "platform/report/TextLayout.h"

namespace report {
namespace {

// Writes the low byte first, as the format wants, whatever the byte order of the host.
void Put16(std::string& s, uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
}
// A value beyond 16 bits is pinned to the nearest limit instead of wrapping to the other side of
// the page: 40000 is written as 32767.
void PutS16(std::string& s, int v) { Put16(s, static_cast<uint16_t>(static_cast<int16_t>(std::clamp(v, -32768, 32767)))); }
void Put32(std::string& s, uint32_t v) {
    Put16(s, static_cast<uint16_t>(v & 0xFFFF));
    Put16(s, static_cast<uint16_t>(v >> 16));
}
// Swaps red and blue, since the format keeps red in the lowest byte: 0xFF8000 becomes 0x0080FF.
uint32_t ColorRef(uint32_t rgb) { return ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF); }

enum : uint16_t {
    META_EOF = 0x0000, META_SETBKMODE = 0x0102, META_SETWINDOWORG = 0x020B, META_SETWINDOWEXT = 0x020C,
    META_SETTEXTCOLOR = 0x0209, META_SETTEXTALIGN = 0x012E, META_SELECTOBJECT = 0x012D,
    META_DELETEOBJECT = 0x01F0, META_CREATEFONTINDIRECT = 0x02FB, META_CREATEPENINDIRECT = 0x02FA,
    META_CREATEBRUSHINDIRECT = 0x02FC, META_MOVETO = 0x0214, META_LINETO = 0x0213,
    META_RECTANGLE = 0x041B, META_ROUNDRECT = 0x061C, META_ELLIPSE = 0x0418, META_EXTTEXTOUT = 0x0A32,
    META_STRETCHDIB = 0x0F43,
};

// Gathers the records of a page in drawing order and converts hundredths of a millimetre to
// logical units on the way.
class TMetafile {
public:
    explicit TMetafile(double unitsPerHundredth) : scale_(unitsPerHundredth) {}

    // At 1440 units per inch the scale is 1440 / 2540, so 2540 hundredths (one inch) become 1440
    // units.
    int U(double hundredths) const { return static_cast<int>(std::lround(hundredths * scale_)); }

    void Add(uint16_t function, const std::string& params) {
        std::string r = wmf::Record(function, params);
        // The format counts in 16-bit words, not bytes.
        maxRecord_ = std::max<uint32_t>(maxRecord_, static_cast<uint32_t>(r.size() / 2));
        records_ += r;
    }

    void Pen(double widthMm, TPenStyle style, uint32_t color) {
        std::string p;
        // The numbers are the format's pen styles: 1 dashed, 2 dotted, 5 invisible, 0 solid for
        // the rest.
        uint16_t ps = style == TPenStyle::psDash ? 1 : style == TPenStyle::psDot ? 2 : style == TPenStyle::psClear ? 5 : 0;
        Put16(p, ps);
        // The width comes in millimetres, hence the factor of 100. A width that rounds to zero is
        // raised to one unit.
        PutS16(p, std::max(1, U(widthMm * 100)));
        // The format stores the width as a point, whose y part is not used.
        PutS16(p, 0);
        Put32(p, ColorRef(color));
        Add(META_CREATEPENINDIRECT, p);
    }
    void Brush(bool clear, uint32_t color) {
        std::string p;
        // Style 1 is the hollow brush, which leaves the inside of a shape unpainted; 0 is solid.
        Put16(p, clear ? 1 : 0);
        Put32(p, ColorRef(color));
        Put16(p, 0);
        Add(META_CREATEBRUSHINDIRECT, p);
    }
    // An object gets the lowest free index when it is created, so after an empty table the first
    // is 0 and the second is 1.
    void Select(uint16_t index) { std::string p; Put16(p, index); Add(META_SELECTOBJECT, p); }
    void Delete(uint16_t index) { std::string p; Put16(p, index); Add(META_DELETEOBJECT, p); }
    void Box(uint16_t function, const TRect100& r) {
        std::string p;
        // Parameters are stored in the reverse order of the drawing call: bottom, right, top,
        // left.
        PutS16(p, U(r.Bottom())); PutS16(p, U(r.Right())); PutS16(p, U(r.Top)); PutS16(p, U(r.Left));
        Add(function, p);
    }
    void Line(double x1, double y1, double x2, double y2) {
        std::string p;
        PutS16(p, U(y1)); PutS16(p, U(x1));
        Add(META_MOVETO, p);
        p.clear();
        PutS16(p, U(y2)); PutS16(p, U(x2));
        Add(META_LINETO, p);
    }

    // The end record goes in before the size is taken, so that it is counted. The 18 is the byte
    // length of the metafile header; the placeable header is not part of the size.
    std::string Finish(int16_t right, int16_t bottom, uint16_t unitsPerInch) {
        Add(META_EOF, "");
        uint32_t words = static_cast<uint32_t>((18 + records_.size()) / 2);
        return wmf::PlaceableHeader(0, 0, right, bottom, unitsPerInch) + wmf::MetaHeader(words, 2, maxRecord_) + records_;
    }

private:
    double scale_;
    std::string records_;
    // Three words are a record without parameters, the smallest possible.
    uint32_t maxRecord_ = 3;
};

// Draws the chosen sides as separate lines with one pen. The pen is selected as index 0, so the
// caller must have deleted its own objects before.
void DrawFrame(TMetafile& m, const TDisplayItem& item) {
    if (!item.Frame.Any()) return;
    const TRect100& r = item.Rect;
    m.Pen(item.Frame.Width, item.Frame.Style, item.Frame.Color);
    m.Select(0);
    if (item.Frame.DrawTop) m.Line(r.Left, r.Top, r.Right(), r.Top);
    if (item.Frame.DrawBottom) m.Line(r.Left, r.Bottom(), r.Right(), r.Bottom());
    if (item.Frame.DrawLeft) m.Line(r.Left, r.Top, r.Left, r.Bottom());
    if (item.Frame.DrawRight) m.Line(r.Right(), r.Top, r.Right(), r.Bottom());
    m.Delete(0);
}

void DrawText(TMetafile& m, const TDisplayItem& item) {
    const TRect100& r = item.Rect;
    if (!item.Transparent) {
        // A rectangle is outlined with the current pen; the invisible one keeps a border off the
        // background.
        m.Pen(0, TPenStyle::psClear, 0);
        m.Brush(false, item.Color);
        m.Select(0); m.Select(1);
        m.Box(META_RECTANGLE, r);
        m.Delete(0); m.Delete(1);
    }
    const TQRFont& f = item.Font;
    std::string font;
    // A negative height means the height of the characters without the leading, which is what a
    // point size states. 10 points are about 353 hundredths, or 200 units at 1440 per inch.
    PutS16(font, -m.U(f.PointSize() * 2540.0 / 72.0));  // character height
    PutS16(font, 0); PutS16(font, 0); PutS16(font, 0);
    PutS16(font, f.Bold ? 700 : 400);
    font += static_cast<char>(f.Italic ? 1 : 0);
    font += static_cast<char>(f.Underline ? 1 : 0);
    font += static_cast<char>(f.StrikeOut ? 1 : 0);
    font += '\0';  // ANSI character set
    font += '\0'; font += '\0'; font += '\0'; font += '\0';
    // The name field has 32 bytes including its closing zero, which leaves 31 for the name.
    std::string face = Utf8To1252(f.Family).substr(0, 31);
    face.resize(32, '\0');
    font += face;
    m.Add(META_CREATEFONTINDIRECT, font);
    m.Select(0);
    std::string color;
    Put32(color, ColorRef(f.Color));
    m.Add(META_SETTEXTCOLOR, color);
    for (size_t i = 0; i < item.Lines.size(); ++i) {
        std::string bytes = Utf8To1252(item.Lines[i]);
        // An empty line writes no record but keeps its place, because y is computed from i.
        if (bytes.empty()) continue;
        double x = r.Left;
        if (item.Alignment != TAlignment::taLeftJustify) {
            // Text is placed by its left edge, so the other alignments are worked out here. With
            // Left 1000, Width 5000 and a text 2000 wide, x is 4000 for right and 2500 for
            // centred.
            int32_t width = TextWidth(item.Lines[i], f);
            x = item.Alignment == TAlignment::taRightJustify ? r.Right() - width : r.Left + (r.Width - width) / 2.0;
        }
        double y = r.Top + static_cast<double>(i) * item.LineHeight;
        std::string p;
        PutS16(p, m.U(y));
        PutS16(p, m.U(x));
        // The count leaves out the padding byte and must have the same limit as the cut of the
        // bytes below.
        Put16(p, static_cast<uint16_t>(std::min<size_t>(bytes.size(), 32000)));
        Put16(p, item.Clip ? 0x0004 : 0);  // clipped to its rectangle
        // The rectangle is present only when the option is set; otherwise the text follows the
        // options directly. Its order is left, top, right, bottom, unlike in Box.
        if (item.Clip) {
            PutS16(p, m.U(r.Left)); PutS16(p, m.U(r.Top)); PutS16(p, m.U(r.Right())); PutS16(p, m.U(r.Bottom()));
        }
        bytes.resize(std::min<size_t>(bytes.size(), 32000));
        p += bytes;
        // Records are made of whole words, so an odd text gets one more byte.
        if (p.size() % 2) p += '\0';
        m.Add(META_EXTTEXTOUT, p);
    }
    // Frees index 0 for the pen of DrawFrame.
    m.Delete(0);
    DrawFrame(m, item);
}

void DrawShape(TMetafile& m, const TDisplayItem& item) {
    const TRect100& r = item.Rect;
    m.Pen(item.Pen.Width, item.Pen.Style, item.Pen.Color);
    m.Brush(item.Brush.Clear, item.Brush.Color);
    m.Select(0); m.Select(1);
    switch (item.Shape) {
        // Lines run through the middle of the rectangle; dividing by 2.0 keeps the half of an odd
        // height until U rounds.
        case TQRShapeType::qrsHorLine: m.Line(r.Left, r.Top + r.Height / 2.0, r.Right(), r.Top + r.Height / 2.0); break;
        case TQRShapeType::qrsVertLine: m.Line(r.Left + r.Width / 2.0, r.Top, r.Left + r.Width / 2.0, r.Bottom()); break;
        case TQRShapeType::qrsRectangle: m.Box(META_RECTANGLE, r); break;
        case TQRShapeType::qrsCircle: m.Box(META_ELLIPSE, r); break;
        case TQRShapeType::qrsRoundRect: {
            std::string p;
            // The format takes the full width and height of the corner ellipse. A box of 2000 by
            // 1000 gets 500, which is a corner radius of 250.
            int corner = m.U(std::min(r.Width, r.Height) / 2.0);
            PutS16(p, corner); PutS16(p, corner);
            PutS16(p, m.U(r.Bottom())); PutS16(p, m.U(r.Right())); PutS16(p, m.U(r.Top)); PutS16(p, m.U(r.Left));
            m.Add(META_ROUNDRECT, p);
            break;
        }
    }
    m.Delete(0); m.Delete(1);
}

void DrawPicture(TMetafile& m, const TDisplayItem& item) {
    QImage image = QImage::fromData(item.Png.data(), static_cast<int>(item.Png.size()), "PNG");
    // Bytes that do not decode draw nothing, not even the frame.
    if (image.isNull()) return;
    // Pictures larger than a record can carry are scaled down.
    while (static_cast<double>(image.width()) * image.height() * 3 > 1.5e6)
        image = image.scaled(image.width() / 2, image.height() / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Gives three bytes per pixel without alpha, which the copy loop below relies on.
    image = image.convertToFormat(QImage::Format_RGB888);
    const TRect100& r = item.Rect;
    // Unstretched, a pixel is 1/96 inch, so 96 pixels cover 2540 hundredths.
    double w = item.Stretch ? r.Width : image.width() * 2540.0 / 96.0;
    double h = item.Stretch ? r.Height : image.height() * 2540.0 / 96.0;
    double x = item.Center && !item.Stretch ? r.Left + (r.Width - w) / 2 : r.Left;
    double y = item.Center && !item.Stretch ? r.Top + (r.Height - h) / 2 : r.Top;
    std::string p;
    Put32(p, 0x00CC0020);  // SRCCOPY
    Put16(p, 0);           // RGB colours
    // The source rectangle comes first, then the target, both as height, width, y, x.
    PutS16(p, image.height()); PutS16(p, image.width()); PutS16(p, 0); PutS16(p, 0);
    PutS16(p, m.U(h)); PutS16(p, m.U(w)); PutS16(p, m.U(y)); PutS16(p, m.U(x));
    // BITMAPINFOHEADER, 24 bits, bottom-up rows padded to four bytes.
    int stride = (image.width() * 3 + 3) & ~3;
    // Rows are padded as the format asks: 5 pixels are 15 bytes and take a stride of 16.
    Put32(p, 40);
    Put32(p, static_cast<uint32_t>(image.width()));
    Put32(p, static_cast<uint32_t>(image.height()));
    Put16(p, 1); Put16(p, 24); Put32(p, 0);
    Put32(p, static_cast<uint32_t>(stride * image.height()));
    Put32(p, 3780); Put32(p, 3780); Put32(p, 0); Put32(p, 0);
    // A positive height in the header means that the bottom row is stored first.
    for (int row = image.height() - 1; row >= 0; --row) {
        const uchar* line = image.constScanLine(row);
        std::string bytes;
        for (int col = 0; col < image.width(); ++col) {
            // The bitmap wants blue, green, red, while the image holds red first.
            bytes += static_cast<char>(line[col * 3 + 2]);
            bytes += static_cast<char>(line[col * 3 + 1]);
            bytes += static_cast<char>(line[col * 3]);
        }
        bytes.resize(static_cast<size_t>(stride), '\0');
        p += bytes;
    }
    m.Add(META_STRETCHDIB, p);
    DrawFrame(m, item);
}

}  // namespace

namespace wmf {

std::string PlaceableHeader(int16_t left, int16_t top, int16_t right, int16_t bottom, uint16_t unitsPerInch) {
    std::string h;
    Put32(h, 0x9AC6CDD7u);
    Put16(h, 0);
    Put16(h, static_cast<uint16_t>(left)); Put16(h, static_cast<uint16_t>(top));
    Put16(h, static_cast<uint16_t>(right)); Put16(h, static_cast<uint16_t>(bottom));
    Put16(h, unitsPerInch);
    Put32(h, 0);
    uint16_t sum = 0;
    // Reads the words back low byte first, as Put16 wrote them.
    for (size_t i = 0; i < h.size(); i += 2)
        sum ^= static_cast<uint16_t>(static_cast<uint8_t>(h[i]) | (static_cast<uint8_t>(h[i + 1]) << 8));
    Put16(h, sum);
    return h;
}

std::string MetaHeader(uint32_t sizeInWords, uint16_t numberOfObjects, uint32_t maxRecordWords) {
    std::string h;
    Put16(h, 1);       // in memory
    Put16(h, 9);       // header size in words
    Put16(h, 0x0300);  // version
    Put32(h, sizeInWords);
    Put16(h, numberOfObjects);
    Put32(h, maxRecordWords);
    Put16(h, 0);
    return h;
}

std::string Record(uint16_t function, const std::string& params) {
    std::string r;
    // The three words are the size itself (two) and the function (one), so 8 bytes of parameters
    // give 3 + 4 = 7. The parameters must have an even length.
    Put32(r, static_cast<uint32_t>(3 + params.size() / 2));
    Put16(r, function);
    return r + params;
}

}  // namespace wmf

std::string BuildPageMetafile(const TQRPageList& page, int32_t pageWidth, int32_t pageHeight) {
    double inches = std::max(pageWidth, pageHeight) / 2540.0;
    // Keeps the longer side within signed 16 bits. An A4 page, 29700 high, would allow 2736 units
    // and gets 1440; a side of 100 inches gets 320. Sides under an inch count as one inch.
    int unitsPerInch = std::clamp(static_cast<int>(32000 / std::max(inches, 1.0)), 1, 1440);
    TMetafile m(unitsPerInch / 2540.0);
    // The state records come before the items, which rely on them for the mapping to the page and
    // for text placed by its upper left corner.
    std::string p;
    PutS16(p, 0); PutS16(p, 0);
    m.Add(META_SETWINDOWORG, p);
    p.clear();
    PutS16(p, m.U(pageHeight)); PutS16(p, m.U(pageWidth));
    m.Add(META_SETWINDOWEXT, p);
    p.clear();
    Put16(p, 1);  // transparent text background
    m.Add(META_SETBKMODE, p);
    p.clear();
    Put16(p, 0);  // left, top
    m.Add(META_SETTEXTALIGN, p);
    for (const TDisplayItem& item : page.Items) {
        switch (item.Kind) {
            case TItemKind::Text: DrawText(m, item); break;
            case TItemKind::Shape: DrawShape(m, item); break;
            case TItemKind::Picture: DrawPicture(m, item); break;
        }
    }
    return m.Finish(static_cast<int16_t>(m.U(pageWidth)), static_cast<int16_t>(m.U(pageHeight)),
                    static_cast<uint16_t>(unitsPerInch));
}

}  // namespace report
