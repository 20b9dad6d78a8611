// The table component's structure and maintenance operations: tables made
// and restructured from the component's definitions, indexes added and
// deleted, and every maintenance operation, also on tables damaged the ways
// the table files can be (cut files, bad headers, broken index pages).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "engine/components/QuarryEngineError.h"
#include "engine/components/QuarryTable.h"
#include "engine/components/tests/ComponentsFixture.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/hooks/TextIndexWords.h"
#include "engine/core/tables/TableHeaders.h"
#include "engine/cursor/tests/OldTableWriter.h"

namespace quarry::componenttest {
namespace {

using rtl::Variant;

// Reads the raw bytes, so two readings compare equal only if the file was not touched in between.
// A missing file reads as empty.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
// Replaces the whole file, so a string shortened with resize leaves a shorter file; that is how
// the cut files are made.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}
// Overwrites sizeof(T) bytes at an offset and leaves the length alone. Callers name T, because it
// decides how many bytes change: a uint16_t writes two where a plain 0 would write an int. Copying
// with memcpy allows offsets that are not aligned. There is no range check, so the offset plus the
// size has to lie inside the string.
template <typename T>
void PutAt(std::string& bytes, size_t at, T v) {
    std::memcpy(bytes.data() + at, &v, sizeof v);
}
// The counterpart of PutAt, with the same rule for T and for the range; it lets a damage be
// derived from the value on disk.
template <typename T>
T GetAt(const std::string& bytes, size_t at) {
    T v{};
    std::memcpy(&v, bytes.data() + at, sizeof v);
    return v;
}

// What the events of one operation said: the steps' percentages in order and
// the log lines.
struct TReport {
    // Keyed by step name, so steps are listed alphabetically and not as they arrived. Within a
    // step the percentages keep their order of arrival, which InOrder relies on.
    std::map<std::string, std::vector<uint16_t>> Steps;
    std::vector<std::string> Lines;
    // Looks for part anywhere in a line. An empty part is found in any line, so the call then asks
    // just whether something was logged.
    bool Has(const std::string& part) const {
        return std::any_of(Lines.begin(), Lines.end(), [&](const std::string& l) { return l.find(part) != l.npos; });
    }
    // For failure messages: one line per step with its percentages, then the log.
    std::string Text() const {
        std::string out;
        for (const auto& [step, percents] : Steps) {
            out += step + ":";
            for (uint16_t p : percents) out += " " + std::to_string(p);
            out += "\n";
        }
        for (const std::string& l : Lines) out += l + "\n";
        return out;
    }
    // Every step climbs and ends at 100 (and with requireSteps, there are some).
    bool InOrder(bool requireSteps = true) const {
        if (requireSteps && Steps.empty()) return false;
        for (const auto& [step, percents] : Steps)
            if (!std::is_sorted(percents.begin(), percents.end()) || percents.back() != 100) return false;
        return true;
    }
};

// Gives the tests an open, empty database "Work". MakeLedger builds the usual table, Listen
// collects what its operations report, and Path names its files, so a test can alter the bytes on
// disk and see what the engine makes of them.
class TableMaintenanceTest : public ComponentsTest {
protected:
    TableMaintenanceTest() {
        database.SetDatabaseName("Work");
        database.SetDirectory(dir.Path());
        database.Open();
    }
    // Returned closed, and the table need not exist: creating, altering and repairing all start
    // from a closed table.
    std::unique_ptr<TQuarryTable> Table(const std::string& name) {
        auto t = std::make_unique<TQuarryTable>();
        t->SetDatabaseName("Work");
        t->SetTableName(name);
        return t;
    }
    // Reads the column in the table's current order and leaves the cursor at the end.
    static std::string Column(db::TDataSet& ds, const char* name) {
        std::string out;
        for (ds.First(); !ds.Eof(); ds.Next()) out += (out.empty() ? "" : " ") + ds.FieldByName(name)->AsString();
        return out;
    }
    static std::string IndexList(TQuarryTable& t) {
        // Clearing Updated forces the definitions to be read again; without it the list could
        // still show those from before the operation under test.
        t.IndexDefs().Updated = false;
        t.UpdateIndexDefs();
        std::string out;
        for (int i = 0; i < t.IndexDefs().Count(); ++i) {
            const TQuarryIndexDef& d = *t.IndexDefs().Items(i);
            // An unnamed primary index on id gives "(id)"; a descending index repeats its
            // descending fields, as in "ByNameDown(name desc name)".
            out += (out.empty() ? "" : ", ") + d.Name() + "(" + d.Fields() +
                   (d.DescFields().empty() ? "" : " desc " + d.DescFields()) + ")";
        }
        return out;
    }
    // A ledger of the component's making: 30 rows, every third with a memo.
    void MakeLedger(int32_t blobBlockSize = 512) {
        auto t = Table("ledger");
        t->TableFieldDefs().Add({0, "id", db::ftInteger});
        t->TableFieldDefs().Add({0, "name", db::ftString, 20});
        t->TableFieldDefs().Add({0, "note", db::ftMemo});
        t->IndexDefs().Add("ByName", "name", {});
        // Defined after ByName although the primary index is listed first once the table is made.
        t->IndexDefs().Add("", "id", db::TIndexOptions{}.Include(db::ixPrimary));
        TNewTableOptions options;
        options.NewBlobBlockSize = blobBlockSize;
        t->CreateTable(options);
        // Names run from n99 for id 1 down to n70 for id 30, so name order is the reverse of id
        // order. Ids 3, 6 and so on to 30 get a memo of over 600 characters, ten in all; at the
        // default block size of 512 each needs more than one block.
        for (int i = 1; i <= 30; ++i)
            database.Execute("INSERT INTO ledger VALUES (" + std::to_string(i) + ", 'n" + std::to_string(100 - i) +
                             "', " + (i % 3 == 0 ? "'note " + std::to_string(i) + " " + std::string(600, 'x') + "'" : "NULL") +
                             ")");
    }
    // The handlers refer to the two reports, which therefore have to live as long as operations
    // run on the table. Calling it again replaces the handlers, so the earlier reports stop
    // growing and the new ones start empty.
    void Listen(TQuarryTable& t, TReport& verify, TReport& repair) {
        t.OnVerifyProgress = [&](TQuarryDataSet*, const std::string& step, uint16_t p) { verify.Steps[step].push_back(p); };
        t.OnVerifyLog = [&](TQuarryDataSet*, const std::string& line) { verify.Lines.push_back(line); };
        t.OnRepairProgress = [&](TQuarryDataSet*, const std::string& step, uint16_t p) { repair.Steps[step].push_back(p); };
        t.OnRepairLog = [&](TQuarryDataSet*, const std::string& line) { repair.Lines.push_back(line); };
    }
    // The ledger's data, index and BLOB files differ just in this extension: .dat, .idx and .blb.
    std::string Path(const char* ext) { return dir.File(std::string("ledger") + ext); }

