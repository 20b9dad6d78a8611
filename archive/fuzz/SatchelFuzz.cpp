// Opens an arbitrary byte string as an archive file in a private temporary
// folder, lists it, then extracts every entry to a string, tests the whole
// archive and extracts it into the folder, all with a fixed password. The first
// byte picks the options: bit 0 lets a damaged directory be rebuilt from the
// local headers, bit 1 keeps the data of entries that fail their check, bit 2
// also repairs the archive into the folder, and the repaired copy must then
// open without a rebuild and pass its own test. Errors of the component are
// allowed outcomes; crashes, sanitizer reports and broken invariants are not.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archive/ArchiveUi.h"
#include "archive/SCExcept.h"
#include "archive/Satchel.h"

namespace {

const char kPassword[] = "pw";

// A folder of its own below the system's temporary folder, removed with everything in it.
struct TPrivateFolder {
    std::string Path;
    TPrivateFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "satchel-fuzz-XXXXXX").string();
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!::mkdtemp(buf.data())) std::abort();
        Path = buf.data();
    }
    ~TPrivateFolder() {
        std::error_code ec;
        std::filesystem::remove_all(Path, ec);
    }
};

void Prepare(archive::TSatchel& a, const std::string& file, bool rebuild, bool keepCorrupt, int& failures) {
    a.FileName = file;
    a.OpenCorruptedArchives = rebuild;
    a.ExtractCorruptedFiles = keepCorrupt;
    a.SetPassword(kPassword);
    a.Options.FlushBuffers = false;  // nothing here needs to survive a crash
    a.Ui = std::make_shared<archive::THeadlessArchiveUi>();
    a.OnProcessFileFailure = [&failures](archive::TSCBaseArchiver&, const std::string&, archive::TSCProcessOperation,
                                         int32_t, int32_t, const std::string&, archive::TSCAction& act) {
        ++failures;
        act = archive::fxaIgnore;
    };
}

void ReadAll(const std::string& file, const std::string& outDir, bool rebuild, bool keepCorrupt) {
    archive::TSatchel a;
    int failures = 0;
    Prepare(a, file, rebuild, keepCorrupt, failures);
    try {
        a.OpenArchive(archive::fmOpenRead);
    } catch (const archive::ESCException&) {
        return;
    } catch (const archive::EArchiveError&) {
        return;
    }
    std::vector<std::string> names;
    try {
        archive::TSCArchiveItem f;
        for (bool more = a.FindFirst("*.*", f); more && names.size() < 4096; more = a.FindNext(f))
            names.push_back(f.StoredPath + f.FileName);
    } catch (const archive::ESCException&) {
    } catch (const archive::EArchiveError&) {
    }
    for (const std::string& name : names) {
        try {
            std::string text;
            a.ExtractToString(name, text);
        } catch (const archive::ESCException&) {
        } catch (const archive::EArchiveError&) {
        }
    }
    try {
        a.TestFiles();
    } catch (const archive::ESCException&) {
    } catch (const archive::EArchiveError&) {
    }
    try {
        a.BaseDir = outDir;
        a.Options.OverwriteMode = archive::omAlways;
        a.ExtractFiles();
    } catch (const archive::ESCException&) {
    } catch (const archive::EArchiveError&) {
    }
    try {
        a.CloseArchive();
    } catch (const archive::ESCException&) {
    } catch (const archive::EArchiveError&) {
    }
}

// What a repair produced opens as it stands and every entry passes its test.
void RepairAndCheck(const std::string& file, const std::string& repaired) {
    {
        archive::TSatchel a;
        int failures = 0;
        Prepare(a, file, true, false, failures);
        try {
            a.RepairArchive(repaired);
        } catch (const archive::ESCException&) {
            return;
        } catch (const archive::EArchiveError&) {
            return;
        }
    }
    if (!std::filesystem::exists(repaired)) return;
    archive::TSatchel b;
    int failures = 0;
    Prepare(b, repaired, false, false, failures);
    try {
        b.OpenArchive(archive::fmOpenRead);
        b.TestFiles();
        b.CloseArchive();
    } catch (const archive::ESCException& e) {
        std::fprintf(stderr, "repaired archive does not read back: %s\n", e.what());
        std::abort();
    } catch (const archive::EArchiveError& e) {
        std::fprintf(stderr, "repaired archive does not read back: %s\n", e.what());
        std::abort();
    }
    if (failures != 0) {
        std::fprintf(stderr, "repaired archive fails its test (%d entries)\n", failures);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    TPrivateFolder folder;
    const std::string file = folder.Path + "/in.zip";
    {
        FILE* f = std::fopen(file.c_str(), "wb");
        if (!f) std::abort();
        if (size > 1 && std::fwrite(data + 1, 1, size - 1, f) != size - 1) std::abort();
        std::fclose(f);
    }
    // Extraction goes into box/out; anything else that appears in box climbed out.
    const std::string box = folder.Path + "/box", outDir = box + "/out";
    std::filesystem::create_directories(outDir);
    ReadAll(file, outDir, mode & 1, mode & 2);
    for (const auto& e : std::filesystem::directory_iterator(box)) {
        if (e.path().filename() != "out") {
            std::fprintf(stderr, "extraction wrote outside its folder: %s\n", e.path().c_str());
            std::abort();
        }
    }
    if (mode & 4) RepairAndCheck(file, folder.Path + "/repaired.zip");
    return 0;
}
