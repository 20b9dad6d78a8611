#include "engine/sql/parse/SqlTextMasking.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "engine/expr/ExpressionParser.h"

namespace quarry {

namespace {

constexpr std::string_view Mask = "'****'";

// Where the tokenizer cannot follow the text, nothing after the first
// ENCRYPTED is trusted to be free of a password: the first word the
// tokenizer took for the keyword (names compare by collation, so that word
// may be spelt with ignorable bytes), or the first plain occurrence.
std::string CutAtEncrypted(std::string_view text, size_t firstKeyword) {
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    size_t at = std::min(upper.find("ENCRYPTED"), firstKeyword);
    if (at == std::string::npos) return std::string(text);
    return std::string(text.substr(0, at)) + "ENCRYPTED WITH " + std::string(Mask);
}

}  // namespace

std::string MaskStatementSecrets(std::string_view text) {
    // Spans [begin, end) of every password string.
    std::vector<std::pair<size_t, size_t>> secrets;
    size_t firstKeyword = std::string::npos;
    try {
        TExpressionParser tokens;
        tokens.SetExpression(text);
        tokens.NextToken();
        // 0: outside, 1: after ENCRYPTED, 2: after ENCRYPTED WITH.
        int state = 0;
        // After ENCRYPTED WITH any word, name, string or number is the
        // password; right after ENCRYPTED a string or quoted name is one too
        // (WITH left out). Texts that do not parse are masked all the same.
        auto secret = [&] {
            const uint8_t kind = tokens.Token();
            if (state == 2)
                return tokens.TokenIsString() || tokens.TokenIsSymbol() || kind == tkInteger || kind == tkNumber;
            return state == 1 && (tokens.TokenIsString() || (tokens.TokenIsSymbol() && kind != tkIdentifier));
        };
        auto part = [&] {
            const uint8_t kind = tokens.Token();
            return tokens.TokenIsString() || tokens.TokenIsSymbol() || kind == tkInteger || kind == tkNumber;
        };
        while (tokens.Token() != tkEnd) {
            if (secret()) {
                size_t begin = tokens.TokenOffset();
                tokens.NextToken();
                // Tokens written against it (2'secret') belong to the same password.
                while (tokens.Token() != tkEnd && tokens.TokenOffset() == tokens.LastTokenEnd() && part())
                    tokens.NextToken();
                secrets.emplace_back(begin, tokens.LastTokenEnd());
                state = 0;
                continue;
            }
            if (tokens.CheckTokenSymbol("ENCRYPTED")) {
                state = 1;
                firstKeyword = std::min(firstKeyword, tokens.TokenOffset());
            }
            else if (state == 1 && tokens.CheckTokenSymbol("WITH")) state = 2;
            else state = 0;
            tokens.NextToken();
        }
    } catch (...) {
        return CutAtEncrypted(text, firstKeyword);
    }
    std::string out;
    size_t pos = 0;
    for (auto [begin, end] : secrets) {
        if (begin < pos || end > text.size() || end < begin) return CutAtEncrypted(text, firstKeyword);
        out.append(text.substr(pos, begin - pos));
        out.append(Mask);
        pos = end;
    }
    out.append(text.substr(pos));
    return out;
}

}  // namespace quarry
