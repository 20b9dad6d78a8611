#pragma once
// The two 8-bit code pages of stored names: the installation's ANSI code page
// (platform/os AnsiCodePage.h, windows-1252 by default) and the OEM code page
// (437). Text in memory is UTF-8.
#include <string>

namespace archive {

// Converts UTF-8 text to the code page; false when a character has no byte
// there (out then holds '?' in its place).
bool Utf8ToAnsi(const std::string& text, std::string& out);
bool Utf8ToOem(const std::string& text, std::string& out);
std::string AnsiToUtf8(const std::string& bytes);
std::string OemToUtf8(const std::string& bytes);

bool IsValidUtf8(const std::string& bytes);
// UTF-8 <-> UTF-16 code units (invalid sequences become U+FFFD).
std::u16string Utf8ToUtf16(const std::string& text);
std::string Utf16ToUtf8(const std::u16string& text);

// The longest prefix of a UTF-8 text of at most maxBytes bytes that ends on a
// character boundary.
std::string CutUtf8(const std::string& text, size_t maxBytes);

}  // namespace archive
