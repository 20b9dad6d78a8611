#pragma once
// The repeat values of a recurring transaction and how each moves its next
// date on. Pure.
#include <string>
#include <vector>

#include "platform/rtl/DateTime.h"

namespace penwick {

// The eleven values in the order the recurring dialog offers them.
const std::vector<std::string>& RepeatValues();

enum class TRepeatKind { Once, Step, Disabled, Unknown };

// What a value means: "Once" posts one period and ends the row, "Disabled"
// never posts, every other known value steps the date; anything else
// (misspelt, empty) is Unknown.
TRepeatKind RepeatKind(const std::string& repeat);

// The date one period after date; date itself for "Once", "Disabled" and
// unknown values.
rtl::TDateTime StepByRepeat(const std::string& repeat, rtl::TDateTime date);

}  // namespace penwick
