// Unpacks an index page body under every key compression: the first bytes
// choose the key settings and the page header, the rest is the page body.
// What unpacks packs into the same room, and packs to the same bytes after a
// second unpacking.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "engine/core/tables/IndexPageData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    quarry::TIndexPageData page;
    const uint16_t keySize = uint16_t(1 + ((data[0] | (data[1] << 8)) % quarry::MaxKeyBufferSize));
    page.Initialize(keySize, data[2] & 1, uint8_t((data[2] >> 1) & 3), data[2] & 8);
    page.SetPageType(uint8_t(data[3] % 5));
    std::vector<uint8_t> body(data + 6, data + size);
    // A key takes at least 5 packed bytes (the page read refuses more): one key
    // past that still reaches the unpacker's own bound.
    const size_t mostKeys = std::min<size_t>(2047, body.size() / 5 + 1);
    page.SetNumberOfKeys(uint16_t(size_t(data[4] | (data[5] << 8)) % (mostKeys + 1)));
    try {
        page.UnpackKeys(body.data(), body.size(), [] { throw std::runtime_error("corrupt"); });
    } catch (const std::runtime_error&) {
        return 0;
    }
    // What unpacked must pack into the same room again, and the packed keys
    // unpack and pack to the same bytes.
    std::vector<uint8_t> again(body.size() + 16);
    const size_t used = page.PackKeys(again.data(), again.size());
    quarry::TIndexPageData copy;
    copy.Initialize(keySize, data[2] & 1, uint8_t((data[2] >> 1) & 3), data[2] & 8);
    copy.SetPageType(page.PageType());
    copy.SetNumberOfKeys(page.NumberOfKeys());
    copy.UnpackKeys(again.data(), used, [] { std::abort(); });
    std::vector<uint8_t> third(again.size());
    if (copy.PackKeys(third.data(), third.size()) != used || third != again) std::abort();
    return 0;
}
