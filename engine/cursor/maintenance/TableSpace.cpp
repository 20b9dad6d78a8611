// The table's file headers and the room its BLOBs take. The data header is
// also read for a closed cursor, straight from the file: checked, converted
// from an older format, and paired with the password that opens it.
#include <cstring>
#include <unordered_set>

#include "engine/core/database/DataTable.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineConstants.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/files/EngineFile.h"
#include "engine/core/routines/BufferRoutines.h"
#include "engine/core/tables/BlobFile.h"
#include "engine/core/tables/DataFile.h"
#include "engine/core/tables/IndexFile.h"
#include "engine/core/tables/TableFileIO.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "engine/cursor/remote/RemotePath.h"
#include "engine/cursor/maintenance/OldTableFormat.h"
#include "platform/os/OSLocale.h"

namespace quarry {

namespace {

// Folds A to Z by hand and leaves other bytes alone, so the file name made from a table name does
// not depend on the process locale. "Orders" becomes "orders", while a letter outside ASCII keeps
// its bytes.
std::string LowerName(std::string name) {
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return name;
}

}  // namespace

// An open cursor answers from its table, a remote one passes the request on with password left
// empty, and otherwise the file itself is read and closed again before its bytes are judged.
// header is filled before the password is settled, so after an error about rights it may already
// hold the table's values.
void TDataCursor::GetDataHeader(TDataHeader& header, std::string& password) {
    password.clear();
    TDataEngine& engine = DataEngine();
    if (FIsOpen) {
        FDataTable->DataFile().GetHeader(header);
        // With the table already open nobody is asked for a password: one that the session does
        // not hold leaves password empty and raises no error.
        if (header.Encrypted) {
            if (TDataPassword* p = DataSession().CheckForDigest(header.Digest)) password = p->Password();
        }
        return;
    }
    if (IsRemote()) return RemotePath().GetDataHeader(header);
    TErrorContext context;
    context.TableName = ProperTableName();
    context.DatabaseName = FDataDirectory.ProperDataDirectoryName();
    TEngineFile file;
    file.SetInMemory(FDataDirectory.InMemory());
    file.SetFileName(FDataDirectory.Directory() + LowerName(FTableName) + engine.DataExtension());
    // Zero-filled, so a short file leaves zeros behind its bytes; got, not the buffer, tells how
    // much was really read.
    uint8_t bytes[TableHeaderSize] = {};
    file.OpenFile();
    int32_t got = 0;
    try {
        file.LockFile();
        file.Seek(0, 0);
        got = file.Read(bytes, int32_t(sizeof bytes), true);
        file.UnlockFile();
    } catch (...) {
        file.UnlockFile();
        file.CloseFile();
        throw;
    }
    file.CloseFile();
    // The version sits in byte 8, so nine bytes are the least that can be judged. It then decides
    // whether the bytes are copied as they stand or decoded.
    if (got < 9 || !ValidVersion(bytes[8])) engine.RaiseError(QUARRY_BADSIGNATURE, context);
    std::string oldPassword;
    if (bytes[8] == CurrentTableVersion) {
        if (size_t(got) < sizeof header) engine.RaiseError(QUARRY_BADSIGNATURE, context);
        std::memcpy(&header, bytes, sizeof header);
        if (!engine.AcceptsSignatureDigest(header.FileSignature)) engine.RaiseError(QUARRY_BADSIGNATURE, context);
    } else {
        TOldDataHeader old;
        if (!DecodeOldDataHeader(bytes, size_t(got), old)) engine.RaiseError(QUARRY_BADSIGNATURE, context);
        // VersionNum keeps the old number although the rest takes the current layout. The password
        // loop below depends on that to tell the two kinds of table apart.
        header = NewDataHeader(engine.SignatureDigest());
        header.UpdateStamp = old.UpdateStamp;
        header.VersionNum = old.VersionNum;
        header.NextFreeRecord = old.NextFreeRecord;
        header.NextEndingRecord = old.NextEndingRecord;
        header.LastRecordID = old.LastRecordID;
        header.LastAutoIncID = old.LastRecordID;
        header.RecordCount = 0;
        header.RecordLength = old.RecordLength;
        header.FieldCount = old.FieldCount;
        header.BlobFieldCount = old.BlobFieldCount;
        // Rounds up to a multiple of 8: 100 gives 107 / 8 * 8 = 104, and 512 stays 512.
        header.BlobBlockSize = (old.BlobBlockSize + 7) / 8 * 8;
        // Up to version 3 the last signature is worked out from the counts: 2 BLOB fields and a
        // NextEndingRecord of 11 give 2 * 10 = 20.
        header.LastBlobSignature =
            old.VersionNum <= 3 ? old.BlobFieldCount * (old.NextEndingRecord - 1) : old.LastBlobSignature;
        header.IndexPageSize = 4096;
        header.LastUpdated = old.LastUpdated;
        std::string description = old.Description;
        if (old.Encrypted && !description.empty())
            ScrambleBuffer(description.data(), description.size(), OldTablePasswordScrambleSeed,
                           OldTablePasswordScrambleAddend);
        header.Description.Set(description);
        header.Encrypted = old.Encrypted;
        header.LocaleID = int32_t(os::MakeLCID(old.LanguageID, old.SortID));
        header.UserMajorVersion = old.UserMajorVersion;
        header.UserMinorVersion = old.UserMinorVersion;
        oldPassword = old.Password;
        if (!oldPassword.empty())
            ScrambleBuffer(oldPassword.data(), oldPassword.size(), OldTablePasswordScrambleSeed,
                           OldTablePasswordScrambleAddend);
    }
    if (!header.Encrypted) return;
    TDataSession& session = DataSession();
    // Each pass tries what the session holds, then lets it ask for one more password. The loop
    // ends with a match, or with an error once AskForPassword returns false. An old table is
    // matched by its password text, a current one by its digest.
    for (;;) {
        if (header.VersionNum != CurrentTableVersion) {
            if (session.CheckForPassword(oldPassword)) {
                password = oldPassword;
                return;
            }
        } else if (TDataPassword* p = session.CheckForDigest(header.Digest)) {
            password = p->Password();
            return;
        }
        if (!session.AskForPassword()) engine.RaiseError(QUARRY_NOTSUFFTABLERIGHTS, context);
    }
}

// A closed cursor leaves header as the caller passed it.
void TDataCursor::GetIndexHeader(TIndexHeader& header) const {
    if (FIsOpen) FDataTable->IndexFile().GetHeader(header);
}

void TDataCursor::GetBlobHeader(TBlobHeader& header) const {
    if (FIsOpen && FDataTable->HasBlobFields()) FDataTable->BlobFile().GetHeader(header);
}

// Counts whole blocks, in bytes, for the BLOBs that records refer to and for the free chain. A
// BLOB's size comes from the total length in its first block, so its own chain is not walked.
int64_t TDataCursor::GetBlobSpaceUsed() {
    if (!FIsOpen || !FDataTable->HasBlobFields()) return 0;
    TDataTable& table = *FDataTable;
    const int64_t blockSize = table.BlobBlockSize();
    const int64_t room = table.BlobBlockBufferSize();
    const int32_t blocks = table.PhysicalBlocksUsed();
    const std::vector<uint16_t> blobFields = BlobFieldPositions();
    int64_t used = 0;
    std::vector<uint8_t> record(static_cast<size_t>(FRecordSize));
    for (int32_t n = 1; n <= table.PhysicalRecordsUsed(); ++n) {
        TRecord* r = nullptr;
        if (!table.GetRecord(nullptr, n, true, 1, r)) RaiseError(QUARRY_FILECORRUPT);
        // The record is copied out so that it can be put back before its BLOB blocks are fetched.
        std::memcpy(record.data(), r->Buffer(), record.size());
        table.PutRecord(r);
        for (uint16_t pos : blobFields) {
            const TFieldDefinition& f = FFieldDefinitions[pos - 1];
            // The field's flag byte comes first and the number of its first block in the four
            // bytes after it. A zero flag, or a number outside 1 to blocks, adds nothing.
            int32_t first;
            std::memcpy(&first, record.data() + f.Offset + 1, 4);
            if (record[f.Offset] == 0 || first <= 0 || first > blocks) continue;
            TBlock* block = nullptr;
            if (!table.GetBlock(nullptr, first, false, 0, block)) RaiseError(QUARRY_MEMOCORRUPT);
            const int64_t total = std::max<int32_t>(block->TotalLength(), 0);
            table.PutBlock(block);
            // A part-filled last block counts whole: with room 494 and blockSize 512, a total of
            // 1000 takes 2 + 1 = 3 blocks, or 1536 bytes.
            used += (total / room + (total % room != 0 ? 1 : 0)) * blockSize;
        }
    }
    // The free-block chain, each block once.
    std::unordered_set<int32_t> seen;
    // The loop has no step of its own: number moves on in the body while the block is still held.
    // Meeting a block a second time ends the walk, so a chain that loops back still finishes.
    for (int32_t number = table.GetNextFreeBlockNumber(); number >= 1 && number <= blocks && seen.insert(number).second;) {
        TBlock* block = nullptr;
        if (!table.GetBlock(nullptr, number, false, 0, block)) RaiseError(QUARRY_MEMOCORRUPT);
        number = block->NextNumber();
        table.PutBlock(block);
        used += blockSize;
    }
    return used;
}

}  // namespace quarry
