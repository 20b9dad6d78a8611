// The flush journal of a write outside a transaction, where the database's
// folder is spelled another way than on disk: the journal is still written,
// the write reaches the table, and nothing is left behind.
#include <sys/stat.h>

#include <filesystem>

#include "engine/cursor/tests/CursorFixture.h"

namespace quarry::cursortest {
namespace {

class TFlushJournalTest : public TCursorTest {};

TEST_F(TFlushJournalTest, DurableAppendsUnderAFolderNamedInAnotherCaseLeaveNoJournal) {
    ASSERT_EQ(::mkdir(dir.File("books").c_str(), 0700), 0);
    TDataDirectory* other = nullptr;
    try {
        other = &session->OpenDataDirectory("Books", dir.File("BOOKS"), false);
    } catch (const EQuarryEngineError&) {
        GTEST_SKIP() << "folders are not found in another spelling here";
    }
    {
        {
            TDataCursor maker(*other);
            maker.SetTableName("Entries");
            maker.SetExclusive(true);
            std::array<TIndexDefinition, 32> indexes{};
            for (auto& d : indexes) d = EmptyIndexDefinition();
            TCreateTableParams params;
            maker.CreateTable(params, {Field(1, "Name", ftString, 20), Field(2, "Count", ftInteger)}, 0, indexes);
        }
        // Shared: every append is a flush of its own, under its journal.
        auto maker = std::make_unique<TDataCursor>(*other);
        maker->SetTableName("Entries");
        maker->OpenCursor();
        session->SetForceBufferFlush(true);
        for (int32_t i = 1; i <= 3; ++i) {
            TRecordBuilder row(*maker);
            row.SetText(1, "entry " + std::to_string(i)).Set<int32_t>(2, i);
            maker->AppendRecord(row.Data(), {.SetRecordHash = true});
        }
        session->SetForceBufferFlush(false);
        EXPECT_EQ(maker->TotalRecordCount(), 3);
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir.File("books")))
        EXPECT_EQ(entry.path().string().find("-journal"), std::string::npos) << entry.path();
    auto reader = std::make_unique<TDataCursor>(*other);
    reader->SetTableName("Entries");
    reader->OpenCursor();
    EXPECT_EQ(reader->TotalRecordCount(), 3);
}

}  // namespace
}  // namespace quarry::cursortest
