#pragma once
// String helpers of the engine's library: 8-bit strings in the ANSI code page
// (std::string holds the bytes), and the SQL string helpers of the evaluator,
// which work on zero-terminated buffers. Positions are 1-based where SQL and
// the callers count so. Pure functions, thread-safe; none throws except
// StrToIntA (rtl::EConvertError).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarry {

// Tokens.
// The text before the first delimiter; text keeps what follows it. Without the
// delimiter in text the whole text is returned and text becomes empty.
std::string CutToken(std::string& text, std::string_view delimiter);
// list := the tokens CutToken gives until text is empty (two delimiters in a
// row give an empty item; a trailing delimiter gives no empty last item).
void StrSplit(std::string text, std::string_view delimiter, std::vector<std::string>& list);

// True when both lists are given (or both missing), have the same count, and
// the items at each index compare equal under the locale without regard to case.
bool SameLocaleStrings(int32_t localeID, const std::vector<std::string>* list1,
                       const std::vector<std::string>* list2);

// Plain string helpers.
std::string PadLeft(const std::string& text, size_t length, char padChar = ' ');
std::string PadRight(const std::string& text, size_t length, char padChar = ' ');
std::string DuplicateStr(std::string_view text, int32_t count);
std::string LeftChars(std::string_view text, int32_t count);
std::string RightChars(std::string_view text, int32_t count);
std::string MidChars(std::string_view text, int32_t start, int32_t count);  // start 1-based
int32_t PosStr(std::string_view substr, std::string_view text);   // 0 when absent
int32_t LastPos(std::string_view substr, std::string_view text);  // 0 when absent
// Characters <= blank removed at both ends / the start / the end.
std::string TrimStr(std::string_view text);
std::string TrimLeftStr(std::string_view text);
std::string TrimRightStr(std::string_view text);
std::string UpperCaseAscii(std::string_view text);

// SQL string helpers on zero-terminated buffers.
void SQLTrimBoth(char* buffer, char trimChar);
void SQLTrimLeading(char* buffer, char trimChar);
void SQLTrimTrailing(char* buffer, char trimChar);
std::string SQLLeft(const char* text, int32_t count);
// The last count characters; empty when the text is shorter than count.
std::string SQLRight(const char* text, int32_t count);
std::string SQLRepeat(const char* text, int32_t count);
int32_t SQLPosition(const char* substr, const char* text);  // 1-based, 0 when absent
// Non-overlapping occurrences; 0 for an empty substring.
int32_t SQLOccurs(const char* substr, const char* text);
size_t SQLReplaceLength(const char* text, const char* find, const char* replace);
// Every occurrence of find replaced, left to right, without overlaps; a plain
// copy when find is empty or equals replace.
std::string SQLReplace(const char* text, const char* find, const char* replace);

std::string RemoveLineBreaks(std::string_view text);
// Collapses doubled quotes: for '"' or '\'' only that kind, for any other
// quoteChar both kinds.
std::string UndoubleQuotes(std::string_view text, char quoteChar);
// The text as an SQL string literal: quotes doubled, characters below 32 as
// +#<code> terms outside the quotes ('a'+#9+'b', ''+#13, '').
std::string StrToSQLLiteral(std::string_view text);

// Character classes of identifiers and of the default full-text space set.
bool IsIdentStartChar(char c);   // A-Z a-z _ and 128..254
bool IsDigitChar(char c);        // 0-9
bool IsIdentChar(char c);        // IsIdentStartChar or a digit
bool IsIdentSymbolChar(char c);  // ! $ @
bool IsDefaultSpaceChar(char c); // 42-47, 58-62, 92, 96

// Flags 0..31 of a 32-bit flag word.
bool IsFlagSet(uint32_t flags, int flag);
void SetFlag(uint32_t& flags, int flag, bool on);

// Number text (decimal, no separators).
std::string IntToStrA(int32_t value);
std::string Int64ToStrA(int64_t value);
// Text of a float in the process-wide number format (its decimal separator).
std::string FloatToStrA(double value);
// Optional leading blanks, an optional sign and decimal digits, nothing after
// them; rtl::EConvertError "'<text>' is not a valid integer value" otherwise or
// on overflow.
int32_t StrToIntA(std::string_view text);
bool TryStrToInt64A(std::string_view text, int64_t& value);
bool IsValidWordStr(std::string_view text);      // 0..65535
bool IsValidIntegerStr(std::string_view text);   // 32-bit
bool IsValidSmallIntStr(std::string_view text);  // -32768..32767
bool IsValidLargeIntStr(std::string_view text);  // 64-bit

// Counters and handles.
int32_t IncrementID(int32_t value);  // +1, 2,147,483,647 wraps to 1
inline int32_t NegateBlobHandle(int32_t value) { return -value; }
int64_t RoundUpToMultiple(int64_t value, int64_t multiple);

inline int32_t MaxInteger(int32_t a, int32_t b) { return a > b ? a : b; }
inline int32_t MinInteger(int32_t a, int32_t b) { return a < b ? a : b; }
inline int64_t MaxLargeInt(int64_t a, int64_t b) { return a > b ? a : b; }
inline int64_t MinLargeInt(int64_t a, int64_t b) { return a < b ? a : b; }
inline uint16_t MaxWord(uint16_t a, uint16_t b) { return a > b ? a : b; }
inline uint16_t MinWord(uint16_t a, uint16_t b) { return a < b ? a : b; }
inline int16_t MaxSmallInt(int16_t a, int16_t b) { return a > b ? a : b; }
inline int16_t MinSmallInt(int16_t a, int16_t b) { return a < b ? a : b; }
inline int64_t MaxCurrency(int64_t a, int64_t b) { return a > b ? a : b; }
inline int64_t MinCurrency(int64_t a, int64_t b) { return a < b ? a : b; }
inline double MaxFloat(double a, double b) { return a > b ? a : b; }
inline double MinFloat(double a, double b) { return a < b ? a : b; }
inline uint8_t MaxByte(uint8_t a, uint8_t b) { return a > b ? a : b; }
inline uint8_t MinByte(uint8_t a, uint8_t b) { return a < b ? a : b; }

}  // namespace quarry
