#pragma once
// Text at the edge between the layer's UTF-8 strings and Qt's QString.
#include <QString>

#include <string>

namespace ui {

inline QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace ui
