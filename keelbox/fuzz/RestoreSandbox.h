#pragma once
// The private folder of the backup fuzz targets: created once per process under
// the temporary folder as <root>/x/y/{in,out}, with the volumes written to in/
// and restored into out/. After each restore Check() aborts when anything
// appeared outside out/ (up to three levels above it), when a volume in in/
// changed, when out/ holds a link or a left-over temporary file (one that is
// not a name the backup holds); then out/ is emptied. The root is removed when
// the process ends.
#include "keelbox/backup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

namespace keelbox::fuzz {

namespace fs = std::filesystem;

class TRestoreSandbox {
public:
    static TRestoreSandbox& Get() {
        static TRestoreSandbox sandbox;
        return sandbox;
    }

    const std::string& In() const { return in_; }
    const std::string& Out() const { return out_; }

    // Writes one volume into in/ and remembers its size.
    std::string WriteVolume(const std::string& leaf, const uint8_t* data, size_t size) {
        std::string path = in_ + "/" + leaf;
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        file.close();
        if (!file) Fail("cannot write the volume", path);
        volumes_[leaf] = size;
        return path;
    }

    // Restores FileName twice into out/: stored folders dropped, then kept (over
    // what the first pass left). A user who has no disk cancels its request.
    void Restore(const std::string& fileName) {
        for (bool fullPath : {false, true}) {
            TBackupFile backup;
            backup.SetRestoreFullPath(fullPath);
            backup.OnNeedDisk = [this](TBackupFile&, uint16_t disk, bool& go) {
                char leaf[16];
                std::snprintf(leaf, sizeof leaf, "data.%03u", static_cast<unsigned>(disk % 1000));
                go = FileExists(in_ + "/" + leaf);
            };
            backup.OnProgress = [](TBackupFile&, const std::string&, int percent, bool&) {
                if (percent < 0 || percent > 100) Fail("progress out of range", std::to_string(percent));
            };
            backup.OnRestoreFile = [this](TBackupFile&, std::string& name, int32_t, bool&) {
                storedLeaves_.insert(fs::path(name).filename().string());
            };
            backup.OnError = [](TBackupFile&, int code, const std::string& text) {
                if (code <= TBackupFile::errNone || code > TBackupFile::errTemporaryFile || text.empty())
                    Fail("unknown error code", std::to_string(code));
            };
            try {
                backup.RestoreBackup(fileName, out_);
            } catch (const EBackupError&) {
                // damaged or hostile input, refused
            }
            Check();
        }
        fs::remove_all(out_);
        fs::create_directory(out_);
        storedLeaves_.clear();
        for (const auto& [leaf, size] : volumes_) fs::remove(in_ + "/" + leaf);
        volumes_.clear();
    }

private:
    TRestoreSandbox() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/keelbox-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) Fail("cannot create the sandbox", pattern);
        root_ = pattern;
        fs::create_directories(root_ + "/x/y/in");
        fs::create_directories(root_ + "/x/y/out");
        in_ = root_ + "/x/y/in";
        out_ = root_ + "/x/y/out";
    }
    ~TRestoreSandbox() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    [[noreturn]] static void Fail(const char* what, const std::string& detail) {
        std::fprintf(stderr, "keelbox fuzz: %s: %s\n", what, detail.c_str());
        std::abort();
    }

    void Check() {
        // Nothing beside the chain root/x/y/{in,out}.
        const std::map<std::string, bool> expected = {
            {root_ + "/x", true}, {root_ + "/x/y", true}, {in_, true}, {out_, true}};
        for (auto it = fs::recursive_directory_iterator(root_); it != fs::recursive_directory_iterator(); ++it) {
            std::string path = it->path().string();
            if (path == in_ || path == out_) it.disable_recursion_pending();
            if (!expected.count(path) && it->path().parent_path().string() != in_)
                Fail("entry outside the restore folder", path);
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0 || (expected.count(path) && !S_ISDIR(st.st_mode)))
                Fail("sandbox folder replaced", path);
        }
        // The volumes as they were written.
        size_t count = 0;
        for (const fs::directory_entry& entry : fs::directory_iterator(in_)) {
            auto found = volumes_.find(entry.path().filename().string());
            if (found == volumes_.end() || !entry.is_regular_file() || entry.file_size() != found->second)
                Fail("volume folder changed", entry.path().string());
            ++count;
        }
        if (count != volumes_.size()) Fail("volume removed", in_);
        // Only files and folders in the restore folder, no temporary file left.
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(out_)) {
            struct stat st {};
            if (::lstat(entry.path().c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
                Fail("restore folder holds something else than files and folders", entry.path().string());
            const std::string leaf = entry.path().filename().string();
            if (IsTemporaryName(leaf) && !storedLeaves_.count(leaf))
                Fail("temporary file left behind", entry.path().string());
        }
    }

    // The form of the files a restore writes before renaming them into place.
    static bool IsTemporaryName(const std::string& leaf) {
        return leaf.size() == 17 && leaf.rfind(".~rst", 0) == 0 && leaf.compare(13, 4, ".tmp") == 0 &&
               leaf.find_first_not_of("0123456789abcdef", 5) == 13;
    }

    std::string root_, in_, out_;
    std::set<std::string> storedLeaves_;  // names the backups hold, as they were offered
    std::map<std::string, uintmax_t> volumes_;
};

}  // namespace keelbox::fuzz
