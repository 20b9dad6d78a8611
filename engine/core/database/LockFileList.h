#pragma once
// The table list of a database's lock file, as it lies on disk (little-endian):
//
//   offset  size           field
//   0       4              UpdateCount: 1 when first written, +1 on every rewrite,
//                          2147483647 followed by 1 (never 0)
//   4       4              ListSize: 4 + the bytes of the entries
//   8       ListSize - 4   entries in table-ID order: a length byte L (at most
//                          255), then L bytes of the table name
//
// The entry at position i (from 1) is table ID i. At most MaxLockFileTables
// entries. DecodeLockFileEntries never trusts the stored sizes: a ListSize that
// cannot hold the entries it claims, an entry running past the list, trailing
// bytes or more than MaxLockFileTables entries make it fail and leave the output
// untouched. Pure functions, thread-safe.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quarry {

constexpr size_t MaxLockFileTables = 4096;
constexpr uint32_t LockFileListHeaderSize = 8;
// The largest ListSize a valid file holds: 4 + 4096 entries of 1 + 255 bytes.
constexpr uint32_t MaxLockFileListSize = 4 + uint32_t(MaxLockFileTables) * 256;

#pragma pack(push, 1)
struct TLockFileListHeader {
    uint32_t UpdateCount;
    uint32_t ListSize;
};
#pragma pack(pop)
static_assert(sizeof(TLockFileListHeader) == LockFileListHeaderSize);

// True when the header's ListSize can be a list's (4 .. MaxLockFileListSize).
bool ValidLockFileListSize(uint32_t listSize);
// The entries as stored: names cut to 255 bytes.
std::vector<uint8_t> EncodeLockFileEntries(const std::vector<std::string>& names);
// The names of the entries in bytes (ListSize - 4 of them); false for anything
// that is not a whole, well-formed list.
bool DecodeLockFileEntries(const uint8_t* bytes, size_t size, std::vector<std::string>& names);

}  // namespace quarry
