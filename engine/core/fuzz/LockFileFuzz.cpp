// Opens the in-memory database over an arbitrary lock file. Engine errors are
// the allowed outcome; a list that opens names at most 4096 tables, none of
// them empty, numbered 1.. in order, and the file is left exactly as it was
// (an empty file, which is a new one, may be laid out as a whole empty list).
// The list codec also round-trips what it decodes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/database/DataDirectoryLocks.h"
#include "engine/core/database/LockFileList.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineInstance.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/core/files/EngineFile.h"

namespace {

using namespace quarry;

TDataSession& Session() {
    static TDataSession* session = [] {
        auto* instance = new TQuarryEngineInstance;
        instance->Engine().Initialize("quarry.lck");
        return instance->Engine().StartDataSession();
    }();
    return *session;
}

std::vector<uint8_t> ReadBack(TEngineFile& file) {
    file.OpenFile();
    std::vector<uint8_t> bytes(size_t(file.GetSize()));
    if (!bytes.empty()) file.Read(bytes.data(), int32_t(bytes.size()));
    file.CloseFile();
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    TDataSession& session = Session();
    std::vector<std::string> names;
    if (size > 8 && DecodeLockFileEntries(data + 8, size - 8, names) &&
        EncodeLockFileEntries(names) != std::vector<uint8_t>(data + 8, data + size))
        std::abort();

    TEngineFile file;
    file.SetInMemory(true);
    file.SetFileName("quarry.lck");
    file.CreateFile();
    if (size > 0) file.Write(data, int32_t(size));
    file.CloseFile();
    try {
        TDataDirectory& folder = session.OpenDataDirectory("Memory", "", false);
        TDataDirectoryLocks& locks = *folder.Locks();
        if (locks.TableCount() > MaxLockFileTables) std::abort();
        for (size_t i = 0; i < locks.TableCount(); ++i)
            if (locks.DataTableLocks(i).TableName().empty() || locks.DataTableLocks(i).TableID() != int32_t(i + 1))
                std::abort();
        session.CloseDataDirectory(folder);
    } catch (const EQuarryEngineError&) {
    }
    const std::vector<uint8_t> after = ReadBack(file);
    if (size == 0) {
        // An empty lock file is a new one: the open may lay out an empty list,
        // which must then read back as a whole list.
        std::vector<std::string> none;
        if (!after.empty() && (after.size() < 8 || !DecodeLockFileEntries(after.data() + 8, after.size() - 8, none)))
            std::abort();
    } else if (after != std::vector<uint8_t>(data, data + size)) {
        std::abort();
    }
    file.DeleteFile();
    return 0;
}
