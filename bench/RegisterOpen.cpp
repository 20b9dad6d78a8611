// bench-libs: app_main sqlite3
// Opening a register of N transactions in the register's main window (the
// register query with its running balance, the after-open step, and the
// first page of the grid painted), beside SQLite computing the same rows
// (the same joins, the balance as a window sum plus the beginning balance)
// on the same data, in one run. Also the program's whole start on that
// register (login hooks answered), the footer totals, which walk the file's
// rows apart from the query, one edit, one delete and one add of a
// transaction with what the window does after them (the register brought up
// to date, or the totals that reopen it; the row found again, the grid
// repainted), and the process's peak memory before SQLite's part.
//   bench_RegisterOpen [transactions] [scratch folder]
// Runs offscreen unless a display is set.
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <QApplication>
#include <QPixmap>

#include "app/rules/AppSql.h"
#include "app/rules/RecordKeys.h"
#include "app/main/RowSql.h"
#include "app/main/frmMainu.h"
#include "engine/components/QuarryTable.h"
#include "platform/rtl/Currency.h"
#include "platform/ui/Application.h"
#include "platform/ui/GuardedApplication.h"

namespace {

using namespace penwick;
using Clock = std::chrono::steady_clock;

// The steady clock does not jump when the system time is set, so a difference of two readings is
// real elapsed time.
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Lets through the three codes that mean success for some call: OK from exec, prepare and open,
// ROW and DONE from step. Anything else prints the connection's last message and ends the whole
// process with status 1, so callers carry no error paths.
void Check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
}

// Keys in the order they are made, as NewID's are, without its pause.
std::string Key(char first, int n) {
    // Digits come before letters in ASCII, so keys compare as text in the order of their numbers.
    // The SQLite query sums its balance in key order and relies on that.
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string key(8, '0');
    key[0] = first;
    // Writes base 36 from the last place leftwards, leaving place 0 for the letter. For n = 37
    // place 7 gets '1', n becomes 1, place 6 gets '1', and the key is R0000011. Seven places hold
    // more than any int, so no digit is lost.
    for (int i = 7; i > 0; --i, n /= 36) key[size_t(i)] = digits[n % 36];
    return key;
}

// One transaction as both sides load it. An empty PayTypeID stands for no pay type and is stored
// as no value, not as an empty string.
struct TRow {
    std::string Id, PayTypeID, PayeeID, MemoID;
    int Day;  // 2020-01-01 + Day
    // Positive for income and expense alike; Expense decides whether the balance adds or subtracts
    // it.
    int64_t Cents;
    bool Expense, Cleared;
    int CheckNo;  // 0: none
};

// The single source of the rows for both databases. After the timed changes main applies the same
// edit and delete here, so that SQLite is loaded with what the register then holds.
struct TData {
    std::string FileID;
    // Must stay equal to the 1250.00 that FillRegister writes as BeginBal, or the last balances
    // cannot agree.
    int64_t BeginCents = 125000;
    std::vector<std::pair<std::string, std::string>> PayTypes, Payees, Memos;  // key, name
    std::vector<TRow> Rows;
};

std::string DateText(int day) {
    // Days from 2020-01-01 in 28-day months, enough for dates that sort.
    char text[32];
    // A year is 12 * 28 = 336 days here. Day 100 gives 100 / 28 = 3, so month 4, and 100 % 28 =
    // 16, so day 17: 2020-04-17. Zero padding keeps text order equal to day order.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", 2020 + day / 336, 1 + day / 28 % 12, 1 + day % 28);
    return text;
}

