#pragma once
// TTableCommitUndo: what a table's commit overwrites, kept until the commit is
// complete: for each of the table's open files its size, its header area and
// the old bytes of every block queued for writing that already lies in the
// file, plus the queued buffers themselves. Restore writes the old bytes back,
// cuts the file to its old size and queues the buffers again as dirty, so the
// files are as before the commit and every change is still pending in the
// cache. Restore raises when the files cannot be put back (the table then
// needs a repair). Used on the owning table's thread.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quarry {

class TBuffer;
class TBufferedFile;
class TEngineFile;

class TTableCommitUndo {
public:
    void Capture(TBufferedFile& file);
    void Restore();
    // Whether any captured file has buffers queued for writing.
    bool AnythingQueued() const;

    // The captured old bytes as a journal file beside the table, written
    // before a flush overwrites anything: a process that dies during the flush
    // leaves it behind. With sync the journal's bytes and its name (a sync of
    // its folder) reach the device before the flush begins. Files are numbered
    // in the order of Capture (the table's data, index and BLOB file).
    //
    // Journal layout (little-endian):
    //   offset 0  4  "QJNL"
    //          4  4  file count F (at most the table's file count)
    //          8     F files: u8 file number, i64 old size, u32 header length H
    //                and H bytes (the old header area), u32 block count B, then
    //                B blocks: i64 position, u32 length K and K old bytes
    //   then     16  MD5 digest of every byte before it
    //   then      4  "DONE"
    void SaveJournal(const std::string& path, bool sync) const;
    std::vector<uint8_t> JournalBytes() const;
    // Creates path holding bytes (with sync: synced, its folder too); a
    // failure removes what was made and raises 9218.
    static void WriteJournalFile(const std::string& path, const std::vector<uint8_t>& bytes, bool sync);
    // False when there is no such file; bytes stay empty when it cannot be
    // read whole or is larger than any journal.
    static bool ReadJournalFile(const std::string& path, std::vector<uint8_t>& bytes);
    // With sync the removal is made durable (its folder synced), since a
    // journal brought back by a power cut would undo a flush that returned.
    static void RemoveJournal(const std::string& path, bool sync = false);
    // RemoveJournal for a journal this process wrote with WriteJournalFile
    // (it skips the checks a journal found on disk needs).
    static void RemoveWrittenJournal(const std::string& path, bool sync);
    static bool JournalExists(const std::string& path);
    static bool SyncFolderOf(const std::string& path);
    // Renames a damaged journal to <path>.damaged (or .damaged.N when taken)
    // and returns that name; "" when no name was free and it was removed.
    static std::string KeepAside(const std::string& path);
    // One file's old bytes as a journal holds them.
    struct TJournalEntry {
        uint8_t FileNumber = 0;
        int64_t Size = 0;
        std::vector<uint8_t> Header;
        std::vector<std::pair<int64_t, std::vector<uint8_t>>> Blocks;
    };
    // Reads a journal's bytes: false when they are not one whole journal for
    // at most fileCount files (every length and count is checked against what
    // is left).
    static bool ParseJournal(const uint8_t* data, size_t size, size_t fileCount, std::vector<TJournalEntry>& entries);
    // Whether every entry's old size is within its file's size: a flush only
    // keeps or grows a file, so a journal that would grow one is not the
    // undo of a flush of these files.
    static bool JournalFits(const std::vector<TJournalEntry>& entries, const std::vector<TEngineFile*>& files);
    // Writes the old bytes back (files[number], nullptr skips that file) and
    // syncs each file; raises 9218 when a file cannot be put back, and before
    // writing anything when the journal does not fit the files.
    static void ApplyJournal(const std::vector<TJournalEntry>& entries, const std::vector<TEngineFile*>& files);

private:
    struct TBlockImage {
        int64_t Position = 0;
        std::vector<uint8_t> Bytes;
    };
    struct TFileImage {
        TBufferedFile* File = nullptr;
        int64_t Size = 0;
        std::vector<uint8_t> Header;
        std::vector<TBlockImage> Blocks;
        std::vector<TBuffer*> Queued;
    };
    std::vector<TFileImage> FFiles;
};

}  // namespace quarry
