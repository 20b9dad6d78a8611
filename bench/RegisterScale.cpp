// bench-libs: engine_sql engine_cursor engine_expr engine_core platform_os sqlite3
// The register's tables (the program's columns, keys, index and encryption)
// at growing sizes, through the engine's SQL API beside SQLite on the same
// rows, each side in a child process of its own so that its peak memory is
// its own. For every size:
//  - load: the rows by a prepared INSERT with parameters, a transaction per
//    5,000 rows (the cost per row);
//  - the register query (the program's text: joins, GROUP BY, RUNSUM) to its
//    first page and to its last row;
//  - the open: that query and the after-open step that adds the beginning
//    balance to every row (SQLite: the window sum plus the balance);
//  - totals by payee; a one-quarter date-range report with payee names;
//  - one edit, then the open again;
//  - 1 % of the rows deleted one by one (the cost per row);
//  - peak memory of the process.
// Ratios are ours over SQLite's; the goals of the register are printed beside
// them. Row counts and the last balance must agree.
//   bench_RegisterScale [rows...]        (default 10000 100000)
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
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

// Ends the process on a real error. Within a child of InChild that gives exit status 1, which the
// parent reports as a failed side.
void Check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
}

// Eight characters, the full width of the FileID columns and of the parameter that carries it.
const char* const kFileID = "F0000001";
const char* const kPassword = "bench-password";
const int kPayees = 500, kMemos = 50;
// The 1250.00 of the file row in cents. SQLite reads it from its table, while the engine's side
// adds this constant in the after-open step, so the two values must stay equal.
const int64_t kBeginCents = 125000;

// One generated transaction, made once per size and read by both sides. An empty PayTypeID and a
// CheckNo of 0 are stored as no value.
struct TRow {
    std::string Id, PayTypeID, PayeeID, MemoID;
    int32_t Day;  // days since 1899-12-30
    int32_t CheckNo;  // 0: none
    bool Expense, Cleared;
    int64_t Cents;
};

std::string Key(char letter, int n) {
    char text[16];
    // Zero padding makes text order follow the numbers: Key('R', 12) is R0000012. The key is 8
    // characters long up to 9,999,999, which is also the width of the key columns.
    std::snprintf(text, sizeof text, "%c%07d", letter, n);
    return text;
}

// Turns a day number into a calendar date by counting in eras of 400 years (146097 days) with
// years that start on March 1, so the leap day falls at the end of a year.
std::string DateText(int32_t day) {
    // Moves the zero point from 1899-12-30 to 1970-01-01 (25569 days) and on to 0000-03-01 (719468
    // days). Day 42370 becomes 736269: era 5, day 5784 of the era, year 15 of it.
    int64_t z = int64_t(day) - 25569 + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months are counted from March as 0. For day 42370 the day of the year is 306, so mp is 1532
    // / 153 = 10, the day is 306 - 306 + 1 = 1 and the month 10 - 9 = 1.
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the year that began the March before, so the calendar year is
    // one higher: 2015 becomes 2016 and the result is 2016-01-01.
    if (m <= 2) ++y;
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", int(y), int(m), int(d));
    return text;
}

// Ten years of dates at every size, so that a quarter is a fortieth of them.
const int32_t kFirstDay = 42370;  // 2016-01-01
// Both ends belong to the quarter, 91 days in the leap year 2020. At 10,000 rows these are rows
// 4003 to 4252 counted from 0, which is 250 rows or one in forty.
const char* const kQuarterFrom = "2020-01-01";
const char* const kQuarterTo = "2020-03-31";

std::vector<TRow> MakeRows(int count) {
    // Seeded with the count, so a size gives the same rows on each run, but a smaller size is not
    // the beginning of a larger one.
    std::mt19937 rng{uint32_t(count)};
    std::vector<TRow> rows{size_t(count)};
    int32_t checkNo = 1000;
    for (int i = 0; i < count; ++i) {
        TRow& r = rows[size_t(i)];
        r.Id = Key('R', i + 1);
        r.Expense = rng() % 5 != 0;
        // T1, T2 and T3 are Check, Debit and Void in both databases, so about a third of the
        // expenses count as nothing in the balance. Income rows have no pay type and draw no
        // number for it.
        r.PayTypeID = r.Expense ? Key('T', 1 + int(rng() % 3)) : "";
        r.PayeeID = Key('P', 1 + int(rng() % kPayees));
        r.MemoID = Key('M', 1 + int(rng() % kMemos));
        // Spreads the rows evenly over 3650 days: row 5000 of 10,000 gets day 1825. The product is
        // taken in 64 bits because it passes the int range beyond about 588,000 rows. Dates never
        // fall as keys rise, so ordering by date and key gives the order of the keys.
        r.Day = kFirstDay + int32_t(int64_t(i) * 3650 / count);
        r.Cents = int64_t(rng() % 50000) + 100;
        r.Cleared = i < count - 40;
        r.CheckNo = r.Expense && rng() % 2 ? ++checkNo : 0;
    }
    return rows;
}

