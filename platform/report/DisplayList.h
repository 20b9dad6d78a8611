#pragma once
// A generated page: the display list of every element printed on it, in the
// order printed. Rectangles are absolute on the page in hundredths of a
// millimetre. Text items carry their final lines as laid out on the
// reference device (TextLayout.h), so that every output shows the same breaks.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/report/ReportModel.h"

namespace report {

struct TRect100 {
    int32_t Left = 0, Top = 0, Width = 0, Height = 0;
    int32_t Right() const { return Left + Width; }
    int32_t Bottom() const { return Top + Height; }
    bool operator==(const TRect100&) const = default;
};

enum class TItemKind { Text, Shape, Picture };

struct TDisplayItem {
    TItemKind Kind = TItemKind::Text;
    std::string BandName;     // the band that printed it
    std::string ElementName;  // the element that printed it
    TRect100 Rect;
    // Text
    std::string Text;
    std::vector<std::string> Lines;
    int32_t LineHeight = 0;   // hundredths of a mm
    int32_t Ascent = 0;
    int FirstLine = 0;        // lines before it were printed on an earlier page
    TQRFont Font;
    TAlignment Alignment = TAlignment::taLeftJustify;
    bool Clip = true;
    bool Transparent = true;
    uint32_t Color = 0xFFFFFF;
    TQRFrame Frame;
    // Shape
    TQRShapeType Shape = TQRShapeType::qrsRectangle;
    TQRPen Pen;
    TQRBrush Brush;
    // Picture
    std::vector<uint8_t> Png;
    bool Stretch = false;
    bool Center = false;
};

struct TQRPageList {
    std::vector<TDisplayItem> Items;
};

}  // namespace report
