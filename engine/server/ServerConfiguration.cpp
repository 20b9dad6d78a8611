#include "engine/server/ServerConfiguration.h"

#include "engine/server/ConfigurationFile.h"
#include "platform/os/FileSystem.h"
#include "platform/os/OSLocale.h"
#include "platform/os/SystemInfo.h"
#include "platform/rtl/DateTime.h"


namespace quarry::server {
namespace {

// An IPv4 peer of a dual-stack listener ("::ffff:10.0.0.5") is also matched
// as "10.0.0.5", so that IPv4 patterns hold for it too; patterns written in
// the form shown hold as well.
bool AnyPatternMatches(const std::vector<std::string>& patterns, const std::string& address,
                       const std::string& normalized) {
    for (const std::string& pattern : patterns)
        if (MatchConfigPattern(normalized, pattern) || (normalized != address && MatchConfigPattern(address, pattern)))
            return true;
    return false;
}

}  // namespace

std::string NormalizedAddress(const std::string& address) {
    static const std::string mapped = "::ffff:";
    if (address.size() > mapped.size() && os::CompareNames(address.substr(0, mapped.size()), mapped) == 0 &&
        address.find('.') != std::string::npos)
        return address.substr(mapped.size());
    return address;
}

namespace {

std::string AbsolutePath(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    const std::string current = os::CurrentFolderPath();
    return current.empty() ? path : current + "/" + path;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The whole file, or false with message set.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& message) {
    auto file = os::FileSystem().OpenFile(path, os::TOpenMode{});
    if (!file) { message = "it cannot be opened"; return false; }
    const int64_t size = file->Size();
    if (size < 0) { message = "its size cannot be read"; return false; }
    if (static_cast<uint64_t>(size) > MaxConfigurationBytes) { message = "it is too large"; return false; }
    bytes.resize(static_cast<size_t>(size));
    if (size > 0 && file->ReadAt(0, bytes.data(), size) != size) { message = "it cannot be read"; return false; }
    return true;
}

// Writes bytes beside path, syncs and renames over it, syncs the folder.
bool ReplaceFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& message) {
    const std::string folder = FolderOf(path);
    std::string tempName;
    auto file = os::CreateTempFile(folder, ".vaultd-", tempName);
    if (!file) { message = "no file can be made in " + folder; return false; }
    const bool written = (bytes.empty() || file->WriteAt(0, bytes.data(), static_cast<int64_t>(bytes.size())) ==
                                               static_cast<int64_t>(bytes.size())) &&
                         file->SetMode(0600) && file->Sync();
    file.reset();
    if (!written || !os::FileSystem().Rename(tempName, path, true)) {
        os::FileSystem().Remove(tempName);
        message = written ? "it cannot be renamed over " + path : "it cannot be written in " + folder;
        return false;
    }
    os::FileSystem().SyncFolder(folder);
    return true;
}

}  // namespace

std::string ConfigurationBackupPath(const std::string& filePath) {
    const size_t slash = filePath.rfind('/');
    const size_t dot = filePath.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
        os::CompareNames(filePath.substr(dot), ".scf") == 0)
        return filePath.substr(0, dot) + ".scb";
    return filePath + ".scb";
}

TConfiguration::TConfiguration(TConfigurationSettings settings, TLogEvent log)
    : settings_(std::move(settings)), log_(std::move(log)) {
    data_.TemporaryDirectory = os::GetTempDirectory();
}

TConfiguration::~TConfiguration() {
    std::lock_guard guard(lock_);
    if (dirty_) WriteToFile();
}

std::string TConfiguration::Key(const std::string& name) {
    std::string key = name;
    os::LocaleUpperCase(0x0409, key);
    return key;
}

double TConfiguration::Now() const { return settings_.Now ? settings_.Now() : rtl::Now(); }

void TConfiguration::SetPassword(const std::string& value) {
    std::lock_guard guard(lock_);
    settings_.FilePassword = value;
}

bool TConfiguration::IsDirty() const {
    std::lock_guard guard(lock_);
    return dirty_;
}

