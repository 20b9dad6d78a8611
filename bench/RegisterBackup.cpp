// bench-libs: app
// The register's backup and restore of a data folder of 100,000 transactions,
// next to Info-ZIP's zip -1 and unzip on the same table files, in one run.
// Ours: the backup as the Backup command writes it; the restore as the
// Restore command runs it (extract into a fresh folder, open and verify every
// table, swap by rename), and its extraction alone. The folder is built in a
// scratch folder and removed after.
//   bench_RegisterBackup [transactions] [scratch folder]
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/rules/AppSql.h"
#include "app/rules/DataBackup.h"
#include "app/rules/DataFolder.h"
#include "app/rules/RegisterData.h"
#include "archive/Satchel.h"
#include "engine/components/QuarryEngine.h"
#include "engine/components/QuarrySession.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Builds a data folder, then times packing and unpacking it by the application's own code and by
// command-line tools. The table files' total size, taken after the data connection closes, is the
// yardstick for checking the extraction. Each archive made in the backup steps is the input of the
// matching restore steps, so the order is fixed, and a failed tool or a size mismatch ends the run
// before any ratio is printed.
double Seconds(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }

// std::system returns a wait status, not an exit code, so it is unpacked here. A command ended by
// a signal gives -1, which callers treat like any other non-zero result.
int Run(const std::string& cmd) {
    int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

void Fill(penwick::TRegisterData& data, int transactions) {
    using penwick::ExecSql;
    ExecSql(data.PWDB, "INSERT INTO \"user\" (UserID, \"User\") VALUES ('U0000001', 'Bench')");
    ExecSql(data.PWDB, "INSERT INTO \"file\" (FileID, FileName, BeginBal, UserID) VALUES ('F0000001', 'Bench', 0, "
                       "'U0000001')");
    // One transaction around all the rows spares a commit for each insert.
    data.PWDB.StartTransaction();
    const char* payees[] = {"P0000001", "P0000002", "P0000003", "P0000004"};
    for (int i = 0; i < transactions; ++i) {
        char sql[512];
        // Values cycle with i. For i = 100: key T0000100, date 2022-05-17, payee P0000001, expense
        // TRUE, amount 100.00, note 0. Days stop at 28 so that every month accepts them.
        std::snprintf(sql, sizeof sql,
                      "INSERT INTO \"register\" (RegisterID, FileID, TransDate, CheckNo, PayeeID, Expense, Amount, "
                      "\"Print\", \"Select\", Tax, Note1) VALUES ('T%07d', 'F0000001', '20%02d-%02d-%02d', %d, '%s', "
                      "%s, %d.%02d, FALSE, FALSE, FALSE, 'note %d')",
                      i, 20 + i % 7, 1 + i % 12, 1 + i % 28, i, payees[i % 4], i % 3 ? "TRUE" : "FALSE", i % 900,
                      i % 100, i % 50);
        ExecSql(data.PWDB, sql);
    }
    data.PWDB.Commit();
}

}  // namespace

