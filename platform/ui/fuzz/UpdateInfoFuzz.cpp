// The update information file as a server might send it: parsing never
// crashes, and what it accepts keeps its promises.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/ui/UpdateInfo.h"

namespace {
void Require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "broken invariant: %s\n", what);
        std::abort();
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ui::TUpdateInfo info;
    std::string reason;
    if (!ui::ParseUpdateInfo(text, info, reason)) {
        Require(!reason.empty(), "a refusal gives its reason");
        return 0;
    }
    Require(ui::IsVersionText(info.Version), "four numbers");
    Require(ui::IsHttpsAddress(info.Archive), "the archive comes over HTTPS");
    Require(info.SHA256.size() == 64 && info.SHA256.find_first_not_of("0123456789abcdef") == std::string::npos,
            "a SHA-256 digest");
    Require(info.Size > 0 && info.Size <= ui::kUpdateArchiveLimit, "a bounded size");
    ui::CompareVersions(info.Version, "1.0.0.0");
    return 0;
}