// The figures of one side.
struct TFigures {
    // Times in seconds; the two PerRow figures are divided by the number of rows. The struct goes
    // through a pipe as raw bytes, so it must hold plain numbers and no strings, vectors or
    // pointers.
    double LoadPerRow = 0, FirstPage = 0, LastRow = 0, Open = 0, Totals = 0, Range = 0, EditOpen = 0,
           DeletePerRow = 0;
    // LastBalance is in cents. PeakKB is not set by either side but by the parent, from the
    // kernel's figures for the finished child.
    int64_t Rows = 0, LastBalance = 0, RangeRows = 0, PeakKB = 0;
};

// ---- this engine ----

struct TOurs {
    TDataDirectory& Db;
    // Executes a prepared statement, with count parameters laid out in record as defs describe.
    // The defaults suit a statement without parameters. Callers that read the cursor keep the
    // statement in scope for as long as they do.
    TDataCursor* Run(TSqlQueryStatement& handle, uint16_t count = 0, const TFieldDefinition* const* defs = nullptr,
                     const uint8_t* record = nullptr, size_t size = 0) {
        TDataCursor* result = nullptr;
        std::string plan;
        handle.ExecuteStatement(result, count, defs, record, size, false, plan);
        return result;
    }
    // For statements whose result is not wanted. Each call prepares its text anew, so the repeated
    // insert and delete use a prepared statement through Run instead.
    void Exec(const std::string& text) {
        TSqlQueryStatement handle(Db);
        handle.PrepareStatement(text);
        Run(handle);
    }
};

// Fields are numbered from 1. The name is compared without regard to case, and a missing one ends
// the process, since no balance could be read without it.
uint16_t FieldNumber(TDataCursor& cursor, const char* name) {
    for (uint16_t pos = 1; pos <= cursor.FieldCount(); ++pos)
        if (strcasecmp(cursor.FieldDefinition(pos).FieldName.Get().c_str(), name) == 0) return pos;
    std::fprintf(stderr, "no field %s\n", name);
    std::exit(1);
}

std::string RegisterQuery() {
    // What one row adds to the balance: its amount for income, nothing for Void, otherwise Amount
    // - Amount * 2, the negative amount. An expense of 12.34 gives 12.34 - 24.68 = -12.34. The
    // beginning balance is not in this sum.
    const std::string effect =
        "IF(Register.Expense = FALSE THEN (Register.Amount) ELSE "
        "(IF(Paytype.PayType = 'Void' THEN 0 ELSE (Register.Amount - (Register.Amount*2)))))";
    // RegisterID is the primary key, so GROUP BY leaves each transaction a row of its own and
    // RUNSUM moves on one transaction at a time.
    return "SELECT Register.RegisterID, Register.PayTypeID,Register.FileID,Register.TransDate,Paytype.PayType, "
           "Register.MemoID,Register.PayeeID,Register.Tax,Register.Note1,Register.Note2,Register.Note3, "
           "Register.CheckNo,Payee.Payee,Payee.Payee2,Payee.Payee3,Payee.Payee4,Memo.Memo,Memo.Description1, "
           "Memo.Description2,Memo.Description3,Register.Amount,Register.Expense, "
           "Register.ClearDate,Register.Select,Register.Print, RUNSUM(" +
           effect +
           ") AS Balance "
           "FROM Register LEFT OUTER JOIN PayType ON (Register.PayTypeID = Paytype.PayTypeID) "
           "LEFT OUTER JOIN Payee ON (Payee.PayeeID = Register.PayeeID) "
           "LEFT OUTER JOIN Memo ON (Memo.MemoID = Register.MemoID), File "
           "WHERE Register.FileID = '" +
           std::string(kFileID) +
           "' AND Register.FileID = File.FileID "
           "GROUP BY Register.RegisterID ORDER BY Register.TransDate";
}

