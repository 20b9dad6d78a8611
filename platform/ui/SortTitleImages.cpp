/*
 * Paints the sort marks with QPainter onto transparent pixmaps. Arrow and Neutral use the same
 * formulas for arrow size and image width, so the marks of one set are equally large and line up
 * in a title. SortOrderTitleImages fixes the order, and callers find an image by its index.
 */
#include "platform/ui/SortTitleImages.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>

namespace ui {

namespace {

QPixmap Blank(int width, int height, qreal ratio) {
    // The pixmap has device pixels while painting uses logical ones: 21 by 16 at ratio 2 gives 42
    // by 32 pixels, still drawn on as 21 by 16.
    QPixmap image(QSize(width, height) * ratio);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    return image;
}

// An arrow pointing up (ascending) or down, with the sort position beside it.
QPixmap Arrow(int height, const QColor& color, qreal ratio, bool ascending, int position) {
    // For height 16 the arrow is 10 wide and high, the image 10 + 8 + 3 = 21 wide, and the arrow
    // runs from 3 to 13. The minimum of 5 keeps it recognisable.
    const int arrow = std::max(5, height * 2 / 3);
    QPixmap image = Blank(arrow + height / 2 + 3, height, ratio);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    const qreal top = (height - arrow) / 2.0, bottom = top + arrow;
    QPainterPath path;
    if (ascending) {
        path.moveTo(arrow / 2.0, top);
        path.lineTo(arrow, bottom);
        path.lineTo(0, bottom);
    } else {
        path.moveTo(0, top);
        path.lineTo(arrow, top);
        path.lineTo(arrow / 2.0, bottom);
    }
    path.closeSubpath();
    p.drawPath(path);
    QFont digits;
    digits.setPixelSize(std::max(6, height * 3 / 5));
    digits.setBold(true);
    p.setFont(digits);
    p.setPen(color);
    // At height 16 the box starts at 11 and is 10 wide, which ends exactly at the image's right
    // edge.
    p.drawText(QRectF(arrow + 1, 0, height / 2.0 + 2, height), Qt::AlignLeft | Qt::AlignBottom,
               QString::number(position));
    return image;
}

// Two small hollow arrows, one up and one down: "can be sorted".
QPixmap Neutral(int height, const QColor& color, qreal ratio) {
    const int arrow = std::max(5, height * 2 / 3);
    QPixmap image = Blank(arrow + height / 2 + 3, height, ratio);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QColor faint = color;
    faint.setAlpha(110);
    p.setPen(QPen(faint, 1));
    p.setBrush(Qt::NoBrush);
    // The triangles stop 1 short of the middle on either side: at height 16 they cover 3 to 7 and
    // 9 to 13.
    const qreal top = (height - arrow) / 2.0, middle = height / 2.0, bottom = top + arrow;
    p.drawPolygon(QPolygonF({QPointF(arrow / 2.0, top), QPointF(arrow, middle - 1), QPointF(0, middle - 1)}));
    p.drawPolygon(QPolygonF({QPointF(0, middle + 1), QPointF(arrow, middle + 1), QPointF(arrow / 2.0, bottom)}));
    return image;
}

}  // namespace

std::vector<QPixmap> SortOrderTitleImages(int height, const QColor& color, qreal devicePixelRatio) {
    // A smaller request still gives images 8 high.
    height = std::max(8, height);
    std::vector<QPixmap> images;
    images.reserve(kSortTitleImageCount);
    // The push order is the index rule: position 3 lands at 4 and 5, and the neutral image follows
    // at 14.
    for (int position = 1; position <= 7; ++position) {
        images.push_back(Arrow(height, color, devicePixelRatio, true, position));
        images.push_back(Arrow(height, color, devicePixelRatio, false, position));
    }
    images.push_back(Neutral(height, color, devicePixelRatio));
    return images;
}

}  // namespace ui
