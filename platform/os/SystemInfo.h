#pragma once
// Names, identities, clocks and folders of the machine and the process.
// Safe from any thread; failures are reported by value (an empty string), never
// thrown. Texts given out are ANSI text (see FileNames.h).
#include <cstdint>
#include <string>

namespace os {

// Path delimiters: "/" natively; the alternative "\" is the delimiter that
// names written elsewhere may carry. The drive and extension delimiters are
// ":" and ".".
std::string GetPathDelimiter();
std::string GetAltPathDelimiter();
std::string GetDriveDelimiter();
std::string GetExtensionDelimiter();

// The process's current folder, without trailing delimiter; empty on failure or
// when longer than 260 characters (never cut).
std::string GetCurrentDirectoryName();
// The folder for temporary files, ending with the delimiter: a folder of the
// user's own (mode 0700, owned by the user, no symbolic link) under $TMPDIR or
// /tmp, made on first use; empty when none can be made.
std::string GetTempDirectory();
// The private folder that GetTempDirectory uses, under root: root/quarry-<uid>
// when that is a folder of the user's own with mode 0700 (made when missing),
// else a new root/quarry-<uid>-XXXXXX; empty when neither can be had. No
// trailing delimiter, native (UTF-8) text.
std::string MakePrivateTempFolder(const std::string& root);
// The machine's name as a short upper-case name: the host name up to its first
// dot, at most 15 characters; empty on failure.
std::string GetLocalComputerName();

uint32_t GetProcessID();
uint32_t GetThreadID();

// Operating-system version as a currency value (scaled by 10,000): the kernel's
// major.minor read as a decimal number, 6.1 -> 61000.
int64_t GetOSVersion();
// The platform identifier: 2, the current family (never the old 16/32-bit one).
int32_t GetOSPlatform();

// Milliseconds since system start, 32-bit, wrapping.
uint32_t CurrentTicks();
// stop - start in 32-bit arithmetic (one wrap between them still counts right).
inline uint32_t TicksBetween(uint32_t start, uint32_t stop) { return stop - start; }

// The current date and time in UTC as a date-time: days since 1899-12-30 with
// the time of day as the fraction.
double UTCNow();

// A new random GUID as 38 characters: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}",
// upper-case hexadecimal.
std::string CreateGUIDStr();

}  // namespace os
