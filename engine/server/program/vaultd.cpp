// vaultd: runs the database server from a settings file and logs to standard
// error until it receives SIGINT or SIGTERM.
//
//   vaultd <settings file>
//
// The settings file holds "Key=Value" lines ("#" starts a comment): the
// server's settings (ServerName, ServerDescription, ServerMainAddress,
// ServerMainPort, ServerMainThreadCacheSize, ServerAdminAddress,
// ServerAdminPort, ServerAdminThreadCacheSize, ServerEncryptedOnly,
// ServerEncryptionPassword, ServerConfigFileName, ServerConfigPassword), the
// installation's DefaultPassword and the InitialAdminPassword of a new
// configuration, the limits MaxRequestSize, MaxWaitingLogin and
// LoginTimeLimit (seconds), AdminServer (1: open the administration port
// too) and PortFile (a file that receives the bound ports, "main admin",
// once the server listens). Secrets in it are never logged.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sstream>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "engine/core/engine/DataEngine.h"
#include "engine/server/DatabaseServer.h"
#include "platform/os/WholeFiles.h"
#include "platform/rtl/DateTime.h"

namespace {

std::atomic<bool> gStop{false};

void OnSignal(int) { gStop = true; }

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool ReadSettings(const std::string& path, std::map<std::string, std::string>& values) {
    std::string bytes;
    if (!os::ReadWholeFile(path, 1 << 20, bytes)) return false;
    std::istringstream in(bytes);
    std::string line;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '[') continue;
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        values[Trim(line.substr(0, equals))] = Trim(line.substr(equals + 1));
    }
    return true;
}

const char* CategoryText(uint8_t category) {
    switch (category) {
        case quarry::server::lcWarning: return "warning";
        case quarry::server::lcError: return "error";
        default: return "info";
    }
}

void PrintRecord(const quarry::TDataLogRecord& record) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    std::string line = std::string(when) + " " + CategoryText(record.Category) + " " + record.Text.Get();
    if (record.ClientAddress.Length) line += " address=" + record.ClientAddress.Get();
    if (record.ClientUser.Length) line += " user=" + record.ClientUser.Get();
    if (record.ClientSession) line += " session=" + std::to_string(record.ClientSession);
    if (record.ClientRequestName.Length) line += " request=" + record.ClientRequestName.Get();
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vaultd <settings file>\n");
        return 2;
    }
    std::map<std::string, std::string> s;
    if (!ReadSettings(argv[1], s)) {
        std::fprintf(stderr, "vaultd: cannot read %s\n", argv[1]);
        return 2;
    }
    auto text = [&](const char* key, const std::string& fallback = {}) {
        auto it = s.find(key);
        return it == s.end() ? fallback : it->second;
    };
    auto number = [&](const char* key, long fallback) {
        const std::string value = text(key);
        return value.empty() ? fallback : std::strtol(value.c_str(), nullptr, 10);
    };

    quarry::server::TDataServerParams params;
    params.Name = text("ServerName", params.Name);
    params.Description = text("ServerDescription", params.Description);
    params.MainAddress = text("ServerMainAddress");
    params.MainPort = uint32_t(number("ServerMainPort", params.MainPort));
    params.MainThreadCacheSize = int32_t(number("ServerMainThreadCacheSize", params.MainThreadCacheSize));
    params.AdminAddress = text("ServerAdminAddress");
    params.AdminPort = uint32_t(number("ServerAdminPort", params.AdminPort));
    params.AdminThreadCacheSize = int32_t(number("ServerAdminThreadCacheSize", params.AdminThreadCacheSize));
    params.EncryptedOnly = number("ServerEncryptedOnly", 0) != 0;
    params.EncryptionPassword = text("ServerEncryptionPassword");
    params.ConfigFileName = text("ServerConfigFileName");
    params.ConfigPassword = text("ServerConfigPassword");
    params.InitialAdminPassword = text("InitialAdminPassword");
    params.MaxRequestSize = int32_t(number("MaxRequestSize", params.MaxRequestSize));
    params.MaxWaitingLogin = uint32_t(number("MaxWaitingLogin", params.MaxWaitingLogin));
    params.LoginTimeLimitMs = uint32_t(number("LoginTimeLimit", params.LoginTimeLimitMs / 1000)) * 1000;
    if (const long iterations = number("PasswordIterations", 0); iterations > 0)
        params.PasswordIterations = uint32_t(iterations);

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGPIPE, SIG_IGN);

    quarry::TDataEngine engine;
    engine.SetIsServer(true);
    engine.SetDefaultPassword(text("DefaultPassword"));
    try {
        engine.Initialize("quarry.lck");
        quarry::server::TDataServer server(engine, params);
        server.Log().SetSink(PrintRecord);
        server.StartMainServer();
        if (number("AdminServer", 0) != 0) server.StartAdminServer();
        if (const std::string portFile = text("PortFile"); !portFile.empty()) {
            const std::string ports = std::to_string(server.MainPort()) + " " + std::to_string(server.AdminPort()) + "\n";
            if (!os::ReplaceWholeFile(portFile, ports)) std::fprintf(stderr, "vaultd: cannot write %s\n", portFile.c_str());
        }
        while (!gStop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        server.StopAdminServer();
        server.StopMainServer();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vaultd: %s\n", e.what());
        engine.Reset();
        return 1;
    }
    engine.Reset();
    return 0;
}
