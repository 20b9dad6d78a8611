// One entry whose local header and data are fuzzed against a fuzzed central
// record: the input is a 16-bit length, the central record (at least 46
// bytes; its local header offset and volume are set to 0), then the local
// header and the entry's data. They are put together with an end record into
// an archive in memory, and the entry is extracted and tested. Errors of the
// component are allowed outcomes; an entry that does extract gives exactly
// the size and CRC-32 that the central record states.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "archive/ArchiveUi.h"
#include "archive/Crc32.h"
#include "archive/Satchel.h"
#include "archive/ZipRecords.h"
#include "platform/rtl/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace archive;
    if (size < 2) return 0;
    const size_t centralLength = size_t(data[0] | data[1] << 8);
    if (centralLength < kCentralDirSize || centralLength > size - 2) return 0;
    std::vector<uint8_t> central(data + 2, data + 2 + centralLength);
    const std::vector<uint8_t> local(data + 2 + centralLength, data + size);
    central[0] = 'P';
    central[1] = 'K';
    central[2] = 1;
    central[3] = 2;
    PutU16(central.data() + 34, 0);  // disk number start
    PutU32(central.data() + 42, 0);  // local header offset
    TSCZipCentralDirEnd end;
    end.entriesOnDisk = 1;
    end.entriesCentralDir = 1;
    end.centralDirSize = static_cast<uint32_t>(central.size());
    end.offsetStartDir = static_cast<uint32_t>(local.size());
    uint8_t endBytes[kCentralDirEndSize];
    EncodeCentralDirEnd(end, endBytes);
    std::vector<uint8_t> zip = local;
    zip.insert(zip.end(), central.begin(), central.end());
    zip.insert(zip.end(), endBytes, endBytes + kCentralDirEndSize);

    TMemoryStream stream(zip);
    TSatchel a;
    a.Ui = std::make_shared<THeadlessArchiveUi>();
    try {
        a.OpenArchive(stream, false);
        if (a.FileCount() != 1) return 0;
        const TDirItem item = a.DMHandle()->CDir.ItemsPtr(0);
        TMemoryStream out;
        a.ExtractToStream(item.Name, out);
        const bool encrypted = item.CentralDir.genPurposeFlag & 1;
        if (!encrypted && !item.IsFolder()) {
            const std::vector<uint8_t>& bytes = out.Data();
            if (static_cast<int64_t>(bytes.size()) != item.UncompressedSize() ||
                Crc32Of(bytes.data(), bytes.size()) != item.CentralDir.crc32) {
                std::fprintf(stderr, "an entry extracted against its central record: %zu bytes, CRC %08x\n",
                             bytes.size(), Crc32Of(bytes.data(), bytes.size()));
                std::abort();
            }
        }
        a.TestFiles();
    } catch (const rtl::Exception&) {
    }
    return 0;
}