int main(int argc, char** argv) {
    const int transactions = argc > 1 ? std::atoi(argv[1]) : 100000;
    const fs::path root = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "register-backup-bench";
    // The whole folder is deleted here and again at the end, also when it came from the command
    // line, so it must hold nothing worth keeping.
    fs::remove_all(root);
    const fs::path data = root / "data", priv = root / "private", out = root / "unzip-out", ex = root / "ours-out";
    fs::create_directories(priv);
    const std::string password = "bench table password";
    {
        // The tables have to exist before Connect. Disconnecting comes before the sizes are taken
        // and the files are packed.
        penwick::PrepareDataFolder(*quarry::DefaultSession(), data.string() + "/", password);
        penwick::TRegisterData register_;
        register_.Connect(data.string() + "/", password, priv.string() + "/");
        Fill(register_, transactions);
        register_.Disconnect();
    }
    int64_t bytes = 0;
    // Counts table files alone, so other files in the folder do not distort the size check on the
    // extraction.
    for (const auto& e : fs::directory_iterator(data))
        if (penwick::IsTableFileName(e.path().filename().string())) bytes += static_cast<int64_t>(e.file_size());
    std::printf("data folder: %d transactions, %.1f MB of table files\n", transactions, bytes / 1048576.0);

    const std::string ours = (root / "ours.zip").string(), theirs = (root / "theirs.zip").string();
    auto t = Clock::now();
    penwick::WriteBackup(data.string() + "/", ours);
    const double oursBackup = Seconds(t);
    t = Clock::now();
    // Changing into the folder first stores bare file names in the archive, and lets the shell
    // expand the patterns there.
    if (Run("cd '" + data.string() + "' && zip -1 -q '" + theirs + "' *.dat *.idx *.blb") != 0) return 1;
    const double zipBackup = Seconds(t);

    fs::create_directories(ex);
    t = Clock::now();
    {
        // The block puts the archive object's destruction inside the measured time, along with
        // opening and closing.
        archive::TSatchel zip;
        zip.FileName = ours;
        zip.OpenArchive(64);
        zip.BaseDir = ex.string() + "/";
        zip.ExtractFiles("*.*", 10431, "");
        zip.CloseArchive();
    }
    const double oursExtract = Seconds(t);
    int64_t extracted = 0;
    for (const auto& e : fs::directory_iterator(ex)) extracted += static_cast<int64_t>(e.file_size());
    // Equal totals show that the extraction wrote as much as the folder held; contents are not
    // compared here.
    if (extracted != bytes) {
        std::printf("extraction wrote %lld of %lld bytes\n", static_cast<long long>(extracted),
                    static_cast<long long>(bytes));
        return 1;
    }
    t = Clock::now();
    {
        // Restores over the folder the backup came from. The second step takes the result of the
        // first, so the swap cannot precede the preparation.
        const penwick::TPreparedRestore prepared =
            penwick::PrepareRestore(ours, data.string() + "/", *quarry::DefaultSession());
        penwick::CompleteRestore(prepared);
    }
    const double oursRestore = Seconds(t);
    t = Clock::now();
    // -o overwrites without asking, so the command never waits for an answer.
    if (Run("unzip -q -o '" + theirs + "' -d '" + out.string() + "'") != 0) return 1;
    const double unzipRestore = Seconds(t);
    // The restore makes what it writes durable: the same peer, with the
    // extracted files then flushed to the device.
    fs::remove_all(out);
    t = Clock::now();
    // sync -f flushes the file system that holds the folder. The && passes on a failure of unzip
    // as the command's result.
    if (Run("unzip -q -o '" + theirs + "' -d '" + out.string() + "' && sync -f '" + out.string() + "'") != 0)
        return 1;
    const double unzipSyncRestore = Seconds(t);

    // Ratios are our time divided by the tool's, so smaller is better for ours.
    std::printf("backup:  ours %.3f s, zip -1 %.3f s, ratio %.2f (aim <= 0.50); sizes %.1f MB / %.1f MB\n",
                oursBackup, zipBackup, oursBackup / zipBackup, fs::file_size(ours) / 1048576.0,
                fs::file_size(theirs) / 1048576.0);
    std::printf("extract: ours %.3f s, unzip %.3f s, ratio %.2f (aim <= 0.60)\n", oursExtract, unzipRestore,
                oursExtract / unzipRestore);
    std::printf("restore (extract, open and verify every table, swap): ours %.3f s, unzip %.3f s, ratio %.2f\n",
                oursRestore, unzipRestore, oursRestore / unzipRestore);
    std::printf("restore against unzip and sync: ours %.3f s, unzip + sync %.3f s, ratio %.2f\n", oursRestore,
                unzipSyncRestore, oursRestore / unzipSyncRestore);
    // The components are shut down before the folder with their files is removed.
    quarry::FinalizeQuarryComponents();
    fs::remove_all(root);
    return 0;
}
