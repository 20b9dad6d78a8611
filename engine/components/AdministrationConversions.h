#pragma once
// The conversions both administrations of the components share (the engine's
// in-process one and the session's remote one): texts between UTF-8 and the
// engine's 8-bit code page, name lists, and an event's settings in the
// engine's form (either event record: they carry the same fields).
#include <string>

#include "engine/components/QuarryEngineTypes.h"
#include "platform/os/AnsiCodePage.h"
#include "platform/rtl/Strings.h"

namespace quarry::administration {

inline std::string A(const std::string& text) { return os::Utf8ToAnsi(text); }
inline std::string U(const std::string& text) { return os::AnsiToUtf8(text); }

template <class TNames>
void FillList(rtl::TStrings& list, const TNames& names) {
    list.Clear();
    for (const std::string& name : names) list.Add(U(name));
}

template <class TNames>
TNames ListOf(const rtl::TStrings& list) {
    TNames names;
    for (int i = 0; i < list.Count(); ++i) names.push_back(A(list.Get(i)));
    return names;
}

template <class TEvent>
TEvent EventOf(const std::string& description, TEventRunType runType, double startDate, double endDate,
               double startTime, double endTime, uint16_t interval, const TEventDays& days,
               TEventDayOfMonth dayOfMonth, TEventDayOfWeek dayOfWeek, const TEventMonths& months) {
    TEvent e;
    e.Description = A(description);
    e.RunType = uint8_t(runType);
    e.StartDate = startDate;
    e.EndDate = endDate;
    e.StartTime = startTime;
    e.EndTime = endTime;
    e.Interval = interval;
    e.Days = days;
    e.DayOfMonth = DayOfMonthToEngine(dayOfMonth);
    e.DayOfWeek = DayOfWeekToEngine(dayOfWeek);
    e.Months = months;
    return e;
}

}  // namespace quarry::administration
