/*
 * Turns failed logins into growing pauses. A failure goes through Count for the address and, when
 * a name was given, for that name too; the larger count sets the pause. A success takes the name's
 * share back out of the address. The public methods take FLock before they read the clock, and the
 * private helpers rely on that lock being held.
 */
#include "engine/server/LoginGuard.h"

#include <algorithm>
#include <chrono>

#include "platform/os/OSLocale.h"

namespace quarry::server {

namespace {
// The steady clock is not set back, and it is read under FLock, so now is not earlier than a
// stored LastMs and the unsigned differences cannot wrap.
uint64_t NowMs() {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

std::string Folded(const std::string& user) {
    std::string folded = user;
    os::LocaleUpperCase(0, folded);  // as user names are compared
    return folded;
}
}  // namespace

uint32_t TLoginGuard::Count(std::map<TKey, TEntry>& table, const TKey& key, uint64_t now) {
    auto it = table.find(key);
    if (it == table.end()) {
        if (table.size() >= FSettings.MaxPeers) {
            auto oldest = std::min_element(table.begin(), table.end(), [](const auto& a, const auto& b) {
                return a.second.LastMs < b.second.LastMs;
            });
            table.erase(oldest);
        }
        it = table.emplace(key, TEntry{}).first;
    } else if (now - it->second.LastMs > FSettings.ForgetAfterMs) {
        it->second.Failures = 0;
    }
    // Written only after the age test above, which needs the previous time.
    it->second.LastMs = now;
    return ++it->second.Failures;
}

uint32_t TLoginGuard::CurrentFailures(const std::map<TKey, TEntry>& table, const TKey& key, uint64_t now) const {
    auto it = table.find(key);
    if (it == table.end() || now - it->second.LastMs > FSettings.ForgetAfterMs) return 0;
    return it->second.Failures;
}

uint32_t TLoginGuard::Failed(const std::string& peer, const std::string& user) {
    std::lock_guard<std::mutex> hold(FLock);
    const uint64_t now = NowMs();
    uint32_t failures = Count(FPeers, {peer, {}}, now);
    if (!user.empty()) failures = std::max(failures, Count(FPeerUsers, {peer, Folded(user)}, now));
    if (failures <= FSettings.FreeFailures) return 0;
    // With the default settings the third failure gives 0, the fourth 250 ms (steps 0), the fifth
    // 500 and the ninth 8000 (steps 5), the ceiling. At most 20 steps on a 64-bit value cannot
    // overflow.
    const uint32_t steps = std::min<uint32_t>(failures - FSettings.FreeFailures - 1, 20);
    return uint32_t(std::min<uint64_t>(uint64_t(FSettings.FirstDelayMs) << steps, FSettings.MaxDelayMs));
}

void TLoginGuard::Succeeded(const std::string& peer, const std::string& user) {
    std::lock_guard<std::mutex> hold(FLock);
    const uint64_t now = NowMs();
    const TKey key{peer, Folded(user)};
    // The address keeps the failures counted against the other names.
    const uint32_t own = CurrentFailures(FPeerUsers, key, now);
    FPeerUsers.erase(key);
    auto it = FPeers.find({peer, {}});
    if (it == FPeers.end()) return;
    // Five failures at the address, two of them under this name, leave three. An evicted address
    // entry may have started afresh below own, and the min keeps the count from wrapping.
    it->second.Failures -= std::min(own, it->second.Failures);
    if (it->second.Failures == 0) FPeers.erase(it);
}

uint32_t TLoginGuard::Failures(const std::string& peer) {
    std::lock_guard<std::mutex> hold(FLock);
    return CurrentFailures(FPeers, {peer, {}}, NowMs());
}

uint32_t TLoginGuard::Failures(const std::string& peer, const std::string& user) {
    std::lock_guard<std::mutex> hold(FLock);
    return CurrentFailures(FPeerUsers, {peer, Folded(user)}, NowMs());
}

}  // namespace quarry::server
