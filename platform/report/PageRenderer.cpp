/*
 * Paints a page's display list through a QPainter. RenderPage scales the painter so that all
 * drawing below it works in the list's own hundredths of a millimetre, then hands each item, in
 * list order, to the function for its kind; later items cover earlier ones. Text and pictures clip
 * their content inside a save and restore pair and draw their frame afterwards. Pens and brushes
 * may stay changed between items, since each function sets its own and RenderPage restores the
 * caller's state at the end.
 */
#include "platform/report/PageRenderer.h"

#include <QImage>

#include "platform/report/TextLayout.h"

namespace report {
namespace {

QColor ToColor(uint32_t rgb) { return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

Qt::PenStyle ToStyle(TPenStyle style) {
    switch (style) {
        case TPenStyle::psSolid: return Qt::SolidLine;
        case TPenStyle::psDash: return Qt::DashLine;
        case TPenStyle::psDot: return Qt::DotLine;
        case TPenStyle::psClear: return Qt::NoPen;
    }
    return Qt::SolidLine;
}

QPen MakePen(double widthMm, TPenStyle style, uint32_t color) {
    QPen pen(ToColor(color));
    // Millimetres become hundredths: 0.25 gives 25. The minimum of 1 matters because Qt draws a
    // pen of width 0 one device pixel wide at any scale.
    pen.setWidthF(std::max(1.0, widthMm * 100.0));
    pen.setStyle(ToStyle(style));
    // Qt's default square cap would extend a line by half its width at both ends; the flat cap
    // stops at the end points.
    pen.setCapStyle(Qt::FlatCap);
    return pen;
}

QRectF ToRect(const TRect100& r) { return QRectF(r.Left, r.Top, r.Width, r.Height); }

void DrawFrame(QPainter& p, const TDisplayItem& item) {
    if (!item.Frame.Any()) return;
    p.setPen(MakePen(item.Frame.Width, item.Frame.Style, item.Frame.Color));
    const TRect100& r = item.Rect;
    if (item.Frame.DrawTop) p.drawLine(QPointF(r.Left, r.Top), QPointF(r.Right(), r.Top));
    if (item.Frame.DrawBottom) p.drawLine(QPointF(r.Left, r.Bottom()), QPointF(r.Right(), r.Bottom()));
    if (item.Frame.DrawLeft) p.drawLine(QPointF(r.Left, r.Top), QPointF(r.Left, r.Bottom()));
    if (item.Frame.DrawRight) p.drawLine(QPointF(r.Right(), r.Top), QPointF(r.Right(), r.Bottom()));
}

void DrawText(QPainter& p, const TDisplayItem& item) {
    if (!item.Transparent) p.fillRect(ToRect(item.Rect), ToColor(item.Color));
    p.save();
    // Intersecting keeps a clip the caller has already set, where replacing it would let text
    // escape that area.
    if (item.Clip) p.setClipRect(ToRect(item.Rect), Qt::IntersectClip);
    p.setFont(DrawingFont(item.Font));
    p.setPen(ToColor(item.Font.Color));
    for (size_t i = 0; i < item.Lines.size(); ++i) {
        const std::string& line = item.Lines[i];
        double x = item.Rect.Left;
        if (item.Alignment != TAlignment::taLeftJustify) {
            int32_t width = TextWidth(line, item.Font);
            x = item.Alignment == TAlignment::taRightJustify ? item.Rect.Right() - width
                                                             : item.Rect.Left + (item.Rect.Width - width) / 2.0;
        }
        // drawText takes the baseline, hence the ascent: with top 1000, line height 500 and ascent
        // 400, the second line is drawn at 1900.
        double y = item.Rect.Top + static_cast<double>(i) * item.LineHeight + item.Ascent;
        p.drawText(QPointF(x, y), QString::fromStdString(line));
    }
    p.restore();
    // The frame comes after the restore because its lines are centred on the rectangle's edges;
    // the text clip would cut off their outer half.
    DrawFrame(p, item);
}

void DrawShape(QPainter& p, const TDisplayItem& item) {
    const TRect100& r = item.Rect;
    p.setPen(MakePen(item.Pen.Width, item.Pen.Style, item.Pen.Color));
    p.setBrush(item.Brush.Clear ? QBrush(Qt::NoBrush) : QBrush(ToColor(item.Brush.Color)));
    switch (item.Shape) {
        case TQRShapeType::qrsHorLine: {
            // Dividing by 2.0 keeps the half unit of an odd height.
            double y = r.Top + r.Height / 2.0;
            p.drawLine(QPointF(r.Left, y), QPointF(r.Right(), y));
            break;
        }
        case TQRShapeType::qrsVertLine: {
            double x = r.Left + r.Width / 2.0;
            p.drawLine(QPointF(x, r.Top), QPointF(x, r.Bottom()));
            break;
        }
        case TQRShapeType::qrsRectangle: p.drawRect(ToRect(r)); break;
        case TQRShapeType::qrsRoundRect: {
            // A quarter of the shorter side, used both ways, keeps the corners circular: 4000 by
            // 2000 gives a radius of 500.
            double radius = std::min(r.Width, r.Height) / 4.0;
            p.drawRoundedRect(ToRect(r), radius, radius);
            break;
        }
        case TQRShapeType::qrsCircle: p.drawEllipse(ToRect(r)); break;
    }
    p.setBrush(Qt::NoBrush);
}

void DrawPicture(QPainter& p, const TDisplayItem& item) {
    QImage image = QImage::fromData(item.Png.data(), static_cast<int>(item.Png.size()), "PNG");
    // Data that does not decode as PNG draws nothing, not even the frame.
    if (image.isNull()) return;
    QRectF frame = ToRect(item.Rect);
    QRectF target = frame;
    if (!item.Stretch) {
        // Natural size: one pixel of the picture is 1/96 inch.
        QSizeF size(image.width() * 2540.0 / 96.0, image.height() * 2540.0 / 96.0);
        QPointF origin = frame.topLeft();
        // A picture larger than its frame starts outside it: 4000 wide in a frame of 3000 begins
        // 500 to the left, and the clip below crops both sides equally.
        if (item.Center) origin = frame.center() - QPointF(size.width() / 2, size.height() / 2);
        target = QRectF(origin, size);
    }
    p.save();
    p.setClipRect(frame, Qt::IntersectClip);
    p.drawImage(target, image);
    p.restore();
    DrawFrame(p, item);
}

}  // namespace

void RenderPage(QPainter& painter, const TQRPageList& page, double devicePerHundredth) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // The scale multiplies the transform already on the painter, so an offset set by the caller
    // still applies. At 1200 dpi the factor is 1200 / 2540, about 0.47.
    painter.scale(devicePerHundredth, devicePerHundredth);
    for (const TDisplayItem& item : page.Items) {
        switch (item.Kind) {
            case TItemKind::Text: DrawText(painter, item); break;
            case TItemKind::Shape: DrawShape(painter, item); break;
            case TItemKind::Picture: DrawPicture(painter, item); break;
        }
    }
    painter.restore();
}

}  // namespace report
