// bench-libs: archive
// Extracting an archive of many small files (70,000 by default, in folders of
// 1,000) with the archive component next to Info-ZIP's unzip on the same
// archive in the same run; adding them next to zip -1 as well. The data is
// generated in a scratch folder and removed afterwards.
//   bench_ArchiveManySmallFiles [files] [scratch folder]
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

int Run(const std::string& cmd) {
    // timeout ends a command that hangs after half an hour, and the empty standard input stops a
    // tool from waiting for an answer to a prompt. The result is then a nonzero code that the
    // caller sees like any other failure.
    int rc = std::system(("timeout 1800 " + cmd + " </dev/null").c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

void MakeData(const fs::path& dir, int files) {
    // The fixed seed gives the same files for the same count, whatever the machine.
    uint32_t x = 4242;
    for (int f = 0; f < files; ++f) {
        fs::path folder = dir / ("part" + std::to_string(f / 1000));
        // The folder is made once, when its first file comes up: file 1234 goes to part1, which
        // file 1000 created. This relies on f rising by one each time.
        if (f % 1000 == 0) fs::create_directories(folder);
        x = x * 1103515245u + 12345u;
        std::string text;
        // 2 to 31 lines per file, so the sizes vary while staying small.
        const int lines = 2 + static_cast<int>((x >> 16) % 30);
        // The amounts vary by shifting the one random value of this file, not by drawing new ones,
        // and repeat after 16 lines.
        for (int l = 0; l < lines; ++l) text += "record " + std::to_string(f) + "." + std::to_string(l) + ";amount=" +
                                                std::to_string((x >> (l % 16)) % 10000) + "\n";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement. With 70,000 files, no handle stays open into the next round.
        std::ofstream(folder / ("f" + std::to_string(f) + ".txt"), std::ios::binary) << text;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 70000;
    const fs::path root = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "archive-bench-small";
    // As in the other archive benchmark, whatever the given scratch folder already holds is
    // deleted here and once more at the end.
    fs::remove_all(root);
    const fs::path data = root / "data", oursOut = root / "ours-out", unzipOut = root / "unzip-out";
    MakeData(data, files);
    fs::create_directories(oursOut);
    fs::create_directories(unzipOut);
    const std::string oursZip = (root / "ours.zip").string(), infoZip = (root / "infozip.zip").string();

    auto t = Clock::now();
    {
        // The compression mode stays at the component's default here, so unlike the extraction
        // figures the comparison with zip -1 also depends on that default.
        archive::TSatchel a;
        a.FileName = oursZip;
        a.OpenArchive(archive::fmCreate);
        a.BaseDir = data.string();
        a.AddFiles("*.*", archive::kDefaultSearchAttr, "");
        a.CloseArchive();
    }
    const double oursAdd = Seconds(t);
    t = Clock::now();
    // Run puts timeout in front of the command, and timeout can only start a program, not the
    // shell's built-in cd. The sh -c wraps both steps into one program, which then needs the inner
    // double quotes around the paths.
    const int rz = Run("sh -c 'cd \"" + data.string() + "\" && zip -q -1 -r \"" + infoZip + "\" .'");
    const double zipAdd = Seconds(t);

    // Both extract the same archive (ours), each into an empty folder.
    t = Clock::now();
    {
        // A new object opens the archive from scratch, so loading the directory of all entries is
        // part of the measured time.
        archive::TSatchel a;
        a.FileName = oursZip;
        a.OpenArchive(archive::fmOpenRead);
        a.BaseDir = oursOut.string();
        a.ExtractFiles("*.*", archive::kDefaultSearchAttr, "");
        a.CloseArchive();
    }
    const double oursExtract = Seconds(t);
    t = Clock::now();
    // unzip reads oursZip, not the archive zip made, so this run also shows that an outside tool
    // accepts the component's archive.
    const int ru = Run("unzip -q -o \"" + oursZip + "\" -d \"" + unzipOut.string() + "\"");
    const double unzipExtract = Seconds(t);
    // diff walks both trees and returns 0 only if every file is present with equal content. It
    // runs after the last clock reading.
    const int same = Run("diff -r \"" + data.string() + "\" \"" + oursOut.string() + "\" >/dev/null");

    std::printf("data: %d small files (%.1f MB)\n", files, static_cast<double>(fs::file_size(oursZip)) / 1048576.0);
    std::printf("%-16s %10s %12s\n", "", "add s", "extract s");
    std::printf("%-16s %10.2f %12.2f\n", "ours", oursAdd, oursExtract);
    // The combined row needs both tools, while each ratio below needs only its own: with zip
    // missing, the extraction ratio is still printed.
    if (rz == 0 && ru == 0) std::printf("%-16s %10.2f %12.2f\n", "zip -1 / unzip", zipAdd, unzipExtract);
    if (rz == 0) std::printf("add ours/zip -1: %.2f\n", oursAdd / zipAdd);
    if (ru == 0) std::printf("extract ours/unzip: %.2f\n", oursExtract / unzipExtract);
    std::printf("extracted tree identical to the source: %s\n", same == 0 ? "yes" : "NO");
    // Everything is removed only after the sizes have been read from oursZip.
    fs::remove_all(root);
    return same == 0 ? 0 : 1;
}
