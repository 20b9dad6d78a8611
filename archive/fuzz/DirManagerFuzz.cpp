// The directory reader over an arbitrary byte string in memory: the end
// records, the Zip64 records, the central records with their extra fields,
// the stub and, when the first byte's bit 0 allows it (and only then), the
// rebuild from the local headers. Errors of the component are allowed
// outcomes. A directory that loads must hold together: every local record lies
// inside the stream, names are UTF-8, the compressed sizes of a directory read
// as it stands fit in the stream, and a directory read as it stands, written
// again after the entries' data, loads back to the same entries.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "archive/ArchiveStreams.h"
#include "archive/CodePages.h"
#include "archive/DirManager.h"
#include "archive/SCExcept.h"
#include "archive/SCUtils.h"

namespace {

[[noreturn]] void Broken(const char* what, int index) {
    std::fprintf(stderr, "directory broken: %s (entry %d)\n", what, index);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace archive;
    if (size < 1) return 0;
    TDirManagerSettings settings;
    settings.OpenCorruptedArchives = data[0] & 1;
    settings.OEMFileNames = data[0] & 2;
    TMemoryStream stream(std::vector<uint8_t>(data + 1, data + size));
    const int64_t streamSize = stream.Size();
    TSCDirManager dm(&stream, false, &settings);
    try {
        dm.LoadDir();
    } catch (const ESCException&) {
        return 0;
    } catch (const EArchiveError&) {
        return 0;
    }
    int64_t compressed = 0;
    for (int i = 0; i < dm.CDir.Count(); ++i) {
        const TDirItem& it = dm.CDir.ItemsPtr(i);
        const int64_t off = it.LocalHeaderOffset(), comp = it.CompressedSize();
        if (off < 0 || off > streamSize || comp < 0) Broken("local record outside the stream", i);
        if (!IsValidUtf8(it.Name)) Broken("name is not UTF-8", i);
        compressed = comp > INT64_MAX - compressed ? INT64_MAX : compressed + comp;  // the sum saturates
    }
    if (dm.Recovered && !settings.OpenCorruptedArchives) Broken("rebuilt though damaged archives are refused", -1);
    if (!settings.OpenCorruptedArchives && !dm.Recovered && compressed > streamSize) Broken("sizes larger than the stream", -1);
    if (dm.Recovered || dm.CentralDirOffset < 0 || dm.CentralDirOffset > streamSize) return 0;

    // Written again behind the entries' data, the directory reads back the same.
    TMemoryStream copy(std::vector<uint8_t>(stream.Data().begin(), stream.Data().begin() + dm.CentralDirOffset));
    try {
        dm.WriteDirAt(copy, dm.CentralDirOffset);
    } catch (const ESCException&) {
        return 0;
    } catch (const EArchiveError&) {
        return 0;
    }
    TSCDirManager again(&copy, false, &settings);
    try {
        again.LoadDir();
    } catch (const ESCException& e) {
        std::fprintf(stderr, "a directory written by the manager does not load: %s\n", e.what());
        std::abort();
    }
    if (again.CDir.Count() != dm.CDir.Count()) Broken("entry count changed when written again", -1);
    for (int i = 0; i < dm.CDir.Count(); ++i) {
        const std::string& name = dm.CDir.ItemsPtr(i).Name;
        bool ascii = true;
        for (unsigned char c : name) ascii = ascii && c < 0x80;
        if (!ascii && name.size() > kMaxUtf8NameBytes) continue;  // written cut on a character boundary
        if (again.CDir.ItemsPtr(i).Name != name) Broken("name changed when written again", i);
    }
    return 0;
}
