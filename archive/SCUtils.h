#pragma once
// Names, paths and masks of the archive component: how a file on disk becomes
// the name stored in the archive, how stored names are encoded (ANSI, OEM,
// UTF-8), how wildcard masks match, compression levels and modes, and the
// component-wide lock. Stateless apart from the lock.
#include <cstdint>
#include <mutex>
#include <string>

namespace archive {

enum TSCStorePathMode { spNoPath, spRelativePath, spFullPath, spFullPathWithDrive };
enum TSCCompressionLevel { clNone, clFastest, clNormal, clMax };

TSCCompressionLevel LevelForMode(int mode);
int ModeForLevel(TSCCompressionLevel level);
int CompressionBufferSize(int mode);
// The two bytes of a zlib stream header for a mode (0 above 9).
uint16_t ZlibHeaderForMode(int mode);

// Base with a trailing "/", or currentDir with one when Base is empty.
std::string BaseDirOrCurrent(const std::string& base, const std::string& currentDir);
// The full path of name seen from base.
std::string ExpandPath(const std::string& base, const std::string& name, const std::string& currentDir);
// The name under which a file on disk is stored ("/" separators, no leading
// "/" except with spFullPathWithDrive).
std::string MakeStoredName(const std::string& fileName, const std::string& baseDir, TSCStorePathMode storePath,
                           const std::string& currentDir);

// Longest UTF-8 form of a stored name; longer forms are cut on a character boundary.
constexpr size_t kMaxUtf8NameBytes = 254;

// Encodes a name for the archive: an ASCII name as it is, result false; any
// other name in UTF-8, result true (the caller sets flag bit 11 and marks the
// entry as made on a host whose names are not OEM).
bool EncodeEntryName(const std::string& name, bool oem, std::string& bytes);
// Decodes stored name bytes: UTF-8 when flagged or when they hold a byte above
// 0x7F and form valid UTF-8 (result true); else the OEM (oem true) or ANSI code page.
bool DecodeEntryName(const std::string& bytes, bool utf8Flag, bool oem, std::string& name);

bool MatchesWildcard(const std::string& text, const std::string& mask, bool ignoreCase);
bool MatchesFileMask(const std::string& name, const std::string& mask);

std::string LowerAscii(std::string s);
std::string UpperAscii(std::string s);
bool SameTextAscii(const std::string& a, const std::string& b);
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to);
// Replaces every occurrence of from, compared without regard to ASCII case.
std::string ReplaceAllIgnoreCase(const std::string& text, const std::string& from, const std::string& to);
std::string ExtractFileExt(const std::string& name);  // with its ".", "" when none

// Removes a folder tree that holds no files; true when the folder is gone.
bool RemoveDirTree(const std::string& dir);

// The component-wide lock (re-entrant: handlers run while it is held).
std::recursive_mutex& ComponentLock();

}  // namespace archive
