#pragma once
// Small files read and written whole through the file-system seam
// (FileSystem.h), for settings, exports and documents that are replaced as a
// whole rather than updated in place.
//
// Contract: nothing throws; a failure returns false with the thread's last
// error set (OSError.h). ReplaceWholeFile never leaves a cut file at path: the
// bytes go to a new file beside it, which is synced and renamed over path, and
// the folder is synced; on any failure the new file is removed and path keeps
// what it held. The file keeps the permission bits of the file it replaces; a
// new one gets newMode under the umask. Any thread.
#include <cstdint>
#include <string>
#include <string_view>

namespace os {

// The whole content of the file at path; false when it cannot be read or is
// larger than limit bytes (last error OS_ERROR_NOT_ENOUGH_MEMORY then).
bool ReadWholeFile(const std::string& path, int64_t limit, std::string& bytes);

// Replaces (or makes) the file at path with bytes, as described above.
bool ReplaceWholeFile(const std::string& path, std::string_view bytes, uint32_t newMode = 0666);

// Appends bytes at the end of the file at path, making it when missing.
bool AppendToFile(const std::string& path, std::string_view bytes, uint32_t newMode = 0666);

}  // namespace os
