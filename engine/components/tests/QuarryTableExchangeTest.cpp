// A table's information, its exchange with files and streams, the move to
// another component's record, master/detail between tables and queries, the
// shared dataset cases on a query, large BLOBs through the stream, and the
// events of a query's maintenance statements.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "engine/components/QuarryBlobStream.h"
#include "engine/components/QuarryQuery.h"
#include "engine/components/QuarryTable.h"
#include "engine/components/tests/ComponentsFixture.h"
#include "platform/db/testing/DataSetEventCases.h"
#include "platform/rtl/DateTime.h"

namespace quarry::componenttest {
namespace {

using rtl::Variant;

// Binary mode keeps line ends as they were written, which the check for "\r\n" in the exported
// text depends on. A file that cannot be opened gives an empty string, not an error.
std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gives the tests an open database "Work" holding one small table, payee, whose rows the expected
// strings below are worked out from. Changing a row here changes results in nearly all of the
// tests.
class TableExchangeTest : public ComponentsTest {
protected:
    TableExchangeTest() {
        database.SetDatabaseName("Work");
        database.SetDirectory(dir.Path());
        database.Open();
        database.Execute("CREATE TABLE payee (id INTEGER, name VARCHAR(20), city VARCHAR(20), PRIMARY KEY (id))");
        database.Execute("CREATE INDEX ByName ON payee (name)");
        const char* rows[][2] = {{"Baker", "Leeds"}, {"Adams", "York"}, {"Clark", "Bath"}, {"Dunn", "York"}};
        // Ids follow the array: 1 Baker, 2 Adams, 3 Clark, 4 Dunn. By primary key a column of
        // names reads "Baker Adams Clark Dunn", by ByName "Adams Baker Clark Dunn". York has ids 2
        // and 4.
        for (int i = 0; i < 4; ++i)
            database.Execute("INSERT INTO payee VALUES (" + std::to_string(i + 1) + ", '" + rows[i][0] + "', '" +
                             rows[i][1] + "')");
    }
    // Pass open as false when the table does not exist yet, or when an index, a master or an
    // import has to come before Open.
    std::unique_ptr<TQuarryTable> Table(const std::string& name, bool open = true) {
        auto t = std::make_unique<TQuarryTable>();
        t->SetDatabaseName("Work");
        t->SetTableName(name);
        if (open) t->Open();
        return t;
    }
    // Joins a column's values with spaces in the dataset's current order and range, so one string
    // checks both the content and the order. It moves the cursor to the end; a test that cares
    // about the position must set it again afterwards.
    static std::string Column(db::TDataSet& ds, const char* name) {
        std::string out;
        for (ds.First(); !ds.Eof(); ds.Next()) out += (out.empty() ? "" : " ") + ds.FieldByName(name)->AsString();
        return out;
    }
    // As a fixture member it outlives the tables and queries that the test bodies create locally,
    // and it is destroyed before the inherited folder.
    TQuarryDatabase database;
};

TEST_F(TableExchangeTest, TheSharedCasesGiveTheFrameworksEventsOnQueries) {
    // Counts across both passes, so each call of the maker gets a table of its own (rows1, rows2
    // and so on) and no case sees rows another one changed.
    int tables = 0;
    std::vector<std::unique_ptr<TQuarryQuery>> keep;
    for (bool live : {true, false}) {
        // The shared cases know nothing of this engine; they ask for a dataset with a given number
        // of rows and get a query open on its first one. Ids run from 1 and names are "r1", "r2"
        // and so on.
        db::testing::TDataSetMaker make = [&](int rows) -> std::unique_ptr<db::TDataSet> {
            const std::string table = "rows" + std::to_string(++tables);
            database.Execute("CREATE TABLE " + table + " (ID INTEGER, Name VARCHAR(20), PRIMARY KEY (ID))");
            for (int i = 1; i <= rows; ++i)
                database.Execute("INSERT INTO " + table + " VALUES (" + std::to_string(i) + ", 'r" +
                                 std::to_string(i) + "')");
            auto q = std::make_unique<TQuarryQuery>();
            q->SetDatabaseName("Work");
            q->SetRequestLive(live);
            q->SetSQL("SELECT * FROM " + table);
            q->Open();
            q->First();
            // A plain SELECT over one table can be live, so the result has to match the request;
            // otherwise the cases would run twice on the same kind of result.
            EXPECT_EQ(q->ResultIsLive(), live);
            return q;
        };
        // The shared cases return their findings as text, and empty text means none. The word
        // after it tells which pass failed.
        EXPECT_EQ(db::testing::RunEventCases(make), "") << (live ? "live" : "canned");
        EXPECT_EQ(db::testing::RunEditingRules(make), "") << (live ? "live" : "canned");
    }
}

TEST_F(TableExchangeTest, MasterAndDetailAcrossTablesAndQueries) {
    database.Execute("CREATE TABLE pay (id INTEGER, payee INTEGER, amount INTEGER, PRIMARY KEY (id))");
    database.Execute("CREATE INDEX ByPayee ON pay (payee)");
    // Columns are id, payee and amount. Payee 2 has 10 and 30, payee 1 has 20, payee 4 has 40 and
    // payee 3 has nothing.
    const int pays[][3] = {{1, 2, 10}, {2, 1, 20}, {3, 2, 30}, {4, 4, 40}};
    for (const auto& p : pays)
        database.Execute("INSERT INTO pay VALUES (" + std::to_string(p[0]) + ", " + std::to_string(p[1]) + ", " +
                         std::to_string(p[2]) + ")");

    // A query's rows lead a table's range.
    TQuarryQuery york;
    york.SetDatabaseName("Work");
    york.SetSQL("SELECT id FROM payee WHERE city = 'York' ORDER BY id");
    db::TDataSource yorkSource;
    yorkSource.SetDataSet(&york);
    auto detail = Table("pay", false);
    // The link is set up while the detail is closed: the index on payee is what the master's id is
    // matched against, so the range holds the payments of the current payee.
    detail->SetIndexName("ByPayee");
    detail->SetMasterSource(&yorkSource);
    detail->SetMasterFields("id");
    york.Open();
    detail->Open();
    // The query stands on id 2, so the range shows 10 and 30. Next moves it to id 4 and the detail
    // follows without being reopened, leaving 40.
    EXPECT_EQ(Column(*detail, "amount"), "10 30");
    york.Next();
    EXPECT_EQ(Column(*detail, "amount"), "40");
    detail->Append();
    // Only id is filled in; payee is left out on purpose, to be supplied by the link.
    detail->FieldByName("id")->SetAsInteger(5);
    detail->Post();
    EXPECT_EQ(database.Execute("SELECT * FROM pay WHERE id = 5 AND payee = 4"), 1) << "a new detail takes the master's key";
    york.Close();
    // Closing the master lifts the range, so the detail is no longer limited to one payee.
    EXPECT_FALSE(detail->Ranged());

    // A table's rows fill a query's parameter.
    auto payees = Table("payee");
    db::TDataSource payeeSource;
    payeeSource.SetDataSet(payees.get());
    TQuarryQuery paid;
    paid.SetDatabaseName("Work");
    paid.SetSQL("SELECT SUM(amount) AS total FROM pay WHERE payee = :id");
    // The parameter :id takes its value from the field of that name in the source's dataset.
    // Moving through payees runs the sum again for the new id, with no call on the query.
    paid.SetDataSource(&payeeSource);
    paid.Open();
    std::string totals;
    for (payees->First(); !payees->Eof(); payees->Next())
        totals += (totals.empty() ? "" : " ") + paid.FieldByName("total")->AsString();
    // Payee 3 gives an empty string between two separators, hence the double space. Payee 4 still
    // sums to 40 because the record appended above has no amount, and SUM skips nulls.
    EXPECT_EQ(totals, "20 40  40") << "no payments: a null sum";
}

TEST_F(TableExchangeTest, ABlobOfSeveralMegabytesAndAMemoEditedTwice) {
    database.Execute("CREATE TABLE doc (id INTEGER, body MEMO, image BLOB, PRIMARY KEY (id))");
    database.Execute("INSERT INTO doc VALUES (1, 'first', NULL)");
    auto doc = Table("doc");
    // The odd 17 bytes make the size 6291473, so the data does not end on a round boundary.
    std::string image(6 * 1024 * 1024 + 17, '\0');
    // A computed pattern, repeatable from run to run, in which a lost or misplaced piece shows up
    // when the whole is compared; equal bytes would hide it.
    for (size_t i = 0; i < image.size(); ++i) image[i] = char((i * 2654435761u) >> 13);
    doc->Edit();
    {
        // The inner block destroys the writer before Post, so the stream is done with by the time
        // the record is stored.
        TQuarryBlobStream writer(dynamic_cast<db::TBlobField*>(doc->FieldByName("image")), db::bmWrite);
        // In pieces of odd sizes, as a stream copy writes.
        for (size_t at = 0; at < image.size(); at += 100003)
            writer.WriteBuffer(image.data() + at, int64_t(std::min<size_t>(100003, image.size() - at)));
    }
    doc->Post();
    // The memo goes from 5 characters to 29 and back to 5, so it has to grow and then shrink.
    for (const std::string& text : {std::string("second, longer than the first"), std::string("third")}) {
        doc->Edit();
        {
            TQuarryBlobStream writer(dynamic_cast<db::TBlobField*>(doc->FieldByName("body")), db::bmWrite);
            writer.WriteBuffer(text.data(), int64_t(text.size()));
        }
        doc->Post();
        EXPECT_EQ(doc->FieldByName("body")->AsString(), text);
    }
    // Reopening makes the checks below read what was stored instead of what the open record still
    // holds.
    doc->Close();
    doc->Open();
    EXPECT_EQ(doc->FieldByName("body")->AsString(), "third") << "the shorter second edit leaves nothing of the first";
    TQuarryBlobStream reader(dynamic_cast<db::TBlobField*>(doc->FieldByName("image")), db::bmRead);
    EXPECT_EQ(reader.GetSize(), int64_t(image.size()));
    const std::vector<uint8_t> back = reader.ReadAll();
    // Compared with == inside EXPECT_TRUE, since EXPECT_EQ would print both images, six megabytes
    // each, on a failure.
    EXPECT_TRUE(std::string(back.begin(), back.end()) == image) << "the image comes back byte for byte";
}

TEST_F(TableExchangeTest, TableInformationOpenOrClosed) {
    auto fresh = Table("fresh", false);
    fresh->TableFieldDefs().Add({0, "id", db::ftInteger});
    fresh->TableFieldDefs().Add({0, "memo", db::ftMemo});
    // The primary index carries no name; the option alone marks it.
    fresh->IndexDefs().Add("", "id", db::TIndexOptions{}.Include(db::ixPrimary));
    rtl::TStringList stopWords;
    stopWords.Add("the");
    stopWords.Add("and");
    TNewTableOptions options;
    options.NewUserMajorVersion = 3;
    options.NewUserMinorVersion = 7;
    options.NewDescription = "Fresh table";
    options.NewIndexPageSize = 8192;
    options.NewBlobBlockSize = 1024;
    options.NewTextIndexFields = "memo";
    // The options hold the address of the list, so stopWords has to live until CreateTable
    // returns.
    options.NewTextIndexStopWords = &stopWords;
    options.NewTextIndexSpaceChars = " ,.";
    const rtl::TDateTime before = rtl::Now();
    fresh->CreateTable(options);
    // The first round asks the closed table, the second opens it and asks again. Both have to give
    // the same answers, whichever way the table gets at its header.
    for (bool open : {false, true}) {
        SCOPED_TRACE(open ? "open" : "closed");
        if (open) fresh->Open();
        EXPECT_TRUE(fresh->Exists());
        EXPECT_EQ(fresh->UserMajorVersion(), 3);
        EXPECT_EQ(fresh->UserMinorVersion(), 7);
        EXPECT_EQ(fresh->Description(), "Fresh table");
        EXPECT_EQ(fresh->IndexPageSize(), 8192);
        EXPECT_EQ(fresh->BlobBlockSize(), 1024);
        EXPECT_EQ(fresh->VersionNum(), "4.00");
        EXPECT_FALSE(fresh->Encrypted());
        // TDateTime counts in days, so 1.0 / 24 allows an hour either way.
        EXPECT_NEAR(fresh->LastUpdated(), before, 1.0 / 24);
        EXPECT_EQ(fresh->TextIndexFields(), "memo");
        EXPECT_EQ(fresh->TextIndexSpaceChars(), " ,.");
        const rtl::TStringList& words = fresh->TextIndexStopWords();
        ASSERT_EQ(words.Count(), 2);
        EXPECT_EQ(words[0] + " " + words[1], "the and");
        EXPECT_EQ(&fresh->TextIndexStopWords(), &words) << "the list is the table's, filled anew";
    }
    EXPECT_GT(fresh->TableSize(), 8192);
    // The engine's directory already ends in its separator, so the table name is appended
    // directly.
    EXPECT_EQ(fresh->FullTableName(), database.Handle()->Directory() + "fresh");
    fresh->Close();
    // Unlike the properties in the loop, the size is available from an open table only.
    EXPECT_EQ(DatabaseErrorOf([&] { fresh->TableSize(); }), "Cannot perform this operation on a closed dataset");
    auto missing = Table("nosuch", false);
    EXPECT_FALSE(missing->Exists());
}

TEST_F(TableExchangeTest, GotoCurrentAndIndexFieldAssignment) {
    auto a = Table("payee");
    auto b = Table("payee", false);
    b->SetIndexName("ByName");
    b->Open();
    // Puts a on Clark, id 3. The two tables use different indexes, so GotoCurrent has to find the
    // same record and not the same position.
    a->Locate("name", Variant(std::string("Clark")), {});
    b->GotoCurrent(*a);
    EXPECT_EQ(b->FieldByName("id")->AsInteger(), 3);
    b->Next();
    EXPECT_EQ(b->FieldByName("name")->AsString(), "Dunn") << "b goes on in its own order";

    database.Execute("CREATE TABLE other (id INTEGER, PRIMARY KEY (id))");
    auto other = Table("other");
    // The other table has a different structure, so its records cannot be matched and the move is
    // refused.
    EXPECT_EQ(DatabaseErrorOf([&] { other->GotoCurrent(*a); }), "Source and destination tables are incompatible");

    // A key taken from another dataset's field.
    a->First();
    // SetKey starts editing the search key, not a record. The first field of ByName is filled from
    // a's record, Baker, Post ends the key editing, and GotoKey then searches for it.
    b->SetKey();
    b->SetIndexFields(0, *a->FieldByName("name"));
    b->Post();
    ASSERT_TRUE(b->GotoKey());
    EXPECT_EQ(b->FieldByName("id")->AsInteger(), 1);
    // Index fields count from 0 and ByName has one, so 1 is past the end.
    EXPECT_EQ(DatabaseErrorOf([&] { b->IndexFields(1); }), "Field index out of range");
}

TEST_F(TableExchangeTest, DelimitedTextOutAndInWithProgress) {
    const std::string file = dir.File("payee.txt");
    auto payees = Table("payee");
    // Leaves the first record, so the check after the export can tell a restored position from one
    // that merely started over.
    payees->Last();
    std::vector<uint16_t> progress;
    payees->OnExportProgress = [&](TQuarryDataSet*, uint16_t percent) { progress.push_back(percent); };
    // The true asks for a header line, and the empty field list stands for all fields in table
    // order.
    payees->ExportTable(file, ',', true, {}, "yyyy-mm-dd", "hh:mm:ss", '.');
    EXPECT_EQ(payees->FieldByName("id")->AsInteger(), 4) << "the table stays on its record";
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 100);
    // The 26 characters are the 14 of the header line with its line end and 12 of the first
    // record. They show strings in quotes and integers without.
    EXPECT_EQ(FileText(file).substr(0, 26), "id,name,city\r\n1,\"Baker\",\"L");
    EXPECT_EQ(DatabaseErrorOf([&] { payees->ExportTable(file, ',', true, {"id", "zip"}, "", "", '.'); }),
              "engine error 9985");

