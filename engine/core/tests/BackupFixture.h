#pragma once
// Shared pieces of the backup tests: folders of several tables (one with a BLOB
// field and BLOB blocks), snapshots of their table files, backups built by hand
// from the encoders (for crafted and damaged files), and the log and progress
// callbacks collected as text.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "engine/core/database/BackupFile.h"
#include "engine/core/engine/EngineConstants.h"
#include "engine/core/tables/BlobFile.h"
#include "engine/core/tests/DatabaseFixture.h"

namespace quarry::backuptest {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t NotesOffset = dbtest::AmountOffset + 5;

// Amount (Integer) and Notes (a memo BLOB).
inline TNewTableParams NotesTable() {
    TNewTableParams params = dbtest::AmountTable();
    TFieldDefinition notes = EmptyFieldDefinition();
    notes.FieldNum = 2;
    notes.FieldName.Set("Notes");
    notes.DataType = ftBlob;
    notes.SubType = fstMemo;
    notes.Offset = NotesOffset;
    SetFieldDataSize(notes);
    params.FieldDefinitions.push_back(notes);
    return params;
}

// Appends one BLOB block holding text, flushed with the headers.
inline void AppendBlock(TDataTable& table, const std::string& text) {
    table.WriteLockTable();
    TBlobFile& blobs = table.BlobFile();
    const int32_t number = blobs.IOBlocksUsed() + 1;
    TBlock* block = nullptr;
    EXPECT_TRUE(table.GetBlock(nullptr, number, false, 0, block));
    block->SetLength(uint16_t(text.size()));
    block->SetTotalLength(int32_t(text.size()));
    block->PutBlockData(0, uint16_t(text.size()), text.data());
    table.PutBlock(block);
    table.FlushBuffers(false, true, false, true, false);
    table.WriteUnlockTable();
}

using TSnapshot = std::map<std::string, Bytes>;

// Every file of the folder but the lock file, by name.
inline TSnapshot Snapshot(const std::string& folder) {
    TSnapshot files;
    for (const std::string& name : dbtest::FolderListing(folder))
        if (name != "quarry.lck") files[name] = testsupport::ReadFileBytes(folder + "/" + name);
    return files;
}

inline std::vector<std::string> Names(const TSnapshot& snapshot) {
    std::vector<std::string> names;
    for (const auto& entry : snapshot) names.push_back(entry.first);
    return names;
}

// A backup built from its records: per table its data, index and (when
// blobFields > 0) BLOB file, stored raw.
struct TCraftedTable {
    std::string HeaderName;
    std::string DataName, IndexName, BlobName;
    uint32_t BlobFields = 0;
    Bytes Data, Index, Blob;
};

inline Bytes CraftBackup(const TMD5Digest& signature, const std::vector<TCraftedTable>& tables) {
    TBackupHeader header;
    header.Signature = signature;
    header.EngineVersion = EngineVersion;
    header.BackupDateTime = 45000.5;
    header.Description = "crafted";
    for (const auto& t : tables) header.TableNames.push_back(t.HeaderName);
    Bytes out = EncodeBackupHeader(header);
    auto append = [&out](const Bytes& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); };
    for (const auto& t : tables) {
        append(EncodeDataFileEntry({t.DataName, t.Data.size()}, t.BlobFields));
        append(t.Data);
        append(EncodeFileEntry({t.IndexName, t.Index.size()}));
        append(t.Index);
        if (t.BlobFields > 0) {
            append(EncodeFileEntry({t.BlobName, t.Blob.size()}));
            append(t.Blob);
        }
    }
    return out;
}

// The log lines and progress steps a database reports.
struct TReports {
    std::vector<std::string> Log;
    std::vector<std::pair<std::string, uint16_t>> Steps;

    static bool OnLog(void* clientData, const std::string& message) {
        static_cast<TReports*>(clientData)->Log.push_back(message);
        return true;
    }
    static bool OnStep(void* clientData, const std::string& step, uint16_t percent) {
        static_cast<TReports*>(clientData)->Steps.emplace_back(step, percent);
        return true;
    }
    void Attach(TDataDirectory& directory) {
        directory.SetLogCallback(this, &TReports::OnLog);
        directory.SetSteppedProgressCallback(this, &TReports::OnStep);
    }
    bool Logged(const std::string& part) const {
        return std::any_of(Log.begin(), Log.end(), [&](const std::string& line) { return line.find(part) != std::string::npos; });
    }
    std::string LastLine() const { return Log.empty() ? std::string() : Log.back(); }
};

// Folders "source" and "target" in the scratch folder and a backup name.
class TBackupTest : public dbtest::TDatabaseTest {
protected:
    TBackupTest() {
        Engine().SetTransLockRetries(2);
        Engine().SetTransLockWaitTime(1);
        source = dir.File("source");
        target = dir.File("target");
        for (const std::string& path : {source, target})
            testsupport::RunCommand("mkdir -p " + testsupport::ShellQuote(path) + " </dev/null");
        backupName = dir.File("month.bak");
    }

    TDataDirectory& Open(const std::string& path, const std::string& name = "Ledger") {
        return session->OpenDataDirectory(name, path, false);
    }

    // alpha: 400 records; beta: 60 records and BLOB blocks; gamma: empty.
    void MakeTables(const std::string& path, int seed = 0, int alphaRecords = 400) {
        TDataDirectory& folder = Open(path);
        for (const char* name : {"alpha", "beta", "gamma"}) {
            const bool blobs = std::string(name) == "beta";
            TDataTable& made =
                folder.CreateDataTable(name, blobs ? NotesTable() : dbtest::AmountTable(), false);
            folder.CloseDataTable(made, {});
            TDataTable& table = folder.OpenDataTable(name, name, {});
            const int count = std::string(name) == "alpha" ? alphaRecords : blobs ? 60 : 0;
            for (int n = 0; n < count; ++n) dbtest::AppendValue(table, seed + n * 7919);
            if (blobs)
                for (int n = 0; n < 12; ++n) AppendBlock(table, "note " + std::to_string(seed + n));
            folder.CloseDataTable(table, {});
        }
    }

    // Changes every table of the folder so that a restore has something to undo.
    void ChangeTables(const std::string& path) {
        TDataDirectory& folder = Open(path);
        for (const char* name : {"alpha", "beta", "gamma"}) {
            TDataTable& table = folder.OpenDataTable(name, name, {});
            for (int n = 0; n < 30; ++n) dbtest::AppendValue(table, -n);
            folder.CloseDataTable(table, {});
        }
    }

    const std::vector<std::string> AllTables{"alpha", "beta", "gamma"};
    std::string source, target, backupName;
};

}  // namespace quarry::backuptest
