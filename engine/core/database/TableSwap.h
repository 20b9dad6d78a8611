#pragma once
// The exchange of a table's files for a rebuilt or restored table's, made safe
// against a crash or kill at any point. The new table is written under a
// temporary name in the table's own folder; a small journal beside the table (<table>.swap)
// says what is under way:
//   building  the new table is being written: recovery deletes it;
//   index     the index file is changed in place: recovery copies it back
//             from its copy (<table> with the index backup extension);
//   swapping  the new table is complete and synced: recovery moves the old
//             files to the backup names (or, when no backup is kept, to
//             names of their own that go at the end) and the new ones into
//             place.
// The journal is written to a side file, synced and renamed over, so it is
// always whole. It names the table it belongs to, and the new table's name
// carries a random tail the journal holds (digits and letters, so that no
// table a user names with digits alone is ever taken for it); it records the
// sizes of the new files once they are complete, and the size and a digest
// of the start of the index copy. Recovery acts only when the files are what
// the journal says; otherwise the journal is refused (11013, naming it) and
// nothing is touched. Journals of the first format (without these lines,
// left by earlier versions) are still acted on as they say. The data file leaves first and arrives last: while files are
// exchanged the table is missing, never a mix of old and new files.
//
// Tables exchanged together (a database restore) share one commit mark: each
// swapping journal names the mark (<name>.swapset in the folder), and the
// mark is made, synced, only once every journal of the set says swapping.
// A swapping journal of a set whose mark exists is rolled forward; one whose
// mark is missing is rolled back (the old files come back, the new ones go),
// so that a kill leaves every table of the set old or every one new.
//
// Whoever works under a journal holds the table's write lock in the folder's
// lock file (TTableSwapLock, or the folder's write lock, whose bytes cover
// every table's) from the first journal to its removal; a journal
// is recovered only under that lock, so a journal whose writer still lives is
// never mistaken for one left behind, and a dead writer's lock is gone with
// its process.
//
// Errors: the file layer's engine errors; a failed folder sync is reported as
// a failed write (9218); a journal that does not read is reported with 11013
// and left alone; a write lock held by another gives 10227. One thread at a
// time per table.
#include <array>
#include <cstdint>
#include <string>

namespace quarry {

class TDataDirectory;
class TDataTableLocks;

enum class TSwapState : char { Building = 'B', Index = 'I', Swapping = 'S' };

struct TSwapJournal {
    int Version = 2;                // 1: a journal of the first format (read only)
    TSwapState State = TSwapState::Building;
    std::string Table;              // the table the journal belongs to (lower case; %0a, %0d, %25
                                    // for line breaks and '%')
    std::string NewBase;            // the new table's name, without extension
    std::string Tail;               // the random tail of NewBase
    bool KeepBackups = true;
    std::array<bool, 3> OldHas{};   // data, index, BLOB file of the old table
    std::array<bool, 3> NewHas{};
    // Swapping: the sizes of the new files (0 for a kind it lacks); index:
    // Sizes[1] is the size of the index copy and Digest that of its start.
    std::array<int64_t, 3> Sizes{};
    uint64_t Digest = 0;
    // The commit mark of the set the table is exchanged with (third format);
    // empty for a table exchanged alone.
    std::string Set;
};

// The journal's bytes: a first line naming the format, then one line each
// for the table's name, the state, the new table's name, its tail, whether
// backups are kept, which files the old and the new table have, the sizes
// (three decimal numbers) and the digest (16 hex digits). The first format
// has no table, tail, sizes nor digest lines. Parse takes at most
// MaxSwapJournalSize bytes and refuses anything else: an unknown state, a
// name that is blank (outside the index state) or holds a delimiter, a zero
// byte or ".."; in the second format a tail that is not SwapTailLength
// lower-case letters, or a new name that is not digits and that tail. The
// third format (written only for a set) adds a line naming the commit mark:
// SwapTailLength lower-case letters and ".swapset".
constexpr size_t MaxSwapJournalSize = 1024;
constexpr size_t SwapTailLength = 8;
std::string FormatSwapJournal(const TSwapJournal& journal);
bool ParseSwapJournal(const std::string& bytes, TSwapJournal& journal);

class TTableSwap {
public:
    TTableSwap(TDataDirectory& folder, const std::string& tableName);

