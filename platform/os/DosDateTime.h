#pragma once
// The DOS date-time: date in the high 16 bits (years since 1980 << 9, month << 5,
// day), time in the low 16 bits (hour << 11, minute << 5, seconds / 2), in local
// time. The one converter pair of the project (file ages, archive entries,
// backups). Safe from any thread.
#include <cstdint>
#include <optional>

namespace os {

// The smallest and largest values the form holds: 1980-01-01 00:00:00 and
// 2107-12-31 23:59:58.
inline constexpr uint32_t kDosDateTimeMin = (1u << 5 | 1u) << 16;
inline constexpr uint32_t kDosDateTimeMax =
    (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;

// A time (seconds since 1970, UTC) as a local DOS date-time; times before 1980
// or after 2107 are clamped to the ends of the range, odd seconds round down.
uint32_t UnixToDosDateTime(int64_t seconds);
// The time of a local DOS date-time; nullopt when its fields are no date or time
// (month 0 or 13, day 0, hour 24, minute 60, seconds 60 ...).
std::optional<int64_t> DosDateTimeToUnix(uint32_t dosDateTime);
// Now as a DOS date-time.
uint32_t NowDosDateTime();

}  // namespace os