void TConfiguration::SetDefault() {
    std::lock_guard guard(lock_);
    data_ = TConfigurationData{};
    data_.AuthorizedAddresses = {"*"};
    data_.TemporaryDirectory = os::GetTempDirectory();
    if (!settings_.InitialAdminPassword.empty()) {
        TConfigUser admin;
        admin.Name = "Admin";
        admin.FullName = "Server Administrator";
        admin.Password = rtl::HashPassword(settings_.InitialAdminPassword, settings_.PasswordIterations);
        admin.Description =
            "Default Administrator - For security reasons please remove after establishing existing users and "
            "administrators";
        admin.Administrator = true;
        admin.MaxConnections = 100;
        data_.Users.Add(std::move(admin));
    } else if (log_) {
        log_("No initial administrator password is set: the server has no users until one is added");
    }
    curConnections_.clear();
    eventRuns_.clear();
    dirty_ = false;
    generation_.fetch_add(1, std::memory_order_acq_rel);
}

void TConfiguration::ReadFromFile() {
    std::lock_guard guard(lock_);
    if (!os::FileExists(settings_.FilePath)) {
        os::TFileStat stat;
        if (os::FileSystem().Stat(settings_.FilePath, stat, true) && stat.Kind != os::TFileKind::Missing)
            throw EConfigurationFileError("The configuration file " + settings_.FilePath + " is not a regular file");
        SetDefault();
        return;
    }
    std::vector<uint8_t> bytes;
    std::string message;
    try {
        if (!ReadWholeFile(settings_.FilePath, bytes, message)) throw EConfigurationFileError(message);
        TConfigurationData read = DecodeConfigurationFile(bytes, settings_.FilePassword);
        data_ = std::move(read);
        generation_.fetch_add(1, std::memory_order_acq_rel);
    } catch (const EConfigurationFileError& e) {
        const std::string text = "Configuration file corrupted or invalid: " + settings_.FilePath + ": " + e.what() +
                                 ". The server does not start with it; it was left as it is";
        if (log_) log_(text);
        throw EConfigurationFileError(text);
    }
    curConnections_.clear();
    eventRuns_.clear();
    dirty_ = false;
    generation_.fetch_add(1, std::memory_order_acq_rel);
}

void TConfiguration::WriteToFile() {
    std::lock_guard guard(lock_);
    if (!dirty_) return;
    std::string message;
    try {
        if (os::FileExists(settings_.FilePath)) {
            std::vector<uint8_t> previous;
            if (!ReadWholeFile(settings_.FilePath, previous, message) ||
                !ReplaceFile(ConfigurationBackupPath(settings_.FilePath), previous, message))
                throw EConfigurationFileError("the previous copy could not be kept: " + message);
        }
        const std::vector<uint8_t> bytes = EncodeConfigurationFile(data_, settings_.FilePassword);
        if (!ReplaceFile(settings_.FilePath, bytes, message)) throw EConfigurationFileError(message);
        dirty_ = false;
    } catch (const std::exception& e) {
        if (log_) log_(std::string("Server could not save configuration file to disk - ") + e.what());
    }
}

void TConfiguration::Changed() {
    generation_.fetch_add(1, std::memory_order_acq_rel);
    dirty_ = true;
    WriteToFile();
}

void TConfiguration::CheckTemporaryDirectory() {
    std::lock_guard guard(lock_);
    if (os::FolderExists(data_.TemporaryDirectory)) return;
    if (!data_.TemporaryDirectory.empty() && os::ForceFolders(data_.TemporaryDirectory)) return;
    data_.TemporaryDirectory = os::GetTempDirectory();
}

bool TConfiguration::CheckIPAddress(const std::string& remoteIPAddress) const {
    std::lock_guard guard(lock_);
    const std::string normalized = NormalizedAddress(remoteIPAddress);
    return AnyPatternMatches(data_.AuthorizedAddresses, remoteIPAddress, normalized) &&
           !AnyPatternMatches(data_.BlockedAddresses, remoteIPAddress, normalized);
}

bool TConfiguration::LoginUser(const std::string& userName, const std::string& password) {
    // The hash is slow by design: it is computed outside the lock, so that a
    // stream of logins does not hold up every other connection's checks.
    std::string stored;
    bool known = false;
    {
        std::lock_guard guard(lock_);
        if (const TConfigUser* user = data_.Users.Find(userName)) {
            stored = user->Password;
            known = true;
        }
    }
    if (!known) {
        std::call_once(dummyHashMade_, [&] { dummyHash_ = rtl::HashPassword({}, settings_.PasswordIterations); });
        rtl::VerifyPassword(password, dummyHash_);
        return false;
    }
    if (!rtl::VerifyPassword(password, stored)) return false;
    if (rtl::IsPasswordHash(stored)) return true;
    // A plain password of an older file: stored hashed from now on, unless it
    // was changed meanwhile.
    std::string hashed = rtl::HashPassword(password, settings_.PasswordIterations);
    std::lock_guard guard(lock_);
    TConfigUser* user = data_.Users.Find(userName);
    if (user && user->Password == stored) {
        user->Password = std::move(hashed);
        Changed();
    }
    return true;
}