    // Renames and deletes of the exchange wait for a file that is in use
    // (as long as for a write lock) instead of failing at once: for an
    // exchange whose table an opener may touch for a moment.
    void SetWaitForOpeners(bool wait) { FWaitForOpeners = wait; }
    // Memory databases need no journal (nothing of them outlives the process).
    bool Journaled() const { return !FMemory; }
    // A journal (or the side file of one being written) is there.
    bool Pending() const;
    // The journal says files are being exchanged or the index is changed in
    // place (it is read, nothing is touched: its writer may still be at work).
    bool Exchanging() const;
    // A table name of digits (the engine's temporary names) and a random
    // tail of which no file exists in the folder, for the new table.
    std::string UnusedNewBase() const;
    // Writes the journal in the second format: this table's name, the tail
    // of the new name, and (swapping, index) the sizes of the files as they
    // are now, complete and synced. Without syncFolder the journal's new name
    // is durable only with the caller's next SyncFolder (tables exchanged
    // together sync their folder once for all their journals).
    void WriteJournal(const TSwapJournal& journal, bool syncFolder = true);
    // Reads the journal beside the table; one of another table, or whose new
    // name is not a temporary name, is refused (11013, naming the journal).
    bool ReadJournal(TSwapJournal& journal) const;
    // Without syncFolder the removal is durable with the caller's next SyncFolder.
    void RemoveJournal(bool syncFolder = true);
    // The kinds of file (data, index, BLOB) that exist for base.
    std::array<bool, 3> FilesOf(const std::string& base) const;
    // Old files to the backup names, new ones in place; the journal goes at the
    // end. Each step checks where things are, so it may run again after a stop.
    // RollForward is Exchange, then (without backups) DeleteRetired, then
    // RemoveJournal: whoever exchanges several tables together may exchange
    // them all before any old file goes, so that a failure can still undo all.
    void RollForward(const TSwapJournal& journal);
    void Exchange(const TSwapJournal& journal);
    // Exchange's two halves without its folder syncs: the old files leave
    // (Retire), the new ones arrive (Arrive). Whoever calls them syncs the
    // folder after each half, so that no arrival is durable before every
    // departure it follows (tables exchanged together retire all, sync, then
    // arrive all, sync).
    void Retire(const TSwapJournal& journal);
    void Arrive(const TSwapJournal& journal);
    void DeleteRetired(const TSwapJournal& journal);
    // After a complete Exchange: the retired files (without backups) and the
    // journal go. A complete exchange is never undone, so what fails here is
    // left under the journal for the table's next open; false then.
    bool FinishExchange(const TSwapJournal& journal) noexcept;
    // Finishes or undoes the work of the journal found beside the table, as
    // its state says (the caller holds the table's write lock). The files are
    // checked against a journal of the second format first: a mismatch is
    // refused (11013, naming the journal) before anything is touched.
    void Recover(const TSwapJournal& journal);
    // Puts the old files back after a failed exchange; false when that failed
    // too (the journal then stays for RollForward).
    bool RollBack(const TSwapJournal& journal) noexcept;
    void DeleteTableFiles(const std::string& base);
    // The index file from its copy (journal state index).
    void RestoreIndex(bool keepCopy);
    std::string FileName(const std::string& base, int kind, bool backup) const;
    void SyncFolder();
    // The commit mark's file for a set name; a new unused set name.
    std::string SetMarkName(const std::string& set) const;
    std::string UnusedSetName() const;
    // Makes the mark durable (the set's decision to roll forward), or removes it.
    void WriteSetMark(const std::string& set);
    void RemoveSetMark(const std::string& set);
    // Removes the mark once no journal in the folder names its set (one that
    // does not read keeps it).
    void ClearSetMarkOnceSettled(const std::string& set);

private:
    bool FilesMatch(const TSwapJournal& journal) const;
    std::string Retired(const TSwapJournal& journal, int kind) const;
    bool Exists(const std::string& name) const;
    template <class F>
    void Retrying(F&& step);
    void Delete(const std::string& name);
    void Rename(const std::string& from, const std::string& to);

    TDataDirectory& FFolder;
    std::string FBase;
    bool FMemory;
    std::string FJournalName;
    bool FWaitForOpeners = false;
};

// Removes the commit marks in the folder that no journal names (left by a
// restore killed after its last journal went); nothing raised.
void ClearSettledSetMarks(TDataDirectory& folder);

// The table's write lock in the folder's lock file for the lifetime of the
// object, unless this folder already holds it (then the holder keeps it).
// Nothing is locked for a database without a lock file. Waiting, it tries as
// long as the engine's write-lock settings say and raises 10227; otherwise it
// tries once and Held() says whether the lock is this folder's.
class TTableSwapLock {
public:
    TTableSwapLock(TDataDirectory& folder, const std::string& tableName, bool wait = true);
    ~TTableSwapLock();
    TTableSwapLock(const TTableSwapLock&) = delete;
    TTableSwapLock& operator=(const TTableSwapLock&) = delete;
    bool Held() const { return FHeld; }

private:
    TDataTableLocks* FTaken = nullptr;
    bool FHeld = true;
};

}  // namespace quarry
