// Database backup and restore: the backup file's records byte for byte, round
// trips of a folder of several tables (raw and compressed, into the same and
// into a fresh folder), the information query, the table list, the signature,
// damaged and crafted backups that must change nothing, and lock conflicts.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "engine/core/database/DataDirectoryLocks.h"
#include "engine/core/tests/BackupFixture.h"
#include "platform/rtl/DateTime.h"

namespace quarry {
namespace {

using backuptest::Bytes;
using backuptest::TReports;
using backuptest::TSnapshot;

// Copies the value's bytes as they lie in memory, so the result follows the machine's byte order
// and would include any padding. That suits the plain integers and doubles passed here; a type
// that owns memory must not be passed.
template <typename T>
Bytes BytesOf(const T& value) {
    Bytes bytes(sizeof(T));
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}

// Joins the parts in the order given. A braced part such as {9} becomes one byte of value 9, not
// nine zero bytes, because list initialization prefers the element list over the size constructor.
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Gives the characters alone, with neither length nor terminator; the callers put the length byte
// in front themselves.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Pins the encoders to hand-built bytes: a fixed part of 16 + 8 + 8 = 32 bytes, the description
// behind a length byte, a four-byte table count, then each table name behind its own length byte.
// A change to any of these would make existing backup files unreadable.
TEST(BackupFileLayout, TheHeaderAndTheEntriesAreLaidOutAsTheFileHoldsThem) {
    EXPECT_EQ(offsetof(TBackupFileStart, Signature), 0u);
    EXPECT_EQ(offsetof(TBackupFileStart, EngineVersion), 16u);
    EXPECT_EQ(offsetof(TBackupFileStart, BackupDateTime), 24u);

    TBackupHeader header;
    // Sixteen different values, 0xA0 to 0xAF, so that a reordered or shifted signature cannot
    // compare equal.
    for (uint8_t i = 0; i < 16; ++i) header.Signature.Bytes[i] = uint8_t(0xA0 + i);
    header.EngineVersion = 43700;
    header.BackupDateTime = 46000.25;
    header.Description = "Month end";
    header.TableNames = {"orders", "Items"};
    Bytes signature(header.Signature.Bytes, header.Signature.Bytes + 16);
    // The single-byte parts are lengths: 9 for "Month end", 6 for "orders", 5 for "Items". The {2,
    // 0, 0, 0} between them is the table count, lowest byte first.
    const Bytes expected = Concat({signature, BytesOf(int64_t(43700)), BytesOf(46000.25), {9}, Text("Month end"),
                                   {2, 0, 0, 0}, {6}, Text("orders"), {5}, Text("Items")});
    EXPECT_EQ(EncodeBackupHeader(header), expected);

    // The second argument, 2, lands as four bytes between the name and the size. The size
    // 0x0102030405 needs five bytes, so an encoder that kept 32 bits of it would lose the 1 and
    // fail here.
    EXPECT_EQ(EncodeDataFileEntry({"orders.dat", 0x0102030405ull}, 2),
              Concat({{10}, Text("orders.dat"), {2, 0, 0, 0}, {5, 4, 3, 2, 1, 0, 0, 0}}));
    // This entry has no four-byte count: the eight-byte size follows the name directly.
    EXPECT_EQ(EncodeFileEntry({"orders.idx", 70000}), Concat({{10}, Text("orders.idx"), BytesOf(uint64_t(70000))}));

    // A description over 255 bytes keeps its first 255.
    header.Description = std::string(300, 'd');
    // With no tables, the header ends after a count of zero, so its size is 32 + 1 + 255 + 4 = 292
    // bytes.
    header.TableNames.clear();
    const Bytes cut = EncodeBackupHeader(header);
    ASSERT_EQ(cut.size(), 32u + 1 + 255 + 4);
    // Index 32 is the first byte after the fixed part, the description's length. 300 does not fit
    // into one byte, so length and text must both be cut to 255 or everything behind them would be
    // read from the wrong place.
    EXPECT_EQ(cut[32], 255);
}

// Dots and spaces inside a name are fine; what must be refused is a name that could lead out of
// the folder or to another drive, is blank, consists of dots, or holds a zero byte.
TEST(BackupFileLayout, OnlyBareTableNamesAreAccepted) {
    for (const char* good : {"orders", "Order Items", "a.b"}) EXPECT_TRUE(IsBareTableName(good)) << good;
    // The last name is built with an explicit length of 7 to keep its embedded zero byte. Built
    // from the literal alone it would end at that byte and test just "or".
    for (const std::string& bad : {std::string(), std::string("   "), std::string("../orders"), std::string("a/b"),
                                  std::string("a\\b"), std::string("c:orders"), std::string("..."),
                                  std::string("or\0ders", 7)})
        EXPECT_FALSE(IsBareTableName(bad)) << bad;
}

using BackupTest = backuptest::TBackupTest;

// Each pass backs up the source, spoils its tables, restores over them and then restores into the
// emptied target. The restore puts the source back to its original bytes, which is why one
// snapshot taken before the loop serves all three passes.
TEST_F(BackupTest, AFolderOfSeveralTablesRoundTripsByteForByte) {
    MakeTables(source);
    const TSnapshot original = backuptest::Snapshot(source);
    // beta is the one table with a BLOB file, so tables of two files and of three are both
    // covered.
    ASSERT_EQ(backuptest::Names(original),
              (std::vector<std::string>{"alpha.dat", "alpha.idx", "beta.blb", "beta.dat", "beta.idx", "gamma.dat",
                                        "gamma.idx"}));
    for (uint8_t compression : {uint8_t(0), uint8_t(1), uint8_t(9)}) {
        SCOPED_TRACE("compression " + std::to_string(compression));
        TDataDirectory& folder = Open(source);
        TReports reports;
        reports.Attach(folder);
        ASSERT_TRUE(folder.Backup(backupName, "month end", compression, AllTables, false, false)) << reports.LastLine();
        const Bytes backup = testsupport::ReadFileBytes(backupName);
        if (compression == 0) {
            // Raw streams: the file is its records and the table files' bytes.
            size_t expected = 32 + 1 + 9 + 4 + 6 + 5 + 6;
            // Per file: a length byte, the name, an eight-byte size and the contents. The start
            // value above is the 32 fixed bytes, 1 + 9 for "month end", 4 for the count, and 6 + 5
            // + 6 for the three names with their length bytes, 63 in all.
            for (const auto& file : original) expected += 1 + file.first.size() + 8 + file.second.size();
            expected += 3 * 4;  // the BLOB field counts
            EXPECT_EQ(backup.size(), expected);
        } else {
            // The whole backup, seven files and their records, must come out smaller than alpha's
            // data file alone, so a backup that ignored the compression setting would fail.
            EXPECT_LT(backup.size(), original.at("alpha.dat").size());
        }
        EXPECT_TRUE(reports.Logged("Backup of database " + source + " started at "));
        EXPECT_TRUE(reports.Logged("Backup file " + backupName + " created"));
        EXPECT_TRUE(reports.Logged("Backing up table beta (BLOBs) " + std::to_string(original.at("beta.blb").size()) +
                                   " bytes"));
        EXPECT_TRUE(reports.LastLine().starts_with("Backup of database " + source + " completed at "));
        // Progress runs from 0 at the first table's data to 100 at the last table's indexes, so
        // these two steps also pin the order of the list and of the files within a table.
        EXPECT_EQ(reports.Steps.front(), (std::pair<std::string, uint16_t>("alpha (data)", 0)));
        EXPECT_EQ(reports.Steps.back(), (std::pair<std::string, uint16_t>("gamma (indexes)", 100)));

        std::string description;
        double when = 0;
        std::vector<std::string> tables;
        ASSERT_TRUE(folder.BackupInfo(backupName, description, when, tables));
        EXPECT_EQ(description, "month end");
        EXPECT_EQ(tables, AllTables);
        // Date-times count in days, so 1.0 / 24 allows a difference of one hour.
        EXPECT_NEAR(when, rtl::Now(), 1.0 / 24);

        // Back into the same folder over changed tables, and into a fresh one.
        ChangeTables(source);
        // Guards the comparison after the restore: had the tables not changed, a restore that did
        // nothing would pass it.
        ASSERT_NE(backuptest::Snapshot(source), original);
        // Empties the recorder in place. The folder goes on reporting to this same object, as the
        // checks on its log below rely on.
        reports = {};
        ASSERT_TRUE(folder.Restore(backupName, AllTables, false, false)) << reports.LastLine();
        EXPECT_EQ(backuptest::Snapshot(source), original);
        EXPECT_TRUE(reports.Logged("Backup file " + backupName + " read"));
        EXPECT_TRUE(reports.Logged("Restoring table beta (indexes) "));
        EXPECT_TRUE(reports.Logged("Restore of table gamma completed"));
        EXPECT_TRUE(reports.LastLine().starts_with("Restore of database " + source + " completed at "));
        EXPECT_EQ(reports.Steps.back(), (std::pair<std::string, uint16_t>("gamma (indexes)", 100)));

        // Removes what the previous pass restored, so that the target really is empty. The pattern
        // stands outside the quotes for the shell to expand, and -f keeps the first pass, with
        // nothing to remove, from failing.
        testsupport::RunCommand("rm -f " + testsupport::ShellQuote(target) + "/*.* </dev/null");
        TDataDirectory& fresh = Open(target, "Fresh");
        reports.Attach(fresh);
        ASSERT_TRUE(fresh.Restore(backupName, AllTables, false, false)) << reports.LastLine();
        EXPECT_EQ(backuptest::Snapshot(target), original);
        // The restored tables open and read as the originals.
        TDataTable& alpha = fresh.OpenDataTable("alpha", "alpha", {});
        EXPECT_EQ(alpha.RecordCount(), 400);
        // Records count from 1 and the values from 0, so record 400 holds 399 * 7919 = 3,159,681.
        EXPECT_EQ(dbtest::ReadValue(alpha, 400), 399 * 7919);
        fresh.CloseDataTable(alpha, {});
        // Both folders are closed so that the next pass opens them again and reads the tables from
        // scratch.
        session->CloseDataDirectory(fresh);
        session->CloseDataDirectory(folder);
    }
}

// The table goes from 50 records to 70 after the backup, and must be back at 50 after the restore.
// It is closed before each of the two calls, since a restore does not replace a table that is held
// open.
TEST_F(BackupTest, TheInMemoryDatabaseRoundTripsToo) {
    TDataDirectory& memory = Open("", "Memory");
    TDataTable& made = memory.CreateDataTable("ledger", dbtest::AmountTable(), false);
    for (int n = 0; n < 50; ++n) dbtest::AppendValue(made, n);
    memory.CloseDataTable(made, {});
    ASSERT_TRUE(memory.Backup(backupName, "", 6, {"ledger"}, false, false));
    TDataTable& table = memory.OpenDataTable("ledger", "ledger", {});
    for (int n = 0; n < 20; ++n) dbtest::AppendValue(table, -n);
    memory.CloseDataTable(table, {});
    ASSERT_TRUE(memory.Restore(backupName, {"ledger"}, false, false));
    TDataTable& restored = memory.OpenDataTable("ledger", "ledger", {});
    EXPECT_EQ(restored.RecordCount(), 50);
    // Record 50 holds 49, the last value appended before the backup; the later ones were 0 down to
    // -19.
    EXPECT_EQ(dbtest::ReadValue(restored, 50), 49);
    memory.CloseDataTable(restored, {});
}

TEST_F(BackupTest, OnlyListedTablesAreRestoredWhateverTheirSpelling) {
    MakeTables(source);
    const TSnapshot original = backuptest::Snapshot(source);
    TDataDirectory& folder = Open(source);
    ASSERT_TRUE(folder.Backup(backupName, "", 9, AllTables, false, false));
    ChangeTables(source);
    const TSnapshot changed = backuptest::Snapshot(source);

    // An empty list reads the whole file and restores nothing.
    EXPECT_TRUE(folder.Restore(backupName, {}, false, false));
    EXPECT_EQ(backuptest::Snapshot(source), changed);
    // Letter case, the data extension and a path are ignored; unknown names too.
    EXPECT_TRUE(folder.Restore(backupName, {"BETA.dat", "elsewhere/Alpha", "missing"}, false, false));
    // Expected is the changed folder with the five files of alpha and beta put back. gamma was not
    // listed and keeps its changes, and comparing whole snapshots also shows that the unknown name
    // "missing" created no file.
    TSnapshot expected = changed;
    for (const char* name : {"alpha.dat", "alpha.idx", "beta.dat", "beta.idx", "beta.blb"})
        expected[name] = original.at(name);
    EXPECT_EQ(backuptest::Snapshot(source), expected);
}

TEST_F(BackupTest, ABackupCutAnywhereIsRefusedAndChangesNoTable) {
    MakeTables(source, 0, 100);
    TDataDirectory& folder = Open(source);
    TReports reports;
    reports.Attach(folder);
    for (uint8_t compression : {uint8_t(0), uint8_t(9)}) {
        SCOPED_TRACE("compression " + std::to_string(compression));
        ASSERT_TRUE(folder.Backup(backupName, "", compression, AllTables, false, false));
        const Bytes whole = testsupport::ReadFileBytes(backupName);
        ChangeTables(source);
        // Taken anew in each pass. No restore succeeds in the first pass, so the second one backs
        // up and changes tables that were already changed once.
        const TSnapshot changed = backuptest::Snapshot(source);
        const std::string cutName = dir.File("cut.bak");
        // Starts at size 0, so an empty file is among the cuts, and goes up in steps of 1024 bytes
        // through header, entries and table contents.
        for (size_t size = 0; size < whole.size(); size += 1024) {
            SCOPED_TRACE("cut at " + std::to_string(size) + " of " + std::to_string(whole.size()));
            testsupport::WriteFileBytes(cutName, Bytes(whole.begin(), whole.begin() + ptrdiff_t(size)));
            // Cleared so that the last line checked below comes from this attempt and not from the
            // one before.
            reports.Log.clear();
            EXPECT_FALSE(folder.Restore(cutName, AllTables, false, false));
            EXPECT_TRUE(reports.LastLine().starts_with("Error during restore of database " + source + " - "))
                << reports.LastLine();
            // Ends the test at the first difference, because every later cut would be compared
            // with a folder that is already altered.
            ASSERT_EQ(backuptest::Snapshot(source), changed);
        }
        // The last byte matters too.
        testsupport::WriteFileBytes(cutName, Bytes(whole.begin(), whole.end() - 1));
        EXPECT_FALSE(folder.Restore(cutName, AllTables, false, false));
        EXPECT_EQ(backuptest::Snapshot(source), changed);
    }
}

// A backup stored without compression whose copy of a table was damaged is
// refused before any table is exchanged: a table that would not open is a
// failed restore, not a restored table.
TEST_F(BackupTest, ADamagedTableInAnUncompressedBackupIsAFailedRestoreThatChangesNothing) {
    MakeTables(source, 0, 100);
    TDataDirectory& folder = Open(source);
    TReports reports;
    reports.Attach(folder);
    ASSERT_TRUE(folder.Backup(backupName, "", 0, AllTables, false, false));
    const Bytes whole = testsupport::ReadFileBytes(backupName);
    ChangeTables(source);
    const TSnapshot changed = backuptest::Snapshot(source);
    // The name as the file holds it, behind its length byte 8. The header lists the table as
    // "beta" with length 4, so the search passes over that and stops at the data file's entry.
    const std::string entry = std::string(1, char(8)) + "beta.dat";
    const auto found = std::search(whole.begin(), whole.end(), entry.begin(), entry.end());
    ASSERT_NE(found, whole.end());
    // Skips the entry to the first byte of beta.dat: 1 + 8 for the length and name, 4 for the BLOB
    // field count and 8 for the size, 21 bytes after the match.
    const size_t data = size_t(found - whole.begin()) + entry.size() + 4 + 8;  // blob field count, size
    struct TCase {
        const char* what;
        size_t offset;  // in beta's data file
    } cases[] = {{"a byte of the signature", 12}, {"the record length", 45}, {"the field count", 47}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh copy, so exactly one byte differs from the good backup.
        Bytes damaged = whole;
        // XOR with a value other than zero changes the byte whatever it held; writing a constant
        // could happen to store the same value.
        damaged[data + c.offset] ^= 0x5A;
        const std::string damagedName = dir.File("damaged.bak");
        testsupport::WriteFileBytes(damagedName, damaged);
        reports.Log.clear();
        EXPECT_FALSE(folder.Restore(damagedName, AllTables, false, false));
        EXPECT_TRUE(reports.LastLine().starts_with("Error during restore of database " + source + " - "))
            << reports.LastLine();
        EXPECT_EQ(backuptest::Snapshot(source), changed);
    }
    // The whole backup still restores.
    EXPECT_TRUE(folder.Restore(backupName, AllTables, false, false)) << reports.LastLine();
}

TEST_F(BackupTest, ACraftedBackupNeverWritesOutsideTheFolderAndIsRefusedWhole) {
    MakeTables(source);
    const TSnapshot files = backuptest::Snapshot(source);
    // The crafted files carry the engine's own signature, so they get past that check and are
    // refused for their names.
    const TMD5Digest signature = Engine().SignatureDigest();
    // Builds a section from the real table files' bytes under consistent names. The good file is
    // therefore restorable, and each case below differs from it in names alone.
    auto table = [&](const std::string& name, bool blobs) {
        backuptest::TCraftedTable t;
        t.HeaderName = name;
        t.DataName = name + ".dat";
        t.IndexName = name + ".idx";
        t.Data = files.at(name + ".dat");
        t.Index = files.at(name + ".idx");
        if (blobs) {
            t.BlobFields = 1;
            t.BlobName = name + ".blb";
            t.Blob = files.at(name + ".blb");
        }
        return t;
    };
    // Each Damage alters one section of a copy of the good list, where index 1 is beta and 2 is
    // gamma. alpha in front stays valid, so a restore that exchanged tables as it read them would
    // be caught. The lambdas capture nothing, which lets them convert to the plain function
    // pointer.
    struct TCase {
        const char* What;
        void (*Damage)(std::vector<backuptest::TCraftedTable>&);
    } cases[] = {
        {"a data file name with a path",
         [](auto& t) { t[1].DataName = "../escape/beta.dat"; t[1].HeaderName = "../escape/beta"; }},
        {"a data file name with a path the header does not show", [](auto& t) { t[1].DataName = "../beta.dat"; }},
        {"an index file name of another table", [](auto& t) { t[1].IndexName = "alpha.idx"; }},
        {"an index file name with a path", [](auto& t) { t[1].IndexName = "../../beta.idx"; }},
        {"a BLOB file name with a path", [](auto& t) { t[1].BlobName = "/tmp/beta.blb"; }},
        {"a data file name without the data extension", [](auto& t) { t[1].DataName = "beta.exe"; }},
        {"a section that is not the listed table", [](auto& t) { t[1].HeaderName = "gamma"; }},
        {"a header name with a delimiter", [](auto& t) { t[2].HeaderName = "x\\gamma"; }},
        {"a blank name", [](auto& t) { t[2].HeaderName = ""; t[2].DataName = ".dat"; }},
    };
    TDataDirectory& folder = Open(source);
    ChangeTables(source);
    // The crafted file itself restores when nothing is wrong with it.
    TReports reports;
    reports.Attach(folder);
    const std::vector<backuptest::TCraftedTable> good{table("alpha", false), table("beta", true), table("gamma", false)};
    testsupport::WriteFileBytes(backupName, backuptest::CraftBackup(signature, good));
    ASSERT_TRUE(folder.Restore(backupName, AllTables, false, false));
    EXPECT_EQ(backuptest::Snapshot(source), files);
    // Listed after the good restore; a file that escapes into the surrounding folder would show up
    // as a difference from this list.
    const auto around = dbtest::FolderListing(dir.Path());
    ChangeTables(source);
    const TSnapshot changedAgain = backuptest::Snapshot(source);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        auto tables = good;
        c.Damage(tables);
        testsupport::WriteFileBytes(backupName, backuptest::CraftBackup(signature, tables));
        reports.Log.clear();
        // The list also names "../escape/beta", so the first case cannot be passed over as a table
        // nobody asked for: the path itself has to be refused.
        EXPECT_FALSE(folder.Restore(backupName, {"alpha", "beta", "gamma", "../escape/beta"}, false, false));
        EXPECT_TRUE(reports.Logged("is not valid")) << reports.LastLine();
        EXPECT_EQ(backuptest::Snapshot(source), changedAgain);
        EXPECT_EQ(dbtest::FolderListing(dir.Path()), around);
        // The absolute path of the BLOB case lies outside the listed folder, so it is checked on
        // its own.
        EXPECT_NE(::access("/tmp/beta.blb", F_OK), 0);
    }
    // A table stored twice (a backup of a list that named it twice) restores
    // from its first section; the second is passed over.
    auto twice = good;
    // The header now lists alpha, beta, alpha. The second alpha section is given gamma's data, so
    // using it in place of the first would show in alpha.dat.
    twice[2] = twice[0];
    twice[2].Data = files.at("gamma.dat");
    testsupport::WriteFileBytes(backupName, backuptest::CraftBackup(signature, twice));
    EXPECT_TRUE(folder.Restore(backupName, AllTables, false, false));
    // gamma is no longer in the backup, so its two files stay as the last change left them
    // although the restore asks for all tables.
    TSnapshot expected = changedAgain;
    for (const char* name : {"alpha.dat", "alpha.idx", "beta.dat", "beta.idx", "beta.blb"}) expected[name] = files.at(name);
    EXPECT_EQ(backuptest::Snapshot(source), expected);
}

// A backup is accepted when its signature is the built-in one or the engine's current one. The
// test writes under one signature and reads under another to separate the two, and checks that
// BackupInfo and Restore agree.
TEST_F(BackupTest, TheSignatureDecidesWhatIsABackup) {
    MakeTables(source);
    TDataDirectory& folder = Open(source);
    std::string description;
    double when = 0;
    std::vector<std::string> tables;
    // Not a backup at all, or no file: false, nothing raised.
    testsupport::WriteFileText(backupName, "just some text that is no backup file at all");
    EXPECT_FALSE(folder.BackupInfo(backupName, description, when, tables));
    EXPECT_FALSE(folder.BackupInfo(dir.File("none.bak"), description, when, tables));
    TReports reports;
    reports.Attach(folder);
    EXPECT_FALSE(folder.Restore(backupName, AllTables, false, false));
    EXPECT_TRUE(reports.LastLine().find("The table or backup file '" + backupName + "' is not valid") !=
                std::string::npos)
        << reports.LastLine();

    // Written under the built-in signature: read under any other.
    const std::string builtIn = Engine().Signature();
    ASSERT_TRUE(folder.Backup(backupName, std::string(300, 'x'), 0, {"gamma"}, false, false));
    Engine().SetSignature("another signature");
    ASSERT_TRUE(folder.BackupInfo(backupName, description, when, tables));
    // The 300 characters given to Backup come back as 255, the most that the length byte can
    // express.
    EXPECT_EQ(description, std::string(255, 'x'));
    EXPECT_EQ(tables, std::vector<std::string>{"gamma"});
    EXPECT_TRUE(folder.Restore(backupName, {"gamma"}, false, false));
    // Written under another one: refused by a third.
    ASSERT_TRUE(folder.Backup(backupName, "", 0, {"gamma"}, false, false));
    Engine().SetSignature("a third signature");
    EXPECT_FALSE(folder.BackupInfo(backupName, description, when, tables));
    EXPECT_FALSE(folder.Restore(backupName, {"gamma"}, false, false));
    // Puts back the signature saved before the two changes, so the engine leaves the test as it
    // entered it.
    Engine().SetSignature(builtIn);
}

TEST_F(BackupTest, AFailedBackupLeavesNoFile) {
    MakeTables(source);
    TDataDirectory& folder = Open(source);
    TReports reports;
    reports.Attach(folder);
    // alpha exists and comes first, so a backup that works down the list has already begun when
    // "missing" fails. The partial file must not stay behind, as it could be taken for a backup.
    EXPECT_FALSE(folder.Backup(backupName, "", 9, {"alpha", "missing"}, false, false));
    EXPECT_TRUE(reports.LastLine().starts_with("Error during backup of database " + source + " - "));
    EXPECT_NE(::access(backupName.c_str(), F_OK), 0);
}

TEST_F(BackupTest, ATableInUseIsNotReplacedAndOtherSessionsLockBackupAndRestoreOut) {
    MakeTables(source);
    TDataDirectory& folder = Open(source);
    ASSERT_TRUE(folder.Backup(backupName, "", 9, AllTables, false, false));
    ChangeTables(source);
    const TSnapshot changed = backuptest::Snapshot(source);

    // A table this process holds open cannot be replaced: nothing is.
    TDataTable& open = folder.OpenDataTable("gamma", "gamma", {});
    // gamma is the last table of the list. alpha and beta could be replaced, but must not be, or
    // the folder would end up with tables from two different times.
    EXPECT_FALSE(folder.Restore(backupName, AllTables, false, false));
    EXPECT_EQ(backuptest::Snapshot(source), changed);
    // Closed before the next part, so that the refusals there come from the other session's lock
    // and not from this open table.
    folder.CloseDataTable(open, {});

    // Another session's transaction holds the database transaction lock.
    TDataSession* other = Engine().StartDataSession();
    TDataDirectory& otherFolder = other->OpenDataDirectory("Ledger", source, false);
    otherFolder.StartTransaction(false, nullptr);
    TReports reports;
    reports.Attach(folder);
    EXPECT_FALSE(folder.Backup(dir.File("locked.bak"), "", 0, AllTables, false, false));
    EXPECT_TRUE(reports.Logged("# 10229")) << reports.LastLine();
    // A backup refused for the lock must leave no file either.
    EXPECT_NE(::access(dir.File("locked.bak").c_str(), F_OK), 0);
    EXPECT_FALSE(folder.Restore(backupName, AllTables, false, false));
    EXPECT_EQ(backuptest::Snapshot(source), changed);
    otherFolder.RollbackTransaction();
    // The same call that failed above succeeds once the rollback has released the lock, which
    // shows that the transaction was the cause.
    EXPECT_TRUE(folder.Restore(backupName, AllTables, false, false)) << reports.LastLine();
}

// Writes backups for the fuzz target's seed corpus into QUARRY_SEED_DIR.
TEST_F(BackupTest, DISABLED_WriteSeedBackups) {
    // Being disabled, the test runs when disabled tests are asked for explicitly, and even then it
    // skips unless the variable names an output folder.
    const char* out = std::getenv("QUARRY_SEED_DIR");
    if (out == nullptr) GTEST_SKIP() << "QUARRY_SEED_DIR names no folder";
    MakeTables(source, 0, 20);
    TDataDirectory& folder = Open(source);
    ASSERT_TRUE(folder.Backup(std::string(out) + "/raw.bak", "raw", 0, AllTables, false, false));
    ASSERT_TRUE(folder.Backup(std::string(out) + "/packed.bak", "packed", 6, AllTables, false, false));
    // A backup of no tables is valid and consists of its header: 32 + 1 + 9 + 4 = 46 bytes with
    // the description "no tables".
    ASSERT_TRUE(folder.Backup(std::string(out) + "/empty.bak", "no tables", 0, {}, false, false));
}

}  // namespace
}  // namespace quarry
