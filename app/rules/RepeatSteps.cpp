/*
 * Classifies a Repeat text and steps a date by it, matching exactly, so "monthly" is Unknown.
 * RepeatValues and StepByRepeat must be kept in step: a value added to the list alone would count
 * as Step yet leave the date unchanged, and the posting loop relies on the date moving.
 */
#include "app/rules/RepeatSteps.h"

#include "app/rules/DateSteps.h"

namespace penwick {

const std::vector<std::string>& RepeatValues() {
    static const std::vector<std::string> values = {"Once",    "Weekly",    "Biweekly",  "15 Days",
                                                    "28 Days", "30 Days",   "Monthly",   "Bimonthly",
                                                    "Quarterly", "Annually", "Disabled"};
    return values;
}

TRepeatKind RepeatKind(const std::string& repeat) {
    // "Once" and "Disabled" are in the list as well, so they are tested before the loop, which
    // would class them as Step.
    if (repeat == "Once") return TRepeatKind::Once;
    if (repeat == "Disabled") return TRepeatKind::Disabled;
    for (const std::string& value : RepeatValues())
        if (value == repeat) return TRepeatKind::Step;
    return TRepeatKind::Unknown;
}

rtl::TDateTime StepByRepeat(const std::string& repeat, rtl::TDateTime date) {
    if (repeat == "Weekly") return AddWeeks(1, date);
    if (repeat == "Biweekly") return AddWeeks(2, date);
    if (repeat == "15 Days") return AddDays(15, date);
    if (repeat == "28 Days") return AddDays(28, date);
    if (repeat == "30 Days") return AddDays(30, date);
    if (repeat == "Monthly") return AddMonths(1, date);
    if (repeat == "Bimonthly") return AddMonths(2, date);
    if (repeat == "Quarterly") return AddQuarters(1, date);
    if (repeat == "Annually") return AddYears(1, date);
    return date;
}

}  // namespace penwick