// Needs at least one pay type, since an expense picks one by a remainder of the list's size. The
// pay types come from the register the program made, while payees and memos are made here.
TData MakeRows(int count, const std::string& fileID, const std::vector<std::pair<std::string, std::string>>& payTypes) {
    TData d;
    d.FileID = fileID;
    d.PayTypes = payTypes;
    for (int i = 0; i < 40; ++i) d.Payees.emplace_back(Key('P', i), "Payee " + std::to_string(i));
    for (int i = 0; i < 20; ++i) d.Memos.emplace_back(Key('M', i), "Memo " + std::to_string(i));
    uint32_t seed = 7;
    // A linear congruential generator whose unsigned arithmetic wraps at 2^32 by definition. The
    // fixed seed repeats the same draws on every run; adding, removing or reordering a call to
    // next changes all the rows after it.
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    int checkNo = 1000;
    for (int i = 0; i < count; ++i) {
        TRow r;
        r.Id = Key('R', i);
        // About four rows in five are expenses. The first draw is 7 * 1103515245 + 12345 modulo
        // 2^32 = 3429651764, which leaves 4 when divided by 5, so row 0 is an expense.
        r.Expense = next() % 5 != 0;
        r.PayTypeID = r.Expense ? d.PayTypes[next() % d.PayTypes.size()].first : "";
        r.PayeeID = d.Payees[next() % d.Payees.size()].first;
        r.MemoID = d.Memos[next() % d.Memos.size()].first;
        // Thirty transactions share a day. With 100,000 rows the last one has day 3333, which
        // DateText writes as 2029-12-02, still before the 2030-01-01 of the row that main adds.
        r.Day = i / 30;
        r.Cents = int64_t(next() % 50000) + 100;
        // The last 40 rows stay uncleared; with 40 rows or fewer none is cleared.
        r.Cleared = i < count - 40;
        // The condition is the whole of Expense && next() % 2, so income rows draw no number here
        // and get 0. The first check is number 1001.
        r.CheckNo = r.Expense && next() % 2 ? ++checkNo : 0;
        d.Rows.push_back(r);
    }
    return d;
}

// The rows into the register's tables, in transactions of a few thousand.
void FillRegister(TRegisterData& data, const TData& d) {
    quarry::TQuarryDatabase& db = data.PWDB;
    // The file row already exists, made by the program's first start, so it is updated and not
    // inserted. The amount is BeginCents written in whole units.
    ExecSql(db, "UPDATE \"file\" SET FileName = 'Bench', BeginBal = 1250.00 WHERE FileID = " + SqlQuoted(d.FileID));
    for (const auto& [id, name] : d.Payees)
        ExecSql(db, "INSERT INTO Payee (PayeeID, Payee, Expense) VALUES (" + SqlQuoted(id) + ", " + SqlQuoted(name) +
                        ", TRUE)");
    for (const auto& [id, name] : d.Memos)
        ExecSql(db, "INSERT INTO Memo (MemoID, Memo, Expense) VALUES (" + SqlQuoted(id) + ", " + SqlQuoted(name) +
                        ", TRUE)");
    quarry::TQuarryTable reg;
    reg.SetDatabaseName(TRegisterData::DatabaseName);
    reg.SetTableName("register");
    reg.Open();
    // The fields are looked up by name once, before the loop, instead of for every row. The
    // numbers used below follow this order, so a field inserted in the middle shifts all the later
    // ones.
    db::TField* f[11] = {reg.FieldByName("RegisterID"), reg.FieldByName("FileID"),  reg.FieldByName("TransDate"),
                         reg.FieldByName("PayTypeID"),  reg.FieldByName("PayeeID"), reg.FieldByName("MemoID"),
                         reg.FieldByName("Expense"),    reg.FieldByName("Amount"),  reg.FieldByName("ClearDate"),
                         reg.FieldByName("CheckNo"),    reg.FieldByName("Print")};
    for (size_t i = 0; i < d.Rows.size(); ++i) {
        // At row 0 no transaction is open and one is just started; at row 5000 the first batch is
        // committed and the next begun. The last batch, full or not, is committed after the loop.
        if (i % 5000 == 0) {
            if (db.InTransaction()) db.Commit();
            db.StartTransaction();
        }
        const TRow& r = d.Rows[i];
        reg.Append();
        f[0]->SetAsString(r.Id);
        f[1]->SetAsString(d.FileID);
        f[2]->SetAsString(DateText(r.Day));
        // Pay type, clear date and check number are left unset when the row has none, matching the
        // NULLs that RunSqlite binds.
        if (!r.PayTypeID.empty()) f[3]->SetAsString(r.PayTypeID);
        f[4]->SetAsString(r.PayeeID);
        f[5]->SetAsString(r.MemoID);
        f[6]->SetAsBoolean(r.Expense);
        f[7]->SetAsFloat(double(r.Cents) / 100.0);
        if (r.Cleared) f[8]->SetAsString(DateText(r.Day + 2));
        if (r.CheckNo) f[9]->SetAsInteger(r.CheckNo);
        f[10]->SetAsBoolean(false);
        reg.Post();
    }
    if (db.InTransaction()) db.Commit();
}

