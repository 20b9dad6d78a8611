// bench-libs: app_output app sqlite3
// An OFX statement of 10,000 transactions imported into a fresh register the
// way the wizard does it (read, staged in the in-memory table, matched to
// payees, memos and pay types, posted in one transaction), beside SQLite
// inserting the same register rows (with the same name look-ups) in one
// transaction. Prints seconds for each and the ratio ours / SQLite.
//   bench_RegisterImport [transactions] [scratch folder]
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/rules/DataFolder.h"
#include "app/rules/RecordKeys.h"
#include "app/rules/RegisterData.h"
#include "app/output/ImportPost.h"
#include "app/output/ImportReaders.h"
#include "app/output/ImportStaging.h"
#include "engine/components/QuarryEngine.h"
#include "engine/components/QuarrySession.h"
#include "platform/os/FileSystem.h"
#include "platform/os/WholeFiles.h"

namespace {

using Clock = std::chrono::steady_clock;
// Generates a bank statement, imports it through the application and then gives the resulting rows
// to SQLite. The staged rows are the link between the halves: they are copied out of the import's
// scope, so both stores post identical data. Reading, staging and posting are timed separately and
// together, whereas the SQLite time starts from rows already parsed. Files, folders and tables are
// prepared before either clock starts.
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Repeatable for a given n, as each transaction follows from its index. For i = 1: date 20240728,
// amount -22.71, check number 1001, payee "Insurance 55" and "memo 3".
std::string MakeOfx(int n) {
    static const char* payees[] = {"Grocer", "Landlord", "Power Co", "Water Works", "Garage",
                                   "Bakery", "Pharmacy", "Book Shop", "Cafe", "Insurance"};
    std::string text = "OFXHEADER:100\nDATA:OFXSGML\nVERSION:102\n\n<OFX>\n<BANKMSGSRSV1><STMTTRNRS><STMTRS>\n"
                       "<BANKTRANLIST>\n";
    for (int i = 0; i < n; ++i) {
        // Unsigned wrap-around is intended; the shifts below then take different bits for each
        // value.
        const unsigned h = unsigned(i) * 2654435761u;
        char date[16];
        std::snprintf(date, sizeof date, "2024%02u%02u", 1 + (h >> 3) % 12, 1 + (h >> 7) % 28);
        const bool income = (h >> 11) % 5 == 0;
        // Cents run from 10 to 99, so they have two digits without padding.
        const std::string amount = std::to_string((h >> 4) % 100000 / 100) + "." + std::to_string(10 + h % 90);
        text += "<STMTTRN>\n<TRNTYPE>" + std::string(income ? "CREDIT" : "DEBIT") + "\n<DTPOSTED>" + date +
                "\n<TRNAMT>" + (income ? "" : "-") + amount + "\n<FITID>" + std::to_string(i) + "\n";
        // Check numbers go to some of the debits and to no credit.
        if (!income && (h >> 13) % 3 == 0) text += "<CHECKNUM>" + std::to_string(1000 + i) + "\n";
        // At most 2,000 payees and 300 memos can occur, so in a large statement most look-ups find
        // a name that is already there.
        text += "<NAME>" + std::string(payees[(h >> 8) % 10]) + " " + std::to_string((h >> 12) % 200) +
                "\n<MEMO>memo " + std::to_string((h >> 16) % 300) + "\n</STMTTRN>\n";
    }
    return text + "</BANKTRANLIST>\n</STMTRS></STMTTRNRS></BANKMSGSRSV1></OFX>\n";
}

// Accepts the three success codes, because a finished insert reports DONE and a found row ROW; any
// other ends the program with SQLite's message.
void Check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
}

