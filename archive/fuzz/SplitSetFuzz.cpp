// Opens an arbitrary byte string cut into the parts of a split set (set.z01,
// set.z02... and set.zip as the last part) in a private temporary folder, lists
// it, reads every entry and tests the set. The first byte picks the number of
// parts (1 to 8); the rest is cut into parts of equal size. Errors of the
// component are allowed outcomes; crashes and sanitizer reports are not, nor
// an entry read whole whose size or CRC-32 differs from its directory record,
// or that reads differently a second time.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/ArchiveUi.h"
#include "archive/Crc32.h"
#include "archive/SCExcept.h"
#include "archive/Satchel.h"

namespace {

struct TPrivateFolder {
    std::string Path;
    TPrivateFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "split-fuzz-XXXXXX").string();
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

[[noreturn]] void Broken(const char* what, const std::string& name) {
    std::fprintf(stderr, "split set broken: %s (%s)\n", what, name.c_str());
    std::abort();
}

void WritePart(const std::string& name, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(name.c_str(), "wb");
    if (!f) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t parts = 1 + data[0] % 8;
    const uint8_t* body = data + 1;
    const size_t length = size - 1, piece = (length + parts - 1) / parts;
    TPrivateFolder folder;
    for (size_t i = 0; i < parts; ++i) {
        const size_t from = std::min(length, i * piece), to = std::min(length, from + piece);
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".z%02zu", i + 1);
        WritePart(folder.Path + "/set" + (i + 1 == parts ? std::string(".zip") : std::string(suffix)), body + from,
                  to - from);
    }
    archive::TSatchel a;
    a.FileName = folder.Path + "/set.zip";
    a.Options.FlushBuffers = false;
    a.Ui = std::make_shared<archive::THeadlessArchiveUi>();
    a.OnProcessFileFailure = [](archive::TSCBaseArchiver&, const std::string&, archive::TSCProcessOperation, int32_t,
                                int32_t, const std::string&, archive::TSCAction& act) { act = archive::fxaIgnore; };
    try {
        a.OpenArchive(archive::fmOpenRead);
        std::vector<archive::TSCArchiveItem> items;
        std::map<std::string, int> uses;
        archive::TSCArchiveItem f;
        for (bool more = a.FindFirst("*.*", f); more && items.size() < 4096; more = a.FindNext(f)) {
            items.push_back(f);
            ++uses[f.StoredPath + f.FileName];
        }
        for (const archive::TSCArchiveItem& item : items) {
            const std::string name = item.StoredPath + item.FileName;
            std::string text;
            try {
                a.ExtractToString(name, text);
            } catch (const archive::ESCException&) {
                continue;
            } catch (const archive::EArchiveError&) {
                continue;
            }
            // What a set gives out whole is what its directory says, and the
            // same again when read a second time over the parts.
            if (uses[name] != 1 || item.Encrypted) continue;
            if (int64_t(text.size()) != item.UncompressedSize) Broken("entry read with another size", name);
            if (archive::Crc32Of(text.data(), text.size()) != item.CRC) Broken("entry read with another CRC", name);
            std::string again;
            a.ExtractToString(name, again);
            if (again != text) Broken("entry read differently the second time", name);
        }
        a.TestFiles("*.*", archive::kDefaultSearchAttr, "");
    } catch (const archive::ESCException&) {
    } catch (const archive::EArchiveError&) {
    }
    return 0;
}
