// A restructure stopped anywhere: a child process killed (SIGKILL) at every
// file operation of the rebuild and exchange in turn, and failing renames,
// syncs and writes in this process. Each time exactly one whole table must
// remain under the table's name, the old one or the new one, never a mix.
#include <csignal>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>

#include "engine/cursor/tests/KillingFileSystem.h"
#include "engine/cursor/tests/RestructureFixture.h"
#include "engine/core/database/TableSwap.h"
#include "platform/os/FaultFileSystem.h"

namespace quarry::cursortest {
namespace {

// ---- the table and its change ----

std::unique_ptr<TDataCursor> Cursor(TDataDirectory& folder) {
    auto cursor = std::make_unique<TDataCursor>(folder);
    cursor->SetTableName("People");
    cursor->SetExclusive(true);
    return cursor;
}

void MakePeople(TDataDirectory& folder) {
    TFieldDefinition secret = Field(4, "Secret", ftInteger);
    secret.Hidden = 1;
    auto cursor = Cursor(folder);
    TCreateTableParams create;
    create.LeaveOpen = true;
    cursor->CreateTable(create, {Field(1, "ID", ftInteger), Field(2, "Name", ftString, 20), Field(3, "Code", ftString, 8), secret}, 1,
                        Indexes({Index("ByName", {2}, true)}));
    for (int32_t i = 1; i <= 40; ++i) {
        TRecordBuilder r(*cursor);
        r.Set<int32_t>(1, i).SetText(2, "N" + std::to_string(i)).SetText(3, std::to_string(i * 3)).Set<int32_t>(4, 1000 + i);
        cursor->AppendRecord(r.Data(), {});
    }
    cursor->CloseCursor();
}

// Name moves first and widens, Code becomes an integer, ID stays, a field
// with a default is added; Secret (hidden) comes along by itself.
void Restructure(TDataDirectory& folder, bool suppressBackups = false) {
    TFieldDefinition added = Field(60, "Added", ftInteger);
    added.Default.Set("5");
    TDataCursor::TAlterTableParams params;
    params.SuppressBackups = suppressBackups;
    Cursor(folder)->AlterTable(params, {Field(2, "Name", ftString, 30), Field(1, "ID", ftInteger), Field(3, "Code", ftInteger), added},
                               1, Indexes({Index("ByName", {2}, true)}));
}

// Only a second index, on Code: built in place.
void AddIndex(TDataDirectory& folder) {
    TFieldDefinition secret = Field(4, "Secret", ftInteger);
    secret.Hidden = 1;
    Cursor(folder)->AlterTable({}, {Field(1, "ID", ftInteger), Field(2, "Name", ftString, 20), Field(3, "Code", ftString, 8), secret},
                               2, Indexes({Index("ByName", {2}, true), Index("ByCode", {3, 1})}));
}

enum class TFound { Missing, Old, New };

// Which whole table is there; any other state fails the test.
TFound WholeTable(TDataDirectory& folder) {
    auto cursor = Cursor(folder);
    try {
        cursor->OpenCursor();
    } catch (const EQuarryEngineError& e) {
        EXPECT_EQ(e.ErrorCode, QUARRY_OSENOENT) << e.what();
        return TFound::Missing;
    }
    if (cursor->IndexCount() == 2) {
        // The index change: records as they were, both indexes whole.
        cursor->SetIndexName("ByCode");
        EXPECT_EQ(cursor->VerifyIndexTree().Keys, 40);
        cursor->SetIndexName("ByName");
        EXPECT_EQ(cursor->VerifyIndexTree().Keys, 40);
        EXPECT_EQ(LiveRecords(*cursor).size(), 40u);
        return TFound::New;
    }
    const bool isNew = cursor->FieldCount() == 5;
    EXPECT_EQ(cursor->TotalRecordCount(), 40);
    const auto records = LiveRecords(*cursor);
    EXPECT_EQ(records.size(), 40u);
    for (size_t i = 0; i < records.size(); ++i) {
        const int32_t n = int32_t(i + 1);
        const auto& r = records[i];
        if (isNew) {
            EXPECT_EQ(TextOf(*cursor, r, 1), "N" + std::to_string(n));
            EXPECT_EQ(ValueOf<int32_t>(*cursor, r, 2), n);
            EXPECT_EQ(ValueOf<int32_t>(*cursor, r, 3), n * 3);
            EXPECT_EQ(ValueOf<int32_t>(*cursor, r, 4), 5);
            EXPECT_EQ(ValueOf<int32_t>(*cursor, r, 5), 1000 + n);
        } else {
            EXPECT_EQ(ValueOf<int32_t>(*cursor, r, 1), n);
            EXPECT_EQ(TextOf(*cursor, r, 2), "N" + std::to_string(n));
            EXPECT_EQ(TextOf(*cursor, r, 3), std::to_string(n * 3));
            EXPECT_EQ(ValueOf<int32_t>(*cursor, r, 4), 1000 + n);
        }
    }
    cursor->SetIndexName("ByName");
    EXPECT_EQ(cursor->VerifyIndexTree().Keys, 40);
    return isNew ? TFound::New : TFound::Old;
}

// The table files and work files of a folder (backups apart).
std::string TableFiles(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
        const std::string ext = entry.path().extension();
        if (ext == ".dat" || ext == ".idx" || ext == ".blb" || ext == ".swap" || ext == ".new" || ext == ".old")
            names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : " ") + name;
    return text;
}


TEST(TRestructureChild, DISABLED_RestructureUntilKilled) {
    const char* path = std::getenv("RESTRUCTURE_FOLDER");
    const char* killAt = std::getenv("RESTRUCTURE_KILL_AT");
    if (!path || !killAt) GTEST_SKIP();
    TQuarryEngineInstance instance;
    instance.Engine().Initialize("quarry.lck");
    TDataSession* session = instance.Engine().StartDataSession();
    TDataDirectory& folder = session->OpenDataDirectory("Work", path, false);
    TKillingFileSystem killer("", std::atoi(killAt));
    os::TFileSystem* previous = os::SetFileSystem(&killer);
    if (std::getenv("RESTRUCTURE_INDEX_ONLY"))
        AddIndex(folder);
    else
        Restructure(folder, std::getenv("RESTRUCTURE_NO_BACKUPS") != nullptr);
    os::SetFileSystem(previous == &os::PosixFileSystem() ? nullptr : previous);
    std::ofstream(std::string(path) + "/finished") << "finished";
}

enum class TKillKind { FullRebuild, FullRebuildWithoutBackups, IndexRebuild };

class TRestructureKillTest : public TCursorTest, public ::testing::WithParamInterface<TKillKind> {};

TEST_P(TRestructureKillTest, AKillAtAnyPointLeavesOneWholeTable) {
    const bool indexOnly = GetParam() == TKillKind::IndexRebuild;
    const char* kindSetting = indexOnly ? "RESTRUCTURE_INDEX_ONLY"
                              : GetParam() == TKillKind::FullRebuild ? "RESTRUCTURE_FULL"
                                                                     : "RESTRUCTURE_NO_BACKUPS";
    bool sawOld = false, sawNew = false, sawJournal = false;
    int n = 1;
    for (; n <= 400; ++n) {
        SCOPED_TRACE("killed at step " + std::to_string(n));
        const std::string path = dir.File("run" + std::to_string(n));
        std::filesystem::create_directory(path);
        TDataDirectory& folder = session->OpenDataDirectory("Run" + std::to_string(n), path, false);
        MakePeople(folder);
        const auto result = testsupport::RunSelf("TRestructureChild.DISABLED_RestructureUntilKilled",
                                                 {{"RESTRUCTURE_FOLDER", path},
                                                  {"RESTRUCTURE_KILL_AT", std::to_string(n)},
                                                  {kindSetting, "1"}});
        const bool finished = std::filesystem::exists(path + "/finished");
        ASSERT_TRUE(finished || result.exitCode == -1) << result.output;
        // A plain open finds the old table or the new one, whole, never a
        // mix and never none: what the kill cut short is finished or undone
        // first, and nothing is left to recover after it.
        if (std::filesystem::exists(path + "/people.swap")) sawJournal = true;
        const TFound plain = WholeTable(folder);
        EXPECT_NE(plain, TFound::Missing);
        EXPECT_FALSE(TDataCursor::RecoverAlterTable(folder, "People"));
        EXPECT_EQ(WholeTable(folder), plain);
        (plain == TFound::New ? sawNew : sawOld) = true;
        EXPECT_EQ(TableFiles(path), "people.dat people.idx");
        session->CloseDataDirectory(folder);
        if (finished) break;
    }
    EXPECT_LT(n, 400) << "the restructure never finished";
    EXPECT_GT(n, 15) << "too few points were tried";
    EXPECT_TRUE(sawOld);
    EXPECT_TRUE(sawNew);
    EXPECT_TRUE(sawJournal) << "no kill fell inside the journaled work";
}

INSTANTIATE_TEST_SUITE_P(Kinds, TRestructureKillTest,
                         ::testing::Values(TKillKind::FullRebuild, TKillKind::FullRebuildWithoutBackups,
                                           TKillKind::IndexRebuild),
                         [](const auto& info) {
                             return info.param == TKillKind::IndexRebuild ? "IndexRebuild"
                                    : info.param == TKillKind::FullRebuild ? "FullRebuild"
                                                                           : "FullRebuildWithoutBackups";
                         });

// ---- failing operations in this process ----

class TRestructureFaultTest : public TCursorTest {
protected:
    int CountCalls(os::TFaultOp op) {
        os::TFaultFileSystemScope fs;
        TDataDirectory& folder = Folder("count" + std::to_string(int(op)));
        MakePeople(folder);
        const int before = fs->Calls(op);
        Restructure(folder);
        const int calls = fs->Calls(op) - before;
        EXPECT_EQ(WholeTable(folder), TFound::New);
        session->CloseDataDirectory(folder);
        return calls;
    }
    TDataDirectory& Folder(const std::string& name) {
        const std::string path = dir.File(name);
        std::filesystem::create_directory(path);
        return session->OpenDataDirectory(name, path, false);
    }
};

TEST_F(TRestructureFaultTest, AFailedRenameSyncOrWriteLeavesTheOldTableOrTheNewWhole) {
    for (os::TFaultOp op : {os::TFaultOp::Rename, os::TFaultOp::SyncFolder, os::TFaultOp::Sync, os::TFaultOp::Write}) {
        const int calls = CountCalls(op);
        ASSERT_GT(calls, 0);
        // Every rename and sync; writes sampled.
        const int step = op == os::TFaultOp::Write ? std::max(1, calls / 12) : 1;
        for (int n = 1; n <= calls; n += step) {
            SCOPED_TRACE("operation " + std::to_string(int(op)) + " number " + std::to_string(n) + " of " +
                         std::to_string(calls) + " fails");
            const std::string name = "f" + std::to_string(int(op)) + "_" + std::to_string(n);
            os::TFaultFileSystemScope fs;
            TDataDirectory& folder = Folder(name);
            MakePeople(folder);
            fs->FailNth(op, n);
            bool failed = false;
            try {
                Restructure(folder);
            } catch (const EQuarryEngineError&) {
                failed = true;
            }
            fs->FailNth(op, 0);
            const TFound plain = WholeTable(folder);
            if (failed) {
                // What failed was undone, or is finished by the recovery.
                if (plain == TFound::Missing) {
                    EXPECT_TRUE(TDataCursor::RecoverAlterTable(folder, "People"));
                }
                EXPECT_NE(WholeTable(folder), TFound::Missing);
            } else {
                EXPECT_EQ(plain, TFound::New);
            }
            TDataCursor::RecoverAlterTable(folder, "People");
            EXPECT_EQ(TableFiles(dir.File(name)), "people.dat people.idx");
            session->CloseDataDirectory(folder);
        }
    }
}

// Once every new file is in place the change is done: the last folder sync
// (that of the journal's removal) failing must not undo it. The journal left
// behind is cleared by the next recovery, which keeps the new table.
TEST_F(TRestructureFaultTest, AFailureAfterTheExchangeKeepsTheNewTable) {
    for (bool suppress : {false, true}) {
        SCOPED_TRACE(suppress ? "without backups" : "with backups");
        int calls = 0;
        {
            os::TFaultFileSystemScope fs;
            TDataDirectory& folder = Folder(std::string("lastcount") + (suppress ? "s" : "k"));
            MakePeople(folder);
            const int before = fs->Calls(os::TFaultOp::SyncFolder);
            Restructure(folder, suppress);
            calls = fs->Calls(os::TFaultOp::SyncFolder) - before;
            session->CloseDataDirectory(folder);
        }
        const std::string name = std::string("last") + (suppress ? "s" : "k");
        os::TFaultFileSystemScope fs;
        TDataDirectory& folder = Folder(name);
        MakePeople(folder);
        fs->FailNth(os::TFaultOp::SyncFolder, calls);
        EXPECT_EQ(ErrorOf([&] { Restructure(folder, suppress); }), 0);
        fs->FailNth(os::TFaultOp::SyncFolder, 0);
        EXPECT_EQ(WholeTable(folder), TFound::New);
        TDataCursor::RecoverAlterTable(folder, "People");
        EXPECT_EQ(TableFiles(dir.File(name)), "people.dat people.idx");
        EXPECT_EQ(WholeTable(folder), TFound::New);
        session->CloseDataDirectory(folder);
    }
}

TEST_F(TRestructureFaultTest, AFinishedRestructureSurvivesAPowerCut) {
    os::TFaultFileSystemScope fs;
    {
        TDataDirectory& folder = Folder("power");
        MakePeople(folder);
        session->CloseDataDirectory(folder);
    }
    fs->SyncFileSystem(dir.File("power"));
    TDataDirectory& folder = Folder("power");
    Restructure(folder);
    session->CloseDataDirectory(folder);
    fs->PowerCut();
    TDataDirectory& again = Folder("power");
    EXPECT_FALSE(TDataCursor::RecoverAlterTable(again, "People"));
    EXPECT_EQ(WholeTable(again), TFound::New);
    session->CloseDataDirectory(again);
}

}  // namespace
}  // namespace quarry::cursortest

