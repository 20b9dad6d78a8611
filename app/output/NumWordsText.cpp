#include "app/output/NumWordsText.h"

#include <climits>

#include "platform/rtl/ConvertError.h"

namespace penwick::numwords {

std::string Trim(const std::string& text) {
    size_t first = 0, last = text.size();
    while (first < last && static_cast<unsigned char>(text[first]) <= ' ') ++first;
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ') --last;
    return text.substr(first, last - first);
}

std::string TensAndUnits(int n, const char* const ones[10], const char* const teens[20], const char* const tens[10]) {
    const int r = n % 100;
    if (r >= 11 && r <= 19) return teens[r];
    std::string s;
    if (n % 10 > 0) s = ones[n % 10];
    if ((n / 10) % 10 > 0) s = std::string(tens[(n / 10) % 10]) + " " + s;
    return Trim(s);
}

int NegatedMinor(int Minor) {
    if (Minor == INT_MIN) throw rtl::EConvertError("Integer overflow");
    return -Minor;
}

}  // namespace penwick::numwords
