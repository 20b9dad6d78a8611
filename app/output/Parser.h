#pragma once
// TParser: splits a text at a dividing string. Setting StringToParse fills
// Strings at once: each text before an occurrence of DividingString is one
// part (two separators in a row give an empty part), the rest after the last
// separator is the last part unless it is empty. An empty DividingString is
// never found. Without CaseSensitive the separator matches letters of either
// case (A to Z and the Latin-1 letters of UTF-8 text, compared per character,
// so positions never shift). Pure; owns Strings; one thread at a time.
#include <string>
#include <vector>

namespace penwick {

class TParser {
public:
    std::string DividingString;
    bool CaseSensitive = false;

    void SetStringToParse(const std::string& text);
    const std::vector<std::string>& Strings() const { return strings_; }

private:
    std::vector<std::string> strings_;
};

}  // namespace penwick
