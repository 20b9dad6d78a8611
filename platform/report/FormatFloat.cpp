/*
 * Formats a number by a mask, fetching the current format settings on each call; an empty mask
 * uses only their decimal separator.
 */
#include "platform/report/FormatFloat.h"

#include "platform/rtl/FloatText.h"
#include "platform/rtl/NumberFormat.h"

namespace report {

std::string FormatFloat(std::string_view mask, double value) {
    const rtl::TFormatSettings settings = rtl::GetFormatSettings();
    if (mask.empty()) return rtl::FloatToStrGeneral(value, settings.DecimalSeparator);
    return rtl::FormatFloat(mask, value, settings);
}

}  // namespace report
