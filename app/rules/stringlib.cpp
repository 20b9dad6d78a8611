/*
 * Finds and cuts text by positions that count from 1, turning them into std::string offsets only
 * where the bytes are read. StrMatchAt is the single matching step under StrNthPos and
 * StrReplaceAll; StrDeleteNth and StrField in turn locate their cuts with StrNthPos. StrCountOf
 * scans with std::string::find but steps past each match in the same way, so its count agrees with
 * the occurrences StrNthPos can reach.
 */
#include "app/rules/stringlib.h"

namespace penwick {

bool StrMatchAt(const std::string& text, const std::string& pattern, int position, int& after) {
    after = position;
    if (pattern.empty() || position < 1) return false;
    const size_t start = size_t(position - 1);
    // The first test guards the second: with start beyond the end, the unsigned subtraction would
    // wrap to a huge number and let the match go on.
    if (start > text.size() || text.size() - start < pattern.size()) return false;
    if (text.compare(start, pattern.size(), pattern) != 0) return false;
    after = position + int(pattern.size());
    return true;
}

int ClampInt(int value, int low, int high) {
    // low is tested first, so it wins when the range is reversed: ClampInt(0, 1, 0) is 1.
    if (value < low) return low;
    return value < high ? value : high;
}

std::string StrLeft(const std::string& text, int n) {
    if (n <= 0 || size_t(n) > text.size()) return {};
    return text.substr(0, size_t(n));
}

std::string StrRight(const std::string& text, int n) {
    if (n < 1 || size_t(n) > text.size()) return {};
    return text.substr(text.size() - size_t(n));
}

std::string StrMid(const std::string& text, int start, int n) {
    if (n < 0 || text.empty()) return {};
    const int length = int(text.size());
    start = ClampInt(start, 1, length);
    // Summed in 64 bits because start + n can exceed an int. For "abcdef", start 0 and n 3 give
    // "abc"; start 9 is clamped to 6, and 6 + 3 - 1 = 8 passes the length 6, so the result is
    // empty.
    if (int64_t(start) + n - 1 > length) return {};
    return text.substr(size_t(start - 1), size_t(n));
}

int StrNthPos(const std::string& text, const std::string& pattern, int n) {
    if (n < 1 || pattern.empty()) return 0;
    int found = 0;
    for (int pos = 1; pos <= int(text.size());) {
        int after = 0;
        if (StrMatchAt(text, pattern, pos, after)) {
            if (++found == n) return pos;
            // Going on after the match keeps occurrences from overlapping: "aaa" holds "aa" once,
            // at 1, and the scan resumes at 3.
            pos = after;
        } else {
            ++pos;
        }
    }
    return 0;
}

int StrCountOf(const std::string& text, const std::string& pattern) {
    // One scan from the left; asking StrNthPos for each next occurrence
    // would rescan the text from its start every time.
    if (pattern.empty()) return 0;
    int count = 0;
    for (size_t pos = text.find(pattern); pos != std::string::npos; pos = text.find(pattern, pos + pattern.size()))
        ++count;
    return count;
}

std::string StrReplaceAll(const std::string& text, const std::string& pattern, const std::string& replacement) {
    if (pattern.empty()) return text;
    std::string out;
    for (int pos = 1; pos <= int(text.size());) {
        int after = 0;
        if (StrMatchAt(text, pattern, pos, after)) {
            out += replacement;
            pos = after;
        } else {
            out += text[size_t(pos - 1)];
            ++pos;
        }
    }
    return out;
}

std::string StrRemoveAll(const std::string& text, const std::string& pattern) {
    return StrReplaceAll(text, pattern, "");
}

std::string StrDeleteNth(const std::string& text, const std::string& pattern, int n) {
    const int pos = StrNthPos(text, pattern, n);
    if (pos == 0) return text;
    const size_t start = size_t(pos - 1);
    // For "a,b,c" without the first "b", start is 2 and end goes from 3 to 4, which leaves "a,c".
    size_t end = start + pattern.size();
    if (end < text.size()) ++end;  // the separator after the occurrence
    return text.substr(0, start) + text.substr(end);
}

std::string StrField(const std::string& text, const std::string& delimiter, int n) {
    if (n < 1 || text.empty() || delimiter.empty()) return {};
    int begin = 1;
    if (n > 1) {
        // Field n begins after delimiter n - 1. For field 2 of "a,b,c" the comma is at 2, begin is
        // 3 and rest is "b,c"; the next comma, at 2 of rest, ends the field as "b". The last field
        // has no next delimiter and takes all of rest.
        const int pos = StrNthPos(text, delimiter, n - 1);
        if (pos == 0) return {};
        begin = pos + int(delimiter.size());
    }
    if (begin > int(text.size())) return {};
    const std::string rest = text.substr(size_t(begin - 1));
    const int next = StrNthPos(rest, delimiter, 1);
    return next == 0 ? rest : rest.substr(0, size_t(next - 1));
}

}  // namespace penwick
