#pragma once
// Small text helpers shared by the language drivers of NumWords. Internal.
#include <string>

namespace penwick::numwords {

// The text without blanks (and control characters) at either end.
std::string Trim(const std::string& text);

// The words of the last two digits of n: teens (11-19) as one word, else the
// tens word and the units word separated by a blank; empty for 0. The tables
// are indexed by the digit (teens by the number).
std::string TensAndUnits(int n, const char* const ones[10], const char* const teens[20], const char* const tens[10]);

// -Minor for a negative hundredths value (an amount between -1 and 0);
// rtl::EConvertError "Integer overflow" for the one value with no positive
// counterpart.
int NegatedMinor(int Minor);

}  // namespace penwick::numwords