// Creates the tables, loads the rows and takes the measurements in an order that matters: the edit
// comes after the first open, and the deletes come last, so the row counts and balances are read
// while all the rows are there.
TFigures RunOurs(const std::string& folder, const std::vector<TRow>& rows) {
    TFigures f;
    TQuarryEngineInstance instance;
    instance.Engine().Initialize("quarry.lck");
    TDataSession* session = instance.Engine().StartDataSession();
    session->SetPrivateDirectory(folder);
    // The password is given to the session before the tables are created with it, and it is the
    // same one that the ENCRYPTED clause names.
    session->AddPassword(kPassword);
    TDataDirectory& db = session->OpenDataDirectory("Bench", folder, false);
    TOurs ours{db};
    const std::string encrypted = std::string(" ENCRYPTED WITH '") + kPassword + "'";
    ours.Exec("CREATE TABLE \"file\" (FileID VARCHAR(8), FileName VARCHAR(30), FileDate DATE, BeginBal MONEY, "
              "UserID VARCHAR(8), Balance MONEY, PRIMARY KEY (FileID)" + encrypted + ")");
    ours.Exec("CREATE TABLE \"register\" (RegisterID VARCHAR(8), FileID VARCHAR(8), TransDate DATE, CheckNo INTEGER, "
              "ClearDate DATE, PayTypeID VARCHAR(8), PayeeID VARCHAR(8), MemoID VARCHAR(8), Expense BOOL, "
              "Amount MONEY, \"Print\" BOOL, \"Select\" BOOL, Tax BOOL, Note1 VARCHAR(50), Note2 VARCHAR(50), "
              "Note3 VARCHAR(50), PRIMARY KEY (RegisterID)" + encrypted + ")");
    ours.Exec("CREATE INDEX FileIDIdx ON \"register\" (FileID, TransDate, RegisterID)");
    ours.Exec("CREATE TABLE \"paytype\" (PayTypeID VARCHAR(8), PayType VARCHAR(30), \"Default\" BOOL, Cleared BOOL, "
              "PRIMARY KEY (PayTypeID)" + encrypted + ")");
    ours.Exec("CREATE TABLE \"payee\" (PayeeID VARCHAR(8), Payee VARCHAR(100), Expense BOOL, Payee2 VARCHAR(50), "
              "Payee3 VARCHAR(50), Payee4 VARCHAR(50), PRIMARY KEY (PayeeID)" + encrypted + ")");
    ours.Exec("CREATE TABLE \"memo\" (MemoID VARCHAR(8), Memo VARCHAR(100), Expense BOOL, Description1 VARCHAR(50), "
              "Description2 VARCHAR(50), Description3 VARCHAR(50), PRIMARY KEY (MemoID)" + encrypted + ")");
    ours.Exec("INSERT INTO \"file\" (FileID, FileName, BeginBal) VALUES ('" + std::string(kFileID) +
              "', 'Bench', 1250.00)");
    const char* types[] = {"Check", "Debit", "Void"};
    for (int t = 1; t <= 3; ++t)
        ours.Exec("INSERT INTO paytype (PayTypeID, PayType) VALUES ('" + Key('T', t) + "', '" + types[t - 1] + "')");
    for (int p = 1; p <= kPayees; ++p)
        ours.Exec("INSERT INTO payee (PayeeID, Payee, Expense) VALUES ('" + Key('P', p) + "', 'Payee " +
                  std::to_string(p) + "', TRUE)");
    for (int m = 1; m <= kMemos; ++m)
        ours.Exec("INSERT INTO memo (MemoID, Memo, Expense) VALUES ('" + Key('M', m) + "', 'Memo " +
                  std::to_string(m) + "', TRUE)");

    {
        // Describes the parameter record: each value is one flag byte followed by its data. The
        // offsets run 0, 9, 18, 23, 28, 33, 42, 51, 60, 63, 72, and the record is 75 bytes long.
        TFieldDefinition defs[11]{};
        const uint8_t kinds[11] = {ftString, ftString, ftDate,   ftInteger, ftDate, ftString,
                                   ftString, ftString, ftBoolean, ftFloat,  ftBoolean};
        // Widths in bytes, in the order of the columns in the INSERT below: 8 for keys and the
        // amount, 4 for dates and the check number, 2 for booleans. The three arrays and the put
        // calls must change together.
        const uint16_t sizes[11] = {8, 8, 4, 4, 4, 8, 8, 8, 2, 8, 2};
        uint32_t offset = 0;
        const TFieldDefinition* pointers[11];
        for (int i = 0; i < 11; ++i) {
            defs[i].FieldNum = uint16_t(i + 1);
            defs[i].DataType = kinds[i];
            defs[i].DataSize = sizes[i];
            defs[i].Offset = offset;
            offset += 1 + defs[i].DataSize;
            pointers[i] = &defs[i];
        }
        std::vector<uint8_t> params(offset, 0);
        TSqlQueryStatement insert(db);
        insert.PrepareStatement(
            "INSERT INTO \"register\" (RegisterID, FileID, TransDate, CheckNo, ClearDate, PayTypeID, PayeeID, MemoID, "
            "Expense, Amount, \"Print\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        // Started after the preparation, so the figure per row holds only the executions and the
        // transaction statements.
        const auto start = Clock::now();
        for (size_t i = 0; i < rows.size(); ++i) {
            if (i % 5000 == 0) {
                if (i > 0) ours.Exec("COMMIT");
                ours.Exec("START TRANSACTION");
            }
            const TRow& r = rows[i];
            // Clears the flags and data of the row before. A field that is not put keeps flag 0
            // and so has no value, and a key shorter than its field is followed by zeros.
            std::fill(params.begin(), params.end(), 0);
            auto put = [&](int k, const void* value, size_t size) {
                // Sets the flag and copies the raw bytes behind it. The size is not checked
                // against the field's width, so it must not be larger, or the copy runs into the
                // next field's flag.
                params[defs[k].Offset] = 1;
                std::memcpy(params.data() + defs[k].Offset + 1, value, size);
            };
            put(0, r.Id.c_str(), r.Id.size());
            put(1, kFileID, std::strlen(kFileID));
            // The engine's dates count days from 0001-01-01 (day 1).
            const int32_t day = r.Day + 693594, cleared = day + 2;
            // For the first row, 42370 + 693594 = 735964, which is 2016-01-01 counted from
            // 0001-01-01 as day 1.
            put(2, &day, 4);
            if (r.CheckNo) put(3, &r.CheckNo, 4);
            if (r.Cleared) put(4, &cleared, 4);
            if (!r.PayTypeID.empty()) put(5, r.PayTypeID.c_str(), r.PayTypeID.size());
            put(6, r.PayeeID.c_str(), r.PayeeID.size());
            put(7, r.MemoID.c_str(), r.MemoID.size());
            // Booleans are passed as 16-bit integers, hence the 2 in the sizes and in the put
            // calls.
            const int16_t expense = r.Expense ? 1 : 0, print = 0;
            put(8, &expense, 2);
            const double amount = double(r.Cents) / 100.0;
            put(9, &amount, 8);
            put(10, &print, 2);
            ours.Run(insert, 11, pointers, params.data(), params.size());
        }
        // Commits the last batch. It stays inside the time, so the cost of making those rows
        // permanent is spread over all of them.
        ours.Exec("COMMIT");
        f.LoadPerRow = Seconds(start) / double(rows.size());
    }

    // The register query and its open; the after-open step adds the
    // beginning balance to every row of the result.
    auto open = [&](bool timeParts) {
        // The time covers preparing as well as executing, as it does in SQLite's open.
        const auto start = Clock::now();
        TSqlQueryStatement handle(db);
        handle.SetWantLiveResult(false);
        handle.SetMaxNumOfRows(-1);
        handle.PrepareStatement(RegisterQuery());
        TDataCursor* result = ours.Run(handle);
        std::vector<uint8_t> record(size_t(result->RecordSize()), 0);
        result->SetToBegin();
        // Reads up to 30 rows, the first page; the work is all in the condition. A return other
        // than 0 ends the loop early when the result is shorter.
        for (int k = 0; k < 30 && result->GetNextRecord(record.data()) == 0; ++k) {
        }
        // Set by the first open only. The open after the edit passes false, so that it does not
        // replace these part times.
        if (timeParts) f.FirstPage = Seconds(start);
        // Going to the end and one record back reaches the last row without reading those between.
        result->SetToEnd();
        result->GetPriorRecord(record.data());
        if (timeParts) f.LastRow = Seconds(start);
        const uint16_t balance = FieldNumber(*result, "Balance");
        const double begin = double(kBeginCents) / 100.0;
        int64_t rowsSeen = 0;
        double last = 0;
        // The cursor stands at the last row after the step above, so it has to go back before the
        // walk over all rows.
        result->SetToBegin();
        while (result->GetNextRecord(record.data()) == 0) {
            double value = 0;
            bool blank = true;
            result->GetField(balance, record.data(), reinterpret_cast<uint8_t*>(&value), blank);
            value += begin;
            // PutField changes only the record buffer; ModifyRecord then writes the buffer to the
            // result. This write for every row is the cost that the after-open step adds.
            result->PutField(balance, record.data(), reinterpret_cast<const uint8_t*>(&value));
            result->ModifyRecord(record.data(), {});
            last = value;
            ++rowsSeen;
        }
        // Overwritten by each open, so the figures compared in the end are those after the edit,
        // on both sides.
        f.Rows = rowsSeen;
        // The balance is a double in whole units, so it is rounded to the nearest cent; plain
        // truncation could lose one where the double lies just below.
        f.LastBalance = std::llround(last * 100.0);
        return Seconds(start);
    };
    f.Open = open(true);

    {
        const auto start = Clock::now();
        TSqlQueryStatement handle(db);
        handle.SetWantLiveResult(false);
        handle.SetMaxNumOfRows(-1);
        handle.PrepareStatement("SELECT PayeeID, SUM(Amount) FROM \"register\" WHERE FileID = '" +
                                std::string(kFileID) + "' GROUP BY PayeeID");
        TDataCursor* result = ours.Run(handle);
        std::vector<uint8_t> record(size_t(result->RecordSize()), 0);
        result->SetToBegin();
        // The rows are only fetched, so that the time covers the whole result and not just its
        // first row.
        while (result->GetNextRecord(record.data()) == 0) {
        }
        f.Totals = Seconds(start);
    }
    {
        const auto start = Clock::now();
        TSqlQueryStatement handle(db);
        handle.SetWantLiveResult(false);
        handle.SetMaxNumOfRows(-1);
        handle.PrepareStatement(
            "SELECT R.RegisterID, R.TransDate, P.Payee, R.Amount FROM \"register\" R LEFT OUTER JOIN payee P ON "
            "(P.PayeeID = R.PayeeID) WHERE R.FileID = '" + std::string(kFileID) + "' AND R.TransDate BETWEEN '" +
            kQuarterFrom + "' AND '" + kQuarterTo + "'");
        TDataCursor* result = ours.Run(handle);
        std::vector<uint8_t> record(size_t(result->RecordSize()), 0);
        result->SetToBegin();
        while (result->GetNextRecord(record.data()) == 0) ++f.RangeRows;
        f.Range = Seconds(start);
    }
    {
        const auto start = Clock::now();
        // Adds one whole unit, which is 100 in SQLite's cents. The row is the middle one, so the
        // balances of about half the rows change.
        ours.Exec("UPDATE \"register\" SET Amount = Amount + 1 WHERE RegisterID = '" +
                  rows[rows.size() / 2].Id + "'");
        open(false);
        f.EditOpen = Seconds(start);
    }
    {
        // Fixed seed, and the same shuffle on the SQLite side, so both delete the same rows in the
        // same order.
        std::mt19937 rng(5);
        std::vector<size_t> picks(rows.size());
        for (size_t i = 0; i < picks.size(); ++i) picks[i] = i;
        std::shuffle(picks.begin(), picks.end(), rng);
        // One row in a hundred, but at least one: 10,000 rows give 100 deletes. Keeping the front
        // of a shuffled list means that no row is picked twice.
        picks.resize(std::max<size_t>(1, rows.size() / 100));
        TSqlQueryStatement remove(db);
        remove.PrepareStatement("DELETE FROM \"register\" WHERE RegisterID = ?");
        // Zeroed, so its offset is 0: the flag is byte 0 of the parameter and the key the 8 bytes
        // after it, 9 in all.
        TFieldDefinition def{};
        def.FieldNum = 1;
        def.DataType = ftString;
        def.DataSize = 8;
        const TFieldDefinition* pointer = &def;
        std::vector<uint8_t> param(9, 0);
        const auto start = Clock::now();
        // No transaction is opened around the deletes here or on the SQLite side, so each one is a
        // change of its own and its cost is part of the figure.
        for (size_t i : picks) {
            param[0] = 1;
            std::memcpy(param.data() + 1, rows[i].Id.c_str(), 8);
            ours.Run(remove, 1, &pointer, param.data(), param.size());
        }
        f.DeletePerRow = Seconds(start) / double(picks.size());
    }
    return f;
}

// ---- SQLite ----

TFigures RunSqlite(const std::string& folder, const std::vector<TRow>& rows) {
    TFigures f;
    sqlite3* lite = nullptr;
    const std::string file = folder + "/register.sqlite";
    std::remove(file.c_str());
    Check(sqlite3_open(file.c_str(), &lite), lite);
    auto exec = [&](const std::string& text) {
        Check(sqlite3_exec(lite, text.c_str(), nullptr, nullptr, nullptr), lite);
    };
    // Money is kept as integer cents, and the index has the same three columns as the engine's.
    exec("CREATE TABLE file (FileID TEXT PRIMARY KEY, FileName TEXT, BeginBal INTEGER);"
         "CREATE TABLE paytype (PayTypeID TEXT PRIMARY KEY, PayType TEXT);"
         "CREATE TABLE payee (PayeeID TEXT PRIMARY KEY, Payee TEXT, Payee2 TEXT, Payee3 TEXT, Payee4 TEXT);"
         "CREATE TABLE memo (MemoID TEXT PRIMARY KEY, Memo TEXT, Description1 TEXT, Description2 TEXT, "
         "Description3 TEXT);"
         "CREATE TABLE register (RegisterID TEXT PRIMARY KEY, PayTypeID TEXT, FileID TEXT, TransDate TEXT, "
         "MemoID TEXT, PayeeID TEXT, Tax INTEGER, Note1 TEXT, Note2 TEXT, Note3 TEXT, CheckNo INTEGER, "
         "Amount INTEGER, Expense INTEGER, ClearDate TEXT, \"Select\" INTEGER, \"Print\" INTEGER);"
         "CREATE INDEX FileIDIdx ON register (FileID, TransDate, RegisterID);");
    exec("INSERT INTO file VALUES ('" + std::string(kFileID) + "', 'Bench', " + std::to_string(kBeginCents) + ")");
    const char* types[] = {"Check", "Debit", "Void"};
    for (int t = 1; t <= 3; ++t) exec("INSERT INTO paytype VALUES ('" + Key('T', t) + "', '" + types[t - 1] + "')");
    for (int p = 1; p <= kPayees; ++p)
        exec("INSERT INTO payee VALUES ('" + Key('P', p) + "', 'Payee " + std::to_string(p) + "', '', '', '')");
    for (int m = 1; m <= kMemos; ++m)
        exec("INSERT INTO memo VALUES ('" + Key('M', m) + "', 'Memo " + std::to_string(m) + "', '', '', '')");
    {
        sqlite3_stmt* insert = nullptr;
        Check(sqlite3_prepare_v2(lite,
                                 "INSERT INTO register VALUES (?, ?, ?, ?, ?, ?, 0, NULL, NULL, NULL, ?, ?, ?, ?, 0, 0)",
                                 -1, &insert, nullptr),
              lite);
        const auto start = Clock::now();
        for (size_t i = 0; i < rows.size(); ++i) {
            // The same batches of 5,000 as the engine's load, so both sides pay for the same
            // number of commits.
            if (i % 5000 == 0) {
                if (i > 0) exec("COMMIT");
                exec("BEGIN");
            }
            const TRow& r = rows[i];
            const std::string date = DateText(r.Day), cleared = r.Cleared ? DateText(r.Day + 2) : "";
            sqlite3_bind_text(insert, 1, r.Id.c_str(), -1, SQLITE_TRANSIENT);
            // Bindings outlive sqlite3_reset, so the NULL must be bound explicitly, or the row
            // would take over the value of the one before it.
            if (r.PayTypeID.empty())
                sqlite3_bind_null(insert, 2);
            else
                sqlite3_bind_text(insert, 2, r.PayTypeID.c_str(), -1, SQLITE_TRANSIENT);
            // SQLITE_STATIC lets SQLite keep the pointer without a copy; kFileID is a literal and
            // lives as long as the program.
            sqlite3_bind_text(insert, 3, kFileID, -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 4, date.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 5, r.MemoID.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 6, r.PayeeID.c_str(), -1, SQLITE_TRANSIENT);
            if (r.CheckNo)
                sqlite3_bind_int(insert, 7, r.CheckNo);
            else
                sqlite3_bind_null(insert, 7);
            sqlite3_bind_int64(insert, 8, r.Cents);
            sqlite3_bind_int(insert, 9, r.Expense ? 1 : 0);
            if (r.Cleared)
                sqlite3_bind_text(insert, 10, cleared.c_str(), -1, SQLITE_TRANSIENT);
            else
                sqlite3_bind_null(insert, 10);
            Check(sqlite3_step(insert), lite);
            sqlite3_reset(insert);
        }
        exec("COMMIT");
        f.LoadPerRow = Seconds(start) / double(rows.size());
        sqlite3_finalize(insert);
    }
    // The window sums in the order of date and key, the same order as the rows come out, so the
    // balance of the last row read is the final one. The beginning balance is added in the query
    // instead of in a second pass.
    const std::string query =
        "SELECT r.RegisterID, r.PayTypeID, r.FileID, r.TransDate, p.PayType, r.MemoID, r.PayeeID, r.Tax, r.Note1, "
        "r.Note2, r.Note3, r.CheckNo, y.Payee, y.Payee2, y.Payee3, y.Payee4, m.Memo, m.Description1, "
        "m.Description2, m.Description3, r.Amount, r.Expense, r.ClearDate, r.\"Select\", r.\"Print\", "
        "f.BeginBal + SUM(CASE WHEN r.Expense = 0 THEN r.Amount WHEN p.PayType = 'Void' THEN 0 ELSE -r.Amount END) "
        "OVER (ORDER BY r.TransDate, r.RegisterID) AS Balance "
        "FROM register r LEFT OUTER JOIN paytype p ON r.PayTypeID = p.PayTypeID "
        "LEFT OUTER JOIN payee y ON y.PayeeID = r.PayeeID LEFT OUTER JOIN memo m ON m.MemoID = r.MemoID, file f "
        "WHERE r.FileID = ?1 AND r.FileID = f.FileID ORDER BY r.TransDate, r.RegisterID";
    auto open = [&](bool timeParts) {
        const auto start = Clock::now();
        sqlite3_stmt* st = nullptr;
        Check(sqlite3_prepare_v2(lite, query.c_str(), -1, &st, nullptr), lite);
        sqlite3_bind_text(st, 1, kFileID, -1, SQLITE_STATIC);
        int64_t count = 0, last = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int c = 0; c < 25; ++c) (void)sqlite3_column_text(st, c);
            last = sqlite3_column_int64(st, 25);
            // Taken when the 30th row has been read. A result with fewer rows leaves FirstPage at
            // 0, and the printed ratio is then 0.
            if (++count == 30 && timeParts) f.FirstPage = Seconds(start);
        }
        sqlite3_finalize(st);
        if (timeParts) f.LastRow = Seconds(start);
        f.Rows = count;
        f.LastBalance = last;
        return Seconds(start);
    };
    f.Open = open(true);
    // Prepares and steps through a query and returns the seconds. The counter is a pointer so that
    // the totals, whose row count is not compared, can pass null.
    auto walk = [&](const std::string& text, int64_t* counted) {
        const auto start = Clock::now();
        sqlite3_stmt* st = nullptr;
        Check(sqlite3_prepare_v2(lite, text.c_str(), -1, &st, nullptr), lite);
        while (sqlite3_step(st) == SQLITE_ROW)
            if (counted) ++*counted;
        sqlite3_finalize(st);
        return Seconds(start);
    };
    f.Totals = walk("SELECT PayeeID, SUM(Amount) FROM register WHERE FileID = '" + std::string(kFileID) +
                        "' GROUP BY PayeeID",
                    nullptr);
    // Dates are stored here as year-month-day text, so BETWEEN on the text selects the same days
    // as the engine's comparison of dates.
    f.Range = walk("SELECT R.RegisterID, R.TransDate, P.Payee, R.Amount FROM register R LEFT OUTER JOIN payee P ON "
                   "(P.PayeeID = R.PayeeID) WHERE R.FileID = '" + std::string(kFileID) + "' AND R.TransDate BETWEEN '" +
                       kQuarterFrom + "' AND '" + kQuarterTo + "'",
                   &f.RangeRows);
    {
        const auto start = Clock::now();
        // Amounts are in cents here, so 100 matches the 1 that the engine's side adds to the same
        // row.
        exec("UPDATE register SET Amount = Amount + 100 WHERE RegisterID = '" + rows[rows.size() / 2].Id + "'");
        open(false);
        f.EditOpen = Seconds(start);
    }
    {
        std::mt19937 rng(5);
        std::vector<size_t> picks(rows.size());
        for (size_t i = 0; i < picks.size(); ++i) picks[i] = i;
        std::shuffle(picks.begin(), picks.end(), rng);
        picks.resize(std::max<size_t>(1, rows.size() / 100));
        sqlite3_stmt* remove = nullptr;
        Check(sqlite3_prepare_v2(lite, "DELETE FROM register WHERE RegisterID = ?", -1, &remove, nullptr), lite);
        const auto start = Clock::now();
        for (size_t i : picks) {
            sqlite3_bind_text(remove, 1, rows[i].Id.c_str(), -1, SQLITE_TRANSIENT);
            Check(sqlite3_step(remove), lite);
            sqlite3_reset(remove);
        }
        f.DeletePerRow = Seconds(start) / double(picks.size());
        sqlite3_finalize(remove);
    }
    sqlite3_close(lite);
    return f;
}

