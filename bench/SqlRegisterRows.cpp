// bench-libs: engine_sql engine_cursor engine_expr engine_core platform_os sqlite3
// The register's SQL over N register rows (default 100,000) of one file and
// 500 payees, beside SQLite on the same rows in one run:
//  - load: the rows by INSERT with parameters in one transaction;
//  - lookup: one payee's rows through the payee index;
//  - join: one quarter's rows (through the date index) with their payee names,
//    as an inner join and as the report's LEFT OUTER JOIN; one payee's rows
//    found by a join from the payee's name;
//  - LIKE: a search for a word inside the note;
//  - running balance: RUNSUM over the signed amounts, ordered by date;
//  - totals: sum per payee and month.
// Each query runs a few times; the best time counts. Money is kept in cents in
// SQLite and as money here; row counts and sums must agree.
//   bench_SqlRegisterRows [rows] [scratch folder] [only the queries whose name holds this [runs]]
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineInstance.h"
#include "engine/core/tables/FieldTypes.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "engine/sql/statement/SqlQueryStatement.h"

namespace {

using namespace quarry;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Codes that sqlite3_step returns on success pass too. Anything else stops the whole run, so
// callers need no error path of their own.
void Check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
}

// Cents is always positive, from 1 to 50000, and Expense alone carries the direction. Plain sums
// therefore add up amounts, while the running balance has to apply the sign itself.
struct TRow {
    std::string Id, Payee, Note;
    int32_t Day;  // days since 1899-12-30
    bool Expense;
    int64_t Cents;
};

// Key('P', 42) gives "P0000042". The zero padding makes text order equal number order, and the
// eight characters fill a VARCHAR(8) exactly, which holds for numbers up to 9999999.
std::string Key(char letter, int n) {
    char text[16];
    std::snprintf(text, sizeof text, "%c%07d", letter, n);
    return text;
}

// SQLite stores the dates as text in this form, whose alphabetical order is also date order. Day
// 45292 serves as the example in the steps below and ends as "2024-01-01".
std::string DateText(int32_t day) {
    // Civil date from days since 1899-12-30 (day 0).
    int64_t z = int64_t(day) - 25569 + 719468;  // to days since 0000-03-01
    // An era is 400 years, or 146097 days. Integer division truncates towards zero, so negative
    // values are shifted first to get a floor. For day 45292, z is 739191 and the era is 5.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // The corrections take out the leap days before dividing by 365, so the last day of a leap
    // year does not spill into the next year. In the example doe is 8706 and yoe is 23.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    // Years are counted from 1 March here, which puts a leap day at the very end of the year where
    // it shifts no other month. The example gives day 306 of that year.
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Counted from March, each run of five months has 153 days, so this linear formula finds the
    // month without a table. Day 306 gives mp 10 and d 1.
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    // Values 0 to 9 are March to December, and 10 and 11 are January and February. The example's
    // 10 becomes month 1.
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // January and February end a March-based year but belong to the next calendar year, so 2023
    // becomes 2024 in the example.
    if (m <= 2) ++y;
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", int(y), int(m), int(d));
    return text;
}

// Best of a few runs.
double Best(int runs, const std::function<void()>& work) {
    // The start value only has to exceed any real time. With runs below 1 the work is never called
    // and this value is returned, so callers should pass at least 1.
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        work();
        best = std::min(best, Seconds(start));
    }
    return best;
}