    TQuarryDatabase database;
};

TEST_F(TableMaintenanceTest, CreateTakesThePrimaryIndexFirstWhereverItIsDefined) {
    auto t = Table("made");
    t->TableFieldDefs().Add({0, "name", db::ftString, 20});
    t->TableFieldDefs().Add({0, "id", db::ftInteger});
    t->TableFieldDefs().Add({0, "city", db::ftString, 10});
    t->IndexDefs().Add("ByName", "name", db::TIndexOptions{}.Include(db::ixCaseInsensitive));
    // With the descending option and no fields singled out, both fields of the index come back as
    // descending.
    t->IndexDefs().Add("ByCity", "city;name", db::TIndexOptions{}.Include(db::ixDescending));
    t->IndexDefs().Add("", "id", db::TIndexOptions{}.Include(db::ixPrimary));
    t->CreateTable();
    // The fields are added with 0 as their number and CreateTable numbers them from 1 in list
    // order, so id, in second place, gets 2.
    EXPECT_EQ(t->TableFieldDefs().Items(1)->FieldNo, 2) << "numbered in order";
    EXPECT_EQ(IndexList(*t), "(id), ByName(name), ByCity(city;name desc city;name)");

    // No index definitions: the automatic primary index on the record ID,
    // and the engine's full-text defaults.
    auto plain = Table("plain");
    plain->TableFieldDefs().Add({0, "x", db::ftInteger});
    plain->CreateTable();
    EXPECT_EQ(IndexList(*plain), "(RecordID)");
    // The expected defaults are asked of the engine instead of being written out, so a change to
    // its word list does not break this test.
    std::vector<std::string> words;
    TCharSet space, include;
    GetDefaultTextIndexParams(words, space, include);
    EXPECT_EQ(plain->TextIndexStopWords().Count(), int(words.size()));
    EXPECT_EQ(plain->TextIndexSpaceChars(), CharSetToStr(space));

    // Refusals before anything is made.
    auto two = Table("two");
    two->TableFieldDefs().Add({0, "x", db::ftInteger});
    two->IndexDefs().Add("", "x", db::TIndexOptions{}.Include(db::ixPrimary));
    two->IndexDefs().Add("P2", "x", db::TIndexOptions{}.Include(db::ixPrimary));
    EXPECT_EQ(DatabaseErrorOf([&] { two->CreateTable(); }), "Only one primary index allowed per table");
    two->IndexDefs().Clear();
    two->IndexDefs().Add("ByY", "y", {});
    EXPECT_EQ(DatabaseErrorOf([&] { two->CreateTable(); }), "Field 'y' not found");
    two->IndexDefs().Clear();
    // Counts from 0 to 30, which makes 31 definitions, more than the engine accepts.
    for (int i = 0; i <= 30; ++i) two->IndexDefs().Add("I" + std::to_string(i), "x", {});
    EXPECT_EQ(DatabaseErrorOf([&] { two->CreateTable(); }), "engine error 9487");
    // Checked after all three refusals: none may leave files behind that would make the table seem
    // to exist.
    EXPECT_FALSE(two->Exists());
    EXPECT_EQ(DatabaseErrorOf([&] { t->CreateTable(); }), "engine error 13060") << "made already";
    t->Open();
    // This table is open and exists as well; the open state is checked first, so that message wins
    // over error 13060.
    EXPECT_EQ(DatabaseErrorOf([&] { t->CreateTable(); }), "Cannot perform this operation on an open dataset");
}

TEST_F(TableMaintenanceTest, AlterKeepsTheValuesOfNumberedFieldsAndNumbersNewOnesAfter) {
    database.Execute("CREATE TABLE acct (a INTEGER, b VARCHAR(10), c INTEGER, d INTEGER, e VARCHAR(10), PRIMARY KEY (a))");
    database.Execute("INSERT INTO acct VALUES (1, 'bee', 3, 4, 'eee')");
    auto t = Table("acct");
    // Loads the definitions with the numbers the stored fields have. These numbers tie a
    // definition to its old values, so a list built afresh would not do.
    t->TableFieldDefs().Update();
    ASSERT_EQ(t->TableFieldDefs().Count(), 5);
    // Takes second place in the list but gets number 6, one above the five existing fields. Place
    // and number are separate things.
    TQuarryFieldDef* added = t->TableFieldDefs().InsertFieldDef(1);
    added->SetName("f");
    added->SetDataType(db::ftInteger);
    std::vector<uint16_t> progress;
    t->OnAlterProgress = [&](TQuarryDataSet*, uint16_t p) { progress.push_back(p); };
    t->AlterTable();
    EXPECT_EQ(added->FieldNo, 6) << "after the highest, whatever its place";
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    t->Open();
    // The new field's place in the list decides where it appears, despite its high number, and
    // existing records hold null in it.
    EXPECT_EQ(t->Fields()[1]->FieldName(), "f");
    EXPECT_TRUE(t->FieldByName("f")->IsNull());
    // Both strings kept their own values, "bee" and "eee", although the insertion moved each field
    // one place on.
    EXPECT_EQ(t->FieldByName("b")->AsString() + t->FieldByName("e")->AsString(), "beeeee");
    t->Close();
    EXPECT_EQ(IndexList(*t), "(a)") << "index definitions not read before are the table's own";

    // A narrower field would cut a value: the data-lost event can stop it.
    t->TableFieldDefs().Update();
    // "bee" has three characters and no longer fits in two.
    t->TableFieldDefs().Find("b")->SetSize(2);
    std::vector<std::string> lost;
    t->OnDataLost = [&](TQuarryDataSet*, uint8_t cause, const std::string& context, bool& doContinue, bool&) {
        lost.push_back(std::to_string(cause) + " " + context);
        // Stopping this way raises no error: AlterTable returns normally below. Code that needs to
        // know has to remember the event.
        doContinue = false;
    };
    t->AlterTable();
    ASSERT_EQ(lost.size(), 1u);
    // The text starts with the cause, so this checks for cause 4.
    EXPECT_EQ(lost[0].substr(0, 1), "4") << lost[0];
    EXPECT_EQ(database.Execute("SELECT * FROM acct WHERE b = 'bee'"), 1) << "the table is as it was";
}

TEST_F(TableMaintenanceTest, IndexesAddedAndDeletedOnOpenAndClosedTables) {
    MakeLedger();
    auto t = Table("ledger");
    std::vector<uint16_t> progress;
    t->OnIndexProgress = [&](TQuarryDataSet*, uint16_t p) { progress.push_back(p); };
    // This first index is built while the table is closed; those after Open are built on the open
    // table.
    t->AddIndex("ByNameDown", "name", db::TIndexOptions{}.Include(db::ixDescending));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    EXPECT_EQ(IndexList(*t), "(id), ByName(name), ByNameDown(name desc name)");

    // Makes records 1 and 2 share a name. The pair leads the descending index, and it is what
    // stands in the way of the unique index further down.
    database.Execute("UPDATE ledger SET name = 'same' WHERE id <= 2");
    t->SetIndexName("ByNameDown");
    t->SetExclusive(true);  // an open table builds its indexes alone
    t->Open();
    t->First();
    EXPECT_EQ(t->FieldByName("name")->AsString(), "same") << "descending: \"same\" before \"n99\"";
    // A unique index over duplicate keys is refused and changes nothing.
    EXPECT_EQ(DatabaseErrorOf([&] { t->AddIndex("Unique", "name", db::TIndexOptions{}.Include(db::ixUnique)); }),
              "engine error 9729");
    // No data-lost handler is set at this point, so the duplicate ends in an error and all 30
    // records stay.
    EXPECT_EQ(t->RecordCount(), 30);
    t->AddIndex("ById2", "id;name", {});
    EXPECT_EQ(t->RecordCount(), 30);
    // The table is using this index right now, so deleting it also has to move the open table to
    // another order.
    t->DeleteIndex("ByNameDown");
    EXPECT_EQ(t->IndexName(), "") << "the index in use went: back to the primary";
    // Back in id order, shown by the first three ids.
    EXPECT_EQ(Column(*t, "id").substr(0, 6), "1 2 3 ");
    t->DeleteAllIndexes();
    // A table is not left without a primary index: one on the record ID takes the place of the
    // deleted one.
    EXPECT_EQ(IndexList(*t), "(RecordID)") << "the primary index goes too";
    EXPECT_EQ(t->RecordCount(), 30);
    // With a listener that goes on, the later record of a duplicate goes.
    std::vector<std::string> lost;
    // The two flags are left as they come, which lets the build continue. The log keeps the cause
    // and the word "Duplicate", the first nine characters of the text.
    t->OnDataLost = [&](TQuarryDataSet*, uint8_t cause, const std::string& context, bool&, bool&) {
        lost.push_back(std::to_string(cause) + " " + context.substr(0, 9));
    };
    t->AddIndex("Unique", "name", db::TIndexOptions{}.Include(db::ixUnique));
    EXPECT_EQ(lost, std::vector<std::string>{"1 Duplicate"});
    // One of the two records named "same" was dropped to make the index unique, so 30 became 29.
    EXPECT_EQ(t->RecordCount(), 29);
    t->Close();
    EXPECT_EQ(DatabaseErrorOf([&] { t->DeleteIndex("NoSuch"); }), "engine error 10022");
}

TEST_F(TableMaintenanceTest, EmptyRenameCopyOptimiseAndDelete) {
    MakeLedger();
    auto t = Table("ledger");
    t->Open();
    EXPECT_EQ(DatabaseErrorOf([&] { t->RenameTable("books"); }), "Cannot perform this operation on an open dataset");
    // The folder has to exist before the second database is opened on it.
    std::filesystem::create_directories(dir.File("other"));
    TQuarryDatabase other;
    other.SetDatabaseName("Other");
    other.SetDirectory(dir.File("other"));
    other.Open();
    std::vector<uint16_t> copied;
    t->OnCopyProgress = [&](TQuarryDataSet*, uint16_t p) { copied.push_back(p); };
    // Unlike a rename, a copy is allowed while the table is open. The target is given by database
    // name, not by folder.
    t->CopyTable("Other", "copy");
    ASSERT_FALSE(copied.empty());
    EXPECT_EQ(copied.back(), 100);
    EXPECT_EQ(other.Execute("SELECT * FROM copy"), 30);
    t->Close();

    // Onto a table that exists: refused as such, and both tables stay.
    database.Execute("CREATE TABLE taken (id INTEGER)");
    database.Execute("INSERT INTO taken VALUES (7)");
    EXPECT_EQ(DatabaseErrorOf([&] { t->RenameTable("taken"); }), "engine error 13060");
    // A failed rename must not change the property, or the component would point at the other
    // table from then on.
    EXPECT_EQ(t->TableName(), "ledger");
    EXPECT_EQ(database.Execute("SELECT * FROM ledger"), 30);
    EXPECT_EQ(database.Execute("SELECT * FROM taken"), 1);

    // Loads the definitions so that their Updated flag can serve as a marker: it would be cleared
    // if the rename went through the ordinary property setter.
    t->FieldDefs().Update();
    ASSERT_TRUE(t->FieldDefs().Updated);
    t->RenameTable("books");
    EXPECT_EQ(t->TableName(), "books");
    EXPECT_TRUE(t->FieldDefs().Updated) << "stored without a property change";
    EXPECT_FALSE(Table("ledger")->Exists());
    std::vector<uint16_t> optimised;
    t->OnOptimizeProgress = [&](TQuarryDataSet*, uint16_t p) { optimised.push_back(p); };
    // Leaves ids 1 to 10, so the optimised table has something to reclaim.
    database.Execute("DELETE FROM books WHERE id > 10");
    t->OptimizeTable("ByName", true);
    ASSERT_FALSE(optimised.empty());
    EXPECT_EQ(optimised.back(), 100);
    t->SetExclusive(true);  // emptying an open table needs it alone
    t->Open();
    // Counts the records physically in the file: 10 means the places of the 20 deleted ones are
    // gone.
    EXPECT_EQ(t->PhysicalRecordCount(), 10);
    t->EmptyTable();
    EXPECT_TRUE(t->IsEmpty()) << "the open table shows the empty table";
    // Closed again first, since deleting works on the files of the whole table.
    t->Close();
    t->DeleteTable();
    EXPECT_FALSE(t->Exists());
}

// One way to harm the ledger's files and what has to come of it: Apply changes bytes on disk, Line
// is looked for in the verification's log, and the last two members describe the repaired table.
struct TDamage {
    const char* Name;
    // Takes the base fixture because DamagedTableTest is declared further down and needs this type
    // first. The functions cast back to it to reach Path.
    std::function<void(TableMaintenanceTest&)> Apply;
    const char* Line;  // a part of a line the verification logs ("" for any finding)
    // Compared with the logical and the physical record count alike, so a repaired table may hold
    // no leftover places.
    int Records;       // what the repaired table holds
    bool IndexesKept = true;  // the damage leaves the index definitions on disk
};

// Runs one test body over all entries of Damages. The using declaration makes the protected Path
// public, since the functions that do the damage stand outside the class.
class DamagedTableTest : public TableMaintenanceTest, public ::testing::WithParamInterface<TDamage> {
public:
    using TableMaintenanceTest::Path;
};

TEST_P(DamagedTableTest, VerifyReportsRepairMendsAndProgressArrivesInOrder) {
    const TDamage& damage = GetParam();
    MakeLedger();
    auto t = Table("ledger");
    TReport sound, unused;
    Listen(*t, sound, unused);
    // A sound table has to pass first; otherwise a later finding could not be put down to the
    // damage.
    ASSERT_TRUE(t->VerifyTable()) << sound.Text();
    auto indexNames = [&] {
        rtl::TStringList names;
        t->GetIndexNames(names);
        std::string text;
        for (int i = 0; i < names.Count(); ++i) text += names[i] + ";";
        return text;
    };
    // Taken before the damage, to be compared with the names after the repair.
    const std::string indexes = indexNames();

    // The table is closed here, so the files can be rewritten and the next operation reads the
    // altered bytes.
    damage.Apply(*this);
    // Copies of the files as damaged, not as they were when sound: they show that the verification
    // changes nothing.
    const std::string data = ReadFile(Path(".dat")), index = ReadFile(Path(".idx")), blob = ReadFile(Path(".blb"));
    TReport verify, repair;
    // Switches the handlers to fresh reports, so nothing from the sound run is mixed in.
    Listen(*t, verify, repair);
    EXPECT_FALSE(t->VerifyTable()) << verify.Text();
    EXPECT_TRUE(verify.Has(damage.Line)) << verify.Text();
    // Searching backwards from position 0 tests for a prefix; the time that follows it is left
    // out.
    EXPECT_EQ(verify.Lines.front().rfind("Verification of table ledger started at ", 0), 0u) << verify.Text();
    // (a verification that finds a cut index file stops before its steps)
    EXPECT_TRUE(verify.InOrder(false)) << verify.Text();
    EXPECT_TRUE(ReadFile(Path(".dat")) == data && ReadFile(Path(".idx")) == index && ReadFile(Path(".blb")) == blob)
        << "a verification writes nothing";

    // The result tells what was found, not whether the repair worked. False is expected here, and
    // success is judged by the second verification.
    EXPECT_FALSE(t->RepairTable()) << "it was found damaged";
    EXPECT_TRUE(repair.InOrder()) << repair.Text();
    EXPECT_TRUE(repair.Has("Repair of table ledger started at ")) << repair.Text();
    // A third pair of reports, so the last verification is judged and shown by its own log.
    TReport after, again;
    Listen(*t, after, again);
    EXPECT_TRUE(t->VerifyTable()) << after.Text();
    if (damage.IndexesKept) {
        EXPECT_EQ(indexNames(), indexes) << "the repair keeps every index the file describes";
    }
    t->Open();
    EXPECT_EQ(t->RecordCount(), damage.Records);
    EXPECT_EQ(t->PhysicalRecordCount(), damage.Records);
    t->Close();
    // The unique primary key still holds where the file still describes it.
    if (damage.IndexesKept) {
        // Id 5 survives all these damages, also the one that loses the last record, so a second 5
        // has to be refused.
        EXPECT_EQ(DatabaseErrorOf([&] { database.Execute("INSERT INTO ledger VALUES (5, 'again', NULL)"); }),
                  "engine error 9729");
    }
}

// Each entry starts from a new ledger of 30 records. Damage to indexes, headers or BLOBs must cost
// no record, so 30 is expected; the cut data file alone loses one. An empty Line accepts whatever
// the verification reports.
const TDamage Damages[] = {
    {"data file cut inside its last record",
     [](TableMaintenanceTest& t) {
         std::string d = ReadFile(static_cast<DamagedTableTest&>(t).Path(".dat"));
         // Ten bytes less cut into the last record and leave the others whole, hence 29.
         d.resize(d.size() - 10);
         WriteFile(static_cast<DamagedTableTest&>(t).Path(".dat"), d);
     },
     "", 29},
    {"bad record count in the data header",
     [](TableMaintenanceTest& t) {
         const std::string path = static_cast<DamagedTableTest&>(t).Path(".dat");
         std::string d = ReadFile(path);
         // The ledger holds 30 records; the repair has to count them instead of believing the
         // header.
         PutAt<int32_t>(d, offsetof(TDataHeader, RecordCount), 99);
         WriteFile(path, d);
     },
     "Invalid total record count of 99", 30},
    {"bytes flipped in an index page",
     [](TableMaintenanceTest& t) {
         const std::string path = static_cast<DamagedTableTest&>(t).Path(".idx");
         std::string i = ReadFile(path);
         const size_t at = size_t(PagePosition(4096, 1)) + 13;
         // An exclusive or with a value other than zero changes every byte, so all 60 are sure to
         // differ from before.
         for (size_t k = 0; k < 60; ++k) i[at + k] = char(0xA5 ^ i[at + k]);
         WriteFile(path, i);
     },
     "Indexes do not match record data and are invalid", 30},
    {"index file cut inside its pages",
     [](TableMaintenanceTest& t) {
         const std::string path = static_cast<DamagedTableTest&>(t).Path(".idx");
         std::string i = ReadFile(path);
         // Ends the file 100 bytes after the start of a page, so that page is incomplete and the
         // ones behind it are missing.
         i.resize(size_t(PagePosition(4096, 2)) + 100);
         WriteFile(path, i);
     },
     "", 30},
    {"index file cut inside its header",
     [](TableMaintenanceTest& t) {
         const std::string path = static_cast<DamagedTableTest&>(t).Path(".idx");
         std::string i = ReadFile(path);
         // Cuts into the header itself. The index definitions go with it, so the names and the
         // unique key cannot be expected back and IndexesKept is false.
         i.resize(300);
         WriteFile(path, i);
     },
     "Indexes do not match record data and are invalid", 30, false},
    {"BLOB file cut short",
     [](TableMaintenanceTest& t) {
         const std::string path = static_cast<DamagedTableTest&>(t).Path(".blb");
         std::string b = ReadFile(path);
         // Half the BLOB data is gone, but the records live in the data file, so their number
         // stays 30. This case counts records and does not look at the memos.
         b.resize(b.size() / 2);
         WriteFile(path, b);
     },
     "", 30},
    {"field count zeroed in the data header",
     [](TableMaintenanceTest& t) {
         const std::string path = static_cast<DamagedTableTest&>(t).Path(".dat");
         std::string d = ReadFile(path);
         PutAt<uint16_t>(d, offsetof(TDataHeader, FieldCount), 0);
         WriteFile(path, d);
     },
     "", 30},
    {"field count one short in the data header",
     [](TableMaintenanceTest& t) {
         const std::string path = static_cast<DamagedTableTest&>(t).Path(".dat");
         std::string d = ReadFile(path);
         // Derived from the stored count, so the new one is wrong but still plausible, which a
         // zero is not.
         PutAt<uint16_t>(d, offsetof(TDataHeader, FieldCount), uint16_t(GetAt<uint16_t>(d, offsetof(TDataHeader, FieldCount)) - 1));
         WriteFile(path, d);
     },
     "", 30},
    {"index count zeroed in the index header",
     [](TableMaintenanceTest& t) {
         const std::string path = static_cast<DamagedTableTest&>(t).Path(".idx");
         std::string i = ReadFile(path);
         PutAt<uint8_t>(i, offsetof(TIndexHeader, IndexCount), 0);
         WriteFile(path, i);
     },
     "", 30},
    {"negative block count in the BLOB header",
     [](TableMaintenanceTest& t) {
         const std::string path = static_cast<DamagedTableTest&>(t).Path(".blb");
         std::string b = ReadFile(path);
         // A negative count, which no sound file has, so it cannot be used as a size or a position
         // as it stands.
         PutAt<int32_t>(b, offsetof(TBlobHeader, NextEndingBlock), -5);
         WriteFile(path, b);
     },
     "", 30},
    {"BLOB block size zeroed in the data header",
     [](TableMaintenanceTest& t) {
         const std::string path = static_cast<DamagedTableTest&>(t).Path(".dat");
         std::string d = ReadFile(path);
         PutAt<int32_t>(d, offsetof(TDataHeader, BlobBlockSize), 0);
         WriteFile(path, d);
     },
     "Invalid BLOB block size of 0 in table header", 30},
    {"field counts and BLOB block size zeroed in the data header",
     [](TableMaintenanceTest& t) {
         const std::string path = static_cast<DamagedTableTest&>(t).Path(".dat");
         std::string d = ReadFile(path);
         // Clears the seven bytes from 48 to 54 in one go. The positions are written out here,
         // unlike the offsetof cases, so a change to the layout of TDataHeader has to be followed
         // by hand.
         for (size_t at = 48; at <= 54; ++at) d[at] = 0;
         WriteFile(path, d);
     },
     "", 30},
};

INSTANTIATE_TEST_SUITE_P(Damages, DamagedTableTest, ::testing::ValuesIn(Damages),
                         [](const ::testing::TestParamInfo<TDamage>& info) {
                             std::string name;
                             // Test names may not contain spaces or punctuation, so just letters
                             // and digits are kept: "BLOB file cut short" becomes
                             // "BLOBfilecutshort". Two entries must still differ after that. The
                             // cast is needed because isalnum is undefined for negative values.
                             for (const char* c = info.param.Name; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

// An unusable BLOB block size does not keep a repair from opening the table:
// the size the BLOB blocks show takes its place and every memo reads whole.
TEST_F(TableMaintenanceTest, ARepairRestoresAnUnusableBlobBlockSizeFromTheBlocks) {
    // Differs from the default of 512, so a repair that merely put the default back would be
    // noticed.
    MakeLedger(1024);
    // Zero, a negative size and one too small to use. Each round damages the file the round before
    // repaired, so the repair also has to leave a table that can be repaired again.
    for (int32_t damaged : {0, -8, 16}) {
        std::string d = ReadFile(Path(".dat"));
        PutAt<int32_t>(d, offsetof(TDataHeader, BlobBlockSize), damaged);
        WriteFile(Path(".dat"), d);
        auto t = Table("ledger");
        TReport verify, repair;
        Listen(*t, verify, repair);
        EXPECT_FALSE(t->VerifyTable());
        const std::string line = "Invalid BLOB block size of " + std::to_string(damaged) + " in table header";
        EXPECT_TRUE(verify.Has(line + " (the BLOB blocks show 1024)")) << verify.Text();
        EXPECT_FALSE(t->RepairTable());
        EXPECT_TRUE(repair.Has(line + ", error fixed (the BLOB blocks show 1024)")) << repair.Text();
        // Read from the closed table, so the size has to be back in the file's header.
        EXPECT_EQ(t->BlobBlockSize(), 1024);
        t->Open();
        int32_t memos = 0;
        for (t->First(); !t->Eof(); t->Next()) {
            const int32_t id = t->FieldByName("id")->AsInteger();
            if (id % 3 != 0) continue;
            // Compares the full text, over 600 characters, because a wrong block size could still
            // give a memo that starts correctly.
            EXPECT_EQ(t->FieldByName("note")->AsString(), "note " + std::to_string(id) + " " + std::string(600, 'x'));
            ++memos;
        }
        // Multiples of 3 up to 30 make ten. The count guards against a loop that compared nothing
        // because records were missing.
        EXPECT_EQ(memos, 10);
        t->Close();
    }
}

TEST_F(TableMaintenanceTest, AnOlderTableIsUpgradedWithItsStepsAndLog) {
    // Supplies the contents of the three files of a version 3 table. They are written straight
    // into the database's folder, as the component makes tables in the current version.
    const auto files = oldtables::WriteOldTable(3);
    WriteFile(dir.File("old.dat"), files.Data);
    WriteFile(dir.File("old.idx"), files.Index);
    WriteFile(dir.File("old.blb"), files.Blob);
    auto t = Table("old");
    EXPECT_EQ(t->VersionNum(), VersionToStr(3));
    TReport upgrade;
    t->OnUpgradeProgress = [&](TQuarryDataSet*, const std::string& step, uint16_t p) { upgrade.Steps[step].push_back(p); };
    t->OnUpgradeLog = [&](TQuarryDataSet*, const std::string& line) { upgrade.Lines.push_back(line); };
    t->UpgradeTable();
    EXPECT_TRUE(upgrade.Has("Upgrade of table old to version 4.00 started at")) << upgrade.Text();
    EXPECT_TRUE(upgrade.InOrder()) << upgrade.Text();
    EXPECT_EQ(t->VersionNum(), "4.00");
    TReport verified, unused;
    Listen(*t, verified, unused);
    EXPECT_TRUE(t->VerifyTable()) << "the upgraded table passes the engine's verification\n" << verified.Text();
    t->Open();
    // One of the slots written does not count as a record, so the upgraded table holds one less
    // than OldSlots.
    EXPECT_EQ(t->RecordCount(), oldtables::OldSlots - 1);
    // The upgrade adds this field, which the component exposes like any other.
    EXPECT_TRUE(t->FieldByName("_RecordHash") != nullptr);
    t->Close();
    // Clears the log so that the line below must come from the second call. Upgrading a current
    // table is no error; it just says so in the log.
    upgrade.Lines.clear();
    t->UpgradeTable();
    EXPECT_TRUE(upgrade.Has("is already at the highest table version of 4.00")) << upgrade.Text();
}

}  // namespace
}  // namespace quarry::componenttest
