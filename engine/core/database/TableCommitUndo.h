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
#include <vector>

namespace quarry {

class TBuffer;
class TBufferedFile;

class TTableCommitUndo {
public:
    void Capture(TBufferedFile& file);
    void Restore();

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
