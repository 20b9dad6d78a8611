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

int NegatedMinor(int Minor) {
    if (Minor == INT_MIN) throw rtl::EConvertError("Integer overflow");
    return -Minor;
}

}  // namespace penwick::numwords