// The engine's side of each comparison. It only refers to the open data directory, which must stay
// open as long as this object is used.
struct TOurs {
    TDataDirectory& Db;
    // Runs a statement; a SELECT's canned result is summed up by the caller.
    TDataCursor* Run(TSqlQueryStatement& handle, uint16_t count = 0, const TFieldDefinition* const* defs = nullptr,
                     const uint8_t* record = nullptr, size_t size = 0) {
        // The statement stays with the caller, who must keep it while reading the returned cursor.
        // The defaults mean no parameters; otherwise defs describes where each value lies in
        // record.
        TDataCursor* result = nullptr;
        std::string plan;
        handle.ExecuteStatement(result, count, defs, record, size, false, plan);
        return result;
    }
    void Exec(const std::string& text) {
        TSqlQueryStatement handle(Db);
        handle.PrepareStatement(text);
        Run(handle);
    }
    // Rows of a canned SELECT and the sum of one money column (in cents).
    void Select(const std::string& text, int32_t& rows, int64_t& cents, uint16_t moneyField) {
        // The handle is local, so the result is read to its end before returning. Both outputs are
        // reset on each call, because Best repeats the call with the same variables and would
        // otherwise add the runs together.
        TSqlQueryStatement handle(Db);
        handle.SetWantLiveResult(false);
        handle.SetMaxNumOfRows(-1);
        handle.PrepareStatement(text);
        TDataCursor* result = Run(handle);
        rows = 0;
        cents = 0;
        std::vector<uint8_t> record(size_t(result->RecordSize()), 0);
        result->SetToBegin();
        while (result->GetNextRecord(record.data()) == 0) {
            ++rows;
            // Field numbers start at 1, which leaves 0 free to mean that only the rows are
            // counted.
            if (moneyField == 0) continue;
            double value = 0;
            bool blank = true;
            result->GetField(moneyField, record.data(), reinterpret_cast<uint8_t*>(&value), blank);
            // A blank adds nothing, which matches SQLite, where a NULL read as an integer is 0.
            if (!blank) cents += std::llround(value * 100.0);
        }
    }
};

// SQLite's counterpart, with the same outputs so that results compare directly. It borrows the
// connection, and main closes it.
struct TLite {
    sqlite3* Db;
    void Exec(const char* text) { Check(sqlite3_exec(Db, text, nullptr, nullptr, nullptr), Db); }
    void Select(const std::string& text, int32_t& rows, int64_t& cents, int moneyColumn) {
        sqlite3_stmt* st = nullptr;
        Check(sqlite3_prepare_v2(Db, text.c_str(), -1, &st, nullptr), Db);
        rows = 0;
        cents = 0;
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            ++rows;
            // Columns count from 0 here, so a negative number means no money column. The amounts
            // are stored in cents and need no rounding.
            if (moneyColumn >= 0) cents += sqlite3_column_int64(st, moneyColumn);
        }
        // The loop also ends on an error, and this check tells that apart from SQLITE_DONE.
        // Without it a broken query would look like a short result.
        Check(rc, Db);
        sqlite3_finalize(st);
    }
};

}  // namespace

