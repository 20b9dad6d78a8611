#pragma once
// The title images of a sort order, drawn by us: for the sort positions 1 to
// 7, image 2(i-1) is "ascending, position i" and 2(i-1)+1 "descending,
// position i" (an arrow with the position's digit); image 14 is the neutral
// mark of a column that can be sorted but is not. Each image is height pixels
// high at the device pixel ratio given. Main thread only (QPixmap).
#include <vector>

#include <QColor>
#include <QPixmap>

namespace ui {

inline constexpr int kSortTitleImageCount = 15;
inline constexpr int kNeutralSortImage = 14;

std::vector<QPixmap> SortOrderTitleImages(int height, const QColor& color, qreal devicePixelRatio = 1.0);

}  // namespace ui