// What SQLite's run is judged by: the time of the query alone, and the row count and last balance
// in cents that main compares with the register's.
struct TLite {
    double Seconds = 0;
    int64_t LastBalance = 0;
    int Rows = 0;
};

// Loads the rows into a new file and times only the query, from its preparation to its last row.
// The loading is outside the time, as FillRegister is outside the register's.
TLite RunSqlite(const std::string& folder, const TData& d) {
    sqlite3* lite = nullptr;
    const std::string file = folder + "/register.sqlite";
    // A scratch folder given on the command line may still hold the file of an earlier run, and
    // CREATE TABLE would then fail.
    std::remove(file.c_str());
    Check(sqlite3_open(file.c_str(), &lite), lite);
    // BeginBal and Amount are integers in cents, so SQLite's sum is exact and its result can be
    // compared without rounding.
    const char* schema =
        "CREATE TABLE file (FileID TEXT PRIMARY KEY, FileName TEXT, BeginBal INTEGER);"
        "CREATE TABLE paytype (PayTypeID TEXT PRIMARY KEY, PayType TEXT);"
        "CREATE TABLE payee (PayeeID TEXT PRIMARY KEY, Payee TEXT, Payee2 TEXT, Payee3 TEXT, Payee4 TEXT);"
        "CREATE TABLE memo (MemoID TEXT PRIMARY KEY, Memo TEXT, Description1 TEXT, Description2 TEXT, "
        "Description3 TEXT);"
        "CREATE TABLE register (RegisterID TEXT PRIMARY KEY, PayTypeID TEXT, FileID TEXT, TransDate TEXT, "
        "MemoID TEXT, PayeeID TEXT, Tax INTEGER, Note1 TEXT, Note2 TEXT, Note3 TEXT, CheckNo INTEGER, "
        "Amount INTEGER, Expense INTEGER, ClearDate TEXT, \"Select\" INTEGER, \"Print\" INTEGER);"
        "CREATE INDEX RegisterFile ON register (FileID);";
    Check(sqlite3_exec(lite, schema, nullptr, nullptr, nullptr), lite);
    // One transaction around all the inserts; without it SQLite would commit each statement on its
    // own.
    Check(sqlite3_exec(lite, "BEGIN", nullptr, nullptr, nullptr), lite);
    auto exec = [&](const std::string& text) { Check(sqlite3_exec(lite, text.c_str(), nullptr, nullptr, nullptr), lite); };
    exec("INSERT INTO file VALUES ('" + d.FileID + "', 'Bench', " + std::to_string(d.BeginCents) + ")");
    for (const auto& [id, name] : d.PayTypes) exec("INSERT INTO paytype VALUES ('" + id + "', '" + name + "')");
    for (const auto& [id, name] : d.Payees) exec("INSERT INTO payee VALUES ('" + id + "', '" + name + "', '', '', '')");
    for (const auto& [id, name] : d.Memos) exec("INSERT INTO memo VALUES ('" + id + "', '" + name + "', '', '', '')");
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(lite,
                             "INSERT INTO register VALUES (?, ?, ?, ?, ?, ?, 0, NULL, NULL, NULL, ?, ?, ?, ?, 0, 0)",
                             -1, &insert, nullptr),
          lite);
    for (const TRow& r : d.Rows) {
        const std::string date = DateText(r.Day), cleared = r.Cleared ? DateText(r.Day + 2) : "";
        // SQLITE_TRANSIENT makes SQLite copy the text during the call, so the bound strings need
        // not outlive it.
        sqlite3_bind_text(insert, 1, r.Id.c_str(), -1, SQLITE_TRANSIENT);
        // A reset does not clear bindings. Both branches must bind, or an income row would keep
        // the pay type of the row before it; the same goes for the check number and the clear
        // date.
        if (r.PayTypeID.empty()) sqlite3_bind_null(insert, 2);
        else sqlite3_bind_text(insert, 2, r.PayTypeID.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, d.FileID.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 4, date.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 5, r.MemoID.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 6, r.PayeeID.c_str(), -1, SQLITE_TRANSIENT);
        if (r.CheckNo) sqlite3_bind_int(insert, 7, r.CheckNo);
        else sqlite3_bind_null(insert, 7);
        sqlite3_bind_int64(insert, 8, r.Cents);
        sqlite3_bind_int(insert, 9, r.Expense ? 1 : 0);
        if (r.Cleared) sqlite3_bind_text(insert, 10, cleared.c_str(), -1, SQLITE_TRANSIENT);
        else sqlite3_bind_null(insert, 10);
        Check(sqlite3_step(insert), lite);
        // A statement that has been stepped must be reset before new values can be bound to it.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Check(sqlite3_exec(lite, "COMMIT", nullptr, nullptr, nullptr), lite);

    // The register's rows: the same columns, joins and balance rule.
    const char* query =
        "SELECT r.RegisterID, r.PayTypeID, r.FileID, r.TransDate, p.PayType, r.MemoID, r.PayeeID, r.Tax, r.Note1, "
        "r.Note2, r.Note3, r.CheckNo, y.Payee, y.Payee2, y.Payee3, y.Payee4, m.Memo, m.Description1, "
        "m.Description2, m.Description3, r.Amount, r.Expense, r.ClearDate, r.\"Select\", r.\"Print\", "
        "f.BeginBal + SUM(CASE WHEN r.Expense = 0 THEN r.Amount WHEN p.PayType = 'Void' THEN 0 ELSE -r.Amount END) "
        "OVER (ORDER BY r.RegisterID) AS Balance "
        "FROM register r LEFT OUTER JOIN paytype p ON r.PayTypeID = p.PayTypeID "
        "LEFT OUTER JOIN payee y ON y.PayeeID = r.PayeeID LEFT OUTER JOIN memo m ON m.MemoID = r.MemoID, file f "
        "WHERE r.FileID = ?1 AND r.FileID = f.FileID ORDER BY r.RegisterID";
    TLite result;
    // Preparing is inside the time, since SQLite plans the query there.
    const auto start = Clock::now();
    sqlite3_stmt* st = nullptr;
    Check(sqlite3_prepare_v2(lite, query, -1, &st, nullptr), lite);
    sqlite3_bind_text(st, 1, d.FileID.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(st) == SQLITE_ROW) {
        // Every column read, as a result that a grid shows is.
        for (int c = 0; c < 25; ++c) (void)sqlite3_column_text(st, c);
        // Balance is the 26th column, so its index is 25, after the 25 read in the loop. The value
        // is overwritten on each row, which leaves that of the last one; a column added to the
        // query must move both numbers.
        result.LastBalance = sqlite3_column_int64(st, 25);
        ++result.Rows;
    }
    sqlite3_finalize(st);
    result.Seconds = Seconds(start);
    // The statement is finalized before this, because sqlite3_close refuses a connection that
    // still has open statements.
    sqlite3_close(lite);
    return result;
}

