// One table of cursor cases, run through a TDataCursor of a local session, a
// TDataCursor of a remote session against the server on loopback, and the
// remote session's TRemoteCursor driven directly: every step's result
// (navigation codes, the records read, counts, found flags, errors) must be
// the same.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>
#include <tuple>

#include "engine/server/tests/RemoteCursorFixture.h"

namespace quarry::server::testing {
namespace {

using namespace cursortest;

// What a case saw, step by step.
class TTrace {
public:
    // Holds a reference, so the cursor kind must outlive its trace. Each run gets a trace of its
    // own, and the test compares the Lines of the runs.
    explicit TTrace(TCursorKind& kind) : FKind(kind) {}
    void Say(const std::string& text) { Lines.push_back(text); }
    // A step whose engine error is part of the result.
    void Step(const std::string& name, const std::function<void()>& step) {
        // A step that succeeds adds no line by itself, so a call that fails on one kind and works
        // on another shows up as an extra line in one trace. Exceptions of other types are not
        // caught here and end the case.
        try {
            step();
        } catch (const EQuarryEngineError& e) {
            // Only the engine's numeric code goes into the trace, so the wording of a message may
            // differ between the kinds without failing the comparison.
            Say(name + ": error " + std::to_string(e.ErrorCode));
        }
    }
    // An empty record gives "-" before data() is read. Otherwise the bytes are decoded with the
    // field layout of the cursor under test and shown as check number, payee and amount;
    // differences in other fields do not reach the trace here.
    std::string Row(const TRecord& record) {
        if (record.empty()) return "-";
        const TRegisterRow row = ReadRegisterRecord(FKind.Shape(), record.data());
        std::ostringstream text;
        text << row.CheckNo << "/" << row.Payee << "/" << row.Amount;
        return text.str();
    }
    // Each read gives its result code, and only a read with code 0 also gives its row. Two rows
    // followed by a read with code 1 would come out as "name: 0=row 0=row 1".
    void Reads(const std::string& name, const std::vector<TRead>& reads) {
        std::string text = name + ":";
        for (const TRead& r : reads) text += " " + std::to_string(r.Result) + (r.Result ? "" : "=" + Row(r.Record));
        Say(text);
    }
    // Record number and count are asked of the cursor at this moment, so the line depends on the
    // active index, range and filters as well as on the last move.
    void Position(const std::string& name) {
        Say(name + ": #" + std::to_string(FKind.RecordNumber()) + " of " + std::to_string(FKind.RecordCount()));
    }
    // Compared as a whole vector, so the order and number of the lines matter as much as their
    // text.
    std::vector<std::string> Lines;

private:
    TCursorKind& FKind;
};

// Starts from a zeroed buffer so that bytes FillRegisterRecord leaves alone are the same in every
// run. The contents depend on i, which is how a case repeats a row it has already stored.
TRecord RegisterRecord(TCursorKind& kind, uint32_t i) {
    TRecord record(size_t(kind.Shape().RecordSize()), 0);
    FillRegisterRecord(kind.Shape(), record.data(), MakeRegisterRow(i));
    return record;
}

// The register table with rows 1..count, open on index.
void Register(TCursorKind& kind, uint32_t count, const std::string& index = {}) {
    kind.Create("register", RegisterFields(), RegisterIndexes(), RegisterPrimary());
    kind.Open("register");
    // Rows go in before the index is chosen, so the appends run in the order that Open left
    // active.
    for (uint32_t i = 1; i <= count; ++i) kind.Append(RegisterRecord(kind, i));
    // With no index name the cursor keeps the order it was opened with.
    if (!index.empty()) kind.SetIndex(index);
}

// One row of the case table. The same Run is called once per cursor kind, so it has to create the
// tables it needs and keep nothing between calls.
struct TCursorCase {
    const char* Name;
    // Gets the cursor to drive and the trace to write to. Whatever it says must not depend on the
    // kind, such as a directory path, or the traces differ.
    std::function<void(TCursorKind&, TTrace&)> Run;
    // Runs on the TDataCursor kinds only (k.Shape() is the cursor under test).
    bool DataCursorOnly = false;
};

// A block write's parameter record of a record: per field its has-value byte
// and value bytes.
TRecord ParamRecord(TDataCursor& c, const TRecord& record) {
    // Entries follow field position, not field number, and have a fixed width: 1 + DataSize bytes
    // for a plain field and 9 for a BLOB. A 4-byte integer therefore takes 5 bytes.
    TRecord params;
    // Positions count from 1, so the loop includes FieldCount() itself.
    for (uint16_t pos = 1; pos <= c.FieldCount(); ++pos) {
        const TFieldDefinition& f = c.GetFieldDefinitionByPos(pos);
        // Nine zero bytes are a BLOB entry with no value: has-value byte 0, then an empty 4-byte
        // length and 4-byte index. BLOB contents of the record are not carried over.
        if (f.DataType == ftBlob) {
            params.insert(params.end(), 9, 0);
            continue;
        }
        // The buffer is 16 bytes longer than the field to leave GetField room; only the first
        // DataSize bytes go into the entry.
        std::vector<uint8_t> value(size_t(f.DataSize) + 16, 0);
        bool blank = false;
        c.GetField(f.FieldNum, record.data(), value.data(), blank);
        // A blank field still gets its value bytes below, since leaving them out would shift every
        // entry after it.
        params.push_back(blank ? 0 : 1);
        params.insert(params.end(), value.begin(), value.begin() + f.DataSize);
    }
    return params;
}

// The test parameter is an index into this table, and Name becomes part of the test's name, so
// names must be unique and made of letters and digits.
const TCursorCase CursorCases[] = {
    {"NavigationInEveryIndex",
     [](TCursorKind& k, TTrace& t) {
         Register(k, 12);
         // The empty name is selected explicitly too, so that switching to it is tested like the
         // named indexes.
         for (const char* index : {"", "ByDate", "ByPayee", "ByAmount"}) {
             t.Step(std::string("index ") + index, [&] { k.SetIndex(index); });
             k.First();
             t.Reads("next 4", k.Next(4));
             t.Position("after");
             k.Last();
             t.Reads("prior 2", k.Prior(2));
             // Only a few rows can follow after stepping back two from the end, so asking for five
             // makes the batch run into the end.
             t.Reads("next past end", k.Next(5));
             // Shows what the cursor reports as its current record after a batch has run off the
             // end.
             t.Reads("current", {k.Current()});
         }
     }},
    {"BatchReadStopsAtTheEnd",
     [](TCursorKind& k, TTrace& t) {
         Register(k, 8, "ByDate");
         k.Last();
         k.Prior(3);
         // three before the end: three records, then the end of the table
         const std::vector<TRead> reads = k.Next(5);
         t.Reads("next 5", reads);
         // The number of reads is stated as well, so a batch that goes on repeating the end code
         // after the first one cannot pass as equal.
         t.Say("reads " + std::to_string(reads.size()));
         // Stepping back after the failed read shows where the end left the cursor.
         t.Reads("then prior", k.Prior(1));
     }},
    {"WritesReadBack",
     [](TCursorKind& k, TTrace& t) {
         Register(k, 5);
         k.First();
         // back() is the last read of the batch, here the second row, whose full record is the
         // base of the change.
         TRead second = k.Next(2).back();
         TRegisterRow row = ReadRegisterRecord(k.Shape(), second.Record.data());
         row.Payee = "Changed payee";
         row.Amount = 12.5;
         TRecord changed = second.Record;
         FillRegisterRecord(k.Shape(), changed.data(), row);
         std::memcpy(changed.data(), second.Record.data(), 25);  // keep the record's header
         int32_t id = 0;
         bool blank = false;
         // The ID is carried over on its own, because FillRegisterRecord has just rewritten the
         // fields from a register row. The modified record thus keeps the ID it was read with.
         k.Shape().GetField(rfID, second.Record.data(), reinterpret_cast<uint8_t*>(&id), blank);
         k.Shape().PutField(rfID, changed.data(), reinterpret_cast<uint8_t*>(&id));
         t.Step("modify", [&] { k.Modify(changed); });
         t.Position("after modify");
         k.First();
         // Six reads over five rows, so the trace holds every row and also the code at the end.
         t.Reads("walk", k.Next(6));
         k.First();
         TRead first = k.Next(1).back();
         t.Step("delete", [&] { k.Delete(first.Record); });
         t.Position("after delete");
         k.First();
         t.Reads("walk", k.Next(6));
         // Walking by payee after the change and the delete shows whether the index followed both:
         // the changed row must appear under its new payee and the deleted one not at all.
         k.SetIndex("ByPayee");
         k.First();
         t.Reads("by payee", k.Next(6));
     }},
    {"UniqueKeysRefuseDuplicates",
     [](TCursorKind& k, TTrace& t) {
         Register(k, 4);
         // The index is added over rows that already exist, so its building is part of the step;
         // the appends after it then meet a unique key.
         t.Step("unique index", [&] { k.AddIndex(Index("ByCheck", {rfCheckNo}, true)); });
         // Row 2 is already in the table, and building it again gives the same check number. The
         // count that follows shows whether the attempt left a record behind.
         t.Step("duplicate", [&] { k.Append(RegisterRecord(k, 2)); });
         t.Position("count");
         // Repeats the attempt with row 3, after an append has already run into the unique key
         // once.
         t.Step("unique over duplicates", [&] {
             k.Append(RegisterRecord(k, 3));
         });
         t.Position("count");
     }},
    {"FindAndLocate",
     [](TCursorKind& k, TTrace& t) {
         Register(k, 20, "ByDate");
         TRecord probe = RegisterRecord(k, 7);
         TRecord found;
         // Takes a pointer so that a search without a meaningful record can pass null and log only
         // yes or no.
         auto say = [&](const std::string& name, bool hit, const TRecord* record) {
             t.Say(name + (hit ? " yes " : " no ") + (record ? t.Row(*record) : std::string()));
         };
         bool hit = k.Find(probe, 2, false, &found);
         say("exact", hit, &found);
         t.Position("at");
         // Row 7 with nothing but its check number changed, so the key agrees with a stored row in
         // its other values and misses only on this one.
         TRegisterRow missing = MakeRegisterRow(7);
         missing.CheckNo = 99999;
         TRecord soft(probe.size(), 0);
         FillRegisterRecord(k.Shape(), soft.data(), missing);
         hit = k.Find(soft, 2, false);
         say("missing", hit, nullptr);
         // Same key as the search before, now with the third argument true and a record to fill;
         // the trace shows which row is taken instead.
         hit = k.Find(soft, 2, true, &found);
         say("soft", hit, &found);
         // Reads on from where the soft search left the cursor, so its position is compared and
         // not just the record it returned.
         t.Reads("after soft", k.Next(2));
         TRegisterRow byName = MakeRegisterRow(11);
         std::string lower = byName.Payee;
         // The cast to uint8_t is needed because std::tolower is undefined for negative values,
         // which a plain char can hold for bytes above 127.
         for (char& c : lower) c = char(std::tolower(uint8_t(c)));
         byName.Payee = lower;
         TRecord values(probe.size(), 0);
         FillRegisterRecord(k.Shape(), values.data(), byName);
         // The payee was lowered above, so this search and the next differ only in the case flag.
         // The record is not logged here, since found may still hold the row of an earlier search.
         hit = k.Locate({rfPayee}, values, false, 0, &found);
         say("locate exact case", hit, nullptr);
         hit = k.Locate({rfPayee}, values, true, 0, &found);
         say("locate any case", hit, &found);
         // Passes the whole lowered payee again, with 3 in place of 0 as the only change from the
         // search before.
         hit = k.Locate({rfPayee}, values, true, 3, &found);
         say("locate partial", hit, &found);
     }},
    {"Ranges",
     [](TCursorKind& k, TTrace& t) {
         Register(k, 30, "ByAmount");
         // Both bounds are row 1 with only the amount replaced: 800 goes in as the first bound and
         // 200 as the second.
         TRecord high(size_t(k.Shape().RecordSize()), 0), low(high.size(), 0);
         TRegisterRow a = MakeRegisterRow(1), b = MakeRegisterRow(1);
         a.Amount = 800;
         b.Amount = 200;
         FillRegisterRecord(k.Shape(), high.data(), a);
         FillRegisterRecord(k.Shape(), low.data(), b);
         t.Step("range", [&] { k.SetRange(high, 1, &low, 1); });
         k.First();
         t.Position("in range");
         // Forty is more than the thirty rows in the table, so the walk ends at the edge of the
         // range and records the code found there.
         t.Reads("walk", k.Next(40));
         // A null second key with a field count of 0 leaves the range without an end; only the
         // first bound still applies.
         t.Step("open end", [&] { k.SetRange(high, 1, nullptr, 0); });
         k.First();
         t.Position("from start only");
         t.Reads("walk", k.Next(40));
         t.Step("reset", [&] { k.ResetRange(); });
         k.First();
         // After the reset the position line should again count the whole table, which shows that
         // no bound stays behind.
         t.Position("whole");
     }},
    {"Filters",
     [](TCursorKind& k, TTrace& t) {
         Register(k, 25, "ByDate");
         // The ids are set inside the steps, so they stay 0 if adding a filter fails; the later
         // steps then run with that id and record their own errors.
         int32_t cheap = 0, cleared = 0;
         t.Step("add", [&] { cheap = k.AddFilter("Amount < 300"); });
         t.Step("add", [&] { cleared = k.AddFilter("Cleared = TRUE"); });
         // The expression lacks its right side. The error code is the wanted result here, so the
         // id is not kept.
         t.Step("bad text", [&] { k.AddFilter("Amount <"); });
         t.Step("activate", [&] { k.ActivateFilter(cheap); });
         k.First();
         t.Position("cheap");
         t.Reads("walk", k.Next(30));
         // The first filter is still active, so from here a row must pass both. Turning off the
         // first one below leaves the second in force by itself.
         t.Step("both", [&] { k.ActivateFilter(cleared); });
         k.First();
         t.Position("cheap and cleared");
         t.Reads("walk", k.Next(30));
         t.Step("deactivate", [&] { k.DeactivateFilter(cheap); });
         k.First();
         t.Position("cleared");
         // The filter is dropped while still active, so the position line at the end also shows
         // whether dropping lifts its effect.
         t.Step("drop", [&] { k.DropFilter(cleared); });
         // The id no longer names a filter; the step records how a repeated drop is answered.
         t.Step("drop again", [&] { k.DropFilter(cleared); });
         k.First();
         t.Position("none");
     }},
    {"LocksOfOneCursor",
     [](TCursorKind& k, TTrace& t) {
         Register(k, 3);
         k.First();
         const TRead held = k.Next(1).back();
         // Asks for a lock without passing the record that was read. The read itself is thrown
         // away, so this adds a line only if the engine raises an error.
         t.Step("stale lock", [&] { k.Current(true); });
         // Reads sits inside the Step: if the lock is refused by an error, the error line replaces
         // the read line.
         t.Step("lock", [&] { t.Reads("locked read", {k.Current(true, &held.Record)}); });
         t.Step("lock again", [&] { t.Reads("locked read", {k.Current(true, &held.Record)}); });
         // The record number is taken from the bytes of the record read before the lock, not asked
         // of the cursor.
         t.Step("unlock record", [&] { k.UnlockRecord(TDataCursor::GetRecordNo(held.Record.data())); });
         t.Step("lock table", [&] { k.LockTable(); });
         t.Step("unlock table", [&] { k.UnlockTable(); });
         t.Say(std::string("semaphore ") + (k.LockSemaphore(4) ? "taken" : "refused"));
         // The same cursor asks for the semaphore it may already hold, so the line shows whether a
         // repeated request counts as taken.
         t.Say(std::string("again ") + (k.LockSemaphore(4) ? "taken" : "refused"));
         t.Say(std::string("release ") + (k.UnlockSemaphore(4) ? "done" : "refused"));
         // Semaphore 5 was not requested before, so this is a release without a matching lock.
         t.Say(std::string("release unheld ") + (k.UnlockSemaphore(5) ? "done" : "refused"));
         k.Cancel();
     }},
    {"Blobs",
     [](TCursorKind& k, TTrace& t) {
         k.Create("notes", {Field(1, "ID", ftInteger, 0, fstAutoInc), Field(2, "Memo", ftBlob, 0, fstMemo)}, {},
                  Index("", {1}, true));
         k.Open("notes");
         // The sizes run from no bytes to 70000, which is more than a 16-bit length can hold.
         const std::vector<std::vector<uint8_t>> contents = {
             {}, {'a', 'b', 'c'}, std::vector<uint8_t>(5000, 'x'), std::vector<uint8_t>(70000, 'y')};
         for (const auto& bytes : contents) {
             TRecord record(size_t(k.Shape().RecordSize()), 0);
             k.Shape().InitRecord(record.data());
             t.Step("append", [&] { k.AppendWithBlob(record, 2, bytes); });
         }
         k.First();
         for (const TRead& read : k.Next(10)) {
             // Ten reads are asked for and only four records appended, so the batch ends with a
             // read whose record must not be used.
             if (read.Result != 0) break;
             const std::vector<uint8_t> back = k.ReadBlob(2, read.Record);
             // Length read, first byte and reported size come from two calls, ReadBlob and
             // BlobSize, which must agree. The memo "abc" gives "blob 3a size 3"; an empty one has
             // no first byte to show.
             t.Say("blob " + std::to_string(back.size()) + (back.empty() ? "" : std::string(1, char(back[0]))) +
                   " size " + std::to_string(k.BlobSize(2, read.Record)));
         }
     }},
    {"BlobBlockWritesAndClones",
     [](TCursorKind& k, TTrace& t) {
         k.Create("notes",
                  {Field(1, "ID", ftInteger, 0, fstAutoInc), Field(2, "Code", ftInteger), Field(3, "Memo", ftBlob, 0, fstMemo),
                   Field(4, "Picture", ftBlob, 0, fstGraphic)},
                  {}, Index("", {1}, true));
         k.Open("notes");
         TDataCursor& c = k.Shape();
         using TBytes = std::vector<uint8_t>;
         TBytes binary(200000);  // more than one frame piece, every byte value
         // Multiplying by 7 runs through all 256 byte values, and i / 256 shifts the pattern by
         // one per 256 bytes: byte 0 is 0 and byte 256 is 1. A piece stored in the wrong place
         // therefore does not look the same.
         for (size_t i = 0; i < binary.size(); ++i) binary[i] = uint8_t(i * 7 + i / 256);
         const TBytes text(70000, 'm');
         // Per row: Memo and Picture, nullopt NULL, empty a value of no bytes.
         const std::vector<std::pair<std::optional<TBytes>, std::optional<TBytes>>> rows = {
             {TBytes{'h', 'i'}, binary}, {TBytes{}, std::nullopt}, {std::nullopt, std::nullopt}, {text, TBytes{}}};
         // id 0: NULL, numbered by the append.
         auto params = [&](int32_t id, int32_t code, const std::optional<TBytes>& memo,
                           const std::optional<TBytes>& picture, std::vector<TBytes>& blobs) {
             // Builds the 28-byte parameter record by hand: two integers of 5 bytes, then two BLOB
             // entries of 9. The contents themselves are collected in blobs and travel beside the
             // record.
             TRecord p;
             auto integer = [&](int32_t value, bool hasValue) {
                 p.push_back(hasValue ? 1 : 0);
                 p.insert(p.end(), reinterpret_cast<const uint8_t*>(&value),
                          reinterpret_cast<const uint8_t*>(&value) + 4);
             };
             integer(id, id != 0);
             integer(code, true);
             // Memo before picture, as in the table's field order.
             for (const auto* blob : {&memo, &picture}) {
                 // Has-value byte, length at offset 1, index at offset 5. For nullopt it stays
                 // zero, while an empty value sets the first byte with length 0, so the two reach
                 // the cursor as different input.
                 uint8_t entry[9] = {};
                 if (*blob) {
                     entry[0] = 1;
                     // The index is the list's size before the push below, so it names the slot
                     // this BLOB is about to take. For the first row the memo gets length 2 and
                     // index 0, the picture length 200000 and index 1.
                     const uint32_t length = uint32_t((*blob)->size()), index = uint32_t(blobs.size());
                     std::memcpy(entry + 1, &length, 4);
                     std::memcpy(entry + 5, &index, 4);
                     blobs.push_back(**blob);
                 }
                 p.insert(p.end(), entry, entry + 9);
             }
             return p;
         };
         // What a stored record holds: per BLOB its size and a sum of its bytes.
         auto show = [&](TRecord record) {
             std::string text;
             for (uint16_t field : {uint16_t(3), uint16_t(4)}) {
                 // The byte at a field's offset is its has-value flag. A NULL BLOB is reported
                 // without being read.
                 if (record[c.FieldDefinition(field).Offset] == 0) {
                     text += " null";
                     continue;
                 }
                 const TBytes bytes = k.ReadBlob(field, record);
                 uint64_t sum = 0;
                 // Weighting each byte by its place makes the sum sensitive to order: "hi" is 104
                 // * 1 + 105 * 2 = 314, so it shows as "2:314", while "ih" would give 313.
                 for (size_t i = 0; i < bytes.size(); ++i) sum += bytes[i] * (i % 251 + 1);
                 text += " " + std::to_string(bytes.size()) + ":" + std::to_string(sum);
             }
             return text;
         };
         auto stored = [&](const TBytes& mark) {
             TRecord record(size_t(c.RecordSize()), 0);
             // A bookmark that no longer leads to a record gives a text of its own instead of the
             // contents of whatever record the cursor stands on.
             if (!c.SetToBookmark(mark.data(), false, false)) return std::string(" gone");
             c.GetCurrentRecord(record.data(), false);
             return show(record);
         };
         auto expected = [&](const std::optional<TBytes>& memo, const std::optional<TBytes>& picture) {
             std::string text;
             for (const auto* blob : {&memo, &picture}) {
                 // An empty value is expected to come back as NULL, just like nullopt, although
                 // the parameter records differ.
                 if (!*blob || (*blob)->empty()) {
                     text += " null";
                     continue;
                 }
                 uint64_t sum = 0;
                 // Must stay the same formula as in show, or the comparisons below fail with sound
                 // data.
                 for (size_t i = 0; i < (*blob)->size(); ++i) sum += (**blob)[i] * (i % 251 + 1);
                 text += " " + std::to_string((*blob)->size()) + ":" + std::to_string(sum);
             }
             return text;
         };
         std::vector<TBytes> marks;
         for (size_t i = 0; i < rows.size(); ++i) {
             std::vector<TBytes> blobs;
             const TRecord p = params(0, int32_t(i), rows[i].first, rows[i].second, blobs);
             TRecord record(size_t(c.RecordSize()), 0);
             TBytes mark(c.BookmarkSize(), 0);
             int32_t n = 0;
             c.AddRecordBlock(n, p.data(), record.data(), mark.data(), &blobs);
             // Byte 0 of the returned record is its status, logged next to the number of records
             // the call reports.
             t.Say("add " + std::to_string(n) + " status " + std::to_string(record[0]));
             marks.push_back(mark);
         }
         // Reading starts only after all rows are added, so a later add that harms an earlier
         // record's BLOBs is noticed.
         for (size_t i = 0; i < rows.size(); ++i) {
             const std::string now = stored(marks[i]);
             t.Say("added" + now);
             // The traces only prove that the kinds agree with each other. This check against the
             // input also catches a mistake that all of them share.
             EXPECT_EQ(now, expected(rows[i].first, rows[i].second)) << "row " << i;
         }
         // Each record takes the next row's BLOBs.
         for (size_t i = 0; i < rows.size(); ++i) {
             // The last row wraps round to the first. The updates thus cover BLOBs becoming NULL
             // (row 0), NULL becoming a long memo (row 2) and a long memo replaced by a short one
             // (row 3).
             const auto& next = rows[(i + 1) % rows.size()];
             std::vector<TBytes> blobs;
             TRecord record(size_t(c.RecordSize()), 0);
             c.SetToBookmark(marks[i].data(), false, false);
             c.GetCurrentRecord(record.data(), false);
             int32_t id = 0;
             bool blank = false;
             // The update's parameters must carry the record's own ID; passing 0 would mark the ID
             // as having no value.
             c.GetField(1, record.data(), reinterpret_cast<uint8_t*>(&id), blank);
             const TRecord p = params(id, int32_t(i), next.first, next.second, blobs);
             int32_t n = 0;
             c.UpdateRecordBlock(n, p.data(), record.data(), marks[i].data(), &blobs);
             const std::string now = stored(marks[i]);
             t.Say("update " + std::to_string(n) + now);
             EXPECT_EQ(now, expected(next.first, next.second)) << "row " << i;
         }
         // Contents that do not come with the block fail the record.
         {
             std::vector<TBytes> blobs;
             const TRecord p = params(0, 9, rows[0].first, rows[0].second, blobs);
             TRecord record(size_t(c.RecordSize()), 0);
             TBytes mark(c.BookmarkSize(), 0);
             int32_t n = 0;
             // The entries announce lengths and indexes, but no list of contents is passed along.
             c.AddRecordBlock(n, p.data(), record.data(), mark.data(), nullptr);
             uint32_t code = 0;
             // The error code of a failed record is in the four bytes after the status byte. It is
             // copied out because that address need not be aligned for a uint32_t.
             std::memcpy(&code, record.data() + 1, 4);
             t.Say("add without contents " + std::to_string(n) + " status " + std::to_string(record[0]) + " " +
                   std::to_string(code) + " count " + std::to_string(k.RecordCount()));
         }
         // A clone of the record that now holds the first row's BLOBs, appended.
         c.SetToBookmark(marks.back().data(), false, false);
         TRecord clone(size_t(c.RecordSize()), 0);
         const uint16_t cloneResult = c.CloneCurrentRecord(clone.data());
         // The BLOBs are read through the clone's own buffer, before it has been appended.
         const std::string cloned = show(clone);
         t.Say("clone " + std::to_string(cloneResult) + cloned);
         EXPECT_EQ(cloned, expected(rows[0].first, rows[0].second));
         t.Step("append clone", [&] { c.AppendRecord(clone.data(), {.RefreshFilter = true, .SetRecordHash = true}); });
         TBytes copyMark(c.BookmarkSize(), 0);
         // Taken right after the append, while the cursor stands on the new record, so the copy
         // can be found again without its buffer.
         c.GetBookmark(copyMark.data());
         // The clone's BLOBs are released before the copy is read back by bookmark, so the check
         // below covers what the table holds and not what the clone had open.
         c.FreeAllBlobs(true, false);
         const std::string copied = stored(copyMark);
         t.Say("appended clone" + copied + " count " + std::to_string(k.RecordCount()));
         EXPECT_EQ(copied, expected(rows[0].first, rows[0].second));
         // The source record is read once more to show that cloning, appending and releasing left
         // its BLOBs alone.
         t.Say("original" + stored(marks.back()));
     },
     true},
    {"RecordBlocks",
     [](TCursorKind& k, TTrace& t) {
         Register(k, 11, "ByDate");
         std::vector<TRecord> records;
         // records is captured by reference, and the ReadBlock in the argument list has finished
         // before this body runs, so the text shows the block just read.
         auto say = [&](const std::string& name, const TRead& read) {
             std::string text = name + ": " + std::to_string(read.Result) + " n=" + std::to_string(records.size());
             for (const TRecord& r : records) text += " " + t.Row(r);
             t.Say(text);
         };
         say("first 4", k.ReadBlock('f', 4, records));
         say("next 4", k.ReadBlock('n', 4, records));
         // Eleven rows in blocks of four leave three for the third block, so this is the short
         // one.
         say("next 4", k.ReadBlock('n', 4, records));
         say("last 3", k.ReadBlock('l', 3, records));
         // Continues from where reading the last block left the cursor, so the position after a
         // block is compared as well.
         say("prior 3", k.ReadBlock('p', 3, records));
     }},
    {"RecordBlockWrites",
     [](TCursorKind& k, TTrace& t) {
         Register(k, 6, "ByDate");
         TDataCursor& c = k.Shape();
         const size_t rs = size_t(c.RecordSize()), bs = c.BookmarkSize();
         // Shows one record of a block: an active one with its row, any other with the error code
         // stored behind its status byte.
         auto slot = [&](const uint8_t* r) {
             uint32_t code = 0;
             std::memcpy(&code, r + 1, 4);
             return std::to_string(r[0]) + (r[0] == rsActive ? "=" + t.Row(TRecord(r, r + rs)) : "/" + std::to_string(code));
         };
         TRecord record(rs, 0), bookmark(bs, 0);
         int32_t n = 0;
         c.InitRecord(record.data());
         // Row 20 lies outside the six already stored. The temporary parameter record lives until
         // the end of the statement, so the pointer into it is valid during the call.
         c.AddRecordBlock(n, ParamRecord(c, RegisterRecord(k, 20)).data(), record.data(), bookmark.data());
         t.Say("add " + std::to_string(n) + " " + slot(record.data()));
         t.Position("after add");

         int32_t count = 4;
         // The block is one flat buffer: record i starts at i * rs and its bookmark at i * bs. The
         // slot arithmetic below depends on both strides.
         TRecord records(rs * 4, 0), bookmarks(bs * 4, 0);
         c.ReadFirstRecordBlock(count, records.data(), bookmarks.data());
         TRegisterRow row = ReadRegisterRecord(c, records.data() + rs);
         row.Payee = "Block payee";
         TRecord changed(records.begin() + rs, records.begin() + 2 * rs);
         FillRegisterRecord(c, changed.data(), row);
         // The update works on copies of slot 1, so the block keeps the old payee and the refresh
         // further down has something to change.
         TRecord target(records.begin() + rs, records.begin() + 2 * rs), mark(bookmarks.begin() + bs, bookmarks.begin() + 2 * bs);
         c.UpdateRecordBlock(n, ParamRecord(c, changed).data(), target.data(), mark.data());
         t.Say("update " + std::to_string(n) + " " + slot(target.data()));

         // Deletes slots 2 and 3 in one call; each slot then carries its own status.
         c.DeleteRecordBlock(2, n, records.data() + 2 * rs, bookmarks.data() + 2 * bs);
         t.Say("delete " + std::to_string(n) + " " + slot(records.data() + 2 * rs) + " " + slot(records.data() + 3 * rs));
         t.Position("after delete");
         // Slot 2 is already deleted, so this shows how a failure for a single record is reported
         // through the count and the slot.
         c.DeleteRecordBlock(1, n, records.data() + 2 * rs, bookmarks.data() + 2 * bs);
         t.Say("delete again " + std::to_string(n) + " " + slot(records.data() + 2 * rs));

         // The four slots now stand for an untouched record, a changed one and two deleted ones,
         // all refreshed in one call.
         c.RefreshRecordBlock(4, records.data(), bookmarks.data());
         std::string text = "refresh";
         for (size_t i = 0; i < 4; ++i) text += " " + slot(records.data() + i * rs);
         t.Say(text);
         // Aims the changed values at the bookmark of a deleted record.
         c.UpdateRecordBlock(n, ParamRecord(c, changed).data(), records.data() + 3 * rs, bookmarks.data() + 3 * bs);
         t.Say("update deleted " + std::to_string(n) + " " + slot(records.data() + 3 * rs));
         k.First();
         t.Reads("walk", k.Next(8));
     },
     true},
    {"CursorToCursorCloneAndClosedCounts",
     [](TCursorKind& k, TTrace& t) {
         Register(k, 7, "ByDate");
         TDataCursor& c = k.Shape();
         // A second cursor on the same table and directory, in another order, so that handing over
         // a position cannot rely on the two sharing an index.
         TDataCursor other(c.DataDirectory());
         other.SetTableName("register");
         other.OpenCursor();
         other.SetIndexName("ByPayee");
         c.SetToBegin();
         const TRecord third = k.Next(3).back().Record;
         t.Step("set to cursor", [&] { other.SetToDataCursor(c); });
         // Each result is taken before the record is shown: the operands of a
         // + chain may be evaluated in any order.
         TRecord record(size_t(c.RecordSize()), 0);
         const uint16_t atResult = other.GetCurrentRecord(record.data(), false);
         t.Say("other at " + std::to_string(atResult) + " " + t.Row(record) + " #" +
               std::to_string(other.RecordNumber()));
         EXPECT_EQ(t.Row(record), t.Row(third)) << "the second cursor stands on the first one's record";
         // The step follows the second cursor's own order, by payee, and not the order of the
         // cursor it was set from.
         other.GetNextRecord(record.data());
         t.Say("other next " + t.Row(record));
         TRecord clone(record.size(), 0);
         const uint16_t cloneResult = c.CloneCurrentRecord(clone.data());
         t.Say("clone " + std::to_string(cloneResult) + " " + t.Row(clone));
         EXPECT_EQ(t.Row(clone), t.Row(third)) << "the clone holds the current record's values";
         // Starts at -1, and a blank ID is logged as a word, so a clone without an ID cannot be
         // mistaken for one with a number.
         int32_t id = -1;
         bool blank = false;
         c.GetField(rfID, clone.data(), reinterpret_cast<uint8_t*>(&id), blank);
         t.Say(std::string("clone id ") + (blank ? "blank" : std::to_string(id)));
         TRecord current = k.Current().Record;
         t.Step("delete", [&] { k.Delete(current); });
         // The first cursor's record has just been deleted, so there may be nothing to stand on;
         // the step records what the hand-over does then.
         t.Step("set to deleted", [&] { other.SetToDataCursor(c); });
         c.SetToEnd();
         // There is no current record at the end, so only the result code is logged and not the
         // buffer, which still has the earlier clone in it.
         t.Say("clone at end " + std::to_string(c.CloneCurrentRecord(clone.data())));
         c.FreeAllBlobs(true, false);
         other.CloseCursor();
         // Both values are asked for after CloseCursor, so they test what a closed cursor can
         // still answer.
         t.Say("closed count " + std::to_string(other.TotalRecordCount()) + " last id " +
               std::to_string(other.LastAutoIncID()));
     },
     true},
    {"HandOverAcrossOrdersAndChanges",
     [](TCursorKind& k, TTrace& t) {
         Register(k, 9);
         TDataCursor& c = k.Shape();
         // The physical order is chosen by position and the others by name, so the pairs below use
         // the word "physical" as a marker for it.
         auto order = [](TDataCursor& cursor, const std::string& index) {
             if (index == "physical")
                 cursor.SetIndexPos(PhysicalIndexPos);
             else
                 cursor.SetIndexName(index);
         };
         const std::pair<const char*, const char*> pairs[] = {
             {"ByAmount", "physical"}, {"physical", "ByPayee"}, {"", "ByDate"}, {"ByPayee", "ByPayee"}};
         // Counts on across the pairs, giving rows 101 to 104, so that each append adds a new row
         // apart from the first nine.
         int32_t extra = 100;
         for (const auto& [from, to] : pairs) {
             order(c, from);
             TDataCursor other(c.DataDirectory());
             other.SetTableName("register");
             other.OpenCursor();
             order(other, to);
             c.SetToBegin();
             const TRecord wanted = k.Next(4).back().Record;
             t.Step("set to cursor", [&] { other.SetToDataCursor(c); });
             // Another cursor's append: both cursors re-synchronise at their next read.
             TDataCursor writer(c.DataDirectory());
             writer.SetTableName("register");
             writer.OpenCursor();
             TRecord added(size_t(writer.RecordSize()), 0);
             FillRegisterRecord(writer, added.data(), MakeRegisterRow(uint32_t(++extra)));
             // The append falls between the hand-over and the reads below, so both cursors have to
             // find their place again in a changed table.
             writer.AppendRecord(added.data(), {.RefreshFilter = true, .SetRecordHash = true});
             TRecord seen(wanted.size(), 0), clone(wanted.size(), 0);
             const uint16_t seenResult = other.GetCurrentRecord(seen.data(), false);
             const uint16_t cloneResult = c.CloneCurrentRecord(clone.data());
             t.Say(std::string(from) + " to " + to + ": " + std::to_string(seenResult) + " " + t.Row(seen) +
                   ", clone " + std::to_string(cloneResult) + " " + t.Row(clone));
             // The row read before the append is the measure for both cursors; a shift by one
             // record would show here even if every kind shifted alike.
             EXPECT_EQ(t.Row(seen), t.Row(wanted)) << from << " to " << to;
             EXPECT_EQ(t.Row(clone), t.Row(wanted)) << from << " to " << to;
             c.FreeAllBlobs(true, false);
         }
     },
     true},
    {"StreamsAndText",
     [](TCursorKind& k, TTrace& t) {
         Register(k, 5, "ByDate");
         TDataCursor& c = k.Shape();
         std::vector<uint8_t> stream;
         t.Step("save", [&] { c.SaveToStream(stream, 0, false); });
         // The exact size is kept out of the trace; only a stream that is plainly too short makes
         // a difference.
         t.Say(std::string("stream ") + (stream.size() > 100 ? "filled" : "short"));
         std::vector<TFieldDefinition> columns;
         for (const char* name : {"CheckNo", "Payee", "Amount"}) columns.push_back(c.GetFieldDefinitionByName(name));
         // With a remote directory the file is given by its bare name, with a local one by its
         // path inside the session's own directory. The name stays out of the trace because it
         // differs.
         const std::string file =
             c.DataDirectory().IsRemote() ? "register.txt" : c.DataDirectory().Directory() + "/register.txt";
         // "register.txt" has 12 characters, so cutting them off keeps the directory part, if
         // there is one, and puts a file name in its place that the case has not written.
         const std::string missing = file.substr(0, file.size() - 12) + "none.txt";
         t.Step("export", [&] { c.ExportTable(file, ',', 3, columns, "yyyy-mm-dd", "hh:nn", '.', true, false); });
         k.Close();
         // Same fields and primary index but no secondary ones, so the stream is loaded into a
         // table whose index list differs from its source.
         k.Create("copy", RegisterFields(), {}, RegisterPrimary());
         k.Open("copy");
         TDataCursor& copy = k.Shape();
         t.Step("load", [&] { copy.LoadFromStream(stream.data(), stream.size(), 0, false, false); });
         t.Position("loaded");
         // Only half of the stream is passed, over the rows loaded just before; the step records
         // how a cut-off stream is answered.
         t.Step("load damaged", [&] { copy.LoadFromStream(stream.data(), stream.size() / 2, 0, false, false); });
         // Clears the table first, so the rows read below come from the text file and not from the
         // stream.
         t.Step("empty", [&] { k.Empty(); });
         t.Step("import", [&] { copy.ImportTable(file, ',', 3, columns, "yyyy-mm-dd", "hh:nn", '.', true, false); });
         k.First();
         t.Reads("imported", k.Next(6));
         t.Step("import missing", [&] {
             copy.ImportTable(missing, ',', 3, columns, "yyyy-mm-dd", "hh:nn", '.', true, false);
         });
     },
     true},
    {"Restructure",
     [](TCursorKind& k, TTrace& t) {
         Register(k, 6);
         k.Close();
         std::vector<TFieldDefinition> fields = RegisterFields();
         // The new field takes number 8 and the others keep theirs. Once the memo is erased,
         // numbers and positions no longer match, which is why the rows below are read by field
         // name.
         fields.push_back(Field(8, "Category", ftString, 20));  // a new field
         fields.erase(fields.begin() + (rfMemo - 1));          // the memo goes
         // Only ByPayee is listed, so it is the one named index of the new structure; the steps
         // after opening try both a dropped name and the kept one.
         t.Step("alter", [&] { k.Alter("register", fields, {Index("ByPayee", {rfPayee}, false, false, true)},
                                       RegisterPrimary()); });
         t.Step("open", [&] { k.Open("register"); });
         t.Say("fields " + std::to_string(k.Shape().FieldCount()));
         t.Step("old index", [&] { k.SetIndex("ByDate"); });
         t.Step("kept index", [&] { k.SetIndex("ByPayee"); });
         k.First();
         for (const TRead& r : k.Next(8)) {
             if (r.Result) break;
             bool blank = false;
             int32_t check = 0;
             k.Shape().GetField(k.Shape().GetFieldDefinitionByName("CheckNo").FieldNum, r.Record.data(),
                                reinterpret_cast<uint8_t*>(&check), blank);
             // Zeroed and longer than the field's 20 characters, so the text is always terminated.
             char category[32] = {};
             k.Shape().GetField(k.Shape().GetFieldDefinitionByName("Category").FieldNum, r.Record.data(),
                                reinterpret_cast<uint8_t*>(category), blank);
             // blank was last set by reading Category, so it tells whether the new field is empty
             // in an old row, not whether the check number is.
             t.Say("row " + std::to_string(check) + (blank ? " blank" : std::string(" ") + category));
         }
         k.Close();
         fields[0].DataType = ftString;  // a field of another type under the same number: converted or refused
         t.Step("convert", [&] { k.Alter("register", fields, {}, RegisterPrimary()); });
     }},
    {"Maintenance",
     [](TCursorKind& k, TTrace& t) {
         Register(k, 9);
         t.Say(std::string("verify ") + (k.Verify() ? "sound" : "faults"));
         // The memo field is the key here. Whether the engine takes it is part of the result, and
         // the steps that use the index record what follows from it.
         t.Step("add index", [&] { k.AddIndex(Index("ByMemo", {rfMemo})); });
         t.Step("use it", [&] { k.SetIndex("ByMemo"); });
         k.First();
         t.Reads("by memo", k.Next(3));
         t.Step("no such index", [&] { k.SetIndex("Nowhere"); });
         t.Step("delete index", [&] { k.DeleteIndex("ByMemo"); });
         // Selecting the index after its deletion can be compared with the name that never
         // existed, two steps earlier.
         t.Step("deleted one", [&] { k.SetIndex("ByMemo"); });
         t.Say("stop words " + std::to_string(k.TextStopWords().size()));
         t.Step("empty", [&] { k.Empty(); });
         k.First();
         t.Position("emptied");
         t.Reads("walk", k.Next(2));
         k.Close();
         t.Step("rename", [&] { k.Rename("register", "ledger"); });
         // The old name must no longer lead to a table; the new one is tried next, and its record
         // count shows that the emptied table was the one renamed.
         t.Step("open old name", [&] { k.Open("register"); });
         t.Step("open new name", [&] { k.Open("ledger"); });
         t.Position("renamed");
         k.Close();
         t.Step("delete", [&] { k.DeleteTable("ledger"); });
         t.Step("open deleted", [&] { k.Open("ledger"); });
     }},
};

// A case, and whether the remote session's connection is enciphered and compressed.
using TParityParam = std::tuple<size_t, bool>;

// The parameter picks a case and the kind of connection, so each pair starts from a fixture of its
// own.
class RemoteCursorParityTest : public TRemoteCursorServerTest, public ::testing::WithParamInterface<TParityParam> {};

// Runs one case on up to three cursors and takes the local trace as the measure for the others.
// The order matters: the two runs on the remote database use the same table names, so the first
// one's tables must go before the second starts.
TEST_P(RemoteCursorParityTest, SameResultsLocallyAndThroughTheServer) {
    StartWithRights();
    const TCursorCase& c = CursorCases[std::get<0>(GetParam())];
    testsupport::TempDir localDir;
    TDataSession* localSession = Engine().StartDataSession();
    clients.push_back(localSession);
    localSession->SetLockRetries(2);  // as short as the remote session's
    localSession->SetLockWait(5);
    TLocalKind local(localSession->OpenDataDirectory("Local", localDir.Path(), false));
    TDataDirectory& remoteMain = RemoteMain("carl", "carl-pw", std::get<1>(GetParam()));
    // Without a remote directory the comparison would set a local cursor against another local one
    // and pass without testing the server.
    ASSERT_TRUE(remoteMain.IsRemote());
    TLocalKind cursor(remoteMain);  // a TDataCursor whose database is remote
    TTrace localTrace(local), cursorTrace(cursor);
    c.Run(local, localTrace);
    c.Run(cursor, cursorTrace);
    // Two empty traces would be equal, so a case that records nothing must fail here.
    ASSERT_FALSE(localTrace.Lines.empty());
    EXPECT_EQ(localTrace.Lines, cursorTrace.Lines) << c.Name << " through a remote session's cursor";
    // Closes the table the case may have left open, so that the sweep below can delete it.
    cursor.Close();
    // These cases call TDataCursor directly through k.Shape(), so they have no run through the
    // remote cursor's requests.
    if (c.DataCursorOnly) {
        // Setting the environment variable PARITY_TRACE prints the local trace, which helps when
        // writing a case or looking into a difference.
        if (std::getenv("PARITY_TRACE"))
            for (const std::string& line : localTrace.Lines) std::printf("%s\n", line.c_str());
        return;
    }

    // The same through the remote cursor's requests alone, once the first run's tables are gone.
    TRemoteKind remote(remoteMain, *shapes);
    TTrace remoteTrace(remote);
    // A separate cursor does the deleting, so the one under test starts its case without any
    // earlier requests.
    TRemoteCursor sweep(remote.Connection(), remote, 0, 4);
    sweep.CreateCursor(remoteMain.RemoteID());
    // Must name every table that a case of this third run can leave behind. The "copy" table is
    // not listed because its case has already returned above.
    for (const char* table : {"register", "notes", "ledger"}) {
        // A case creates only some of these tables, so failing to delete one is expected and must
        // not stop the loop.
        try {
            sweep.DeleteTable(table);
        } catch (const EQuarryEngineError&) {
        }
    }
    sweep.FreeCursor();
    c.Run(remote, remoteTrace);
    EXPECT_EQ(localTrace.Lines, remoteTrace.Lines) << c.Name << " through the remote cursor's requests";
    if (std::getenv("PARITY_TRACE"))
        for (const std::string& line : localTrace.Lines) std::printf("%s\n", line.c_str());
}

// Every case runs twice, over a plain and over a sealed connection; a new entry in the table is
// picked up through std::size.
INSTANTIATE_TEST_SUITE_P(Cases, RemoteCursorParityTest,
                         ::testing::Combine(::testing::Range<size_t>(0, std::size(CursorCases)), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<TParityParam>& info) {
                             // The test name joins the case's name with the connection, such as
                             // "FiltersSealed", so a failure tells both at once.
                             return std::string(CursorCases[std::get<0>(info.param)].Name) +
                                    (std::get<1>(info.param) ? "Sealed" : "Plain");
                         });

}  // namespace
}  // namespace quarry::server::testing