bool TConfiguration::CheckUserMaxConnections(const std::string& userName) {
    std::lock_guard guard(lock_);
    const TConfigUser* user = data_.Users.Find(userName);
    if (!user) return false;
    uint16_t& current = curConnections_[Key(user->Name)];
    if (current + 1 > user->MaxConnections) return false;
    ++current;
    return true;
}

void TConfiguration::DisconnectUser(const std::string& userName) {
    std::lock_guard guard(lock_);
    auto it = curConnections_.find(Key(userName));
    if (it != curConnections_.end() && it->second > 0) --it->second;
}

bool TConfiguration::CheckForAdministrator(const std::string& userName) const {
    std::lock_guard guard(lock_);
    const TConfigUser* user = data_.Users.Find(userName);
    return user && user->Administrator;
}

bool TConfiguration::CheckForDatabase(const std::string& userName, const std::string& databaseName,
                                      std::string& dataPath) const {
    std::lock_guard guard(lock_);
    const TConfigDatabase* db = data_.Databases.Find(databaseName);
    if (!db) return false;
    if (!CheckForAdministrator(userName) && !(AuthorizedRights(db->AuthorizedUsers, userName) & drRead)) return false;
    dataPath = AbsolutePath(db->Path);
    return true;
}

uint32_t TConfiguration::GetDatabaseRights(const std::string& userName, const std::string& databaseName) const {
    std::lock_guard guard(lock_);
    if (CheckForAdministrator(userName)) return GetAdminRights();
    const TConfigDatabase* db = data_.Databases.Find(databaseName);
    return db ? AuthorizedRights(db->AuthorizedUsers, userName) : 0;
}

bool TConfiguration::CheckForProcedure(const std::string& userName, const std::string& procedureName) const {
    std::lock_guard guard(lock_);
    const TConfigProcedure* procedure = data_.Procedures.Find(procedureName);
    if (!procedure) return false;
    return CheckForAdministrator(userName) || (AuthorizedRights(procedure->AuthorizedUsers, userName) & prExecute);
}

void TConfiguration::GetDatabaseList(const std::string& userName, bool checkForAdmin,
                                     std::vector<std::string>& list) const {
    std::lock_guard guard(lock_);
    const bool admin = CheckForAdministrator(userName);
    for (const TConfigDatabase& db : data_.Databases)
        if (!checkForAdmin || admin || (AuthorizedRights(db.AuthorizedUsers, userName) & drRead)) list.push_back(db.Name);
}

void TConfiguration::GetProcedureList(const std::string& userName, bool checkForAdmin,
                                      std::vector<std::string>& list) const {
    std::lock_guard guard(lock_);
    const bool admin = CheckForAdministrator(userName);
    for (const TConfigProcedure& p : data_.Procedures)
        if (!checkForAdmin || admin || (AuthorizedRights(p.AuthorizedUsers, userName) & prExecute))
            list.push_back(p.Name);
}

void TConfiguration::GetUserList(std::vector<std::string>& list) const {
    std::lock_guard guard(lock_);
    for (const TConfigUser& u : data_.Users) list.push_back(u.Name);
}

void TConfiguration::GetAllDatabaseList(std::vector<std::string>& list) const {
    std::lock_guard guard(lock_);
    for (const TConfigDatabase& db : data_.Databases) list.push_back(db.Name);
}

void TConfiguration::GetAllProcedureList(std::vector<std::string>& list) const {
    std::lock_guard guard(lock_);
    for (const TConfigProcedure& p : data_.Procedures) list.push_back(p.Name);
}

void TConfiguration::GetEventList(std::vector<std::string>& list) const {
    std::lock_guard guard(lock_);
    for (const TConfigEvent& e : data_.Events) list.push_back(e.Name);
}

bool TConfiguration::GetDatabaseUserList(const std::string& databaseName, std::vector<std::string>& list) const {
    std::lock_guard guard(lock_);
    const TConfigDatabase* db = data_.Databases.Find(databaseName);
    if (!db) return false;
    for (const TConfigAuthorization& a : db->AuthorizedUsers) list.push_back(a.Name);
    return true;
}

