// bench-libs: archive
// Adding and extracting a folder of about 100 MB of table-like files with the
// archive component, next to Info-ZIP's zip -1 and unzip on the same data in
// the same run. The data is generated in a scratch folder and removed after.
//   bench_ArchiveAddExtract [megabytes] [scratch folder]
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "archive/Satchel.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }

// Fixed-size records like the engine's table files: keys, dates, amounts, names
// padded with zeros, and an index-like file of sorted keys.
void MakeData(const fs::path& dir, int64_t totalBytes) {
    fs::create_directories(dir);
    const char* payees[] = {"Grocery Mart", "City Power", "Water Works", "Landlord", "Fuel Stop", "Pharmacy"};
    // A fixed seed makes every run produce the same files, so results from different runs can be
    // compared.
    uint32_t x = 12345;
    int64_t written = 0;
    // Files are written whole at 4 MiB each, so the total is rounded up: 100 gives 25 files, 101
    // gives 26.
    for (int f = 0; written < totalBytes; ++f) {
        std::string name = "table" + std::to_string(f) + (f % 3 == 0 ? ".idx" : f % 3 == 1 ? ".dat" : ".blb");
        std::ofstream out(dir / name, std::ios::binary);
        int64_t size = 4 << 20;
        std::string rec(128, '\0');
        for (int64_t i = 0; i < size / 128; ++i) {
            // A linear congruential step that wraps at 32 bits. The fields below are cut from bit
            // 4 upwards, as the lowest bits of such a generator repeat after very few steps.
            x = x * 1103515245u + 12345u;
            // The text is at most 48 characters long and so always fits. The full 128 bytes are
            // written whatever its length, which keeps the records at a fixed size.
            std::snprintf(rec.data(), rec.size(), "K%07lld|2024-%02u-%02u|%s|%u.%02u|memo %u", static_cast<long long>(i),
                          1 + (x >> 8) % 12, 1 + (x >> 12) % 28, payees[(x >> 16) % 6], (x >> 4) % 5000,
                          (x >> 20) % 100, (x >> 24) % 50);
            out.write(rec.data(), static_cast<std::streamsize>(rec.size()));
        }
        written += size;
    }
}

// Gives the command's exit code, or -1 when it was ended by a signal or could not be started, so 0
// alone means success.
int Run(const std::string& cmd) {
    int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    int64_t mb = argc > 1 ? std::atoll(argv[1]) : 100;
    fs::path root = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "archive-bench";
    // The scratch folder is emptied here and removed again at the end. A folder named on the
    // command line therefore loses everything it held before.
    fs::remove_all(root);
    fs::path data = root / "data", oursOut = root / "ours-out", zipOut = root / "zip-out";
    MakeData(data, mb << 20);
    // The output folders are made before any clock starts, so creating them is charged to neither
    // side.
    fs::create_directories(oursOut);
    fs::create_directories(zipOut);
    const std::string oursZip = (root / "ours.zip").string(), infoZip = (root / "infozip.zip").string();

    auto t = Clock::now();
    {
        // The inner block ends the archive object's life before the time is read, so its cleanup
        // counts as part of the work, as process exit does for the external tools.
        archive::TSatchel a;
        a.FileName = oursZip;
        // Mode 1 is the counterpart of the -1 given to zip below. Changing one without the other
        // makes the ratios meaningless.
        a.SetCompressionMode(1);
        a.OpenArchive(archive::fmCreate);
        a.BaseDir = data.string();
        a.AddFiles("*.*", archive::kDefaultSearchAttr, "");
        a.CloseArchive();
    }
    double oursAdd = Seconds(t);
    t = Clock::now();
    {
        archive::TSatchel a;
        a.FileName = oursZip;
        a.OpenArchive(archive::fmOpenRead);
        a.BaseDir = oursOut.string();
        a.ExtractFiles("*.*", archive::kDefaultSearchAttr, "");
        a.CloseArchive();
    }
    double oursExtract = Seconds(t);

    t = Clock::now();
    // zip runs inside the data folder so that it stores names relative to it. The quotes keep
    // paths with spaces in one piece.
    int rz = Run("cd '" + data.string() + "' && zip -q -1 -r '" + infoZip + "' .");
    double zipAdd = Seconds(t);
    t = Clock::now();
    int ru = Run("unzip -q -o '" + infoZip + "' -d '" + zipOut.string() + "'");
    double zipExtract = Seconds(t);
    // Only our own extraction is compared with the source. It happens outside the timed sections,
    // and diff returns 0 only for identical trees.
    int same = Run("diff -r '" + data.string() + "' '" + oursOut.string() + "' >/dev/null");

    std::printf("data: %lld MB of table-like files\n", static_cast<long long>(mb));
    std::printf("%-22s %10s %10s %12s\n", "", "add s", "extract s", "archive MB");
    std::printf("%-22s %10.3f %10.3f %12.2f\n", "ours (mode 1)", oursAdd, oursExtract,
                fs::file_size(oursZip) / 1048576.0);
    // The rows need both tools to have succeeded. Without zip there would be no infozip.zip, and
    // file_size would throw.
    if (rz == 0 && ru == 0)
        std::printf("%-22s %10.3f %10.3f %12.2f\n", "zip -1 / unzip", zipAdd, zipExtract,
                    fs::file_size(infoZip) / 1048576.0);
    if (rz == 0 && ru == 0)
        std::printf("ratio ours/Info-ZIP:   add %.2f  extract %.2f  size %.3f\n", oursAdd / zipAdd,
                    oursExtract / zipExtract,
                    static_cast<double>(fs::file_size(oursZip)) / static_cast<double>(fs::file_size(infoZip)));
    std::printf("extracted tree identical to the source: %s\n", same == 0 ? "yes" : "NO");
    fs::remove_all(root);
    // The exit status reports whether the tree came back intact and says nothing about speed, so a
    // slow run still returns 0.
    return same == 0 ? 0 : 1;
}