// The rows are generated once, loaded into the engine and then into SQLite with each load timed,
// and then a list of cases runs every selected query on both sides and compares the results.
int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    std::string folder = argc > 2 ? argv[2] : "";
    if (folder.empty()) {
        char pattern[] = "/tmp/sqlregisterrowsXXXXXX";
        folder = mkdtemp(pattern);
    }
    const int payeeCount = 500;
    const char* words[] = {"groceries", "rent", "fuel", "cinema", "pharmacy", "salary", "power bill",
                           "bakery", "insurance", "books", "garden", "repairs"};
    // The fixed seed repeats the same data from run to run. Both databases are filled from the one
    // vector, so they hold the same rows in any case.
    std::mt19937 rng(11);
    // 2016-01-01 is day 42370; ten years of dates.
    const int32_t firstDay = 42370;
    std::vector<TRow> rows;
    rows.reserve(size_t(count));
    for (int i = 1; i <= count; ++i) {
        TRow r;
        r.Id = Key('R', i);
        // Payee numbers run from 1 to 500, just the keys inserted into the payee table. No row
        // lacks its payee, so the inner and the outer join return the same number of rows.
        r.Payee = Key('P', 1 + int(rng() % payeeCount));
        r.Note = std::string(words[rng() % 12]) + " " + std::to_string(rng() % 1000);
        // The days run from 42370 to 46019, which is 2016-01-01 to 2025-12-28, so the quarter
        // queried below lies well inside the data.
        r.Day = firstDay + int32_t(rng() % 3650);
        // About three rows in four are expenses, so the running balance tends to fall.
        r.Expense = rng() % 4 != 0;
        r.Cents = int64_t(rng() % 50000) + 1;
        rows.push_back(std::move(r));
    }
    const std::string lookupPayee = "'" + Key('P', 42) + "'";
    // Both ends of the quarter are included by the >= and <= comparisons.
    const std::string quarterFrom = "'2024-01-01'", quarterTo = "'2024-03-31'";
    std::printf("%d register rows, %d payees, folder %s\n", count, payeeCount, folder.c_str());

    // Both sides run this same text. Only the unit of Amount differs, money here and cents in
    // SQLite, and the two Select methods even that out.
    const std::string lookupSql = "SELECT RegisterID, TransDate, Amount FROM register WHERE PayeeID = " + lookupPayee;
    const std::string joinSql = "SELECT R.RegisterID, R.TransDate, P.Payee, R.Amount FROM register R INNER JOIN payee P "
                                "ON (P.PayeeID = R.PayeeID) WHERE R.TransDate >= " + quarterFrom +
                                " AND R.TransDate <= " + quarterTo;
    // The register's report form: every row of the quarter with its payee's name.
    const std::string outerSql = "SELECT R.RegisterID, R.TransDate, P.Payee, R.Amount FROM register R LEFT OUTER JOIN "
                                 "payee P ON (P.PayeeID = R.PayeeID) WHERE R.TransDate >= " + quarterFrom +
                                 " AND R.TransDate <= " + quarterTo;
    // One payee picked by its name, its rows found by the join.
    const std::string payeeJoinSql = "SELECT R.RegisterID, R.TransDate, P.Payee, R.Amount FROM payee P INNER JOIN "
                                     "register R ON (R.PayeeID = P.PayeeID) WHERE P.Payee = 'Payee number 42'";
    // Of the words in the notes only "rent" contains the pattern, so about one row in twelve
    // matches.
    const std::string likeSql = "SELECT RegisterID, Note1, Amount FROM register WHERE Note1 LIKE '%rent%'";
    // SQLite gets its own text because the month is taken from a date string. The cast turns '03'
    // into 3, so the group key is a number.
    const std::string totalsLiteSql =
        "SELECT PayeeID, CAST(strftime('%m', TransDate) AS INTEGER) AS M, SUM(Amount) FROM register GROUP BY 1, 2";

    // ---- this engine ----
    TQuarryEngineInstance instance;
    instance.Engine().Initialize("quarry.lck");
    TDataSession* session = instance.Engine().StartDataSession();
    session->SetPrivateDirectory(folder);
    TDataDirectory& db = session->OpenDataDirectory("Bench", folder, false);
    TOurs ours{db};
    ours.Exec("CREATE TABLE payee (PayeeID VARCHAR(8), Payee VARCHAR(100), PRIMARY KEY (PayeeID))");
    ours.Exec("CREATE TABLE register (RegisterID VARCHAR(8), FileID VARCHAR(8), TransDate DATE, PayeeID VARCHAR(8), "
              "Expense BOOL, Amount MONEY, Note1 VARCHAR(50), PRIMARY KEY (RegisterID))");
    // The indexes exist before the rows are loaded, on both sides, so the load times include
    // keeping them up to date.
    ours.Exec("CREATE INDEX PayeeIDIdx ON register (PayeeID)");
    ours.Exec("CREATE INDEX TransDateIdx ON register (TransDate)");
    // The payees are inserted before the clock starts, so preparing a statement for each of them
    // does not count.
    for (int p = 1; p <= payeeCount; ++p)
        ours.Exec("INSERT INTO payee VALUES ('" + Key('P', p) + "', 'Payee number " + std::to_string(p) + "')");

    double oursLoad = 0;
    {
        // The parameters: one definition per marker, values at their offsets.
        TFieldDefinition defs[6]{};
        const uint8_t types[6] = {ftString, ftDate, ftString, ftBoolean, ftFloat, ftString};
        const uint16_t sizes[6] = {8, 4, 8, 2, 8, 50};
        uint32_t offset = 0;
        // Each value takes one flag byte plus its data, and text one more byte for the closing
        // zero. That puts the six values at offsets 0, 10, 15, 25, 28 and 37, and the record is 89
        // bytes long.
        for (int i = 0; i < 6; ++i) {
            defs[i].FieldNum = uint16_t(i + 1);
            defs[i].DataType = types[i];
            if (i == 4) defs[i].SubType = fstMoney;
            defs[i].Length = sizes[i];
            defs[i].DataSize = sizes[i] + (types[i] == ftString ? 1 : 0);
            defs[i].Offset = offset;
            offset += 1 + defs[i].DataSize;
        }
        const TFieldDefinition* defPointers[6] = {&defs[0], &defs[1], &defs[2], &defs[3], &defs[4], &defs[5]};
        std::vector<uint8_t> params(offset, 0);
        auto start = Clock::now();
        // The transaction is opened through a separate handle on the same directory. The measured
        // time also covers preparing the INSERT and the COMMIT.
        ours.Exec("START TRANSACTION");
        TSqlQueryStatement insert(db);
        // FileID is a literal, so seven columns need only six markers. The definitions follow the
        // markers and not the columns.
        insert.PrepareStatement(
            "INSERT INTO register (RegisterID, FileID, TransDate, PayeeID, Expense, Amount, Note1) "
            "VALUES (?, 'F0000001', ?, ?, ?, ?, ?)");
        for (const TRow& r : rows) {
            // The buffer is reused, and put copies text without its closing zero. Clearing
            // supplies that zero and removes the tail of a longer earlier note, such as "power
            // bill 12" followed by "rent 5".
            std::fill(params.begin(), params.end(), 0);
            auto put = [&](int i, const void* value, size_t size) {
                // The byte at the offset marks the value as present, and the data follows directly
                // after it. The size must not exceed the field's Length, since nothing here cuts
                // it.
                params[defs[i].Offset] = 1;
                std::memcpy(params.data() + defs[i].Offset + 1, value, size);
            };
            put(0, r.Id.c_str(), r.Id.size());
            // The engine's dates count days from 0001-01-01 (day 1).
            const int32_t day = r.Day + 693594;
            // Adding 693594 moves the origin of the count: 42370, the first day of 2016, becomes
            // 735964.
            put(1, &day, 4);
            put(2, r.Payee.c_str(), r.Payee.size());
            // The boolean parameter is declared two bytes wide, so a C++ bool, usually one byte,
            // could not be copied as it is.
            const int16_t expense = r.Expense ? 1 : 0;
            put(3, &expense, 2);
            const double amount = double(r.Cents) / 100.0;
            put(4, &amount, 8);
            put(5, r.Note.c_str(), r.Note.size());
            // The statement prepared once above is run again with the new record, so preparation
            // is paid for only once.
            ours.Run(insert, 6, defPointers, params.data(), params.size());
        }
        ours.Exec("COMMIT");
        oursLoad = Seconds(start);
    }

    // ---- SQLite ----
    sqlite3* liteDb = nullptr;
    const std::string liteFile = folder + "/register.sqlite";
    // SQLite's file sits beside the engine's tables. A register.sqlite that already holds these
    // tables would make the first CREATE TABLE stop the run.
    Check(sqlite3_open(liteFile.c_str(), &liteDb), liteDb);
    TLite lite{liteDb};
    lite.Exec("CREATE TABLE payee (PayeeID TEXT PRIMARY KEY, Payee TEXT)");
    lite.Exec("CREATE TABLE register (RegisterID TEXT PRIMARY KEY, FileID TEXT, TransDate TEXT, PayeeID TEXT, "
              "Expense INTEGER, Amount INTEGER, Note1 TEXT)");
    lite.Exec("CREATE INDEX PayeeIDIdx ON register (PayeeID)");
    lite.Exec("CREATE INDEX TransDateIdx ON register (TransDate)");
    for (int p = 1; p <= payeeCount; ++p) {
        const std::string text =
            "INSERT INTO payee VALUES ('" + Key('P', p) + "', 'Payee number " + std::to_string(p) + "')";
        lite.Exec(text.c_str());
    }
    double liteLoad = 0;
    {
        auto start = Clock::now();
        // One transaction around all rows matches the engine's load. Otherwise SQLite would commit
        // each row by itself.
        lite.Exec("BEGIN");
        sqlite3_stmt* insert = nullptr;
        Check(sqlite3_prepare_v2(liteDb, "INSERT INTO register VALUES (?, 'F0000001', ?, ?, ?, ?, ?)", -1, &insert,
                                 nullptr),
              liteDb);
        for (const TRow& r : rows) {
            const std::string date = DateText(r.Day);
            sqlite3_bind_text(insert, 1, r.Id.c_str(), -1, SQLITE_STATIC);
            // SQLITE_TRANSIENT makes SQLite copy the text, because date is a local of this
            // iteration and a binding outlives sqlite3_reset. The other strings live in rows and
            // can be bound without a copy.
            sqlite3_bind_text(insert, 2, date.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 3, r.Payee.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_int(insert, 4, r.Expense ? 1 : 0);
            sqlite3_bind_int64(insert, 5, r.Cents);
            sqlite3_bind_text(insert, 6, r.Note.c_str(), -1, SQLITE_STATIC);
            Check(sqlite3_step(insert), liteDb);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        lite.Exec("COMMIT");
        liteLoad = Seconds(start);
    }

    // Each case pairs the engine's query with SQLite's, and both report a row count and a sum in
    // cents. Money positions differ by one between the two, for example 3 and 2, because engine
    // fields count from 1 and SQLite columns from 0.
    struct TCase {
        const char* Name;
        std::function<void(int32_t&, int64_t&)> Ours, Theirs;
    };
    std::vector<TCase> cases = {
        {"one payee through its index",
         [&](int32_t& n, int64_t& c) { ours.Select(lookupSql, n, c, 3); },
         [&](int32_t& n, int64_t& c) { lite.Select(lookupSql, n, c, 2); }},
        {"join to payees over one quarter",
         [&](int32_t& n, int64_t& c) { ours.Select(joinSql, n, c, 4); },
         [&](int32_t& n, int64_t& c) { lite.Select(joinSql, n, c, 3); }},
        {"outer join to payees, one quarter",
         [&](int32_t& n, int64_t& c) { ours.Select(outerSql, n, c, 4); },
         [&](int32_t& n, int64_t& c) { lite.Select(outerSql, n, c, 3); }},
        {"one payee's rows by a join",
         [&](int32_t& n, int64_t& c) { ours.Select(payeeJoinSql, n, c, 4); },
         [&](int32_t& n, int64_t& c) { lite.Select(payeeJoinSql, n, c, 3); }},
        {"LIKE search on the note",
         [&](int32_t& n, int64_t& c) { ours.Select(likeSql, n, c, 3); },
         [&](int32_t& n, int64_t& c) { lite.Select(likeSql, n, c, 2); }},
        {"running balance by date",
         [&](int32_t& n, int64_t& c) {
             // The last row's balance is the total.
             TSqlQueryStatement handle(db);
             handle.SetWantLiveResult(false);
             handle.SetMaxNumOfRows(-1);
             // RegisterID is the primary key, so grouping by it keeps each row as its own group
             // while RUNSUM carries on across them. Income counts as positive and expenses as
             // negative, and the second sort key settles the order within a day.
             handle.PrepareStatement("SELECT RegisterID, TransDate, Amount, RUNSUM(IF(Expense = FALSE THEN Amount ELSE "
                                     "-Amount)) AS Balance FROM register WHERE FileID = 'F0000001' GROUP BY "
                                     "RegisterID ORDER BY TransDate, RegisterID");
             TDataCursor* result = ours.Run(handle);
             std::vector<uint8_t> record(size_t(result->RecordSize()), 0);
             n = 0;
             result->SetToBegin();
             while (result->GetNextRecord(record.data()) == 0) {
                 ++n;
                 double value = 0;
                 bool blank = true;
                 result->GetField(4, record.data(), reinterpret_cast<uint8_t*>(&value), blank);
                 // The value is assigned and not added, so the last row's balance remains. An
                 // expense of 5.00 followed by an income of 12.00 gives -5.00 and 7.00, and c ends
                 // at 700.
                 c = std::llround(value * 100.0);
             }
         },
         [&](int32_t& n, int64_t& c) {
             sqlite3_stmt* st = nullptr;
             // This is the same running balance as a window sum. RegisterID in the window's order
             // makes each row unique, so rows of one day are added one at a time as on the
             // engine's side.
             Check(sqlite3_prepare_v2(liteDb,
                                      "SELECT RegisterID, TransDate, Amount, SUM(CASE WHEN Expense = 0 THEN Amount "
                                      "ELSE -Amount END) OVER (ORDER BY TransDate, RegisterID) FROM register WHERE "
                                      "FileID = 'F0000001' ORDER BY TransDate, RegisterID",
                                      -1, &st, nullptr),
                   liteDb);
             n = 0;
             while (sqlite3_step(st) == SQLITE_ROW) {
                 ++n;
                 c = sqlite3_column_int64(st, 3);
             }
             sqlite3_finalize(st);
         }},
        {"totals by payee and month",
         [&](int32_t& n, int64_t& c) {
             // The month is taken without its year, so the same month of all ten years falls into
             // one group, at most 500 * 12 = 6000 rows. The compared sum adds up all groups and
             // equals the total of all amounts.
             ours.Select("SELECT PayeeID, EXTRACT(MONTH FROM TransDate) AS M, SUM(Amount) FROM register GROUP BY 1, 2",
                         n, c, 3);
         },
         [&](int32_t& n, int64_t& c) { lite.Select(totalsLiteSql, n, c, 2); }},
    };

    std::printf("%-34s %10s %10s %8s %8s\n", "query", "engine s", "sqlite s", "ratio", "rows");
    // The load line is printed even when a filter selects other queries, since the load always has
    // to run.
    std::printf("%-34s %10.4f %10.4f %8.2f %8d\n", "INSERT rows in one transaction", oursLoad, liteLoad,
                oursLoad / liteLoad, count);
    bool agree = true;
    const std::string only = argc > 3 ? argv[3] : "";
    for (const TCase& c : cases) {
        // The filter is a case-sensitive substring test: "join" selects three cases. If it matches
        // none, nothing is compared and the status stays 0.
        if (!only.empty() && std::string(c.Name).find(only) == std::string::npos) continue;
        int32_t ourRows = 0, theirRows = 0;
        int64_t ourSum = 0, theirSum = 0;
        // More runs for a profile of one query.
        const int runs = argc > 4 ? std::atoi(argv[4]) : 3;
        // The count and sum are those of the last run, while the time is that of the fastest.
        const double o = Best(runs, [&] { c.Ours(ourRows, ourSum); });
        // SQLite keeps three runs whatever the argument says, so a long profile is spent in the
        // engine.
        const double t = Best(3, [&] { c.Theirs(theirRows, theirSum); });
        std::printf("%-34s %10.4f %10.4f %8.2f %8d\n", c.Name, o, t, o / t, ourRows);
        // Sums are compared exactly, which works because both are whole cents. A difference is
        // reported but the remaining cases still run, and only the exit status records it.
        if (ourRows != theirRows || ourSum != theirSum) {
            std::printf("  results differ: rows %d / %d, sum %lld / %lld\n", ourRows, theirRows,
                        static_cast<long long>(ourSum), static_cast<long long>(theirSum));
            agree = false;
        }
    }
    sqlite3_close(liteDb);
    return agree ? 0 : 1;
}
