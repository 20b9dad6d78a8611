/*
 * Packs Unix seconds into the 32-bit DOS form and back through the C library's local time calls,
 * so results depend on the process's time zone.
 */
#include "platform/os/DosDateTime.h"

#include <algorithm>
#include <ctime>

namespace os {

uint32_t UnixToDosDateTime(int64_t seconds) {
    const time_t t = static_cast<time_t>(seconds);
    struct tm local = {};
    // The conversion fails when the year does not fit struct tm, so the sign picks the end of the
    // range.
    if (::localtime_r(&t, &local) == nullptr) return seconds < 0 ? kDosDateTimeMin : kDosDateTimeMax;
    const int year = local.tm_year + 1900;
    if (year < 1980) return kDosDateTimeMin;
    if (year > 2107) return kDosDateTimeMax;
    const uint32_t date = static_cast<uint32_t>((year - 1980) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
    // 13:45:30 gives 26624 + 1440 + 15 = 28079; a leap second of 60 is held to 59 and stored as
    // 29.
    const uint32_t time =
        static_cast<uint32_t>(local.tm_hour << 11 | local.tm_min << 5 | std::min(local.tm_sec, 59) / 2);
    return date << 16 | time;
}

std::optional<int64_t> DosDateTimeToUnix(uint32_t dos) {
    const int seconds = static_cast<int>(dos & 31u) * 2;
    const int minute = static_cast<int>((dos >> 5) & 63u);
    const int hour = static_cast<int>((dos >> 11) & 31u);
    const int day = static_cast<int>((dos >> 16) & 31u);
    const int month = static_cast<int>((dos >> 21) & 15u);
    const int year = static_cast<int>(dos >> 25) + 1980;
    if (seconds > 59 || minute > 59 || hour > 23 || day < 1 || month < 1 || month > 12) return std::nullopt;
    struct tm local = {};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = seconds;
    // Lets mktime decide whether summer time applies.
    local.tm_isdst = -1;
    const time_t result = ::mktime(&local);
    // -1 is a moment in 1969, so no date from 1980 on can be mistaken for it.
    if (result == static_cast<time_t>(-1)) return std::nullopt;
    return static_cast<int64_t>(result);
}

uint32_t NowDosDateTime() { return UnixToDosDateTime(static_cast<int64_t>(::time(nullptr))); }

}  // namespace os
