/*
 * Text helpers for splitting, padding, trimming, searching, replacing, quoting and number
 * conversion, along with small character, flag and integer helpers. Text is handled byte by byte,
 * so lengths and positions count bytes. The SQL functions take zero-terminated strings, and
 * several of them pass the work to the string_view functions; positions start at 1, with 0 for not
 * found. Parsing of integers goes through TryStrToInt64A, with the narrower types checked against
 * their ranges afterwards.
 */
#include "engine/core/routines/StringRoutines.h"

#include <cstring>
#include <limits>

#include "engine/core/routines/TextForms.h"
#include "platform/os/OSLocale.h"
#include "platform/rtl/ConvertError.h"
#include "platform/rtl/FloatText.h"

namespace quarry {

std::string CutToken(std::string& text, std::string_view delimiter) {
    // An empty delimiter would be found at 0 and remove nothing, leaving StrSplit in an endless
    // loop, so it counts as not found.
    const size_t pos = delimiter.empty() ? std::string::npos : text.find(delimiter);
    if (pos == std::string::npos) {
        // Without a delimiter the whole text is the token and text is left empty, which ends
        // StrSplit's loop.
        std::string token;
        token.swap(text);
        return token;
    }
    std::string token = text.substr(0, pos);
    text.erase(0, pos + delimiter.size());
    return token;
}

// The list takes text by value because cutting uses it up. "a,,b" gives "a", "" and "b", but "a,"
// gives only "a", since nothing is left after the last delimiter.
void StrSplit(std::string text, std::string_view delimiter, std::vector<std::string>& list) {
    list.clear();
    while (!text.empty()) list.push_back(CutToken(text, delimiter));
}

bool SameLocaleStrings(int32_t localeID, const std::vector<std::string>* list1,
                       const std::vector<std::string>* list2) {
    // A null list equals only another null list, not an empty one.
    if ((list1 == nullptr) != (list2 == nullptr)) return false;
    if (list1 == nullptr) return true;
    if (list1->size() != list2->size()) return false;
    for (size_t i = 0; i < list1->size(); ++i)
        if (os::LocaleCompareText(localeID, (*list1)[i], (*list2)[i], true) != 0) return false;
    return true;
}

std::string PadLeft(const std::string& text, size_t length, char padChar) {
    // Text that is already long enough comes back whole; padding never cuts.
    if (text.size() >= length) return text;
    return std::string(length - text.size(), padChar) + text;
}

std::string PadRight(const std::string& text, size_t length, char padChar) {
    if (text.size() >= length) return text;
    return text + std::string(length - text.size(), padChar);
}

std::string DuplicateStr(std::string_view text, int32_t count) {
    std::string result;
    if (count <= 0) return result;
    result.reserve(text.size() * static_cast<size_t>(count));
    for (int32_t k = 0; k < count; ++k) result.append(text);
    return result;
}

std::string LeftChars(std::string_view text, int32_t count) {
    if (count <= 0) return {};
    return std::string(text.substr(0, static_cast<size_t>(count)));
}

std::string RightChars(std::string_view text, int32_t count) {
    if (count <= 0) return {};
    if (static_cast<size_t>(count) >= text.size()) return std::string(text);
    return std::string(text.substr(text.size() - static_cast<size_t>(count)));
}

std::string MidChars(std::string_view text, int32_t start, int32_t count) {
    if (start < 1) start = 1;
    // A start beyond the end gives an empty string here, because substr would throw for a position
    // past the size. From "abcdef", start 2 and count 3 give "bcd".
    if (count <= 0 || static_cast<size_t>(start) > text.size()) return {};
    return std::string(text.substr(static_cast<size_t>(start) - 1, static_cast<size_t>(count)));
}

int32_t PosStr(std::string_view substr, std::string_view text) {
    // find would report an empty substr at the very beginning; here it counts as not found.
    if (substr.empty()) return 0;
    const size_t pos = text.find(substr);
    return pos == std::string_view::npos ? 0 : static_cast<int32_t>(pos) + 1;
}

int32_t LastPos(std::string_view substr, std::string_view text) {
    if (substr.empty()) return 0;
    const size_t pos = text.rfind(substr);
    return pos == std::string_view::npos ? 0 : static_cast<int32_t>(pos) + 1;
}

namespace {
// The unsigned cast matters where char is signed: bytes from 128 up would be negative and get
// trimmed as blanks.
bool IsTrimmed(char c) { return static_cast<uint8_t>(c) <= ' '; }
}  // namespace

std::string TrimStr(std::string_view text) { return TrimLeftStr(TrimRightStr(text)); }

std::string TrimLeftStr(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && IsTrimmed(text[i])) ++i;
    return std::string(text.substr(i));
}