namespace quarry::cursortest {
namespace {

TEST(TSwapJournalText, WrittenFormReadsBackAndAnythingElseIsRefused) {
    // The second format (written now) and the first (left by earlier versions).
    TSwapJournal second;
    second.State = TSwapState::Swapping;
    second.Table = "people";
    second.NewBase = "123450qwertyui";
    second.Tail = "qwertyui";
    second.KeepBackups = false;
    second.OldHas = {true, true, false};
    second.NewHas = {true, true, true};
    second.Sizes = {8192, 4096, 1024};
    second.Digest = 0x0123456789abcdefull;
    TSwapJournal first = second;
    first.Version = 1;
    first.Table.clear();
    first.NewBase = "123450";
    first.Tail.clear();
    first.Sizes = {};
    first.Digest = 0;
    // The third: a table exchanged with others under one commit mark.
    TSwapJournal grouped = second;
    grouped.Set = "mnbvcxzl.swapset";
    for (const TSwapJournal& journal : {second, first, grouped}) {
        const std::string text = FormatSwapJournal(journal);
        TSwapJournal back;
        ASSERT_TRUE(ParseSwapJournal(text, back)) << text;
        EXPECT_EQ(back.Version, journal.Version);
        EXPECT_EQ(back.Table, journal.Table);
        EXPECT_EQ(back.NewBase, journal.NewBase);
        EXPECT_EQ(back.Tail, journal.Tail);
        EXPECT_EQ(back.State, TSwapState::Swapping);
        EXPECT_FALSE(back.KeepBackups);
        EXPECT_EQ(back.OldHas, journal.OldHas);
        EXPECT_EQ(back.NewHas, journal.NewHas);
        EXPECT_EQ(back.Sizes, journal.Sizes);
        EXPECT_EQ(back.Digest, journal.Digest);
        EXPECT_EQ(back.Set, journal.Set);
        EXPECT_FALSE(ParseSwapJournal(text + std::string(MaxSwapJournalSize, ' '), back));
    }
    EXPECT_EQ(FormatSwapJournal(second),
              "quarry-table-swap 2\npeople\nS\n123450qwertyui\nqwertyui\n0\n110\n111\n8192 4096 1024\n0123456789abcdef\n");
    TSwapJournal back;
    const char* refused[] = {
        "", "quarry-table-swap 2\nS\n1\n1\n111\n111\n", "quarry-table-swap 3\nS\n1\n1\n111\n111\n",
        "quarry-table-swap 1\nX\n1\n1\n111\n111\n",
        "quarry-table-swap 1\nS\n\n1\n111\n111\n", "quarry-table-swap 1\nS\n../x\n1\n111\n111\n",
        "quarry-table-swap 1\nS\na/b\n1\n111\n111\n", "quarry-table-swap 1\nS\n1\n2\n111\n111\n",
        "quarry-table-swap 1\nS\n1\n1\n11\n111\n", "quarry-table-swap 1\nS\n1\n1\n111\n111\nmore\n",
        // second format: no table; a new name of digits alone; a tail that is
        // not the new name's, too short, in capitals; sizes and digest amiss
        "quarry-table-swap 2\n\nS\n1qwertyui\nqwertyui\n1\n111\n111\n1 1 1\n0000000000000000\n",
        "quarry-table-swap 2\npeople\nS\n2024\n\n1\n111\n111\n1 1 1\n0000000000000000\n",
        "quarry-table-swap 2\npeople\nB\n2024\n2024\n1\n111\n111\n1 1 1\n0000000000000000\n",
        "quarry-table-swap 2\npeople\nS\n1qwertyui\nasdfghjk\n1\n111\n111\n1 1 1\n0000000000000000\n",
        "quarry-table-swap 2\npeople\nS\nqwertyui\nqwertyui\n1\n111\n111\n1 1 1\n0000000000000000\n",
        "quarry-table-swap 2\npeople\nS\n1qwerty\nqwerty\n1\n111\n111\n1 1 1\n0000000000000000\n",
        "quarry-table-swap 2\npeople\nS\n1QWERTYUI\nQWERTYUI\n1\n111\n111\n1 1 1\n0000000000000000\n",
        "quarry-table-swap 2\npeople\nI\n\nqwertyui\n1\n000\n000\n0 1 0\n0000000000000000\n",
        "quarry-table-swap 2\npeople\nS\n1qwertyui\nqwertyui\n1\n111\n111\n1 -1 1\n0000000000000000\n",
        "quarry-table-swap 2\npeople\nS\n1qwertyui\nqwertyui\n1\n111\n111\n1 1\n0000000000000000\n",
        "quarry-table-swap 2\npeople\nS\n1qwertyui\nqwertyui\n1\n111\n111\n1  1 1\n0000000000000000\n",
        "quarry-table-swap 2\npeople\nS\n1qwertyui\nqwertyui\n1\n111\n111\n1 1 99999999999999999999\n0000000000000000\n",
        "quarry-table-swap 2\npeople\nS\n1qwertyui\nqwertyui\n1\n111\n111\n1 1 1\n00000000000000zz\n",
        "quarry-table-swap 2\npeople\nS\n1qwertyui\nqwertyui\n1\n111\n111\n1 1 1\n",
        "quarry-table-swap 2\npeople\nS\n1qwertyui\nqwertyui\n1\n111\n111\n1 1 1\n0000000000000000\nmore\n",
        // third format: a commit mark that is missing or not a mark's name
        "quarry-table-swap 3\npeople\nS\n1qwertyui\nqwertyui\n1\n111\n111\n1 1 1\n0000000000000000\n",
        "quarry-table-swap 3\npeople\nS\n1qwertyui\nqwertyui\n1\n111\n111\n1 1 1\n0000000000000000\n../x.swapset\n",
        "quarry-table-swap 3\npeople\nS\n1qwertyui\nqwertyui\n1\n111\n111\n1 1 1\n0000000000000000\nqwertyui.dat\n"};
    for (const char* bad : refused) EXPECT_FALSE(ParseSwapJournal(bad, back)) << bad;
}

// A journal whose writer holds the table's write lock (here a second session
// of this process, as another process would) is work in hand: an open leaves
// it and the new table's files alone, and recovers them once the lock is gone.
TEST_F(TCursorTest, AJournalUnderItsWritersLockIsLeftToTheWriter) {
    MakePeople(*folder);
    TDataSession* writer = instance.Engine().StartDataSession();
    TDataDirectory& writerFolder = writer->OpenDataDirectory("Writer", dir.Path(), false);
    TTableSwap swap(writerFolder, "People");
    TSwapJournal journal;
    journal.NewBase = swap.UnusedNewBase();
    journal.OldHas = swap.FilesOf("People");
    const std::string newData = dir.File(journal.NewBase + ".dat");
    {
        TTableSwapLock lock(writerFolder, "People");
        swap.WriteJournal(journal);
        testsupport::WriteFileText(newData, "being written");
        EXPECT_FALSE(TDataCursor::RecoverAlterTable(*folder, "People"));
        EXPECT_EQ(WholeTable(*folder), TFound::Old);
        EXPECT_TRUE(std::filesystem::exists(newData));
        EXPECT_TRUE(std::filesystem::exists(dir.File("people.swap")));
    }
    // The writer gone (its lock with it): the next open removes its work.
    EXPECT_EQ(WholeTable(*folder), TFound::Old);
    EXPECT_FALSE(std::filesystem::exists(newData));
    EXPECT_FALSE(std::filesystem::exists(dir.File("people.swap")));
    writer->CloseDataDirectory(writerFolder);
    instance.Engine().CloseDataSession(writer);
}

TEST_F(TCursorTest, AJournalNamingAnotherTableTouchesNothing) {
    MakePeople(*folder);
    {
        auto other = MakeTable("Other", {Field(1, "A", ftInteger)});
    }
    testsupport::WriteFileText(dir.File("people.swap"), "quarry-table-swap 1\nB\nother\n1\n111\n111\n");
    EXPECT_EQ(ErrorOf([&] { TDataCursor::RecoverAlterTable(*folder, "People"); }), QUARRY_OSEACCES);
    // The open is refused while the journal lies there: it cannot tell which
    // files are whole.
    EXPECT_EQ(ErrorOf([&] { Cursor(*folder)->OpenCursor(); }), QUARRY_OSEACCES);
    EXPECT_TRUE(std::filesystem::exists(dir.File("other.dat")));
    EXPECT_TRUE(std::filesystem::exists(dir.File("people.dat")));
    std::filesystem::remove(dir.File("people.swap"));
    EXPECT_EQ(WholeTable(*folder), TFound::Old);
}

// A journal that does not read is left alone, and the error names it with its
// full name: it is the file the user has to look at.
TEST_F(TCursorTest, AnUnreadableJournalIsNamedInTheError) {
    MakePeople(*folder);
    const std::string journal = dir.File("people.swap");
    const std::vector<std::function<void()>> makers = {
        [&] { testsupport::WriteFileText(journal, ""); },
        [&] { testsupport::WriteFileText(journal, "not a journal at all"); },
        [&] { testsupport::WriteFileText(journal, "quarry-table-swap 1\nS\n1234"); },
        [&] { testsupport::WriteFileText(journal, std::string(MaxSwapJournalSize + 1, 'x')); },
        [&] { testsupport::WriteFileText(journal, "quarry-table-swap 1\nB\n../1\n1\n111\n111\n"); },
        [&] { std::filesystem::create_directory(journal); },
        [&] { std::filesystem::create_symlink(dir.File("people.dat"), journal); },
    };
    for (size_t i = 0; i < makers.size(); ++i) {
        SCOPED_TRACE(i);
        makers[i]();
        for (bool open : {false, true}) {
            std::string message;
            uint16_t code = 0;
            try {
                if (open)
                    Cursor(*folder)->OpenCursor();
                else
                    TDataCursor::RecoverAlterTable(*folder, "People");
            } catch (const EQuarryEngineError& e) {
                code = e.ErrorCode;
                message = e.what();
            }
            EXPECT_EQ(code, QUARRY_OSEACCES);
            EXPECT_NE(message.find("'" + journal + "'"), std::string::npos) << message;
        }
        EXPECT_TRUE(std::filesystem::exists(dir.File("people.dat")));
        std::filesystem::remove(journal);
        EXPECT_EQ(WholeTable(*folder), TFound::Old);
    }
}

std::string ReadText(const std::string& path) {
    const std::vector<uint8_t> bytes = testsupport::ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// The bytes of every table and backup file of the folder.
std::map<std::string, std::string> TableBytes(const std::string& path) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
        const std::string ext = entry.path().extension();
        if (ext == ".dat" || ext == ".idx" || ext == ".blb" || ext == ".dbk" || ext == ".ibk" || ext == ".bbk")
            files[entry.path().filename()] = ReadText(entry.path().string());
    }
    return files;
}

// Both ways into the table refuse the journal and name it.
void ExpectJournalRefused(TDataDirectory& folder, const std::string& journal) {
    for (bool open : {false, true}) {
        std::string message;
        uint16_t code = 0;
        try {
            if (open)
                Cursor(folder)->OpenCursor();
            else
                TDataCursor::RecoverAlterTable(folder, "People");
        } catch (const EQuarryEngineError& e) {
            code = e.ErrorCode;
            message = e.what();
        }
        EXPECT_EQ(code, QUARRY_OSEACCES) << (open ? "open" : "recover");
        EXPECT_NE(message.find("'" + journal + "'"), std::string::npos) << message;
    }
}

// A journal left or put beside the table that does not fit its files (names
// another table, or files that are not the ones it was written for) touches
// neither that table nor this one.
TEST_F(TCursorTest, AJournalActsOnlyOnTheFilesItWasWrittenFor) {
    MakePeople(*folder);
    // A user's table named with digits alone, and one named like a new table.
    for (const char* name : {"2024", "2024qwertyui"}) {
        auto other = MakeTable(name, {Field(1, "A", ftInteger)});
        TRecordBuilder r(*other);
        r.Set<int32_t>(1, 7);
        other->AppendRecord(r.Data(), {});
    }
    // The journal the writer of the table 2024 would leave while building.
    std::string othersJournal;
    {
        TTableSwap swap(*folder, "2024");
        TSwapJournal journal;
        journal.NewBase = swap.UnusedNewBase();
        journal.OldHas = swap.FilesOf("2024");
        swap.WriteJournal(journal);
        othersJournal = ReadText(dir.File("2024.swap"));
        swap.RemoveJournal();
    }
    const std::string tail = "\n1\n110\n110\n1 1 0\n0000000000000000\n";
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"building, naming 2024", "quarry-table-swap 2\npeople\nB\n2024\n" + tail},
        {"swapping, naming 2024", "quarry-table-swap 2\npeople\nS\n2024\n" + tail},
        {"swapping, files not the new table's", "quarry-table-swap 2\npeople\nS\n2024qwertyui\nqwertyui" + tail},
        {"another table's journal", othersJournal},
    };
    const auto before = TableBytes(dir.Path());
    const std::string journal = dir.File("people.swap");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::WriteFileText(journal, c.text);
        ExpectJournalRefused(*folder, journal);
        EXPECT_EQ(TableBytes(dir.Path()), before);
        EXPECT_TRUE(std::filesystem::exists(journal));
        std::filesystem::remove(journal);
    }
    EXPECT_EQ(WholeTable(*folder), TFound::Old);
    for (const char* name : {"2024", "2024qwertyui"}) {
        auto other = NewCursor(name);
        other->OpenCursor();
        EXPECT_EQ(other->RecordCount(), 1) << name;
    }
}