// The same rows into SQLite: the four tables, name look-ups by a NOCASE
// index, one transaction.
double SqliteImport(const std::string& path, const std::vector<penwick::TImportRow>& rows) {
    sqlite3* db = nullptr;
    Check(sqlite3_open(path.c_str(), &db), db);
    // NOCASE is set on the name columns, so the equality look-ups and the name indexes follow the
    // same rule. The tables are made before the clock starts.
    Check(sqlite3_exec(db,
                       "CREATE TABLE payee (PayeeID TEXT PRIMARY KEY, Payee TEXT COLLATE NOCASE, Expense INT);"
                       "CREATE INDEX PayeeIdx ON payee (Payee);"
                       "CREATE TABLE memo (MemoID TEXT PRIMARY KEY, Memo TEXT COLLATE NOCASE, Expense INT);"
                       "CREATE INDEX MemoIdx ON memo (Memo);"
                       "CREATE TABLE paytype (PayTypeID TEXT PRIMARY KEY, PayType TEXT COLLATE NOCASE);"
                       "INSERT INTO paytype VALUES ('c', 'Check'), ('v', 'Void');"
                       "CREATE TABLE register (RegisterID TEXT PRIMARY KEY, FileID TEXT, TransDate TEXT, CheckNo INT,"
                       " PayTypeID TEXT, PayeeID TEXT, MemoID TEXT, Expense INT, Amount REAL, Print INT, "
                       "\"Select\" INT);"
                       "CREATE INDEX FileIDIdx ON register (FileID, TransDate, RegisterID);",
                       nullptr, nullptr, nullptr),
          db);
    const auto start = Clock::now();
    Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    sqlite3_stmt *findPayee, *addPayee, *findMemo, *addMemo, *findType, *addType, *addRow;
    sqlite3_prepare_v2(db, "SELECT PayeeID FROM payee WHERE Payee = ?", -1, &findPayee, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO payee VALUES (?, ?, ?)", -1, &addPayee, nullptr);
    sqlite3_prepare_v2(db, "SELECT MemoID FROM memo WHERE Memo = ?", -1, &findMemo, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO memo VALUES (?, ?, ?)", -1, &addMemo, nullptr);
    sqlite3_prepare_v2(db, "SELECT PayTypeID FROM paytype WHERE PayType = ?", -1, &findType, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO paytype VALUES (?, ?)", -1, &addType, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO register VALUES (?, 'F', ?, ?, ?, ?, ?, ?, ?, 0, 1)", -1, &addRow, nullptr);
    // One counter serves all tables, which keeps new keys distinct. If the first row is an expense
    // with a check number, its payee becomes k1, its memo k2, its type is the existing c, and the
    // row is r3.
    long next = 0;
    // Returns the key stored under a name, adding the name first if it is absent. Later rows of
    // the same transaction find names added by earlier ones.
    auto findOrAdd = [&](sqlite3_stmt* find, sqlite3_stmt* add, const std::string& name, bool expense) {
        // Reset comes before binding because the previous call may have left the statement on a
        // row, where SQLite refuses new bindings.
        sqlite3_reset(find);
        sqlite3_bind_text(find, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        // The text is copied at once, as SQLite's pointer ends with the next reset or step.
        if (sqlite3_step(find) == SQLITE_ROW) return std::string(reinterpret_cast<const char*>(sqlite3_column_text(find, 0)));
        const std::string id = "k" + std::to_string(++next);
        sqlite3_reset(add);
        sqlite3_bind_text(add, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(add, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        // Payees and memos take a third value, the expense flag; pay types have two.
        if (sqlite3_bind_parameter_count(add) == 3) sqlite3_bind_int(add, 3, expense);
        Check(sqlite3_step(add), db);
        return id;
    };
    for (const penwick::TImportRow& r : rows) {
        const bool expense = !r.Income;
        const std::string payee = findOrAdd(findPayee, addPayee, r.Payee, expense);
        const std::string memo = findOrAdd(findMemo, addMemo, r.Memo, expense);
        std::string type;
        // A PayType made of digits alone is a check number: "1001" is stored as CheckNo 1001 with
        // the type Check. Other text is looked up as a type name. An empty one does not count as a
        // number.
        bool number = !r.PayType.empty() && r.PayType.find_first_not_of("0123456789") == std::string::npos;
        // Income rows keep an empty type and skip this look-up.
        if (expense) type = findOrAdd(findType, addType, number ? "Check" : r.PayType, true);
        sqlite3_reset(addRow);
        const std::string id = "r" + std::to_string(++next);
        sqlite3_bind_text(addRow, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(addRow, 2, *r.Date);
        // Bindings survive a reset, so null has to be bound explicitly, or the previous row's
        // check number would be stored again.
        if (number) sqlite3_bind_int64(addRow, 3, std::atoll(r.PayType.c_str()));
        else sqlite3_bind_null(addRow, 3);
        sqlite3_bind_text(addRow, 4, type.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(addRow, 5, payee.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(addRow, 6, memo.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(addRow, 7, expense);
        // Amounts are held in ten-thousandths, so 227100 becomes 22.71. Income is read only where
        // it is present, since its absence is what makes a row an expense; an expense without an
        // amount counts as 0.
        sqlite3_bind_double(addRow, 8, double(expense ? r.Expense.value_or(0) : *r.Income) / 10000.0);
        Check(sqlite3_step(addRow), db);
    }
    // Look-ups may still stand on a row here. Finalizing them all also lets sqlite3_close succeed.
    for (sqlite3_stmt* s : {findPayee, addPayee, findMemo, addMemo, findType, addType, addRow}) sqlite3_finalize(s);
    Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    // Taken after COMMIT, so writing the transaction out is part of the time.
    const double seconds = Seconds(start);
    sqlite3_close(db);
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 10000;
    std::string folder = argc > 2 ? argv[2] : "";
    if (folder.empty()) {
        // A writable array, because mkdtemp fills in the name in place.
        char pattern[] = "/tmp/regimportXXXXXX";
        folder = mkdtemp(pattern);
    }
    const std::string data = folder + "/data/", cache = folder + "/cache/";
    os::ForceFolders(data);
    os::ForceFolders(cache);
    const std::string ofx = folder + "/statement.ofx";
    // Written before the clock starts: generating the statement is not timed, reading it back is.
    os::ReplaceWholeFile(ofx, MakeOfx(n));
    std::printf("%d transactions, folder %s\n", n, folder.c_str());

    // The private folder, the tables and the key folder are set in turn before the register
    // connects and rows are posted.
    quarry::DefaultSession()->SetPrivateDir(cache);
    penwick::PrepareDataFolder(*quarry::DefaultSession(), data, "bench-password");
    penwick::SetRecordKeyFolder(data);
    double ours = 0, read = 0, stage = 0, post = 0;
    std::vector<penwick::TImportRow> rows;
    {
        penwick::TRegisterData pw;
        pw.Connect(data, "bench-password", cache);
        penwick::TImportContext context;
        context.FileName = ofx;
        // A fixed day makes the import independent of when the benchmark runs.
        context.Today = 45000;
        auto start = Clock::now();
        const penwick::TImportFile file = penwick::ReadImportFile(ofx, penwick::TImportKind::Ofx, context);
        read = Seconds(start);
        auto t = Clock::now();
        penwick::TImportStaging staging;
        staging.Load(file);
        // Assigned to the outer variable because the staging object ends with this block, while
        // SQLite needs the rows later.
        rows = staging.Rows();
        stage = Seconds(t);
        t = Clock::now();
        penwick::TImportPostOptions options;
        options.FileID = "zBench00";
        const size_t posted = penwick::PostImportRows(pw.PWDB, rows, options);
        post = Seconds(t);
        // Measured from the first start, so it spans all three steps. Dropping the staging table
        // and disconnecting come after and are not counted.
        ours = Seconds(start);
        // Fewer rows than generated would make the times incomparable, so a difference is
        // reported; the run still goes on.
        if (posted != size_t(n)) std::fprintf(stderr, "posted %zu of %d\n", posted, n);
        staging.Drop();
        pw.Disconnect();
    }
    const double theirs = SqliteImport(folder + "/register.sqlite", rows);
    std::printf("ours   : %.3f s (read %.3f, staging %.3f, posting %.3f)\n", ours, read, stage, post);
    std::printf("sqlite : %.3f s (the same rows and look-ups, one transaction)\n", theirs);
    // The test avoids a division by zero.
    std::printf("ratio ours / sqlite: %.1f\n", theirs > 0 ? ours / theirs : 0.0);
    quarry::FinalizeQuarryComponents();
    return 0;
}
