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

class TTableCommitUndo {
public:
    void Capture(TBufferedFile& file);
    void Restore();
    // Whether any captured file has buffers queued for writing.
    bool AnythingQueued() const;

    // The captured old bytes as a journal file beside the table (synced to the
    // device with sync), written before a flush overwrites anything: a process
    // that dies during the flush leaves it behind. Files are numbered in the
    // order of Capture.
    void SaveJournal(const std::string& path, bool sync) const;
    static void RemoveJournal(const std::string& path);
    static bool JournalExists(const std::string& path);
    // Puts the old bytes of a journal left behind back into files (numbered as
    // they were captured) and removes it. A journal that was not written to
    // its end is removed without touching the files, which it never reached.
    // Raises when the files cannot be put back.
    static void RecoverJournal(const std::string& path, const std::vector<TBufferedFile*>& files);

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
