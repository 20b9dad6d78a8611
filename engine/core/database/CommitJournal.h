#pragma once
// TCommitJournal: the files a commit over several tables keeps on disk while
// it writes them: a mark beside every member and one commit record of all
// their old bytes (layouts and order in CommitRecord.h). Write raises 9218
// (removing what it made) when the files cannot be made; with sync every
// file and the folder reach the device before Write returns, and the
// record's removal before Remove returns. Used on one thread.
#include <cstdint>
#include <string>
#include <vector>

namespace quarry {

class TCommitJournal {
public:
    struct TMember {
        std::string DataFilePath;  // the member's data file
        std::string MarkPath;      // its <data file>-journal
        std::vector<uint8_t> Journal;
    };

    void Write(const std::vector<TMember>& members, bool sync);
    bool Written() const { return FWritten; }
    // The commit holds once the record is gone; the marks follow.
    void Remove(bool sync);
    // Removes whatever is left, after the members were put back in memory.
    void Discard() noexcept;

private:
    std::string FRecordPath;
    std::vector<std::string> FMarks;
    bool FWritten = false;
};

}  // namespace quarry
