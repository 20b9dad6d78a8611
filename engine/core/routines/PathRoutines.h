#pragma once
// Path and file-name helpers with the native path delimiter "/". Names keep
// the engine's spelling ("Backslash" is the path delimiter); "\" is read as the
// alternate delimiter only by SlashesToBackslashes, which makes a path native.
// Extensions are compared with os::CompareNames (case-insensitive, user's
// locale). Pure functions, thread-safe.
#include <string>
#include <string_view>

namespace quarry {

inline constexpr char PathDelimiter = '/';
inline constexpr char AltPathDelimiter = '\\';
inline constexpr char DriveDelimiter = ':';
inline constexpr char ExtensionDelimiter = '.';

// Every alternate delimiter replaced by the native one.
std::string SlashesToBackslashes(std::string_view path);
// The name without its extension (from the last "." after the last delimiter);
// with ext given, only when the extension (with its dot) equals ext.
std::string RemoveFileExt(std::string_view name, std::string_view ext = {});
// The trimmed name with its extension changed to newExt when it equals oldExt,
// else newExt appended.
std::string ReplaceFileExt(std::string_view name, std::string_view oldExt, std::string_view newExt);
// The trimmed path with a delimiter appended unless it is empty or ends in one.
std::string AddTrailingBackslash(std::string_view path);
// The trimmed name less one trailing / leading delimiter.
std::string RemoveTrailingBackslash(std::string_view name);
std::string RemoveLeadingBackslash(std::string_view name);
// The trimmed name less all trailing / leading / leading and trailing delimiters.
std::string RemoveTrailingBackslashes(std::string_view name);
std::string RemoveLeadingBackslashes(std::string_view name);
std::string TrimBackslashes(std::string_view name);
// True when the name holds ":" or a delimiter: a folder path, not a database name.
bool IsPathName(std::string_view name);
// True when the name less its leading and trailing delimiters is "Memory" in any case.
bool IsMemoryDatabaseName(std::string_view name);
// RemoveFileExt of the name part of a path.
std::string ExtractBaseFileName(std::string_view path, std::string_view ext = {});
// The name part (after the last delimiter) and the folder part (up to and
// including the last delimiter).
std::string ExtractFileName(std::string_view path);
std::string ExtractFilePath(std::string_view path);

}  // namespace quarry
