#pragma once
// Slows failed logins and reconnects per peer address: the first few
// failures of an address are answered at once, each one after that waits
// twice as long as the one before, up to a ceiling; a quiet spell forgets
// the address. Only the failing connection waits, and every connection of
// that address meets the same pause.
//
// Failures are counted for the address and, apart, for each user name tried
// from it; the pause follows the larger count. A success forgets only what
// was counted against its own user name: someone with an account cannot
// clear the guesses made at other accounts from the same address with their
// own good logins. User names count without regard to case, as logins match
// them.
//
// Threads: safe from any thread (one lock around the tables).
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace quarry::server {

struct TLoginGuardSettings {
    uint32_t FreeFailures = 3;
    uint32_t FirstDelayMs = 250;
    uint32_t MaxDelayMs = 8000;
    uint32_t ForgetAfterMs = 10 * 60 * 1000;
    size_t MaxPeers = 4096;  // per table; the oldest entry makes room beyond this
};

class TLoginGuard {
public:
    explicit TLoginGuard(TLoginGuardSettings settings = {}) : FSettings(settings) {}
    // Counts a failure of the peer with the user name (empty when none was
    // given, as for a reconnect); the pause (ms) before it is answered.
    uint32_t Failed(const std::string& peer, const std::string& user = {});
    void Succeeded(const std::string& peer, const std::string& user);
    // The failures counted for the address, and for one user name from it.
    uint32_t Failures(const std::string& peer);
    uint32_t Failures(const std::string& peer, const std::string& user);

private:
    struct TEntry {
        uint32_t Failures = 0;
        uint64_t LastMs = 0;
    };
    using TKey = std::pair<std::string, std::string>;  // address, folded user name ("" for the address)
    uint32_t Count(std::map<TKey, TEntry>& table, const TKey& key, uint64_t now);
    uint32_t CurrentFailures(const std::map<TKey, TEntry>& table, const TKey& key, uint64_t now) const;

    TLoginGuardSettings FSettings;
    std::mutex FLock;
    std::map<TKey, TEntry> FPeers, FPeerUsers;
};

}  // namespace quarry::server
