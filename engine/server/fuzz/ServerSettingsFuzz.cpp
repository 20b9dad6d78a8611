// The host program's settings file on fuzzed bytes: the lines parse, and the
// parameters they give are either refused with a reason for each bad number
// or lie within their keys' ranges.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/server/ServerSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The host program reads at most 1 MiB of settings.
    if (size > (1u << 20)) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const quarry::server::TServerSettings settings = quarry::server::ParseServerSettings(bytes);
    for (const auto& [key, setting] : settings) {
        if (setting.Line < 1 || key.find('\n') != std::string::npos || setting.Value.find('\n') != std::string::npos)
            std::abort();
    }
    quarry::server::THostSettings host;
    std::vector<std::string> errors;
    const bool taken = quarry::server::HostSettingsFrom(settings, host, errors);
    if (taken != errors.empty()) std::abort();
    if (taken && (host.Params.MainPort > 65535 || host.Params.AdminPort > 65535 ||
                  host.Params.MainThreadCacheSize < 0 || host.Params.AdminThreadCacheSize < 0 ||
                  host.Params.MaxWaitingLogin < 1 || host.Params.LoginTimeLimitMs < 1000))
        std::abort();
    return 0;
}