std::string TrimRightStr(std::string_view text) {
    size_t n = text.size();
    while (n > 0 && IsTrimmed(text[n - 1])) --n;
    return std::string(text.substr(0, n));
}

std::string UpperCaseAscii(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return result;
}

void SQLTrimLeading(char* buffer, char trimChar) {
    size_t skip = 0;
    while (buffer[skip] != '\0' && buffer[skip] == trimChar) ++skip;
    // The + 1 moves the terminating zero along. The two ranges overlap, which memmove allows and
    // memcpy doesn't.
    if (skip > 0) std::memmove(buffer, buffer + skip, std::strlen(buffer + skip) + 1);
}

void SQLTrimTrailing(char* buffer, char trimChar) {
    size_t n = std::strlen(buffer);
    while (n > 0 && buffer[n - 1] == trimChar) --n;
    buffer[n] = '\0';
}

void SQLTrimBoth(char* buffer, char trimChar) {
    // Trimming the end first leaves fewer bytes for SQLTrimLeading to move.
    SQLTrimTrailing(buffer, trimChar);
    SQLTrimLeading(buffer, trimChar);
}

std::string SQLLeft(const char* text, int32_t count) {
    if (count <= 0) return {};
    // strnlen looks at no more than count bytes, so a long text isn't scanned to its end.
    return std::string(text, strnlen(text, static_cast<size_t>(count)));
}

std::string SQLRight(const char* text, int32_t count) {
    const size_t length = std::strlen(text);
    // A count greater than the length gives an empty string, unlike RightChars, which returns the
    // whole text.
    if (count <= 0 || static_cast<size_t>(count) > length) return {};
    return std::string(text + length - static_cast<size_t>(count));
}

std::string SQLRepeat(const char* text, int32_t count) { return DuplicateStr(text, count); }

int32_t SQLPosition(const char* substr, const char* text) {
    return PosStr(std::string_view(substr), std::string_view(text));
}

int32_t SQLOccurs(const char* substr, const char* text) {
    const std::string_view find(substr), in(text);
    if (find.empty()) return 0;
    int32_t count = 0;
    // The search goes on behind each match, so matches don't overlap: "aa" occurs once in "aaa".
    // SQLReplace steps the same way, which keeps SQLReplaceLength exact.
    for (size_t pos = in.find(find); pos != std::string_view::npos; pos = in.find(find, pos + find.size()))
        ++count;
    return count;
}

size_t SQLReplaceLength(const char* text, const char* find, const char* replace) {
    const size_t length = std::strlen(text);
    if (*find == '\0') return length;
    const size_t occurrences = static_cast<size_t>(SQLOccurs(find, text));
    // The matches don't overlap, so the subtraction can't go below zero. Replacing "-" by "--" in
    // "a-b-c" gives 5 - 2 + 4 = 7.
    return length - occurrences * std::strlen(find) + occurrences * std::strlen(replace);
}

std::string SQLReplace(const char* text, const char* find, const char* replace) {
    const std::string_view in(text), what(find), with(replace);
    if (what.empty() || what == with) return std::string(in);
    std::string result;
    result.reserve(SQLReplaceLength(text, find, replace));
    // Marks the start of the text not yet copied. Only the source is searched, never the inserted
    // text, so replacing "a" by "aa" comes to an end.
    size_t from = 0;
    for (size_t pos = in.find(what); pos != std::string_view::npos; pos = in.find(what, from)) {
        result.append(in.substr(from, pos - from));
        result.append(with);
        from = pos + what.size();
    }
    result.append(in.substr(from));
    return result;
}

std::string RemoveLineBreaks(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n') result.push_back(c);
    return result;
}

std::string UndoubleQuotes(std::string_view text, char quoteChar) {
    // With a quoteChar other than the two quote marks, both kinds count as quotes.
    auto isQuote = [quoteChar](char c) {
        if (quoteChar == '"' || quoteChar == '\'') return c == quoteChar;
        return c == '"' || c == '\'';
    };
    std::string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        result.push_back(text[i]);
        // Skips the second of two equal quotes, so pairs are taken from the left: three in a row
        // become two. A single quote next to a double quote is no pair.
        if (isQuote(text[i]) && i + 1 < text.size() && text[i + 1] == text[i]) ++i;
    }
    return result;
}

