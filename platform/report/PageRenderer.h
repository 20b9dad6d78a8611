#pragma once
// Draws a page's display list with a painter: the one drawing code of the
// preview, the printer and the PDF export. devicePerHundredth is the number
// of device pixels per hundredth of a millimetre; the page's top left corner
// is the painter's origin. Main thread only.
#include <QPainter>

#include "platform/report/DisplayList.h"

namespace report {

void RenderPage(QPainter& painter, const TQRPageList& page, double devicePerHundredth);

}  // namespace report