    // Into a closed table whose second column the file's third fills; a
    // name the table lacks skips its column.
    database.Execute("CREATE TABLE copy (id INTEGER, town VARCHAR(20), PRIMARY KEY (id))");
    // Written without headers, so the import below has to go by position: first column to id,
    // second dropped, third to town.
    payees->ExportTable(file, ',', false, {"id", "name", "city"}, "yyyy-mm-dd", "hh:mm:ss", '.');
    auto copy = Table("copy", false);
    copy->ImportTable(file, ',', false, {"id", "nosuch", "town"}, "yyyy-mm-dd", "hh:mm:ss", '.');
    copy->Open();
    EXPECT_EQ(Column(*copy, "town"), "Leeds York Bath York");

    // With headers the file's first line names the fields; into the open table.
    payees->ExportTable(file, ';', true, {"city", "id"}, "yyyy-mm-dd", "hh:mm:ss", '.');
    copy->Close();
    // The same ids come in again, and the primary key would clash with rows left from the first
    // import.
    database.Execute("DELETE FROM copy");
    database.Execute("ALTER TABLE copy ADD COLUMN city VARCHAR(20)");
    std::vector<uint16_t> imported;
    copy->OnImportProgress = [&](TQuarryDataSet*, uint16_t percent) { imported.push_back(percent); };
    copy->Open();
    // The file's columns are city and id, the reverse of the table's order, so the values land
    // correctly only if the header line is followed.
    copy->ImportTable(file, ';', true, {}, "yyyy-mm-dd", "hh:mm:ss", '.');
    ASSERT_FALSE(imported.empty());
    EXPECT_EQ(imported.back(), 100);
    EXPECT_EQ(Column(*copy, "city"), "Leeds York Bath York") << "the open table re-reads what came in";
    // The file had no town column, so that field stays empty in the imported records.
    EXPECT_EQ(copy->FieldByName("town")->AsString(), "");
}

TEST_F(TableExchangeTest, StreamsAndParametersCarryWholeTables) {
    auto payees = Table("payee");
    rtl::TMemoryStream stream;
    // Gives the stream earlier content of 22 bytes. Saving has to replace it: the comparison with
    // a stream that started empty fails if anything is kept or appended.
    stream.WriteBuffer("old bytes that must go", 22);
    std::vector<uint16_t> progress;
    payees->OnSaveToStreamProgress = [&](TQuarryDataSet*, uint16_t percent) { progress.push_back(percent); };
    payees->SaveToStream(stream);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    rtl::TMemoryStream again;
    payees->SaveToStream(again);
    EXPECT_EQ(stream.Bytes(), again.Bytes()) << "only the new stream is left";

    database.Execute("CREATE TABLE twin (id INTEGER, name VARCHAR(20), city VARCHAR(20), PRIMARY KEY (id))");
    auto twin = Table("twin");
    // Opened and positioned while still empty, so the load has to refresh an open table and not
    // just its files.
    twin->Last();
    stream.SetPosition(stream.Size());  // read from its start whatever the position
    twin->LoadFromStream(stream);
    EXPECT_EQ(Column(*twin, "name"), "Baker Adams Clark Dunn") << "the open table sees the loaded records";

    // A parameter holds a query's result as a stream and gives it to a table.
    TQuarryQuery york;
    york.SetDatabaseName("Work");
    york.SetSQL("SELECT * FROM payee WHERE city = 'York'");
    york.Open();
    TQuarryParams params;
    // Starts without a type; assigning the dataset makes it a BLOB that holds the rows as a
    // stream.
    TQuarryParam* param = params.CreateParam(db::ftUnknown, "rows");
    param->Assign(york);
    EXPECT_EQ(param->DataType(), db::ftBlob);
    database.Execute("CREATE TABLE yorkers (id INTEGER, name VARCHAR(20), city VARCHAR(20), PRIMARY KEY (id))");
    auto yorkers = Table("yorkers");
    // Loads the held rows into the open table, which shows ids 2 and 4, Adams and Dunn, at once.
    param->AssignTo(*yorkers);
    EXPECT_EQ(Column(*yorkers, "name"), "Adams Dunn");
}

TEST_F(TableExchangeTest, AQueryResultSavedToATableAndMaintenanceStatementsReport) {
    TQuarryQuery query;
    query.SetDatabaseName("Work");
    query.SetSQL("SELECT name, city FROM payee WHERE city <> 'Bath' ORDER BY name");
    std::vector<uint16_t> saved;
    query.OnSaveProgress = [&](TQuarryDataSet*, uint16_t percent) { saved.push_back(percent); };
    query.SaveToTable("Work", "kept");  // not open: nothing
    EXPECT_FALSE(Table("kept", false)->Exists());
    query.Open();
    query.SaveToTable("Work", "kept");
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(saved.back(), 100);
    // Bath removes Clark, and the saved rows come back in the query's order by name.
    EXPECT_EQ(Column(*Table("kept"), "name"), "Adams Baker Dunn");

    // The events of the statement's kind; others stay silent.
    query.Close();
    std::vector<std::string> events;
    query.OnVerifyProgress = [&](TQuarryDataSet*, const std::string& step, uint16_t percent) {
        // Keeping just the 100 gives one entry per finished step, whatever number of steps of
        // progress the engine reports on the way.
        if (percent == 100) events.push_back("step " + step);
    };
    // The 25 characters end inside the table name, at "pay", so the varying rest of a log line
    // does not matter.
    query.OnVerifyLog = [&](TQuarryDataSet*, const std::string& line) { events.push_back("log " + line.substr(0, 25)); };
    query.OnIndexProgress = [&](TQuarryDataSet*, uint16_t percent) {
        if (percent == 100) events.push_back("index 100");
    };
    // Two statements in one script: the verification has to report completely before the index is
    // built. So its closing log line is next to last and the index's 100 comes last.
    query.SetSQL("VERIFY TABLE payee;\nCREATE INDEX ByCity ON payee (city)");
    query.ExecSQL();
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events.front(), "log Verification of table pay");
    EXPECT_EQ(events[events.size() - 2], "log Verification of table pay");
    EXPECT_EQ(events.back(), "index 100");
    // The handlers stay attached, so an empty list after the SELECT shows that an ordinary query
    // raises none of them.
    events.clear();
    query.SetSQL("SELECT * FROM payee");
    query.Open();
    EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace quarry::componenttest
