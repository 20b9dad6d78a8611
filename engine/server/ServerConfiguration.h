#pragma once
// TConfiguration: the database server's settings, users, databases, procedures
// and scheduled events, kept in an encrypted file (ConfigurationFile.h) that is
// rewritten at every change.
//
// Threads: every operation takes the configuration's lock (re-entrant), so the
// connection, timer and event threads may call it at the same time; password
// hashes are computed outside it.
//
// Secrets: user passwords are kept and written only in their stored form
// (rtl::HashPassword); GetUser gives an empty text for them. The file password
// and the initial administrator password are installation settings handed in
// at construction; nothing is built in.
//
// Files: ReadFromFile applies the defaults when there is no file and raises
// EConfigurationFileError (naming the file) when there is one it cannot read:
// a damaged or wrongly keyed configuration never silently becomes the defaults.
// WriteToFile writes beside the file (mode 0600), syncs and renames over it,
// after keeping the file as it was in "<name>.scb"; a failure is logged, the
// configuration stays dirty and nothing is raised.
#include "engine/server/ConfigurationData.h"
#include "platform/rtl/PasswordHash.h"

#include <functional>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace quarry::server {

struct TConfigurationSettings {
    std::string FilePath;              // the configuration file, "<folder>/vaultd.scf" by default
    std::string FilePassword;          // the installation's default engine password unless set otherwise
    std::string InitialAdminPassword;  // the user "Admin" of the defaults; empty: the defaults have no user
    uint32_t PasswordIterations = rtl::DefaultPasswordIterations;
    std::function<double()> Now;       // the clock (days since 1899-12-30); rtl::Now when empty
};

// The server-wide settings read and replaced as one (GetServer, ModifyServer).
struct TConfigServerSettings {
    bool DenyLogins = false;
    uint16_t MaxConnections = 5;
    uint16_t Timeout = 300;
    uint16_t DeadSessionInterval = 30;
    uint16_t DeadSessionExpires = 43200;
    uint16_t MaxDeadSessions = 64;
    std::string TemporaryDirectory;
    std::vector<std::string> AuthorizedAddresses;
    std::vector<std::string> BlockedAddresses;
};

class TConfiguration {
public:
    using TLogEvent = std::function<void(const std::string& message)>;

    // The defaults of a new configuration (empty lists); reads nothing.
    TConfiguration(TConfigurationSettings settings, TLogEvent log = {});
    ~TConfiguration();
    TConfiguration(const TConfiguration&) = delete;
    TConfiguration& operator=(const TConfiguration&) = delete;

    // The file password; a different text (case counts) re-keys the next write.
    void SetPassword(const std::string& value);
    const std::string& FilePath() const { return FSettings.FilePath; }

    void SetDefault();
    void ReadFromFile();
    void WriteToFile();
    bool IsDirty() const;
    // The temporary folder exists afterwards, else it becomes the system's.
    void CheckTemporaryDirectory();

    // Checks of connections and sessions.
    bool CheckIPAddress(const std::string& remoteIPAddress) const;
    bool LoginUser(const std::string& userName, const std::string& password);
    bool CheckUserMaxConnections(const std::string& userName);
    void DisconnectUser(const std::string& userName);
    bool CheckForAdministrator(const std::string& userName) const;
    uint32_t GetAdminRights() const { return AllDatabaseRights; }
    bool CheckForDatabase(const std::string& userName, const std::string& databaseName, std::string& dataPath) const;
    uint32_t GetDatabaseRights(const std::string& userName, const std::string& databaseName) const;
    bool CheckForProcedure(const std::string& userName, const std::string& procedureName) const;
    void GetDatabaseList(const std::string& userName, bool checkForAdmin, std::vector<std::string>& list) const;
    void GetProcedureList(const std::string& userName, bool checkForAdmin, std::vector<std::string>& list) const;

    // Administration: false when the named object is missing or, for an add,
    // exists already; every change is written at once.
    void GetUserList(std::vector<std::string>& list) const;
    void GetAllDatabaseList(std::vector<std::string>& list) const;
    void GetAllProcedureList(std::vector<std::string>& list) const;
    void GetEventList(std::vector<std::string>& list) const;
    bool GetDatabaseUserList(const std::string& databaseName, std::vector<std::string>& list) const;
    bool GetProcedureUserList(const std::string& procedureName, std::vector<std::string>& list) const;