bool TConfiguration::GetProcedureUserList(const std::string& procedureName, std::vector<std::string>& list) const {
    std::lock_guard guard(lock_);
    const TConfigProcedure* p = data_.Procedures.Find(procedureName);
    if (!p) return false;
    for (const TConfigAuthorization& a : p->AuthorizedUsers) list.push_back(a.Name);
    return true;
}

bool TConfiguration::AddUser(const std::string& userName, const std::string& password,
                             const std::string& description, bool isAdministrator, uint16_t maxConnections) {
    if (userName.empty()) return false;
    std::string hashed = rtl::HashPassword(password, settings_.PasswordIterations);  // slow: outside the lock
    std::lock_guard guard(lock_);
    if (data_.Users.Find(userName)) return false;
    TConfigUser user;
    user.Name = userName;
    user.Password = std::move(hashed);
    user.Description = description;
    user.Administrator = isAdministrator;
    user.MaxConnections = maxConnections;
    data_.Users.Add(std::move(user));
    Changed();
    return true;
}

bool TConfiguration::ModifyUser(const std::string& userName, const std::string& password,
                                const std::string& description, bool isAdministrator, uint16_t maxConnections) {
    // GetUser gives "" for the password, so an empty text here keeps the
    // stored one: reading a user and writing it back must not clear its
    // password. ModifyUserPassword sets any text, the empty one included.
    std::string hashed = password.empty() ? std::string() : rtl::HashPassword(password, settings_.PasswordIterations);
    std::lock_guard guard(lock_);
    TConfigUser* user = data_.Users.Find(userName);
    if (!user) return false;
    if (!hashed.empty()) user->Password = std::move(hashed);
    user->Description = description;
    user->Administrator = isAdministrator;
    user->MaxConnections = maxConnections;
    Changed();
    return true;
}

bool TConfiguration::ModifyUserPassword(const std::string& userName, const std::string& password) {
    std::string hashed = rtl::HashPassword(password, settings_.PasswordIterations);  // slow: outside the lock
    std::lock_guard guard(lock_);
    TConfigUser* user = data_.Users.Find(userName);
    if (!user) return false;
    user->Password = std::move(hashed);
    Changed();
    return true;
}

bool TConfiguration::DeleteUser(const std::string& userName) {
    std::lock_guard guard(lock_);
    if (!data_.Users.Remove(userName)) return false;
    curConnections_.erase(Key(userName));
    Changed();
    return true;
}

bool TConfiguration::GetUser(const std::string& userName, std::string& password, std::string& description,
                             bool& isAdministrator, uint16_t& maxConnections) const {
    std::lock_guard guard(lock_);
    const TConfigUser* user = data_.Users.Find(userName);
    if (!user) return false;
    password.clear();
    description = user->Description;
    isAdministrator = user->Administrator;
    maxConnections = user->MaxConnections;
    return true;
}

bool TConfiguration::StoreDatabase(const std::string& name, const std::string& description,
                                   const std::string& dataPath, bool& directoryError, bool adding) {
    directoryError = false;
    TConfigDatabase* existing = data_.Databases.Find(name);
    if (name.empty() || (adding ? existing != nullptr : existing == nullptr)) return false;
    if (!dataPath.empty() && !os::ForceFolders(AbsolutePath(dataPath))) {
        directoryError = true;
        return false;
    }
    if (adding) {
        TConfigDatabase db;
        db.Name = name;
        db.Description = description;
        db.Path = dataPath;
        data_.Databases.Add(std::move(db));
    } else {
        existing->Description = description;
        existing->Path = dataPath;
    }
    Changed();
    return true;
}

bool TConfiguration::AddDatabase(const std::string& databaseName, const std::string& description,
                                 const std::string& dataPath, bool& directoryError) {
    std::lock_guard guard(lock_);
    return StoreDatabase(databaseName, description, dataPath, directoryError, true);
}

bool TConfiguration::ModifyDatabase(const std::string& databaseName, const std::string& description,
                                    const std::string& dataPath, bool& directoryError) {
    std::lock_guard guard(lock_);
    return StoreDatabase(databaseName, description, dataPath, directoryError, false);
}

bool TConfiguration::DeleteDatabase(const std::string& databaseName) {
    std::lock_guard guard(lock_);
    if (!data_.Databases.Remove(databaseName)) return false;
    Changed();
    return true;
}

bool TConfiguration::GetDatabase(const std::string& databaseName, std::string& description,
                                 std::string& dataPath) const {
    std::lock_guard guard(lock_);
    const TConfigDatabase* db = data_.Databases.Find(databaseName);
    if (!db) return false;
    description = db->Description;
    dataPath = db->Path;
    return true;
}