// A line of /proc/self/status in MB ("VmHWM", "VmRSS"); 0 when not there.
double StatusMB(const char* name) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    double kb = 0;
    const size_t n = std::strlen(name);
    // The colon test keeps a name from matching a longer one that starts with it. atof skips the
    // blanks and stops at the unit, so "VmHWM:  153600 kB" gives 153600 and the function returns
    // 150.
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, name, n) == 0 && line[n] == ':') kb = std::atof(line + n + 1);
    std::fclose(f);
    return kb / 1024.0;
}

void Settle() {
    // Handling an event can post new ones, so the queue is run several times and not just once.
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

TMainOptions Options() {
    TMainOptions options;
    // The first start finds no user and inserts one; the second start on the same folder finds
    // that user and returns its key. Thus both starts get through the login without a person.
    options.Dialogs.Login = [](IRegisterHost& host) -> std::optional<std::string> {
        auto rows = SelectSql(host.Data().PWDB, "SELECT UserID FROM \"user\"");
        if (!rows.empty()) return *rows[0][0];
        const std::string id = NewID();
        ExecSql(host.Data().PWDB, "INSERT INTO \"user\" (UserID, \"User\") VALUES (" + SqlQuoted(id) + ", 'ann')");
        return id;
    };
    options.Dialogs.ChooseFile = [](IRegisterHost&, const std::string&) { return std::optional<std::string>(); };
    options.Dialogs.NewFile = [](IRegisterHost&) { return false; };
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    std::string folder = argc > 2 ? argv[2] : "";
    if (folder.empty()) {
        // mkdtemp replaces the X's in place, so the pattern must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/registeropenXXXXXX";
        folder = mkdtemp(pattern);
    }
    setenv("PENWICK_HOME", (folder + "/home").c_str(), 1);
    // Qt reads the platform name when the application object is constructed, so this has to come
    // before it. A platform already chosen in the environment is kept.
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ui::TGuardedApplication app(argc, argv);
    ui::Application().Initialize();
    ui::ApplySlateStyle();
    bool failed = false;
    // An exception that reaches the application is only printed and remembered here, so the run
    // goes on. The flag is tested after each start and once more for the exit status.
    ui::Application().OnException = [&](const std::string& m) {
        std::fprintf(stderr, "bench_RegisterOpen: %s\n", m.c_str());
        failed = true;
    };
    std::printf("%d transactions, folder %s\n", count, folder.c_str());

    // The first start makes the user and the file; the rows go in after it.
    TData d;
    {
        // This window lives in a block of its own, so it is destroyed before the timed start makes
        // its own one.
        TfrmMain w(Options());
        w.FormCreate();
        if (failed || !w.Started()) return 1;
        std::vector<std::pair<std::string, std::string>> payTypes;
        for (auto& row : SelectSql(w.Data().PWDB, "SELECT PayTypeID, PayType FROM PayType"))
            payTypes.emplace_back(*row[0], *row[1]);
        d = MakeRows(count, w.Data().FileID(), payTypes);
        const auto fillStart = Clock::now();
        FillRegister(w.Data(), d);
        std::printf("filled in %.1f s\n", Seconds(fillStart));
        w.close();
    }
    // VmHWM is a high-water mark and does not go down when memory is freed, while VmRSS is what is
    // resident now. The later peaks therefore include the fill's.
    const double fillPeak = StatusMB("VmHWM"), afterFill = StatusMB("VmRSS");

    // The program's start on that register, then one open of it in detail.
    const auto startStart = Clock::now();
    TfrmMain w(Options());
    w.FormCreate();
    w.resize(1000, 700);
    Settle();
    // Grabbing renders the window into a pixmap, so the painting is really done and falls within
    // the time, even offscreen.
    QPixmap first = w.grab();
    const double start = Seconds(startStart);
    if (failed || !w.Started() || first.isNull()) return 1;
    const double startPeak = StatusMB("VmHWM"), afterStart = StatusMB("VmRSS");

    quarry::TQuarryQuery& q = w.View().qryRegister;
    Clock::time_point opening, opened, balanced;
    // The handler already set is kept and called from the new one, or the after-open step would be
    // lost. The two readings around that call separate the query from the step.
    const auto afterOpen = q.AfterOpen;
    q.BeforeOpen = [&](db::TDataSet*) { opening = Clock::now(); };
    q.AfterOpen = [&](db::TDataSet* ds) {
        opened = Clock::now();
        afterOpen(ds);
        balanced = Clock::now();
    };
    // Closed before the clock starts, so that the time covers an open and not the closing of the
    // old result.
    q.Close();
    const auto openStart = Clock::now();
    w.View().Reopen();
    w.gridRegister->repaint();
    QPixmap page = w.gridRegister->grab();
    const auto painted = Clock::now();
    // The parts are worked out here, before the edit, delete and add, because the hooks stay in
    // place and a later open overwrites the three times. The paint part also holds whatever Reopen
    // does after the hook returns.
    const double query = std::chrono::duration<double>(opened - opening).count();
    const double balance = std::chrono::duration<double>(balanced - opened).count();
    const double paint = std::chrono::duration<double>(painted - balanced).count();
    const double ours = std::chrono::duration<double>(painted - openStart).count();
    const int rows = q.RecordCount();
    q.Last();
    // The currency is an integer in units of 1 / CurrencyScale, so dividing by a hundredth of that
    // scale leaves cents, the unit of SQLite's figure.
    const int64_t ourLast = int64_t(q.FieldByName("Balance")->AsCurrency()) / (rtl::CurrencyScale / 100);

    const auto totalsStart = Clock::now();
    w.View().CalcBankBalance();
    const double bankTotal = Seconds(totalsStart);

    // A change as the commands finish it: the register brought up to date
    // (or the totals, which reopen it), the row found again, the grid
    // repainted; the change's row read before it as the commands read it.
    using TKind = TRegisterView::TChangeKind;
    // Shared by the three timed changes. The id names the changed row and current the row to stand
    // on afterwards; they differ for a delete, whose own row is gone.
    auto afterChange = [&](TKind kind, const std::string& id, const TRegisterView::TRowFacts& before,
                           const std::string& current) {
        w.RegisterChanged(kind, id, before);
        w.View().LocateRegisterID(current);
        w.gridRegister->repaint();
    };
    const std::string edited = d.Rows[d.Rows.size() / 2].Id;
    const auto editStart = Clock::now();
    // Read before the UPDATE, because afterwards the old amount is no longer there to be read. The
    // reading is part of the time.
    auto before = w.View().RowFacts(edited);
    ExecSql(w.Data().PWDB, "UPDATE Register SET Amount = Amount + 1 WHERE RegisterID = " + SqlQuoted(edited));
    afterChange(TKind::Changed, edited, before, edited);
    const double editSeconds = Seconds(editStart);
    const std::string deleted = d.Rows[d.Rows.size() / 3].Id;
    const auto deleteStart = Clock::now();
    before = w.View().RowFacts(deleted);
    ExecSql(w.Data().PWDB, DeleteTransactionSql(deleted));
    afterChange(TKind::Deleted, deleted, before, edited);
    const double deleteSeconds = Seconds(deleteStart);
    // An add as the add and copy commands make it: the next key, today's date.
    const std::string added = NewID();
    // Started after NewID, so the pause that NewID makes is not counted as part of the add.
    const auto addStart = Clock::now();
    before = w.View().RowFacts(added);
    ExecSql(w.Data().PWDB,
            "INSERT INTO Register (RegisterID, FileID, TransDate, PayTypeID, PayeeID, MemoID, Expense, Amount, "
            "\"Print\") VALUES (" + SqlQuoted(added) + ", " + SqlQuoted(d.FileID) + ", '2030-01-01', " +
                SqlQuoted(d.PayTypes[0].first) + ", " + SqlQuoted(d.Payees[0].first) + ", " +
                SqlQuoted(d.Memos[0].first) + ", TRUE, 12.34, FALSE)");
    afterChange(TKind::Added, added, before, added);
    const double addSeconds = Seconds(addStart);
    const bool addedLast = w.View().CurrentRegisterID() == added;
    // And deleted again: the figures below are compared with SQLite's.
    before = w.View().RowFacts(added);
    ExecSql(w.Data().PWDB, DeleteTransactionSql(added));
    // This delete is not timed, so the row is neither located nor the grid repainted; only the
    // register is brought up to date for the figures read below.
    w.RegisterChanged(TKind::Deleted, added, before);
    // Undone in the figures SQLite is compared with: one row less, one more
    // unit on the edited amount.
    for (TRow& r : d.Rows)
        if (r.Id == edited) r.Cents += 100;
    // No row has been added to or removed from d.Rows since the delete, so a third of its size is
    // still the index of the deleted row. For 100,000 rows that is 33333, and the edited one is
    // 50000.
    d.Rows.erase(d.Rows.begin() + ptrdiff_t(d.Rows.size() / 3));
    const int rowsAfter = q.RecordCount();
    q.Last();
    const int64_t lastAfter = int64_t(q.FieldByName("Balance")->AsCurrency()) / (rtl::CurrencyScale / 100);
    struct rusage usage {};
    // Taken before RunSqlite, because SQLite runs in this same process and its memory would raise
    // the peak.
    getrusage(RUSAGE_SELF, &usage);

    const TLite lite = RunSqlite(folder, d);

    std::printf("%-44s %10s %10s %8s\n", "step", "ours s", "sqlite s", "ratio");
    std::printf("%-44s %10.3f %10.3f %8.2f\n", "open: query, balance, first page painted", ours, lite.Seconds,
                ours / lite.Seconds);
    std::printf("%-44s %10.3f\n", "  the register query (canned result)", query);
    std::printf("%-44s %10.3f\n", "  the after-open step", balance);
    std::printf("%-44s %10.3f\n", "  last row, first page of the grid painted", paint);
    std::printf("%-44s %10.3f\n", "a footer total (Bank, a walk of the rows)", bankTotal);
    std::printf("%-44s %10.3f\n", "program start up to the window painted", start);
    std::printf("%-44s %10.3f\n", "one edit to the register repainted", editSeconds);
    std::printf("%-44s %10.3f\n", "one delete to the register repainted", deleteSeconds);
    std::printf("%-44s %10.3f%s\n", "one add to the register repainted", addSeconds, addedLast ? "" : " (not current!)");
    std::printf("%-44s %10.1f\n", "peak memory so far, MB (the fill included)", double(usage.ru_maxrss) / 1024.0);
    std::printf("%-44s %10.1f (%.1f in use after it)\n", "  peak memory of the fill, MB", fillPeak, afterFill);
    std::printf("%-44s %10.1f (%.1f in use after it)\n", "  peak memory up to the start painted, MB", startPeak,
                afterStart);
    // The goals, set for a register of 100,000 transactions.
    auto goal = [](const char* what, double value, double limit, const char* unit) {
        std::printf("goal: %-40s %8.3f %s <= %g %s: %s\n", what, value, unit, limit, unit,
                    value <= limit ? "met" : "NOT met");
    };
    goal("start to the register painted", start, 1.5, "s");
    // The slowest of the three changes has to meet the goal, not their average.
    goal("a change to the register repainted", std::max({editSeconds, deleteSeconds, addSeconds}), 0.3, "s");
    goal("program peak memory (the fill included)", double(usage.ru_maxrss) / 1024.0, 150, "MB");
    std::printf("rows %d (before the delete %d) / %d, last balance in cents %lld (before the changes %lld) / %lld\n",
                rowsAfter, rows, lite.Rows, static_cast<long long>(lastAfter), static_cast<long long>(ourLast),
                static_cast<long long>(lite.LastBalance));
    w.close();
    // Only the agreement of rows and last balance, and no reported exception, decide the status. A
    // missed goal is printed but does not fail the run.
    return rowsAfter == lite.Rows && lastAfter == lite.LastBalance && !failed ? 0 : 1;
}
