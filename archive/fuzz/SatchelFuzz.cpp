// Opens an arbitrary byte string as an archive file in a private temporary
// folder, lists it, then extracts every entry to a string, tests the whole
// archive and extracts it into the folder, all with a fixed password. The first
// byte picks the options: bit 0 lets a damaged directory be rebuilt from the
// local headers, bit 1 keeps the data of entries that fail their check, bit 2
// also repairs the archive into the folder, and the repaired copy must then
// open without a rebuild and pass its own test. Nothing may land outside the
// extraction folder at any depth: the private folder holds only what the run
// made itself, and every path that a stored name points at outside the folder
// (absolute names, names climbing out with "..") is as it was before. Errors
// of the component are allowed outcomes; crashes, sanitizer reports and broken
// invariants are not.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/ArchiveUi.h"
#include "archive/SCExcept.h"
#include "archive/Satchel.h"
#include "platform/rtl/Exceptions.h"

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

namespace fs = std::filesystem;

// What is at a path outside the extraction folder before the run.
struct TOutsideState {
    bool exists = false;
    uintmax_t size = 0;
    fs::file_time_type time;
};

TOutsideState StateOf(const fs::path& path) {
    TOutsideState state;
    std::error_code ec;
    fs::file_status st = fs::symlink_status(path, ec);
    if (ec || !fs::exists(st)) return state;
    state.exists = true;
    if (fs::is_regular_file(st)) state.size = fs::file_size(path, ec);
    state.time = fs::last_write_time(path, ec);
    return state;
}

// The paths stored names point at outside outDir, with what is there now.
std::map<std::string, TOutsideState> OutsideTargets(const std::vector<std::string>& names, const std::string& outDir) {
    std::map<std::string, TOutsideState> targets;
    const fs::path out = fs::path(outDir).lexically_normal();
    for (std::string name : names) {
        for (char& c : name)
            if (c == '\\') c = '/';
        if (name.find('\0') != std::string::npos) name.resize(name.find('\0'));
        if (name.empty()) continue;
        fs::path target = name[0] == '/' ? fs::path(name) : out / name;
        target = target.lexically_normal();
        const std::string t = target.string(), o = out.string() + "/";
        if (t.compare(0, o.size(), o) == 0) continue;  // inside: the walk below covers it
        targets.emplace(t, StateOf(target));
    }
    return targets;
}

// Aborts when anything in folder is not what the run made: in.zip,
// repaired.zip, box, and box/out with what lies below it (no links).
void CheckPrivateFolder(const std::string& folder) {
    const fs::path out = fs::path(folder) / "box" / "out";
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path p = it->path();
        const std::string rel = p.lexically_relative(folder).string();
        if (rel == "in.zip" || rel == "repaired.zip" || rel == "box" || rel == "box/out") continue;
        if (rel.compare(0, 8, "box/out/") == 0) {
            if (fs::is_symlink(it->symlink_status())) {
                std::fprintf(stderr, "extraction made a link: %s\n", p.c_str());
                std::abort();
            }
            continue;
        }
        std::fprintf(stderr, "extraction wrote outside its folder: %s\n", p.c_str());
        std::abort();
    }
}

// The names the archive lists (as the directory gives them), or none.
std::vector<std::string> StoredNames(const std::string& file, bool rebuild) {
    std::vector<std::string> names;
    archive::TSatchel a;
    a.FileName = file;
    a.OpenCorruptedArchives = rebuild;
    a.Ui = std::make_shared<archive::THeadlessArchiveUi>();
    try {
        a.OpenArchive(archive::fmOpenRead);
        for (int i = 0; i < a.FileCount() && i < 4096; ++i) names.push_back(a.DMHandle()->CDir.ItemsPtr(i).Name);
        a.CloseArchive();
    } catch (const rtl::Exception&) {
    }
    return names;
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
    const std::map<std::string, TOutsideState> outside = OutsideTargets(StoredNames(file, mode & 1), outDir);
    ReadAll(file, outDir, mode & 1, mode & 2);
    CheckPrivateFolder(folder.Path);
    for (const auto& [path, before] : outside) {
        const TOutsideState after = StateOf(path);
        if (after.exists != before.exists || after.size != before.size || after.time != before.time) {
            std::fprintf(stderr, "extraction changed a path outside its folder: %s\n", path.c_str());
            std::abort();
        }
    }
    if (mode & 4) RepairAndCheck(file, folder.Path + "/repaired.zip");
    return 0;
}