// An index journal left from an earlier change, after the index backup was
// replaced by an optimise and records were added, does not put that backup
// over the index.
TEST_F(TCursorTest, AStaleIndexJournalLeavesTheIndexAlone) {
    MakePeople(*folder);
    AddIndex(*folder);
    ASSERT_TRUE(std::filesystem::exists(dir.File("people.ibk")));
    std::string stale;
    {
        TTableSwap swap(*folder, "People");
        TSwapJournal journal;
        journal.State = TSwapState::Index;
        swap.WriteJournal(journal);
        stale = ReadText(dir.File("people.swap"));
        swap.RemoveJournal();
    }
    Cursor(*folder)->OptimizeTable("", false, false);
    {
        auto cursor = Cursor(*folder);
        cursor->OpenCursor();
        for (int32_t i = 41; i <= 83; ++i) {
            TRecordBuilder r(*cursor);
            r.Set<int32_t>(1, i).SetText(2, "N" + std::to_string(i)).SetText(3, std::to_string(i * 3)).Set<int32_t>(4, 1000 + i);
            cursor->AppendRecord(r.Data(), {});
        }
    }
    const auto before = TableBytes(dir.Path());
    const std::string journal = dir.File("people.swap");
    testsupport::WriteFileText(journal, stale);
    ExpectJournalRefused(*folder, journal);
    EXPECT_EQ(TableBytes(dir.Path()), before);
    std::filesystem::remove(journal);
    auto cursor = Cursor(*folder);
    cursor->OpenCursor();
    EXPECT_EQ(LiveRecords(*cursor).size(), 83u);
    for (const char* index : {"ByName", "ByCode"}) {
        cursor->SetIndexName(index);
        EXPECT_EQ(cursor->VerifyIndexTree().Keys, 83) << index;
    }
}

