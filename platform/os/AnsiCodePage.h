#pragma once
// The ANSI code page: the one single-byte character set in which the engine
// keeps its 8-bit text (windows-1252 unless the installation sets another one).
// Text is converted only where it meets the outside (file names, the user
// interface, imported files) and where the locale calls hand it to ICU.
//
// Threads: every call may be made from any thread. SetAnsiCodePage is meant for
// start-up, before any text has been compared or converted; text converted
// before the switch keeps the meaning of the code page it was converted with.
#include <cstdint>
#include <string>
#include <string_view>

namespace os {

// The name of the current code page ("windows-1252" by default).
std::string AnsiCodePage();
// Makes the named code page current. Only single-byte code pages that ICU knows
// are accepted; anything else returns false and keeps the current one.
bool SetAnsiCodePage(const std::string& name);

// The Unicode code point of one byte of the current code page. A byte that the
// code page leaves undefined stands for the code point of the same number.
char16_t AnsiCharToUnicode(uint8_t c);
// The byte of the current code page for a code point, or -1 when it has none.
int UnicodeToAnsiChar(char32_t codePoint);

// Text of the current code page as UTF-8, and back. A character that the code
// page cannot hold becomes "?"; malformed UTF-8 counts as such a character.
std::string AnsiToUtf8(std::string_view text);
std::string Utf8ToAnsi(std::string_view text);

// Double-byte lead bytes never occur: only single-byte code pages are accepted.
constexpr bool IsAnsiLeadByte(uint8_t) { return false; }

}  // namespace os
