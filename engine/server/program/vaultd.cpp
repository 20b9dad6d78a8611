// vaultd: runs the database server from a settings file and logs to standard
// error until it receives SIGINT or SIGTERM.
//
//   vaultd <settings file>
//   vaultd --help | --version
//
// The settings file holds "Key=Value" lines ("#" starts a comment): the
// server's settings (ServerName, ServerDescription, ServerMainAddress,
// ServerMainPort, ServerMainThreadCacheSize, ServerAdminAddress,
// ServerAdminPort, ServerAdminThreadCacheSize, ServerEncryptedOnly (1 unless
// set to 0: clients must encrypt their connections), ServerEncryptionPassword,
// ServerConfigFileName, ServerConfigPassword), AllowPlainSecrets (1: plain
// connections may carry new passwords and table passwords), the
// installation's DefaultPassword and the InitialAdminPassword of a new
// configuration, the limits MaxRequestSize, MaxWaitingLogin,
// MaxWaitingLoginPerAddress, MaxConcurrentLogins and LoginTimeLimit
// (seconds), AdminServer (1: open the administration port too) and PortFile
// (a file that receives the bound ports, "main admin", each time the main
// listener starts). Secrets in it are never logged. A number that is not a
// whole number in its key's range stops vaultd before anything listens.
//
// The log goes to standard error and to <configuration>.slg beside the
// configuration file (with the previous file of records as .slg.1), which
// the administration port's log requests read. vaultd runs no server
// procedures of its own: a due scheduled event is reported as not run, with
// the reason. A configuration without any user (no file yet and no
// InitialAdminPassword) stops vaultd with the way to make one.
#include <atomic>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>
#include <thread>

#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/EngineInstance.h"
#include "engine/server/DatabaseServer.h"
#include "engine/server/ServerLogFile.h"
#include "engine/server/ServerSettings.h"
#include "platform/os/WholeFiles.h"
#include "platform/rtl/DateTime.h"

namespace {

std::atomic<bool> gStop{false};

void OnSignal(int) { gStop = true; }

const char* const Usage =
    "usage: vaultd <settings file>\n"
    "       vaultd --help | --version\n"
    "Runs the database server from the settings file (\"Key=Value\" lines) and logs to\n"
    "standard error until SIGINT or SIGTERM.\n";

const char* CategoryText(uint8_t category) {
    switch (category) {
        case quarry::server::lcWarning: return "warning";
        case quarry::server::lcError: return "error";
        default: return "info";
    }
}

// The log file beside the configuration file: its name with ".slg" for ".scf".
std::string LogFileFor(const std::string& configName) {
    std::string name = quarry::server::ConfigFileNameFor(configName);
    if (name.size() >= 4) name.resize(name.size() - 4);
    return name + ".slg";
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
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(Usage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        const int64_t v = quarry::server::ServerEngineVersion;
        std::printf("vaultd %d.%02d\n", int(v / 10000), int(v / 100 % 100));
        return 0;
    }
    if (argc != 2 || (argv[1][0] == '-' && argv[1][1] == '-')) {
        std::fputs(Usage, stderr);
        return 2;
    }
    std::string bytes;
    if (!os::ReadWholeFile(argv[1], 1 << 20, bytes)) {
        std::fprintf(stderr, "vaultd: cannot read %s\n", argv[1]);
        return 2;
    }
    // A number that is not a whole number in its key's range stops vaultd
    // before anything listens.
    quarry::server::THostSettings host;
    std::vector<std::string> errors;
    if (!quarry::server::HostSettingsFrom(quarry::server::ParseServerSettings(bytes), host, errors)) {
        for (const std::string& error : errors) std::fprintf(stderr, "vaultd: %s %s\n", argv[1], error.c_str());
        return 2;
    }
    const quarry::server::TDataServerParams& params = host.Params;

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGPIPE, SIG_IGN);

    // The engine's files find their engine through the current instance.
    quarry::TQuarryEngineInstance instance;
    quarry::TDataEngine& engine = instance.Engine();
    engine.SetIsServer(true);
    engine.SetDefaultPassword(host.DefaultPassword);
    try {
        engine.Initialize("quarry.lck");
        quarry::server::TDataServer server(engine, params);
        quarry::server::TServerLogFile logFile(LogFileFor(params.ConfigFileName));
        server.Log().SetSink(
            [&logFile](const quarry::TDataLogRecord& record) {
                PrintRecord(record);
                logFile.Append(record);
            },
            [&logFile] { return logFile.Count(); },
            [&logFile](int32_t number, quarry::TDataLogRecord& record) { return logFile.Record(number, record); });
        {
            quarry::TNameList users;
            server.Configuration().GetUserList(users);
            if (users.empty()) {
                std::fprintf(stderr,
                             "vaultd: the configuration %s has no user, so nobody could log in; for its first "
                             "start set InitialAdminPassword=<password> in %s (the new configuration then has "
                             "the administrator \"Admin\" with that password)\n",
                             quarry::server::ConfigFileNameFor(params.ConfigFileName).c_str(), argv[1]);
                engine.Reset();
                return 1;
            }
        }
        server.Events().OnRunEvent = [](const std::string& name) -> bool {
            throw std::runtime_error("vaultd runs no server procedures: nothing is configured to run for " + name);
        };
        // Each start of the main listener (also one the administration port
        // asks for) writes the ports it is bound to now.
        if (const std::string portFile = host.PortFile; !portFile.empty()) {
            server.Events().OnStart = [&server, portFile] {
                const std::string ports =
                    std::to_string(server.MainPort()) + " " + std::to_string(server.AdminPort()) + "\n";
                if (!os::ReplaceWholeFile(portFile, ports))
                    std::fprintf(stderr, "vaultd: cannot write %s\n", portFile.c_str());
            };
        }
        // The administration port opens first and stays open while the main listener is stopped.
        if (host.AdminServer) server.StartAdminServer();
        server.StartMainServer();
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