// Journals of the first format, left by earlier versions, are acted on as
// they say.
TEST_F(TCursorTest, AJournalOfTheFirstFormatIsStillRecovered) {
    MakePeople(*folder);
    const std::string journal = dir.File("people.swap");
    testsupport::WriteFileText(dir.File("123450.dat"), "being written");
    testsupport::WriteFileText(journal, "quarry-table-swap 1\nB\n123450\n1\n110\n000\n");
    EXPECT_EQ(WholeTable(*folder), TFound::Old);
    EXPECT_FALSE(std::filesystem::exists(dir.File("123450.dat")));
    EXPECT_FALSE(std::filesystem::exists(journal));
    std::filesystem::copy_file(dir.File("people.idx"), dir.File("people.ibk"));
    testsupport::WriteFileText(dir.File("people.idx"), "half changed");
    testsupport::WriteFileText(journal, "quarry-table-swap 1\nI\n\n0\n000\n000\n");
    EXPECT_EQ(WholeTable(*folder), TFound::Old);
    EXPECT_FALSE(std::filesystem::exists(dir.File("people.ibk")));
    EXPECT_FALSE(std::filesystem::exists(journal));
}

// A file name may hold line breaks: the journal of such a table still reads
// as that table's, and not as one of a table named like its escaped form.
TEST_F(TCursorTest, ATableNameWithLineBreaksFitsItsJournal) {
    for (const std::string name : {"50%\nnew", "cr\rname"}) {
        SCOPED_TRACE(name);
        TTableSwap swap(*folder, name);
        TSwapJournal journal;
        journal.NewBase = swap.UnusedNewBase();
        swap.WriteJournal(journal);
        TSwapJournal back;
        EXPECT_TRUE(swap.ReadJournal(back));
        EXPECT_EQ(back.NewBase, journal.NewBase);
        swap.RemoveJournal();
    }
    TTableSwap swap(*folder, "50%\nnew");
    swap.WriteJournal({});
    const std::string text = ReadText(dir.File("50%\nnew.swap"));
    swap.RemoveJournal();
    testsupport::WriteFileText(dir.File("50%250anew.swap"), text);
    TSwapJournal back;
    EXPECT_EQ(ErrorOf([&] { TTableSwap(*folder, "50%250anew").ReadJournal(back); }), QUARRY_OSEACCES);
}

}  // namespace
}  // namespace quarry::cursortest
