/*
 * Turns the text of a settings file into a map from key to value and line number, then fills the
 * server's parameters from that map. The parser judges nothing, so unknown keys stay in the map
 * unnoticed and bad numbers come to light in the second step, which reports them by the line
 * number kept with the value. A refused number puts its fallback in place and reading goes on, so
 * one run reports each of them.
 */
#include "engine/server/ServerSettings.h"

#include <charconv>
#include <cstdint>
#include <sstream>

#include "engine/core/remote/RemoteFrame.h"

namespace quarry::server {

namespace {

std::string Trim(const std::string& text) {
    // For "  ab " first is 2 and the last kept character is at 3, so 3 - 2 + 1 = 2 characters
    // remain.
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

TServerSettings ParseServerSettings(const std::string& bytes) {
    TServerSettings values;
    std::istringstream in(bytes);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Counted before the skips below, so blank and comment lines keep the numbers in step with
        // the file.
        ++number;
        line = Trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '[') continue;
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        // Only the first "=" splits: "A=b=c" gives the key "A" and the value "b=c". A repeated key
        // replaces the line number along with the value.
        values[Trim(line.substr(0, equals))] = TServerSetting{Trim(line.substr(equals + 1)), number};
    }
    return values;
}

bool HostSettingsFrom(const TServerSettings& s, THostSettings& host, std::vector<std::string>& errors) {
    auto text = [&](const char* key, const std::string& fallback = {}) {
        auto it = s.find(key);
        return it == s.end() ? fallback : it->second.Value;
    };
    // A whole number within [low, high], or the fallback when the key is
    // absent or empty; anything else is an error.
    auto number = [&](const char* key, long long fallback, long long low, long long high) {
        auto it = s.find(key);
        if (it == s.end() || it->second.Value.empty()) return fallback;
        const std::string& value = it->second.Value;
        long long parsed = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
        // "80x" parses as 80 but stops short of the end, so it is refused just like a number out
        // of range.
        if (error != std::errc() || end != value.data() + value.size() || parsed < low || parsed > high) {
            errors.push_back("line " + std::to_string(it->second.Line) + ": " + key + "=" + value +
                             " is not a whole number from " + std::to_string(low) + " to " + std::to_string(high));
            return fallback;
        }
        return parsed;
    };
    constexpr long long MaxPort = 65535, MaxInt32 = INT32_MAX, MaxUInt32 = UINT32_MAX;
    // The caller's list may already hold errors; only those added here decide the result.
    const size_t before = errors.size();
    TDataServerParams& params = host.Params;
    params.Name = text("ServerName", params.Name);
    params.Description = text("ServerDescription", params.Description);
    params.MainAddress = text("ServerMainAddress");
    params.MainPort = uint32_t(number("ServerMainPort", params.MainPort, 0, MaxPort));
    params.MainThreadCacheSize = int32_t(number("ServerMainThreadCacheSize", params.MainThreadCacheSize, 0, MaxInt32));
    params.AdminAddress = text("ServerAdminAddress");
    params.AdminPort = uint32_t(number("ServerAdminPort", params.AdminPort, 0, MaxPort));
    params.AdminThreadCacheSize = int32_t(number("ServerAdminThreadCacheSize", params.AdminThreadCacheSize, 0, MaxInt32));
    // Without its key this is on, while AllowPlainSecrets below is off.
    params.EncryptedOnly = number("ServerEncryptedOnly", 1, 0, 1) != 0;
    params.AllowPlainSecrets = number("AllowPlainSecrets", 0, 0, 1) != 0;
    params.EncryptionPassword = text("ServerEncryptionPassword");
    params.ConfigFileName = text("ServerConfigFileName");
    params.ConfigPassword = text("ServerConfigPassword");
    params.InitialAdminPassword = text("InitialAdminPassword");
    params.MaxRequestSize = int32_t(number("MaxRequestSize", params.MaxRequestSize, FramePieceSize, MaxInt32));
    params.MaxWaitingLogin = uint32_t(number("MaxWaitingLogin", params.MaxWaitingLogin, 1, MaxUInt32));
    params.MaxWaitingLoginPerAddress = uint32_t(number("MaxWaitingLoginPerAddress", 0, 0, MaxUInt32));  // 0: half
    params.MaxConcurrentLogins = uint32_t(number("MaxConcurrentLogins", 0, 0, 4096));  // 0: the processor count
    // Seconds in the file, milliseconds in the parameter: the upper limit 4294967 times 1000 is
    // 4294967000, which still fits 32 bits.
    params.LoginTimeLimitMs =
        uint32_t(number("LoginTimeLimit", params.LoginTimeLimitMs / 1000, 1, MaxUInt32 / 1000)) * 1000;
    if (const long long iterations = number("PasswordIterations", 0, 0, MaxUInt32); iterations > 0)
        params.PasswordIterations = uint32_t(iterations);  // 0: the default
    host.AdminServer = number("AdminServer", 0, 0, 1) != 0;
    host.DefaultPassword = text("DefaultPassword");
    host.PortFile = text("PortFile");
    return errors.size() == before;
}

}  // namespace quarry::server
