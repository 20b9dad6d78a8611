/*
 * Declares the adapter through which engine code, knowing only the abstract configuration
 * interface, reaches the server's configuration object. A call enters through a virtual method, is
 * forwarded to the referenced object, and its result returns in the engine's types. The adapter
 * has no state besides that reference, so a change made through it and one made directly on the
 * configuration act on the same object.
 */
#pragma once
// The engine object's view of the server configuration (engine/core
// DataServer.h) over the server's own (ServerConfiguration.h): the same
// operations, the value types converted. Owned by the server object; threads
// and errors as the configuration's.
#include "engine/core/engine/DataServer.h"
#include "engine/server/ServerConfiguration.h"

namespace quarry::server {

// Two classes are named TConfiguration, one in quarry and one in quarry::server. The base must be
// qualified, because the plain name would find the server's class here.
class TConfigurationBridge final : public quarry::TConfiguration {
public:
    // Keeps a reference and takes no ownership, so the configuration must outlive the bridge. The
    // server:: prefix is needed: inside this class the plain name means the base class.
    explicit TConfigurationBridge(server::TConfiguration& configuration) : FConfiguration(configuration) {}

    // The list getters add to the list they are given and don't empty it first.
    void GetUserList(TNameList& list) override;
    void GetAllDatabaseList(TNameList& list) override;
    void GetAllProcedureList(TNameList& list) override;
    void GetEventList(TNameList& list) override;
    bool GetDatabaseUserList(const std::string& databaseName, TNameList& list) override;
    bool GetProcedureUserList(const std::string& procedureName, TNameList& list) override;
    bool GetUser(const std::string& userName, std::string& userPassword, std::string& userDescription,
                 bool& isAdministrator, uint16_t& maxConnections) override;
    bool AddUser(const std::string& userName, const std::string& userPassword, const std::string& userDescription,
                 bool isAdministrator, uint16_t maxConnections) override;
    bool ModifyUser(const std::string& userName, const std::string& userPassword, const std::string& userDescription,
                    bool isAdministrator, uint16_t maxConnections) override;
    bool ModifyUserPassword(const std::string& userName, const std::string& userPassword) override;
    bool DeleteUser(const std::string& userName) override;
    bool GetDatabase(const std::string& databaseName, std::string& databaseDescription, std::string& dataPath) override;
    // The result tells whether the configuration accepted the call; directoryError is a second
    // answer that it alone sets.
    bool AddDatabase(const std::string& databaseName, const std::string& databaseDescription,
                     const std::string& dataPath, bool& directoryError) override;
    bool ModifyDatabase(const std::string& databaseName, const std::string& databaseDescription,
                        const std::string& dataPath, bool& directoryError) override;
    bool DeleteDatabase(const std::string& databaseName) override;
    // Rights are bit words in a signed type; a word with its top bit set shows up here as a
    // negative number.
    bool GetDatabaseUser(const std::string& databaseName, const std::string& userName, int32_t& rights) override;
    bool AddDatabaseUser(const std::string& databaseName, const std::string& userName, int32_t rights) override;
    bool ModifyDatabaseUser(const std::string& databaseName, const std::string& userName, int32_t rights) override;
    bool DeleteDatabaseUser(const std::string& databaseName, const std::string& userName) override;
    bool GetProcedure(const std::string& procedureName, std::string& procedureDescription) override;
    bool AddProcedure(const std::string& procedureName, const std::string& procedureDescription) override;
    bool ModifyProcedure(const std::string& procedureName, const std::string& procedureDescription) override;
    bool DeleteProcedure(const std::string& procedureName) override;
    bool GetProcedureUser(const std::string& procedureName, const std::string& userName, int32_t& rights) override;
    bool AddProcedureUser(const std::string& procedureName, const std::string& userName, int32_t rights) override;
    bool ModifyProcedureUser(const std::string& procedureName, const std::string& userName, int32_t rights) override;
    bool DeleteProcedureUser(const std::string& procedureName, const std::string& userName) override;
    // The event is written only on true, and its name isn't part of what is filled in.
    bool GetEvent(const std::string& eventName, TServerEvent& event) override;
    bool AddEvent(const std::string& eventName, const TServerEvent& event) override;
    bool ModifyEvent(const std::string& eventName, const TServerEvent& event) override;
    bool DeleteEvent(const std::string& eventName) override;
    void GetServer(TServerSettings& settings) override;
    // Replaces the settings as a whole, so start from what GetServer returned.
    void ModifyServer(const TServerSettings& settings) override;

private:
    // Being a reference, it can't be pointed at another configuration later, and it rules out
    // assigning one bridge to another.
    server::TConfiguration& FConfiguration;
};

}  // namespace quarry::server
