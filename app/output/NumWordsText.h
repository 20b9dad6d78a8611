#pragma once
// Small text helpers shared by the language drivers of NumWords. Internal.
#include <string>

namespace penwick::numwords {

// The text without blanks (and control characters) at either end.
std::string Trim(const std::string& text);

// -Minor for a negative hundredths value (an amount between -1 and 0);
// rtl::EConvertError "Integer overflow" for the one value with no positive
// counterpart.
int NegatedMinor(int Minor);

}  // namespace penwick::numwords
