// The directory reader over an arbitrary byte string in memory: the end
// records, the Zip64 records, the central records with their extra fields,
// the stub and, when the first byte's bit 0 allows it, the rebuild from the
// local headers. Errors of the component are allowed outcomes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "archive/ArchiveStreams.h"
#include "archive/DirManager.h"
#include "archive/SCExcept.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace archive;
    if (size < 1) return 0;
    TDirManagerSettings settings;
    settings.OpenCorruptedArchives = data[0] & 1;
    settings.OEMFileNames = data[0] & 2;
    TMemoryStream stream(std::vector<uint8_t>(data + 1, data + size));
    TSCDirManager dm(&stream, false, &settings);
    try {
        dm.LoadDir();
    } catch (const ESCException&) {
        return 0;
    } catch (const EArchiveError&) {
        return 0;
    }
    for (int i = 0; i < dm.CDir.Count(); ++i) (void)dm.CDir.ItemsPtr(i).Name.size();
    return 0;
}
