#pragma once
// A value as the report layer computes it: null, a Boolean, a number, a text or
// a date-time. Numbers of every field kind (integer, float, currency) are
// doubles here; a date-time keeps the run-time's day count.
// Plain value type; thread-safe as any value.
#include <string>
#include "platform/rtl/DateTime.h"

namespace report {

enum class TValueKind { Null, Boolean, Number, String, DateTime };

struct TReportValue {
    TValueKind Kind = TValueKind::Null;
    bool Bool = false;
    double Number = 0;  // also the day count of a date-time
    std::string Text;

    static TReportValue Null() { return {}; }
    static TReportValue FromBool(bool b) { TReportValue v; v.Kind = TValueKind::Boolean; v.Bool = b; return v; }
    static TReportValue FromNumber(double d) { TReportValue v; v.Kind = TValueKind::Number; v.Number = d; return v; }
    static TReportValue FromString(std::string s) { TReportValue v; v.Kind = TValueKind::String; v.Text = std::move(s); return v; }
    static TReportValue FromDateTime(rtl::TDateTime d) { TReportValue v; v.Kind = TValueKind::DateTime; v.Number = d; return v; }

    bool IsNull() const { return Kind == TValueKind::Null; }
    bool operator==(const TReportValue& other) const;
};

// The printed text of a value: a string as it is; a number in the general
// form of the run-time with the current decimal separator, no currency string
// and no thousands separators; a date-time by the short date format (with the
// long time format when it has a time of day); "True" or "False"; null empty.
std::string PrintedText(const TReportValue& value);

}  // namespace report