// Runs one side in a child; its figures come back through a pipe and its
// peak memory from the kernel's account of the child.
template <typename Work>
TFigures InChild(Work work) {
    std::fflush(stdout);  // nothing printed so far is printed again by the child
    // End 0 is for reading and end 1 for writing. Each process closes the end it does not use.
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) std::exit(1);
    // The child starts with a copy of the parent's memory, so it can use the generated rows
    // without their being sent to it.
    const pid_t child = fork();
    if (child < 0) std::exit(1);
    if (child == 0) {
        close(pipeEnds[0]);
        const TFigures f = work();
        // The figures are 12 numbers of 8 bytes, 96 in all, small enough for a pipe to take in one
        // write. Parent and child are the same program, so the layout is the same at both ends.
        const ssize_t written = write(pipeEnds[1], &f, sizeof f);
        // _exit leaves without running the exit handlers or flushing the stdio buffers, which are
        // copies of the parent's.
        _exit(written == ssize_t(sizeof f) ? 0 : 1);
    }
    // Must be closed before the read: while the parent itself held a writing end, the read would
    // not end if the child died without writing.
    close(pipeEnds[1]);
    TFigures f;
    const ssize_t got = read(pipeEnds[0], &f, sizeof f);
    close(pipeEnds[0]);
    int status = 0;
    struct rusage usage {};
    // wait4 returns the usage of this one child, where getrusage for children would give the
    // largest of all those waited for so far. It also reaps the child.
    wait4(child, &status, 0, &usage);
    // A short read, a signal or a status other than 0 all mean that the figures are not complete,
    // so the whole run stops.
    if (got != ssize_t(sizeof f) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "a side failed\n");
        std::exit(1);
    }
    f.PeakKB = usage.ru_maxrss;
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {10000, 100000};
    char pattern[] = "/tmp/registerscaleXXXXXX";
    const std::string base = mkdtemp(pattern);
    std::printf("folder %s\n", base.c_str());
    bool agree = true;
    std::vector<std::pair<TFigures, TFigures>> all;
    for (int n : sizes) {
        // Made in the parent, once, so that both children get identical rows.
        const std::vector<TRow> rows = MakeRows(n);
        const std::string folder = base + "/" + std::to_string(n);
        if (system(("mkdir -p " + folder).c_str()) != 0) return 1;
        // InChild returns only after its child has ended, so the two sides run one after the other
        // and do not compete for the machine.
        const TFigures ours = InChild([&] { return RunOurs(folder, rows); });
        const TFigures lite = InChild([&] { return RunSqlite(folder, rows); });
        all.emplace_back(ours, lite);
        std::printf("\n%d transactions                          ours        sqlite    ratio  goal\n", n);
        // The ratio is ours over SQLite's, so below 1 means this engine is faster or smaller. A
        // zero on SQLite's side prints 0.00 instead of dividing by it.
        auto line = [](const char* what, double a, double b, const char* unit, const char* goal) {
            std::printf("  %-34s %10.4g %s %10.4g %s %7.2f  %s\n", what, a, unit, b, unit, b > 0 ? a / b : 0.0, goal);
        };
        // Seconds per row times a million gives microseconds, which suits the printed width better
        // than very small fractions.
        line("load, per row", ours.LoadPerRow * 1e6, lite.LoadPerRow * 1e6, "us", "");
        line("register query, first page", ours.FirstPage, lite.FirstPage, "s ", "");
        line("register query, last row", ours.LastRow, lite.LastRow, "s ", "");
        line("open with the after-open step", ours.Open, lite.Open, "s ", "<= 1.5");
        line("totals by payee", ours.Totals, lite.Totals, "s ", "");
        line("one-quarter date range", ours.Range, lite.Range, "s ", "<= 2");
        line("one edit, then the open", ours.EditOpen, lite.EditOpen, "s ", "");
        line("1 % deletes, per row", ours.DeletePerRow * 1e6, lite.DeletePerRow * 1e6, "us", "");
        line("peak memory", double(ours.PeakKB) / 1024.0, double(lite.PeakKB) / 1024.0, "MB", "<= 3 at 1,000,000");
        std::printf("  rows %lld / %lld, last balance in cents %lld / %lld, quarter rows %lld / %lld\n",
                    (long long)ours.Rows, (long long)lite.Rows, (long long)ours.LastBalance,
                    (long long)lite.LastBalance, (long long)ours.RangeRows, (long long)lite.RangeRows);
        // Once one size disagrees this stays false, but the remaining sizes are still run and
        // printed.
        agree = agree && ours.Rows == lite.Rows && ours.LastBalance == lite.LastBalance &&
                ours.RangeRows == lite.RangeRows;
    }
    // Compares the first and last sizes in the order given, so they should be given from small to
    // large. A figure of 1 means that a row costs as much in the large register as in the small
    // one.
    if (all.size() > 1) {
        const TFigures& small = all.front().first;
        const TFigures& large = all.back().first;
        std::printf("\nper-row growth from %d to %d rows (goal <= 1.2): load %.2f, deletes %.2f\n", sizes.front(),
                    sizes.back(), large.LoadPerRow / small.LoadPerRow, large.DeletePerRow / small.DeletePerRow);
    }
    // The status tells only whether the results agree; missed speed or memory goals do not change
    // it.
    return agree ? 0 : 1;
}
