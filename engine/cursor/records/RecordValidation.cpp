// The checks a record passes before it is written: required fields and the
// minimum and maximum texts of the table's fields.
#include <cstring>

#include "engine/core/database/DataTable.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/routines/NumberRoutines.h"
#include "engine/core/routines/StringRoutines.h"
#include "engine/core/routines/TextForms.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "platform/os/OSLocale.h"
#include "platform/rtl/Bcd.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/IntText.h"

namespace quarry {

namespace {

// Copies the bytes out instead of casting the pointer, because a value in a byte buffer need not
// be aligned for T. The caller must supply at least sizeof(T) bytes.
template <typename T>
T Read(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// -1, 0, 1 of value against limit.
template <typename T>
int Order(T value, T limit) {
    return value < limit ? -1 : (limit < value ? 1 : 0);
}

}  // namespace

// Converts the limit text to the field's type and compares values, not texts: for an integer field
// 10 lies above a limit of "9", though as text it would sort below it. The value must be in the
// field's stored form. A limitKind of 1 means a minimum, anything else a maximum, and types
// without a case pass.
bool TDataCursor::CheckFieldLimit(const std::string& limit, uint8_t limitKind, uint8_t dataType,
                                  const uint8_t* value) const {
    int order = 0;
    switch (dataType) {
        case ftString:
            order = os::LocaleCompareStr(FLocaleID, reinterpret_cast<const char*>(value), limit.c_str(), false);
            break;
        case ftDate:
            order = Order(Read<int32_t>(value), rtl::DateTimeToTimeStamp(AnsiStrToDate(limit)).Date);
            break;
        case ftTime:
            order = Order(Read<int32_t>(value), rtl::DateTimeToTimeStamp(AnsiStrToTime(limit)).Time);
            break;
        case ftTimestamp: {
            const rtl::TTimeStamp stamp = rtl::DateTimeToTimeStamp(AnsiStrToDateTime(limit));
            // The stored form is one count of milliseconds, so day and time are joined the same
            // way: day 2 at 500 ms gives 2 * 86400000 + 500 = 172800500. The product is formed in
            // double because it would overflow 32 bits.
            order = Order(Read<double>(value), double(stamp.Date) * rtl::MSecsPerDay + stamp.Time);
            break;
        }
        case ftBoolean:
            // FALSE sorts below TRUE, as it does in the indexes: a minimum of
            // TRUE refuses FALSE and a maximum of FALSE refuses TRUE.
            order = Order(int(Read<uint16_t>(value) != 0), int(AnsiStrToBoolean(limit)));
            break;
        case ftSmallInt:
            order = Order<int64_t>(Read<int16_t>(value), StrToIntA(limit));
            break;
        case ftInteger:
            order = Order<int64_t>(Read<int32_t>(value), StrToIntA(limit));
            break;
        case ftWord:
            order = Order<int64_t>(Read<uint16_t>(value), StrToIntA(limit));
            break;
        case ftLargeInt:
            order = Order(Read<int64_t>(value), rtl::StrToInt64(limit));
            break;
        case ftFloat:
            order = Order(Read<double>(value), AnsiStrToFloat(limit));
            break;
        case ftBCD:
            order = Order(BcdValueToCurr(Read<rtl::TBcd>(value)), AnsiStrToCurr(limit));
            break;
        default:
            return true;
    }
    // Both limits are inclusive: 5 against a limit of 5 gives order 0 and passes as minimum and as
    // maximum.
    return limitKind == 1 ? order >= 0 : order <= 0;
}

// Fields are checked by position and the first failure raises an error with the field's name, so
// later fields go unreported.
void TDataCursor::CheckRecordValidity(const uint8_t* recordBuffer) const {
    const uint16_t count = GetPhysicalFieldCount();
    std::vector<uint8_t> value;
    for (uint16_t pos = 1; pos <= count; ++pos) {
        const TFieldDefinition& f = GetPhysicalFieldDefinitionByPos(pos);
        const std::string minimum = f.Minimum.Get();
        const std::string maximum = f.Maximum.Get();
        // An empty limit text means no limit.
        if (!f.Required && minimum.empty() && maximum.empty()) continue;
        // Zeroed again for each field so nothing of the previous one remains; the extra byte
        // leaves room for a string's terminator.
        value.assign(size_t(f.DataSize) + 1, 0);
        bool isBlank = false;
        InternalGetField(f, recordBuffer, value.data(), isBlank);
        const std::string name = f.FieldName.Get();
        if (f.Required && isBlank) RaiseError(QUARRY_REQDERR, "", name);
        // A NULL string is checked as the empty string; other NULLs pass.
        if (isBlank && f.DataType != ftString) continue;
        // A NULL string in a field that isn't required is still refused here when the minimum is,
        // say, "A", since the empty string sorts below it.
        if (!minimum.empty() && !CheckFieldLimit(minimum, 1, f.DataType, value.data()))
            RaiseError(QUARRY_MINVALERR, "", name);
        if (!maximum.empty() && !CheckFieldLimit(maximum, 2, f.DataType, value.data()))
            RaiseError(QUARRY_MAXVALERR, "", name);
    }
}

}  // namespace quarry
