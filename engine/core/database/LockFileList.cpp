/*
 * Turns table names into the lock file's length-prefixed entries and back, without shared state;
 * up to 4096 names of 1 to 255 bytes survive the round trip unchanged.
 */
#include "engine/core/database/LockFileList.h"

#include <algorithm>

namespace quarry {

bool ValidLockFileListSize(uint32_t listSize) { return listSize >= 4 && listSize <= MaxLockFileListSize; }

std::vector<uint8_t> EncodeLockFileEntries(const std::vector<std::string>& names) {
    std::vector<uint8_t> bytes;
    for (const std::string& name : names) {
        const size_t length = std::min<size_t>(255, name.size());
        bytes.push_back(uint8_t(length));
        bytes.insert(bytes.end(), name.begin(), name.begin() + ptrdiff_t(length));
    }
    return bytes;
}

bool DecodeLockFileEntries(const uint8_t* bytes, size_t size, std::vector<std::string>& names) {
    if (size > MaxLockFileListSize - 4) return false;
    std::vector<std::string> decoded;
    size_t at = 0;
    while (at < size) {
        if (decoded.size() == MaxLockFileTables) return false;
        const size_t length = bytes[at];
        // Subtracting is sound because at < size. With size 5 and at 3, one byte is left for the
        // name: length 1 passes, 2 fails.
        if (length == 0 || length > size - at - 1) return false;
        decoded.emplace_back(reinterpret_cast<const char*>(bytes + at + 1), length);
        at += 1 + length;
    }
    names = std::move(decoded);
    return true;
}

}  // namespace quarry
