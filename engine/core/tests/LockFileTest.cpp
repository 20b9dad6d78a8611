/*
 * Checks the lock file of a data folder on three levels: the bytes of its table list, the table
 * ids that sessions get from it, and the byte ranges that its locks take. ListBytes builds a whole
 * file image, used as the expected content or as the raw material for damage, while OpenFolder
 * leads to the TDataDirectoryLocks object that reads and extends the file. Two sessions of one
 * engine play two users who must agree through that file. A table's position in the list is its id
 * and the id decides where its locks lie, so names are appended and keep their places.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "engine/core/database/DataDirectoryLocks.h"
#include "engine/core/database/LockFileList.h"
#include "engine/core/tests/DatabaseFixture.h"

namespace quarry {
namespace {

using dbtest::ErrorOf;
using dbtest::TDatabaseTest;

// The size field is four more than the bytes of the entries, so a list without tables has size 4.
// For "accounts", "payees" and "register" the entries take 9 + 7 + 9 = 25 bytes, the size field
// says 29 and the file is 33 bytes long with its 8-byte header.
std::vector<uint8_t> ListBytes(uint32_t updateCount, const std::vector<std::string>& names) {
    std::vector<uint8_t> entries = EncodeLockFileEntries(names);
    TLockFileListHeader header{updateCount, uint32_t(4 + entries.size())};
    std::vector<uint8_t> bytes(sizeof header + entries.size());
    std::memcpy(bytes.data(), &header, sizeof header);
    // An empty vector may return a null data pointer, which memcpy must not get even for zero
    // bytes.
    if (!entries.empty()) std::memcpy(bytes.data() + sizeof header, entries.data(), entries.size());
    return bytes;
}

TEST(LockFileList, EncodesAndRefusesWhatIsNotAWholeList) {
    std::vector<uint8_t> entries = EncodeLockFileEntries({"alpha", "be", std::string(300, 'x')});
    // Each entry is a length byte and its characters. One byte can count no further than 255, so
    // the name of 300 characters is cut to 255 and the total is 265 bytes.
    EXPECT_EQ(entries.size(), 1 + 5 + 1 + 2 + 1 + 255u);
    std::vector<std::string> names;
    ASSERT_TRUE(DecodeLockFileEntries(entries.data(), entries.size(), names));
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "be", std::string(255, 'x')}));

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"entry runs past the list", {5, 'a', 'b'}},
        {"empty entry", {0}},
        {"trailing length byte", {1, 'a', 3}},
    };
    for (const Case& c : cases) {
        // The preset name shows that a refused list leaves the output as it was. This matters for
        // {1, 'a', 3}, where the first entry is good and the fault only appears after it.
        names = {"kept"};
        EXPECT_FALSE(DecodeLockFileEntries(c.bytes.data(), c.bytes.size(), names)) << c.what;
        EXPECT_EQ(names, std::vector<std::string>{"kept"}) << c.what;
    }
    std::vector<uint8_t> tooMany;
    // The loop runs to i == MaxLockFileTables and so makes one entry more than the limit. Each
    // entry is well formed, so the refusal comes from the total and not from an entry.
    for (size_t i = 0; i <= MaxLockFileTables; ++i) tooMany.insert(tooMany.end(), {1, 'n'});
    EXPECT_FALSE(DecodeLockFileEntries(tooMany.data(), tooMany.size(), names));
    EXPECT_TRUE(ValidLockFileListSize(4));
    EXPECT_TRUE(ValidLockFileListSize(MaxLockFileListSize));
    EXPECT_FALSE(ValidLockFileListSize(3));
    EXPECT_FALSE(ValidLockFileListSize(MaxLockFileListSize + 1));
}

class LockFileTest : public TDatabaseTest {
protected:
    std::string LockPath() const { return dir.File("quarry.lck"); }
};

TEST_F(LockFileTest, ANewLockFileListsTheFolderTablesInOrder) {
    for (const char* name : {"payees", "accounts", "register"}) MakeTable(name);
    ::unlink(LockPath().c_str());  // built anew from the listing at the next open
    TDataDirectory& folder = OpenFolder();
    TDataDirectoryLocks& locks = *folder.Locks();
    // Positions count from 0 and table ids from 1, so position 2 holds id 3. The ids follow the
    // sorted names, not the order in which the tables were made.
    ASSERT_EQ(locks.TableCount(), 3u);
    EXPECT_EQ(locks.DataTableLocks(0).TableName(), "accounts");
    EXPECT_EQ(locks.DataTableLocks(2).TableName(), "register");
    EXPECT_EQ(locks.DataTableLocks(2).TableID(), 3);
    EXPECT_EQ(testsupport::ReadFileBytes(LockPath()), ListBytes(1, {"accounts", "payees", "register"}));
}

TEST_F(LockFileTest, TablesKeepTheirIdsAndTwoDatabasesAgreeOnNewOnes) {
    MakeTable("first");
    ::unlink(LockPath().c_str());  // rebuilt from the listing: "first" is table 1
    TDataSession* other = Engine().StartDataSession();
    // Both sessions open the folder while the list holds just "first", so each later learns of the
    // other's additions by reading the file again.
    TDataDirectory& mine = OpenFolder();
    TDataDirectory& theirs = OpenFolder(other);
    EXPECT_EQ(mine.Locks()->AddDataTable("second").TableID(), 2);
    EXPECT_EQ(theirs.Locks()->AddDataTable("SECOND").TableID(), 2);  // re-read, found, not appended
    EXPECT_EQ(theirs.Locks()->AddDataTable("third").TableID(), 3);
    EXPECT_EQ(mine.Locks()->AddDataTable("third").TableID(), 3);
    EXPECT_EQ(mine.Locks()->AddDataTable("first").TableID(), 1);
    // The update count is 1 for the rebuilt list and goes up by one for "second" and for "third".
    // The other three calls found their name, ignoring case, and wrote nothing.
    EXPECT_EQ(testsupport::ReadFileBytes(LockPath()), ListBytes(3, {"first", "second", "third"}));
}

TEST_F(LockFileTest, UpdateCountWrapsToOne) {
    // The count starts at 2147483647, the largest signed 32-bit value. Opening keeps it, and the
    // next addition goes to 1 and not to 0, because a list with count 0 is refused as damaged. The
    // folder has no table "a", yet the name stays listed and keeps its id.
    testsupport::WriteFileBytes(LockPath(), ListBytes(2147483647, {"a"}));
    TDataDirectory& folder = OpenFolder();
    EXPECT_EQ(folder.Locks()->UpdateCount(), 2147483647u);
    folder.Locks()->AddDataTable("b");
    EXPECT_EQ(testsupport::ReadFileBytes(LockPath()), ListBytes(1, {"a", "b"}));
}

// Each damaged lock file is refused with an error and left as it was.
TEST_F(LockFileTest, DamagedLockFilesAreRefusedAndLeftAlone) {
    // The entries take 6 + 5 = 11 bytes, and after the cut 8 of them are left. The header still
    // promises 11, so this fails as a read error and not as a corrupt header.
    std::vector<uint8_t> shortList = ListBytes(4, {"alpha", "beta"});
    shortList.resize(shortList.size() - 3);
    std::vector<uint8_t> runsPast = ListBytes(4, {"alpha"});
    // Byte 8 is the length byte of the first entry, right behind the header. It now claims 9
    // characters where 5 follow, so the list can be read in full and fails only when it is
    // decoded.
    runsPast[8] = 9;
    std::vector<uint8_t> hugeSize = ListBytes(4, {"alpha"});
    // Byte 7 is the highest byte of the little-endian size, which turns 10 into 0x7F00000A. The
    // expected code is the corrupt header and not the read error, so the size has to be checked
    // before that many bytes are asked for.
    hugeSize[7] = 0x7F;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        uint16_t error;
    } cases[] = {
        {"three bytes", {1, 0, 0}, QUARRY_READERR},
        {"no list behind the header", {1, 0, 0, 0, 12, 0, 0, 0}, QUARRY_READERR},
        {"list cut short", shortList, QUARRY_READERR},
        {"entry longer than the list", runsPast, QUARRY_HEADERCORRUPT},
        {"list size beyond any list", hugeSize, QUARRY_HEADERCORRUPT},
        {"update count 0", ListBytes(0, {"alpha"}), QUARRY_HEADERCORRUPT},
        {"garbage", std::vector<uint8_t>(64, 0xEE), QUARRY_HEADERCORRUPT},
    };
    for (const Case& c : cases) {
        testsupport::WriteFileBytes(LockPath(), c.bytes);
        std::string text;
        try {
            // OpenFolder is expected to throw. If it does not, the folder is closed again and text
            // stays empty, so the message check below fails and names the case.
            session->CloseDataDirectory(OpenFolder());
        } catch (const EQuarryEngineError& e) {
            EXPECT_EQ(e.ErrorCode, c.error) << c.what;
            text = e.what();
        }
        // The error says what the user may do about it.
        EXPECT_NE(text.find("can be removed when no process uses the folder"), std::string::npos) << c.what << ": " << text;
        EXPECT_EQ(testsupport::ReadFileBytes(LockPath()), c.bytes) << c.what;
        // A failed open must not leave the directory registered with the session, and the next
        // case needs a closed folder to start from.
        EXPECT_FALSE(session->HasOpenDirectories()) << c.what;
    }
}

// An empty lock file is what a maker leaves that died before its first list,
// or that lost the file to an opener who had it open before the maker's hold:
// the next opener writes the list, and the folder stays usable.
TEST_F(LockFileTest, AnEmptyLockFileGetsItsFirstListFromTheNextOpener) {
    for (const char* name : {"payees", "accounts"}) MakeTable(name);
    // Zero bytes count as a list not yet written, unlike the three bytes of the damaged cases,
    // which are refused.
    testsupport::WriteFileBytes(LockPath(), {});
    TDataDirectory& folder = OpenFolder();
    EXPECT_EQ(testsupport::ReadFileBytes(LockPath()), ListBytes(1, {"accounts", "payees"}));
    TDataSession* other = Engine().StartDataSession();
    TDataDirectory& theirs = OpenFolder(other);
    // "payees" is second in the sorted first list, so the other session finds id 2 without adding
    // anything. "register" is then appended by one session and found by the other under the same
    // id.
    EXPECT_EQ(theirs.Locks()->AddDataTable("payees").TableID(), 2);
    EXPECT_EQ(folder.Locks()->AddDataTable("register").TableID(), 3);
    EXPECT_EQ(theirs.Locks()->AddDataTable("register").TableID(), 3);
}

TEST_F(LockFileTest, AMissingFolderIsAnErrorAndMakesNothing) {
    const std::string missing = dir.File("nowhere");
    uint16_t code = ErrorOf([&] { session->OpenDataDirectory("Gone", missing, false); });
    EXPECT_EQ(code, QUARRY_OSENOENT);
    // The failed open must not have created the folder on its way.
    EXPECT_NE(::access(missing.c_str(), F_OK), 0);
    EXPECT_FALSE(session->HasOpenDirectories());
}

TEST_F(LockFileTest, AMarkedReadOnlyLockFileMakesAReadOnlyDatabaseThatWritesNothing) {
    MakeTable("ledger");
    const std::vector<uint8_t> before = testsupport::ReadFileBytes(LockPath());
    ASSERT_EQ(::chmod(LockPath().c_str(), 0444), 0);
    TDataDirectory& folder = OpenFolder();
    EXPECT_TRUE(folder.ReadOnly());
    EXPECT_TRUE(folder.Locks()->ReadOnly());
    TDataTable& table = folder.OpenDataTable("ledger", "ledger", {});
    EXPECT_TRUE(table.ReadOnly());
    EXPECT_FALSE(table.ReadLockTable());  // nothing to lock, nothing detected
    // Adding an unlisted name does not raise here, although the list cannot be written. The
    // comparison at the end shows that the file did not change, whereas deleting or creating a
    // table is refused with an error.
    folder.Locks()->AddDataTable("another");
    EXPECT_EQ(ErrorOf([&] { folder.DeleteDataTable("ledger"); }), QUARRY_OSEACCES);
    EXPECT_EQ(ErrorOf([&] { folder.CreateDataTable("fresh", dbtest::AmountTable(), false); }), QUARRY_OSEACCES);
    // The table is closed before the file is compared, so a write made by the close would show as
    // well.
    folder.CloseDataTable(table, {});
    EXPECT_EQ(testsupport::ReadFileBytes(LockPath()), before);
}

// Where each lock lies, probed through a second handle on the lock file: the
// probe's one-byte lock fails exactly inside a range that is held.
TEST_F(LockFileTest, EachLockTakesItsBytesOfTheMap) {
    for (const char* name : {"t1", "t2"}) MakeTable(name);
    TDataDirectory& folder = OpenFolder();
    TDataDirectoryLocks& locks = *folder.Locks();
    TDataTableLocks& t1 = locks.AddDataTable("t1");
    TDataTableLocks& t2 = locks.AddDataTable("t2");
    // The offsets below hold for ids 1 and 2 only. The write range of table N starts at 0xFFFEF000
    // - N * 65535 and is 65535 bytes long, which gives 0xFFFDF001 for table 1 and 0xFFFCF002 for
    // table 2. Its transaction byte is 0xFFFF0000 - N.
    ASSERT_EQ(t2.TableID(), 2);
    TEngineFile probe;
    probe.SetFileName(LockPath());
    probe.OpenFile();
    auto held = [&](int64_t offset) {
        // A lock that succeeds means the byte was free. It is given back at once, since otherwise
        // the probe itself would block the locks under test.
        if (!probe.LockRegion(offset, 1, true)) return true;
        probe.LockRegion(offset, 1, false);
        return false;
    };
    // The probes sit on both sides of each edge, so a range that is one byte too long, too short
    // or shifted fails. The database transaction range is 4096 bytes and covers the transaction
    // bytes of tables 1 to 4096. The database write range is 4096 * 65535 bytes and covers the
    // write ranges of the same tables, ending where that of table 1 ends.
    struct Case {
        const char* what;
        std::function<void()> take, release;
        std::vector<std::pair<int64_t, bool>> probes;
    } cases[] = {
        {"table 1 write range and transaction byte", [&] { t1.WriteLock(true); }, [&] { t1.WriteUnlock(true); },
         {{0xFFFDF000, false}, {0xFFFDF001, true}, {0xFFFEEFFF, true}, {0xFFFEF000, false}, {0xFFFEFFFF, true},
          {0xFFFEFFFE, false}}},
        {"table 2 write range", [&] { t2.WriteLock(false); }, [&] { t2.WriteUnlock(false); },
         {{0xFFFCF001, false}, {0xFFFCF002, true}, {0xFFFDF000, true}, {0xFFFDF001, false}}},
        {"table 2 transaction byte", [&] { t2.TransLock(); }, [&] { t2.TransUnlock(); },
         {{0xFFFEFFFE, true}, {0xFFFEFFFF, false}}},
        {"database transaction range", [&] { locks.TransLockDataDirectory(); },
         [&] { locks.TransUnlockDataDirectory(); },
         {{0xFFFEEFFF, false}, {0xFFFEF000, true}, {0xFFFEFFFF, true}, {0xFFFF0000, false}}},
        {"database transaction write range", [&] { locks.TransWriteLockDataDirectory(); },
         [&] { locks.TransWriteUnlockDataDirectory(); },
         {{0xEFFEFFFF, false}, {0xEFFF0000, true}, {0xFFFEEFFF, true}, {0xFFFEF000, false}}},
    };
    for (const Case& c : cases) {
        c.take();
        for (const auto& [offset, expected] : c.probes) EXPECT_EQ(held(offset), expected) << c.what << " " << offset;
        c.release();
        for (const auto& [offset, expected] : c.probes) EXPECT_FALSE(held(offset)) << c.what << " released";
    }
    // A read lock takes one byte inside the table's write range.
    ASSERT_TRUE(t1.ReadLock());
    // Slots count from 1, so slot 1 is the first byte of table 1's write range. The highest slot,
    // 65534, lies one byte before the end of the range. Readers in different slots do not collide,
    // while a writer needs the whole range and so meets any reader.
    const int64_t slotByte = 0xFFFDF001 + t1.ReadLockSlot() - 1;
    EXPECT_TRUE(held(slotByte));
    EXPECT_GE(t1.ReadLockSlot(), 1);
    EXPECT_LE(t1.ReadLockSlot(), 65534);
    t1.ReadUnlock();
    probe.CloseFile();
}

TEST_F(LockFileTest, ReadersShareWritersWaitAndAFailedWriteGivesBackItsTransactionByte) {
    MakeTable("ledger");
    // Few retries and short waits let the lock attempts that must fail give up quickly.
    Engine().SetWriteLockRetries(3);
    Engine().SetWriteLockWaitTime(1);
    Engine().SetReadLockRetries(3);
    Engine().SetReadLockWaitTime(1);
    TDataSession* other = Engine().StartDataSession();
    TDataTableLocks& mine = OpenFolder().Locks()->AddDataTable("ledger");
    TDataTableLocks& theirs = OpenFolder(other).Locks()->AddDataTable("ledger");
    ASSERT_TRUE(mine.ReadLock());
    EXPECT_TRUE(theirs.ReadLock());
    theirs.ReadUnlock();
    // The transaction byte is free, but the other session's read slot lies inside the write range,
    // so the call fails halfway and has to undo its first step.
    EXPECT_EQ(ErrorOf([&] { theirs.WriteLock(true); }), QUARRY_WRITELOCK);
    EXPECT_EQ(theirs.LockStates(), 0);  // the transaction byte went back
    EXPECT_TRUE(mine.TransLock());       // so this can have it
    mine.TransUnlock();
    mine.ReadUnlock();
    EXPECT_TRUE(theirs.WriteLock(true));
    EXPECT_FALSE(theirs.ReadLock());  // a held write state excludes writers already
    // A session shut out by another's write lock gets an error after its retries, while the
    // session that holds the write lock itself just gets false.
    EXPECT_EQ(ErrorOf([&] { mine.ReadLock(); }), QUARRY_READLOCK);
    theirs.WriteUnlock(true);
    EXPECT_TRUE(mine.ReadLock());
    mine.ReadUnlock();
}

}  // namespace
}  // namespace quarry
