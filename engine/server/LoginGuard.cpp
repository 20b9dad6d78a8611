#include "engine/server/LoginGuard.h"

#include <algorithm>
#include <chrono>

namespace quarry::server {

namespace {
uint64_t NowMs() {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}
}  // namespace

uint32_t TLoginGuard::Failed(const std::string& peer) {
    std::lock_guard<std::mutex> hold(FLock);
    const uint64_t now = NowMs();
    auto it = FPeers.find(peer);
    if (it == FPeers.end()) {
        if (FPeers.size() >= FSettings.MaxPeers) {
            auto oldest = std::min_element(FPeers.begin(), FPeers.end(), [](const auto& a, const auto& b) {
                return a.second.LastMs < b.second.LastMs;
            });
            FPeers.erase(oldest);
        }
        it = FPeers.emplace(peer, TEntry{}).first;
    } else if (now - it->second.LastMs > FSettings.ForgetAfterMs) {
        it->second.Failures = 0;
    }
    TEntry& entry = it->second;
    entry.LastMs = now;
    ++entry.Failures;
    if (entry.Failures <= FSettings.FreeFailures) return 0;
    const uint32_t steps = std::min<uint32_t>(entry.Failures - FSettings.FreeFailures - 1, 20);
    return uint32_t(std::min<uint64_t>(uint64_t(FSettings.FirstDelayMs) << steps, FSettings.MaxDelayMs));
}

void TLoginGuard::Succeeded(const std::string& peer) {
    std::lock_guard<std::mutex> hold(FLock);
    FPeers.erase(peer);
}

uint32_t TLoginGuard::Failures(const std::string& peer) {
    std::lock_guard<std::mutex> hold(FLock);
    auto it = FPeers.find(peer);
    return it == FPeers.end() ? 0 : it->second.Failures;
}

}  // namespace quarry::server