namespace {

template <typename TOwner>
bool AddAuthorization(TOwner* owner, const std::string& name, uint32_t rights) {
    return owner && !name.empty() && owner->AuthorizedUsers.Add(TConfigAuthorization{name, rights});
}

template <typename TOwner>
bool ModifyAuthorization(TOwner* owner, const std::string& name, uint32_t rights) {
    TConfigAuthorization* entry = owner ? owner->AuthorizedUsers.Find(name) : nullptr;
    if (!entry) return false;
    entry->Rights = rights;
    return true;
}

template <typename TOwner>
bool ReadAuthorization(const TOwner* owner, const std::string& name, uint32_t& rights) {
    const TConfigAuthorization* entry = owner ? owner->AuthorizedUsers.Find(name) : nullptr;
    if (!entry) return false;
    rights = entry->Rights;
    return true;
}

}  // namespace

bool TConfiguration::AddDatabaseUser(const std::string& databaseName, const std::string& authorizedUser,
                                     uint32_t rights) {
    std::lock_guard guard(lock_);
    if (!AddAuthorization(data_.Databases.Find(databaseName), authorizedUser, rights)) return false;
    Changed();
    return true;
}

bool TConfiguration::ModifyDatabaseUser(const std::string& databaseName, const std::string& authorizedUser,
                                        uint32_t rights) {
    std::lock_guard guard(lock_);
    if (!ModifyAuthorization(data_.Databases.Find(databaseName), authorizedUser, rights)) return false;
    Changed();
    return true;
}

bool TConfiguration::DeleteDatabaseUser(const std::string& databaseName, const std::string& authorizedUser) {
    std::lock_guard guard(lock_);
    TConfigDatabase* db = data_.Databases.Find(databaseName);
    if (!db || !db->AuthorizedUsers.Remove(authorizedUser)) return false;
    Changed();
    return true;
}

bool TConfiguration::GetDatabaseUser(const std::string& databaseName, const std::string& authorizedUser,
                                     uint32_t& rights) const {
    std::lock_guard guard(lock_);
    return ReadAuthorization(data_.Databases.Find(databaseName), authorizedUser, rights);
}

bool TConfiguration::AddProcedure(const std::string& procedureName, const std::string& description) {
    std::lock_guard guard(lock_);
    if (procedureName.empty() || !data_.Procedures.Add(TConfigProcedure{procedureName, description, {}})) return false;
    Changed();
    return true;
}

bool TConfiguration::ModifyProcedure(const std::string& procedureName, const std::string& description) {
    std::lock_guard guard(lock_);
    TConfigProcedure* p = data_.Procedures.Find(procedureName);
    if (!p) return false;
    p->Description = description;
    Changed();
    return true;
}

bool TConfiguration::DeleteProcedure(const std::string& procedureName) {
    std::lock_guard guard(lock_);
    if (!data_.Procedures.Remove(procedureName)) return false;
    Changed();
    return true;
}

bool TConfiguration::GetProcedure(const std::string& procedureName, std::string& description) const {
    std::lock_guard guard(lock_);
    const TConfigProcedure* p = data_.Procedures.Find(procedureName);
    if (!p) return false;
    description = p->Description;
    return true;
}

bool TConfiguration::AddProcedureUser(const std::string& procedureName, const std::string& authorizedUser,
                                      uint32_t rights) {
    std::lock_guard guard(lock_);
    if (!AddAuthorization(data_.Procedures.Find(procedureName), authorizedUser, rights)) return false;
    Changed();
    return true;
}

bool TConfiguration::ModifyProcedureUser(const std::string& procedureName, const std::string& authorizedUser,
                                         uint32_t rights) {
    std::lock_guard guard(lock_);
    if (!ModifyAuthorization(data_.Procedures.Find(procedureName), authorizedUser, rights)) return false;
    Changed();
    return true;
}

bool TConfiguration::DeleteProcedureUser(const std::string& procedureName, const std::string& authorizedUser) {
    std::lock_guard guard(lock_);
    TConfigProcedure* p = data_.Procedures.Find(procedureName);
    if (!p || !p->AuthorizedUsers.Remove(authorizedUser)) return false;
    Changed();
    return true;
}

bool TConfiguration::GetProcedureUser(const std::string& procedureName, const std::string& authorizedUser,
                                      uint32_t& rights) const {
    std::lock_guard guard(lock_);
    return ReadAuthorization(data_.Procedures.Find(procedureName), authorizedUser, rights);
}