// Control characters can't stand inside the quotes, so each is written as +# and its code: a, line
// feed, b becomes 'a'+#10+'b'. The opening quote is always written, so empty text gives '' and
// text starting with a control character starts with ''.
std::string StrToSQLLiteral(std::string_view text) {
    std::string result = "'";
    bool inQuotes = true;
    for (char c : text) {
        if (static_cast<uint8_t>(c) < 32) {
            if (inQuotes) {
                result += '\'';
                inQuotes = false;
            }
            result += "+#" + std::to_string(static_cast<int>(static_cast<uint8_t>(c)));
        } else {
            if (!inQuotes) {
                result += "+'";
                inQuotes = true;
            }
            if (c == '\'') result += '\'';
            result += c;
        }
    }
    // After a control character at the end the quotes are already closed.
    if (inQuotes) result += '\'';
    return result;
}

bool IsIdentStartChar(char c) {
    const uint8_t b = static_cast<uint8_t>(c);
    // Bytes 128 to 254 count as letters whatever their character set; 255 doesn't.
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_' || (b >= 128 && b <= 254);
}

bool IsDigitChar(char c) { return c >= '0' && c <= '9'; }

bool IsIdentChar(char c) { return IsIdentStartChar(c) || IsDigitChar(c); }

bool IsIdentSymbolChar(char c) { return c == '!' || c == '$' || c == '@'; }

bool IsDefaultSpaceChar(char c) {
    const uint8_t b = static_cast<uint8_t>(c);
    // In ASCII these are * + , - . / and : ; < = > and the backslash and backquote. The blank
    // itself is not among them.
    return (b >= 42 && b <= 47) || (b >= 58 && b <= 62) || b == 92 || b == 96;
}

bool IsFlagSet(uint32_t flags, int flag) {
    // Shifting a 32-bit value by a negative count or by 32 and more is undefined, so such flags
    // read as off, and SetFlag ignores them.
    if (flag < 0 || flag > 31) return false;
    return (flags >> flag) & 1u;
}

void SetFlag(uint32_t& flags, int flag, bool on) {
    if (flag < 0 || flag > 31) return;
    if (on)
        flags |= 1u << flag;
    else
        flags &= ~(1u << flag);
}

std::string IntToStrA(int32_t value) { return std::to_string(value); }

std::string Int64ToStrA(int64_t value) { return std::to_string(value); }

std::string FloatToStrA(double value) {
    return rtl::FloatToStrGeneral(value, ProcessDecimalSeparator());
}

// Accepts leading spaces, one sign and then digits to the end; a trailing space makes it fail. On
// failure value keeps what it had.
bool TryStrToInt64A(std::string_view text, int64_t& value) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Empty text, only spaces or a lone sign hold no digits.
    if (i == text.size()) return false;
    uint64_t magnitude = 0;
    // The negative side reaches one further, to 2^63, so that INT64_MIN can be read.
    const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tests before multiplying, so magnitude never passes limit. For 9223372036854775808
        // without a sign, the last digit 8 gives (limit - 8) / 10 = 922337203685477579, which is
        // less than the 922337203685477580 read so far, so it fails.
        if (magnitude > (limit - digit) / 10) return false;
        magnitude = magnitude * 10 + digit;
    }
    // The negation is done unsigned because 2^63 has no positive int64_t form.
    value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

namespace {
bool InRange(std::string_view text, int64_t low, int64_t high) {
    int64_t value = 0;
    return TryStrToInt64A(text, value) && value >= low && value <= high;
}
}  // namespace

int32_t StrToIntA(std::string_view text) {
    int64_t value = 0;
    // Parsing in 64 bits first lets a value just outside 32 bits be seen and refused instead of
    // being cut.
    if (!TryStrToInt64A(text, value) || value < INT32_MIN || value > INT32_MAX)
        throw rtl::EConvertError("'" + std::string(text) + "' is not a valid integer value");
    return static_cast<int32_t>(value);
}

bool IsValidWordStr(std::string_view text) { return InRange(text, 0, 65535); }
bool IsValidIntegerStr(std::string_view text) { return InRange(text, INT32_MIN, INT32_MAX); }
bool IsValidSmallIntStr(std::string_view text) { return InRange(text, -32768, 32767); }
bool IsValidLargeIntStr(std::string_view text) {
    int64_t value = 0;
    return TryStrToInt64A(text, value);
}

// After INT32_MAX the count starts again at 1, so 0 and negative numbers are not reached from a
// positive value.
int32_t IncrementID(int32_t value) { return value == INT32_MAX ? 1 : value + 1; }

int64_t RoundUpToMultiple(int64_t value, int64_t multiple) {
    if (multiple <= 0) return value;
    const int64_t remainder = value % multiple;
    if (remainder == 0) return value;
    // For a negative value the remainder is negative or zero, and taking it away moves up towards
    // zero: with multiple 8, 13 becomes 16 and -13 becomes -8.
    return remainder > 0 ? value + (multiple - remainder) : value - remainder;
}

}  // namespace quarry
