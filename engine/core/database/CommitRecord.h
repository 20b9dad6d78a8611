#pragma once
// The commit record of a transaction over several tables, and the marks that
// tie each of its tables to it. A commit that writes more than one table keeps
// every table's old bytes in one record, so that a process killed (or a power
// cut) between two tables leaves all of them rolled back, never half of them.
//
// The order of a commit (every member's write lock held throughout):
//   1. every member table gets its mark, <data file>-journal (the file of the
//      single-table flush journal, TableCommitUndo.h, with another magic);
//   2. the commit record, <first member's data file>-commit, with the old
//      bytes of every member;                (forced flushes: synced, folder too)
//   3. the members' files are written;        (forced flushes: each synced)
//   4. the commit record is removed: this is the moment the commit holds;
//                                             (forced flushes: folder synced)
//   5. the marks are removed.
// Whoever next opens or locks a member finds its mark: with the commit record
// present, whole and naming that member, every member is put back from it;
// otherwise the mark is stale (the commit never began writing, or it held) and
// goes. A mark is written before the record, so no member can be written while
// a process without the record's knowledge opens it.
//
// Commit record (little-endian):
//   offset 0   4  "QCMT"
//          4   8  commit ID (random, u64)
//         12   4  member count N (1..MaxCommitMembers)
//         16      N members: u8 name length L (1..255), L bytes of the member's
//                 data file name (no folder), u32 journal length J
//                 (<= MaxCommitJournalSize), J bytes: the member's flush journal
//                 (the layout of TableCommitUndo.h)
//          then  16  MD5 digest of every byte before it
//          then   4  "DONE"
// Mark (the member's <data file>-journal):
//   offset 0   4  "QJCM"
//          4   8  commit ID
//         12   1  name length L (1..255)
//         13   L  the commit record's file name (no folder)
//       13+L  16  MD5 digest of every byte before it
//       29+L   4  "DONE"
// File names hold no path delimiter, no zero byte and are not "." or "..".
// The parsers check every length and count against what is left and refuse
// anything else (false); they never raise. Pure functions, any thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quarry {

constexpr char CommitRecordMagic[4] = {'Q', 'C', 'M', 'T'};
constexpr char CommitMarkMagic[4] = {'Q', 'J', 'C', 'M'};
constexpr uint32_t MaxCommitMembers = 4096;
constexpr uint32_t MaxCommitJournalSize = uint32_t(1) << 30;

struct TCommitMember {
    std::string DataFileName;
    std::vector<uint8_t> Journal;
};

struct TCommitRecord {
    uint64_t CommitID = 0;
    std::vector<TCommitMember> Members;
};

struct TCommitMark {
    uint64_t CommitID = 0;
    std::string RecordFileName;
};

// A file name a commit record or a mark may carry.
bool ValidCommitFileName(const std::string& name);

std::vector<uint8_t> EncodeCommitRecord(const TCommitRecord& record);
bool DecodeCommitRecord(const uint8_t* data, size_t size, TCommitRecord& record);
std::vector<uint8_t> EncodeCommitMark(const TCommitMark& mark);
bool DecodeCommitMark(const uint8_t* data, size_t size, TCommitMark& mark);
// Whether the bytes begin with the mark's magic (a mark, whole or not).
bool LooksLikeCommitMark(const uint8_t* data, size_t size);

}  // namespace quarry
