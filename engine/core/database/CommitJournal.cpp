/*
 * Keeps the mark and record files of a commit over several tables. Write makes the marks and then
 * the record; after the tables are written, Remove deletes the record and then the marks, while
 * Discard clears up after a failure. FMarks and FRecordPath remember what was made, so either path
 * can find it.
 */
#include "engine/core/database/CommitJournal.h"

#include "engine/core/database/CommitRecord.h"
#include "engine/core/database/TableCommitUndo.h"
#include "engine/core/routines/PathRoutines.h"
#include "platform/os/RandomBytes.h"
#include "platform/rtl/ScopeGuard.h"

namespace quarry {

void TCommitJournal::Write(const std::vector<TMember>& members, bool sync) {
    if (members.empty()) return;
    FRecordPath = members.front().DataFilePath + "-commit";
    TCommitRecord record;
    // Zero is never used as an ID: a failed or zero random value is replaced by 1.
    if (!os::RandomBytes(&record.CommitID, sizeof record.CommitID) || record.CommitID == 0) record.CommitID = 1;
    TCommitMark mark;
    mark.CommitID = record.CommitID;
    mark.RecordFileName = ExtractFileName(FRecordPath);
    for (const TMember& member : members)
        record.Members.push_back({ExtractFileName(member.DataFilePath), member.Journal});
    // Armed before the first file is made, so a failure at a later one removes the marks already
    // listed in FMarks.
    rtl::TOnFailure discard{[this] { Discard(); }};
    // Marks first: a member seen with its mark but no record was not
    // written yet, and none is written before the record is whole.
    const std::vector<uint8_t> markBytes = EncodeCommitMark(mark);
    for (const TMember& member : members) {
        TTableCommitUndo::WriteJournalFile(member.MarkPath, markBytes, sync);
        FMarks.push_back(member.MarkPath);
    }
    TTableCommitUndo::WriteJournalFile(FRecordPath, EncodeCommitRecord(record), sync);
    FWritten = true;
}

void TCommitJournal::Remove(bool sync) {
    if (!FWritten) return;
    TTableCommitUndo::RemoveWrittenJournal(FRecordPath, sync);
    // Cleared once the record is gone and before the marks go, so an error from a mark does not
    // leave the journal counted as written.
    FWritten = false;
    for (const std::string& markPath : FMarks) TTableCommitUndo::RemoveWrittenJournal(markPath, false);
    FMarks.clear();
}

void TCommitJournal::Discard() noexcept {
    try {
        if (!FRecordPath.empty()) TTableCommitUndo::RemoveJournal(FRecordPath);
    } catch (...) {
    }
    // Each removal has its own try block, so one mark that cannot be removed does not keep the
    // others on disk.
    for (const std::string& markPath : FMarks) {
        try {
            TTableCommitUndo::RemoveJournal(markPath);
        } catch (...) {
        }
    }
    FMarks.clear();
    FWritten = false;
}

}  // namespace quarry
