/*
 * Compares report values and turns them into the text that is printed, both by switching on Kind,
 * which decides which one of the value's members counts.
 */
#include "platform/report/ReportValue.h"

#include <cmath>

#include "platform/rtl/DateTimeFormat.h"
#include "platform/rtl/FloatText.h"
#include "platform/rtl/FormatSettings.h"

namespace report {

// Values of different kinds are unequal even when their numbers agree: the number 2 is not the
// date-time 2. Members the kind does not use are ignored.
bool TReportValue::operator==(const TReportValue& other) const {
    if (Kind != other.Kind) return false;
    switch (Kind) {
        case TValueKind::Null: return true;
        case TValueKind::Boolean: return Bool == other.Bool;
        case TValueKind::Number:
        case TValueKind::DateTime: return Number == other.Number;
        case TValueKind::String: return Text == other.Text;
    }
    return false;
}

std::string PrintedText(const TReportValue& value) {
    switch (value.Kind) {
        case TValueKind::Null: return {};
        case TValueKind::Boolean: return value.Bool ? "True" : "False";
        case TValueKind::Number: return rtl::FloatToStrGeneral(value.Number, rtl::GetDecimalSeparator());
        case TValueKind::String: return value.Text;
        case TValueKind::DateTime: {
            const rtl::TFormatSettings settings = rtl::GetFormatSettings();
            // The fraction of the day count is the time of day: 45000.0 prints the date alone,
            // 45000.5 adds noon.
            double whole = std::floor(value.Number);
            std::string text = rtl::FormatDateTime(settings.ShortDateFormat, value.Number, settings);
            if (value.Number != whole)
                text += " " + rtl::FormatDateTime(settings.LongTimeFormat, value.Number, settings);
            return text;
        }
    }
    return {};
}

}  // namespace report
