#pragma once
// Position-based text routines. Positions count from 1; an "occurrence" is a
// non-overlapping occurrence found scanning from the left (the scan goes on
// after the end of each match). Patterns are never empty: an empty pattern
// counts as not found. Texts are byte strings. Pure and thread-safe.
#include <string>

namespace penwick {

// True when pattern occurs at position; after is the position just past it.
bool StrMatchAt(const std::string& text, const std::string& pattern, int position, int& after);
// low when value < low, else the smaller of value and high.
int ClampInt(int value, int low, int high);
// The first n characters; empty when n <= 0 or n > length.
std::string StrLeft(const std::string& text, int n);
// The last n characters; empty when n < 1 or n > length.
std::string StrRight(const std::string& text, int n);
// n characters from start, start first clamped into 1..length; empty when
// n < 0, the text is empty or start + n - 1 > length.
std::string StrMid(const std::string& text, int start, int n);
// Position of the n-th occurrence; 0 when there are fewer or n < 1.
int StrNthPos(const std::string& text, const std::string& pattern, int n);
int StrCountOf(const std::string& text, const std::string& pattern);
std::string StrRemoveAll(const std::string& text, const std::string& pattern);
// Inserted replacements are not scanned again.
std::string StrReplaceAll(const std::string& text, const std::string& pattern, const std::string& replacement);
// Without the n-th occurrence and the one character after it (none when the
// occurrence ends the text); unchanged when there is no n-th occurrence.
std::string StrDeleteNth(const std::string& text, const std::string& pattern, int n);
// The n-th field of the text split at delimiter; empty when n < 1, the text
// is empty, it has fewer than n - 1 delimiters or the field would begin
// after the end.
std::string StrField(const std::string& text, const std::string& delimiter, int n);

}  // namespace penwick
