#pragma once
// A database server of this process on a free loopback port for the remote
// session tests: the folder is served as the database "Main" to the user "bob"
// (password "bob-pw", every right), its configuration kept in configFile. The
// caller owns the server and frees it after the sessions that use it.
#include <memory>
#include <string>

#include "engine/components/QuarryDatabase.h"
#include "engine/components/QuarrySession.h"
#include "engine/server/DatabaseServer.h"

namespace quarry::componenttest {

inline std::unique_ptr<server::TDataServer> StartLoopbackServer(TDataEngine& engine, const std::string& folder,
                                                                const std::string& configFile) {
    server::TDataServerParams params;
    params.MainAddress = "127.0.0.1";
    params.MainPort = 0;
    params.ConfigFileName = configFile;
    params.ConfigPassword = "file-pw";
    params.PasswordIterations = 10;
    auto server = std::make_unique<server::TDataServer>(engine, params);
    server::TConfiguration& c = server->ServerConfiguration();
    c.AddUser("bob", "bob-pw", "", false, 4);
    bool directoryError = false;
    c.AddDatabase("Main", "", folder, directoryError);
    c.AddDatabaseUser("Main", "bob", 0x7FF);
    server->StartMainServer();
    return server;
}

// A remote session of that name aimed at the server (time-out 60 seconds),
// not yet open; with bob's credentials when asBob.
inline std::unique_ptr<TQuarrySession> LoopbackSession(const server::TDataServer& server, const std::string& name,
                                                       bool asBob) {
    auto session = std::make_unique<TQuarrySession>();
    session->SetSessionName(name);
    session->SetSessionType(TSessionType::stRemote);
    session->SetRemotePort(int32_t(server.MainPort()));
    session->SetRemoteTimeout(60);
    if (asBob) {
        session->SetRemoteUser("bob");
        session->SetRemotePassword("bob-pw");
    }
    return session;
}

// The server's "Main" opened as databaseName through the open session sessionName.
inline std::unique_ptr<TQuarryDatabase> OpenServerMain(const std::string& sessionName,
                                                       const std::string& databaseName) {
    auto database = std::make_unique<TQuarryDatabase>();
    database->SetSessionName(sessionName);
    database->SetDatabaseName(databaseName);
    database->SetRemoteDatabase("Main");
    database->Open();
    return database;
}

}  // namespace quarry::componenttest