bool TConfiguration::AddEvent(const TConfigEvent& event) {
    std::lock_guard guard(lock_);
    TConfigEvent added = event;
    added.LastRun = 0;
    if (added.Name.empty() || !data_.Events.Add(std::move(added))) return false;
    eventRuns_.erase(Key(event.Name));
    Changed();
    return true;
}

bool TConfiguration::ModifyEvent(const TConfigEvent& event) {
    std::lock_guard guard(lock_);
    TConfigEvent* existing = data_.Events.Find(event.Name);
    if (!existing) return false;
    const double lastRun = existing->LastRun;
    const std::string name = existing->Name;
    *existing = event;
    existing->Name = name;
    existing->LastRun = lastRun;
    Changed();
    return true;
}

bool TConfiguration::DeleteEvent(const std::string& eventName) {
    std::lock_guard guard(lock_);
    if (!data_.Events.Remove(eventName)) return false;
    eventRuns_.erase(Key(eventName));
    Changed();
    return true;
}

bool TConfiguration::GetEvent(const std::string& eventName, TConfigEvent& event, bool& inProgress) const {
    std::lock_guard guard(lock_);
    const TConfigEvent* existing = data_.Events.Find(eventName);
    if (!existing) return false;
    event = *existing;
    auto run = eventRuns_.find(Key(eventName));
    inProgress = run != eventRuns_.end() && run->second.InProgress;
    return true;
}

bool TConfiguration::ModifyEventInProgress(const std::string& eventName, bool inProgress) {
    std::lock_guard guard(lock_);
    const TConfigEvent* event = data_.Events.Find(eventName);
    if (!event) return false;
    TEventRunState& run = eventRuns_[Key(eventName)];
    run.InProgress = inProgress;
    if (inProgress) {
        const double now = Now();
        if (event->RunType == TEventRunType::rtHourly || event->RunType == TEventRunType::rtMinute) {
            run.StartRun = now;
        } else {
            // StartTime's time of day on today's date, or yesterday's before it.
            const rtl::TTimeStamp current = rtl::DateTimeToTimeStamp(now);
            rtl::TTimeStamp slot = rtl::DateTimeToTimeStamp(event->StartTime);
            slot.Date = current.Time >= slot.Time ? current.Date : current.Date - 1;
            run.StartRun = rtl::TimeStampToDateTime(slot);
        }
    }
    return true;
}

bool TConfiguration::ModifyEventLastRun(const std::string& eventName) {
    std::lock_guard guard(lock_);
    TConfigEvent* event = data_.Events.Find(eventName);
    if (!event) return false;
    event->LastRun = eventRuns_[Key(eventName)].StartRun;
    Changed();
    return true;
}

double TConfiguration::EventStartRun(const std::string& eventName) const {
    std::lock_guard guard(lock_);
    auto run = eventRuns_.find(Key(eventName));
    return run == eventRuns_.end() ? 0 : run->second.StartRun;
}

void TConfiguration::GetServer(TConfigServerSettings& s) const {
    std::lock_guard guard(lock_);
    s.DenyLogins = data_.DenyLogins;
    s.MaxConnections = data_.MaxConnections;
    s.Timeout = data_.Timeout;
    s.DeadSessionInterval = data_.DeadSessionInterval;
    s.DeadSessionExpires = data_.DeadSessionExpires;
    s.MaxDeadSessions = data_.MaxDeadSessions;
    s.TemporaryDirectory = data_.TemporaryDirectory;
    s.AuthorizedAddresses = data_.AuthorizedAddresses;
    s.BlockedAddresses = data_.BlockedAddresses;
}

void TConfiguration::ModifyServer(const TConfigServerSettings& s) {
    std::lock_guard guard(lock_);
    data_.DenyLogins = s.DenyLogins;
    data_.MaxConnections = s.MaxConnections;
    data_.Timeout = s.Timeout;
    data_.DeadSessionInterval = s.DeadSessionInterval;
    data_.DeadSessionExpires = s.DeadSessionExpires;
    data_.MaxDeadSessions = s.MaxDeadSessions;
    data_.TemporaryDirectory = s.TemporaryDirectory;
    data_.AuthorizedAddresses = s.AuthorizedAddresses;
    data_.BlockedAddresses = s.BlockedAddresses;
    Changed();
}

TConfigurationData TConfiguration::Snapshot() const {
    std::lock_guard guard(lock_);
    return data_;
}

}  // namespace quarry::server
