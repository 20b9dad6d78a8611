// The fixed ZIP records decoded from the input and encoded again (the layouts
// are canonical, so the bytes must come back unchanged), the extra-field
// splitter with its blocks joined again, the Zip64 values of a central record
// written and read back, and the name and AES blocks loaded and saved.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "archive/ZipRecords.h"

namespace {

void Require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "broken invariant: %s\n", what);
        std::abort();
    }
}

template <size_t N, typename Rec>
void RoundTrip(const uint8_t* data, size_t size, Rec (*decode)(const uint8_t*), void (*encode)(const Rec&, uint8_t*),
               const char* what) {
    if (size < N) return;
    uint8_t in[N], out[N];
    std::memcpy(in, data, N);
    encode(decode(in), out);
    Require(std::memcmp(in, out, N) == 0, what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace archive;
    RoundTrip<kLocalHeaderSize, TSCZipLocalHeader>(data, size, DecodeLocalHeader, EncodeLocalHeader, "local header");
    RoundTrip<kCentralDirSize, TSCZipCentralDir>(data, size, DecodeCentralDir, EncodeCentralDir, "central record");
    RoundTrip<kCentralDirEndSize, TSCZipCentralDirEnd>(data, size, DecodeCentralDirEnd, EncodeCentralDirEnd,
                                                       "end record");
    RoundTrip<kZip64CentralDirEndSize, TSCZip64CentralDirEnd>(data, size, DecodeZip64CentralDirEnd,
                                                              EncodeZip64CentralDirEnd, "Zip64 end record");
    RoundTrip<kZip64LocatorSize, TSCZip64CentralDirEndLocator>(data, size, DecodeZip64Locator, EncodeZip64Locator,
                                                               "Zip64 locator");
    if (size >= kDataDescriptorSize) {
        std::vector<uint8_t> d(data, data + kDataDescriptorSize);
        TSCDataDescriptor dd = DecodeDataDescriptor(d.data());
        Require(dd.signature == GetU32(data) && dd.unCompSize == GetU32(data + 12), "data descriptor");
    }

    // Blocks that fit are joined into the same bytes; the splitter stops at a
    // tail shorter than a block header and cuts a block that runs past the end.
    std::vector<TSCExtraFieldDataBlock> blocks = ParseExtraField(data, size);
    std::vector<uint8_t> joined;
    for (const TSCExtraFieldDataBlock& b : blocks) {
        Require(b.data.size() <= 0xFFFF, "extra block size");
        AppendExtraBlock(joined, b);
    }
    Require(joined.size() <= size + 0, "extra field grew");
    size_t tail = size - joined.size();
    Require(tail < 4 || (!blocks.empty() && tail == 0) || blocks.empty(), "extra field left a block unread");
    if (!blocks.empty()) {
        // Every block but the last came back byte for byte; the last one too
        // unless the splitter cut it.
        size_t lastStart = joined.size() - 4 - blocks.back().data.size();
        Require(std::memcmp(joined.data(), data, lastStart + 2) == 0, "extra field bytes");
        Require(std::memcmp(joined.data() + lastStart + 4, data + lastStart + 4, blocks.back().data.size()) == 0,
                "last extra block data");
        if (GetU16(data + lastStart + 2) == blocks.back().data.size())
            Require(std::memcmp(joined.data(), data, joined.size()) == 0, "extra field bytes");
    }

    // The Zip64 values behind a central record's escaped fields read back as written.
    if (size >= kCentralDirSize) {
        TSCZipCentralDir c = DecodeCentralDir(data);
        TSCZip64ExtendedInfo mine;
        DecodeZip64Data(c, std::vector<uint8_t>(data + kCentralDirSize, data + size), mine);
        TSCZip64ExtendedInfo back;
        int found = DecodeZip64Data(c, EncodeZip64CentralData(c, mine), back);
        int expected = (c.unCompSize == kEscape32 ? 1 : 0) | (c.compSize == kEscape32 ? 2 : 0) |
                       (c.relOffsetLH == kEscape32 ? 4 : 0) | (c.diskNumberStart == kEscape16 ? 8 : 0);
        Require(found == expected, "Zip64 fields found");
        Require((!(found & 1) || back.uncompSize == mine.uncompSize) && (!(found & 2) || back.compSize == mine.compSize) &&
                    (!(found & 4) || back.relOffsetLH == mine.relOffsetLH) &&
                    (!(found & 8) || back.diskNumberStart == mine.diskNumberStart),
                "Zip64 values");
    }

    for (const TSCExtraFieldDataBlock& b : blocks) {
        TUnicodeExtendedInfo u;
        if (u.Load(b.data.data(), b.data.size())) {
            std::vector<uint8_t> saved = u.Save();
            Require(saved.size() <= b.data.size(), "unicode name grew");
            if (GetU32(b.data.data() + 4) == u.Name.size())
                Require(std::memcmp(saved.data(), b.data.data(), saved.size()) == 0, "unicode name bytes");
        }
        TAesExtraInfo aes;
        if (aes.Load(b.data)) {
            std::vector<uint8_t> saved = aes.Save();
            Require(saved.size() == 7 && std::memcmp(saved.data(), b.data.data(), 7) == 0, "AES block bytes");
        }
    }
    return 0;
}