    bool AddUser(const std::string& userName, const std::string& password, const std::string& description,
                 bool isAdministrator, uint16_t maxConnections);
    // An empty password keeps the stored one (GetUser gives "" for it).
    bool ModifyUser(const std::string& userName, const std::string& password, const std::string& description,
                    bool isAdministrator, uint16_t maxConnections);
    bool ModifyUserPassword(const std::string& userName, const std::string& password);
    bool DeleteUser(const std::string& userName);
    // password receives "" (stored passwords are never given out).
    bool GetUser(const std::string& userName, std::string& password, std::string& description,
                 bool& isAdministrator, uint16_t& maxConnections) const;

    bool AddDatabase(const std::string& databaseName, const std::string& description, const std::string& dataPath,
                     bool& directoryError);
    bool ModifyDatabase(const std::string& databaseName, const std::string& description,
                        const std::string& dataPath, bool& directoryError);
    bool DeleteDatabase(const std::string& databaseName);
    bool GetDatabase(const std::string& databaseName, std::string& description, std::string& dataPath) const;
    bool AddDatabaseUser(const std::string& databaseName, const std::string& authorizedUser, uint32_t rights);
    bool ModifyDatabaseUser(const std::string& databaseName, const std::string& authorizedUser, uint32_t rights);
    bool DeleteDatabaseUser(const std::string& databaseName, const std::string& authorizedUser);
    bool GetDatabaseUser(const std::string& databaseName, const std::string& authorizedUser, uint32_t& rights) const;

    bool AddProcedure(const std::string& procedureName, const std::string& description);
    bool ModifyProcedure(const std::string& procedureName, const std::string& description);
    bool DeleteProcedure(const std::string& procedureName);
    bool GetProcedure(const std::string& procedureName, std::string& description) const;
    bool AddProcedureUser(const std::string& procedureName, const std::string& authorizedUser, uint32_t rights);
    bool ModifyProcedureUser(const std::string& procedureName, const std::string& authorizedUser, uint32_t rights);
    bool DeleteProcedureUser(const std::string& procedureName, const std::string& authorizedUser);
    bool GetProcedureUser(const std::string& procedureName, const std::string& authorizedUser, uint32_t& rights) const;

    // event.Name names the event; LastRun is ignored (a new event never ran,
    // a modified one keeps its own).
    bool AddEvent(const TConfigEvent& event);
    bool ModifyEvent(const TConfigEvent& event);
    bool DeleteEvent(const std::string& eventName);
    bool GetEvent(const std::string& eventName, TConfigEvent& event, bool& inProgress) const;
    // Marks a run started (its start slot taken from the clock) or ended; not saved.
    bool ModifyEventInProgress(const std::string& eventName, bool inProgress);
    // LastRun := the start slot of the current run; saved.
    bool ModifyEventLastRun(const std::string& eventName);
    double EventStartRun(const std::string& eventName) const;

    void GetServer(TConfigServerSettings& settings) const;
    void ModifyServer(const TConfigServerSettings& settings);

    // A copy of the stored values (tests, the administration port's lists).
    TConfigurationData Snapshot() const;
    // Counts the changes of the stored values: what was read from them while
    // it stayed the same still holds.
    uint64_t Generation() const { return FGeneration.load(std::memory_order_acquire); }

private:
    struct TEventRunState {
        bool InProgress = false;
        double StartRun = 0;
    };
    void Changed();
    double Now() const;
    bool StoreDatabase(const std::string& name, const std::string& description, const std::string& dataPath,
                       bool& directoryError, bool adding);
    static std::string Key(const std::string& name);

    mutable std::recursive_mutex FLock;
    // A hash of nothing with the configured cost: an unknown user's login
    // checks against it, taking as long as a wrong password of a known one.
    std::once_flag FDummyHashMade;
    std::string FDummyHash;
    TConfigurationSettings FSettings;
    TLogEvent FLog;
    TConfigurationData FData;
    std::map<std::string, uint16_t> FCurConnections;  // by upper-cased user name; memory only
    std::map<std::string, TEventRunState> FEventRuns;  // by upper-cased event name; memory only
    bool FDirty = false;
    std::atomic<uint64_t> FGeneration{0};
};

// The configuration file's previous copy: ".scf" replaced by ".scb", or ".scb"
// appended to another extension.
std::string ConfigurationBackupPath(const std::string& filePath);

// "::ffff:10.0.0.5", the form a dual-stack listener shows an IPv4 peer in,
// as "10.0.0.5"; any other address as it is.
std::string NormalizedAddress(const std::string& address);

}  // namespace quarry::server
