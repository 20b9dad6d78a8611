#pragma once
// Slows failed logins and reconnects per peer address: the first few
// failures of an address are answered at once, each one after that waits
// twice as long as the one before, up to a ceiling; a success or a quiet
// spell forgets the address. Only the failing connection waits, and every
// connection of that address meets the same pause.
//
// Threads: safe from any thread (one lock around the table).
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace quarry::server {

struct TLoginGuardSettings {
    uint32_t FreeFailures = 3;
    uint32_t FirstDelayMs = 250;
    uint32_t MaxDelayMs = 8000;
    uint32_t ForgetAfterMs = 10 * 60 * 1000;
    size_t MaxPeers = 4096;  // the oldest entry makes room beyond this
};

class TLoginGuard {
public:
    explicit TLoginGuard(TLoginGuardSettings settings = {}) : FSettings(settings) {}
    // Counts a failure of the peer; the pause (ms) before it is answered.
    uint32_t Failed(const std::string& peer);
    void Succeeded(const std::string& peer);
    uint32_t Failures(const std::string& peer);

private:
    struct TEntry {
        uint32_t Failures = 0;
        uint64_t LastMs = 0;
    };
    TLoginGuardSettings FSettings;
    std::mutex FLock;
    std::map<std::string, TEntry> FPeers;
};

}  // namespace quarry::server
