// A restructure whose file writes fail part way: the rebuild ends with the
// error and the old table stays, or (a write that failed after the new table
// was complete) the new table is whole. Never a table short of records.
#include <filesystem>
#include <fstream>
#include <map>

#include "engine/cursor/tests/MaintenanceFixture.h"
#include "engine/cursor/tests/RestructureFixture.h"
#include "platform/os/FaultFileSystem.h"
#include "platform/os/OSError.h"

namespace quarry::cursortest {
namespace {

class TRestructureWriteFaultTest : public TMaintenanceTest {
protected:
    static constexpr int32_t kMany = 600;

    // Widens Name and adds a field: a full rebuild that loses nothing.
    uint16_t Restructure(TDataLostLog& lost) {
        auto cursor = NewCursor("Ledger");
        cursor->SetDataLostCallback(&lost, &TDataLostLog::Callback);
        TDataCursor::TAlterTableParams params;
        params.SendDataLost = true;
        return ErrorOf([&] {
            cursor->AlterTable(params,
                               {Field(1, "Key", ftInteger), Field(2, "Name", ftString, 30), Field(3, "Score", ftInteger),
                                Field(4, "Notes", ftBlob, 0, fstMemo), Field(50, "Extra", ftInteger)},
                               2, Indexes({Index("ByName", {2}), Index("ByKey", {1}, true)}));
        });
    }

    uint16_t FieldCount() {
        auto cursor = NewCursor("Ledger");
        cursor->OpenCursor();
        return cursor->FieldCount();
    }

    std::map<std::string, std::vector<uint8_t>> Snapshot() {
        std::map<std::string, std::vector<uint8_t>> files;
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
            if (entry.path().extension() != ".lck") files[entry.path().string()] = testsupport::ReadFileBytes(entry.path());
        return files;
    }

    void Restore(const std::map<std::string, std::vector<uint8_t>>& files) {
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
            if (entry.path().extension() != ".lck") std::filesystem::remove(entry.path());
        for (const auto& [name, bytes] : files) {
            std::ofstream out(name, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
    }
};

TEST_F(TRestructureWriteFaultTest, AFailingWriteEndsTheRebuildAndLeavesTheOldTable) {
    MakeLedger(kMany);
    const auto original = Snapshot();
    int calls = 0;
    {
        os::TFaultFileSystemScope fs;
        TDataLostLog lost;
        ASSERT_EQ(Restructure(lost), 0);
        calls = fs->Calls(os::TFaultOp::Write);
        EXPECT_TRUE(lost.Questions.empty());
    }
    ASSERT_GT(calls, 20);
    for (int32_t error : {0, int32_t(os::OS_ERROR_IO_DEVICE)}) {
        for (int n = 1; n <= calls; n += std::max(1, calls / 40)) {
            SCOPED_TRACE("write " + std::to_string(n) + " of " + std::to_string(calls) + " fails, error " +
                         std::to_string(error));
            Restore(original);
            uint16_t code = 0;
            TDataLostLog lost;
            {
                os::TFaultFileSystemScope fs;
                fs->FailNth(os::TFaultOp::Write, n, error);
                code = Restructure(lost);
            }
            // No record was lost to a conversion: a failing device asks nothing.
            EXPECT_TRUE(lost.Questions.empty());
            EXPECT_EQ(FieldCount(), code == 0 ? 5 : 4);
            EXPECT_EQ(CountRecords(), kMany);
            TLog verify;
            EXPECT_TRUE(Check(true, verify)) << verify.Text();
        }
    }
}

}  // namespace
}  // namespace quarry::cursortest
