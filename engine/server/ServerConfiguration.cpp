/*
 * Holds the server's configuration in memory (users, databases, procedures, events, address rules)
 * and answers the login and rights questions asked of it. State lives in FData under FLock; a
 * method that changes stored settings does so under the lock and then calls Changed, which raises
 * FGeneration, marks the data dirty and saves the file at once. Connection counts and event run
 * states sit in separate maps that are not saved. Either ReadFromFile or SetDefault has to fill
 * FData before the lists hold anything. Public methods call each other while holding FLock, so it
 * must be a recursive mutex.
 */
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
    // One matching pattern is enough, and an empty list matches nothing. The original address is
    // tried only when it differs from the normalized one, so a plain IPv4 peer is not tested twice
    // against the same pattern.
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

// Resolves a relative path against the process's current folder at the time of the call, so the
// result can differ if that folder changes. If the current folder cannot be found, the path is
// returned still relative.
std::string AbsolutePath(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    const std::string current = os::CurrentFolderPath();
    return current.empty() ? path : current + "/" + path;
}

// "/etc/a.scf" gives "/etc", "/a.scf" gives "/", and a bare "a.scf" gives ".", so the result is
// never empty and can be used to create a file in.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The whole file, or false with message set.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& message) {
    auto file = os::FileSystem().OpenFile(path, os::TOpenMode{});
    if (!file) { message = "it cannot be opened"; return false; }
    const int64_t size = file->Size();
    // A negative size has to be ruled out before the cast to unsigned below, which would turn it
    // into a huge number and report the wrong cause.
    if (size < 0) { message = "its size cannot be read"; return false; }
    // Checked before the resize, so that an oversized file does not lead to an equally large
    // allocation.
    if (static_cast<uint64_t>(size) > MaxConfigurationBytes) { message = "it is too large"; return false; }
    bytes.resize(static_cast<size_t>(size));
    // A short read counts as a failure: a partly filled buffer must not reach the decoder or
    // become the backup copy.
    if (size > 0 && file->ReadAt(0, bytes.data(), size) != size) { message = "it cannot be read"; return false; }
    return true;
}

// Writes bytes beside path, syncs and renames over it, syncs the folder.
bool ReplaceFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& message) {
    const std::string folder = FolderOf(path);
    std::string tempName;
    // The temporary file is made in the target's own folder because a rename replaces a file in
    // one step only within one file system.
    auto file = os::CreateTempFile(folder, ".vaultd-", tempName);
    if (!file) { message = "no file can be made in " + folder; return false; }
    // The steps stop at the first failure. Empty content skips WriteAt and still yields a valid
    // empty file. The mode is set before the rename, so the file is already limited to its owner
    // when it appears under its final name, and Sync puts the content on disk before the old file
    // is replaced.
    const bool written = (bytes.empty() || file->WriteAt(0, bytes.data(), static_cast<int64_t>(bytes.size())) ==
                                               static_cast<int64_t>(bytes.size())) &&
                         file->SetMode(0600) && file->Sync();
    // Closes the file before it is renamed or removed by name.
    file.reset();
    // Until this rename succeeds, the file at path is untouched, so a failure up to here costs
    // only the temporary file, which is removed.
    if (!written || !os::FileSystem().Rename(tempName, path, true)) {
        os::FileSystem().Remove(tempName);
        message = written ? "it cannot be renamed over " + path : "it cannot be written in " + folder;
        return false;
    }
    // The rename is an entry in the folder, so the folder needs its own sync for the new name to
    // survive a power loss.
    os::FileSystem().SyncFolder(folder);
    return true;
}

}  // namespace

// Swaps a final ".scf" for ".scb" and otherwise appends ".scb": "/etc/a.scf" gives "/etc/a.scb",
// while "/etc/a.conf" gives "/etc/a.conf.scb". The result therefore never equals filePath.
std::string ConfigurationBackupPath(const std::string& filePath) {
    const size_t slash = filePath.rfind('/');
    const size_t dot = filePath.rfind('.');
    // The dot must come after the last slash; in "/srv.d/conf" it belongs to a folder name, and
    // the path has no extension to replace.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
        os::CompareNames(filePath.substr(dot), ".scf") == 0)
        return filePath.substr(0, dot) + ".scb";
    return filePath + ".scb";
}

// Reads nothing from disk. FData holds its defaults with the system's temporary folder until
// ReadFromFile or SetDefault is called.
TConfiguration::TConfiguration(TConfigurationSettings settings, TLogEvent log)
    : FSettings(std::move(settings)), FLog(std::move(log)) {
    FData.TemporaryDirectory = os::GetTempDirectory();
}

TConfiguration::~TConfiguration() {
    std::lock_guard guard(FLock);
    // A last attempt for changes whose earlier save failed. WriteToFile logs standard exceptions
    // rather than passing them on, which matters here because an exception leaving a destructor
    // ends the process.
    if (FDirty) WriteToFile();
}

// Makes the map key for FCurConnections and FEventRuns. Upper-casing lets "admin" and "Admin"
// share one entry, and the fixed locale keeps the result independent of the machine's settings.
// Code that touches these maps must go through it, or it will miss existing entries.
std::string TConfiguration::Key(const std::string& name) {
    std::string key = name;
    os::LocaleUpperCase(0x0409, key);
    return key;
}

// The clock can be supplied through the settings; without one the system time is used. Event start
// times are taken from here, so a supplied clock governs them too.
double TConfiguration::Now() const { return FSettings.Now ? FSettings.Now() : rtl::Now(); }

// The new password is used by the next read or write of the file. It does not mark the data dirty,
// so the file on disk keeps its old form until some other change saves it.
void TConfiguration::SetPassword(const std::string& value) {
    std::lock_guard guard(FLock);
    FSettings.FilePassword = value;
}

// Since Changed saves at once, a true result after a change means that the save failed and is
// still owed.
bool TConfiguration::IsDirty() const {
    std::lock_guard guard(FLock);
    return FDirty;
}

void TConfiguration::SetDefault() {
    std::lock_guard guard(FLock);
    FData = TConfigurationData{};
    // CheckIPAddress admits only an address that matches this list, so leaving it empty would shut
    // everyone out.
    FData.AuthorizedAddresses = {"*"};
    FData.TemporaryDirectory = os::GetTempDirectory();
    // The administrator account is created only when an initial password was configured; there is
    // no built-in one. Otherwise the user list stays empty and the log says so.
    if (!FSettings.InitialAdminPassword.empty()) {
        TConfigUser admin;
        admin.Name = "Admin";
        admin.FullName = "Server Administrator";
        admin.Password = rtl::HashPassword(FSettings.InitialAdminPassword, FSettings.PasswordIterations);
        admin.Description =
            "Default Administrator - For security reasons please remove after establishing existing users and "
            "administrators";
        admin.Administrator = true;
        admin.MaxConnections = 100;
        FData.Users.Add(std::move(admin));
    } else if (FLog) {
        FLog("No initial administrator password is set: the server has no users until one is added");
    }
    FCurConnections.clear();
    FEventRuns.clear();
    // The defaults are not written out by themselves; the file first appears when a later change
    // calls Changed.
    FDirty = false;
    FGeneration.fetch_add(1, std::memory_order_acq_rel);
}

// Replaces the in-memory data with the file's content, or with defaults when no file exists. A
// file that exists but cannot be read or decoded raises EConfigurationFileError instead of falling
// back to defaults, because a later save would then overwrite the real configuration.
void TConfiguration::ReadFromFile() {
    std::lock_guard guard(FLock);
    if (!os::FileExists(FSettings.FilePath)) {
        // FileExists is also false for something that is not a regular file, such as a folder at
        // that path. Only a path that is truly missing may lead to the defaults.
        os::TFileStat stat;
        if (os::FileSystem().Stat(FSettings.FilePath, stat, true) && stat.Kind != os::TFileKind::Missing)
            throw EConfigurationFileError("The configuration file " + FSettings.FilePath + " is not a regular file");
        SetDefault();
        return;
    }
    std::vector<uint8_t> bytes;
    std::string message;
    try {
        if (!ReadWholeFile(FSettings.FilePath, bytes, message)) throw EConfigurationFileError(message);
        // Decoded into a local first, so a decoder that throws halfway leaves FData as it was.
        TConfigurationData read = DecodeConfigurationFile(bytes, FSettings.FilePassword);
        FData = std::move(read);
        FGeneration.fetch_add(1, std::memory_order_acq_rel);
    } catch (const EConfigurationFileError& e) {
        const std::string text = "Configuration file corrupted or invalid: " + FSettings.FilePath + ": " + e.what() +
                                 ". The server does not start with it; it was left as it is";
        if (FLog) FLog(text);
        throw EConfigurationFileError(text);
    }
    // Counts and run states belong to the data just replaced, and the new content matches the
    // file, so nothing is dirty.
    FCurConnections.clear();
    FEventRuns.clear();
    FDirty = false;
    FGeneration.fetch_add(1, std::memory_order_acq_rel);
}

// Saves in two steps: the current file is copied to the backup path, then the new content replaces
// it. A failure is logged and not thrown; the change stays in memory and FDirty stays set, so the
// next Changed or the destructor tries again.
void TConfiguration::WriteToFile() {
    std::lock_guard guard(FLock);
    if (!FDirty) return;
    std::string message;
    try {
        if (os::FileExists(FSettings.FilePath)) {
            std::vector<uint8_t> previous;
            // If the backup cannot be made, the save is abandoned before the main file is touched,
            // so the previous configuration is still on disk.
            if (!ReadWholeFile(FSettings.FilePath, previous, message) ||
                !ReplaceFile(ConfigurationBackupPath(FSettings.FilePath), previous, message))
                throw EConfigurationFileError("the previous copy could not be kept: " + message);
        }
        const std::vector<uint8_t> bytes = EncodeConfigurationFile(FData, FSettings.FilePassword);
        if (!ReplaceFile(FSettings.FilePath, bytes, message)) throw EConfigurationFileError(message);
        // Cleared only after the replacement succeeded; clearing it earlier would drop the retry
        // after a failed save.
        FDirty = false;
    } catch (const std::exception& e) {
        if (FLog) FLog(std::string("Server could not save configuration file to disk - ") + e.what());
    }
}

// To be called with FLock held, after FData has been altered, since what FData holds at this
// moment is what gets written. FGeneration rises before the save because the change is in force in
// memory even if writing fails.
void TConfiguration::Changed() {
    FGeneration.fetch_add(1, std::memory_order_acq_rel);
    FDirty = true;
    WriteToFile();
}

// Keeps the configured folder if it exists or can be created, and otherwise falls back to the
// system's temporary folder. The fallback does not call Changed, so it causes no save of its own.
void TConfiguration::CheckTemporaryDirectory() {
    std::lock_guard guard(FLock);
    if (os::FolderExists(FData.TemporaryDirectory)) return;
    if (!FData.TemporaryDirectory.empty() && os::ForceFolders(FData.TemporaryDirectory)) return;
    FData.TemporaryDirectory = os::GetTempDirectory();
}

bool TConfiguration::CheckIPAddress(const std::string& remoteIPAddress) const {
    std::lock_guard guard(FLock);
    const std::string normalized = NormalizedAddress(remoteIPAddress);
    return AnyPatternMatches(FData.AuthorizedAddresses, remoteIPAddress, normalized) &&
           !AnyPatternMatches(FData.BlockedAddresses, remoteIPAddress, normalized);
}

bool TConfiguration::LoginUser(const std::string& userName, const std::string& password) {
    // The hash is slow by design: it is computed outside the lock, so that a
    // stream of logins does not hold up every other connection's checks.
    std::string stored;
    bool known = false;
    {
        std::lock_guard guard(FLock);
        if (const TConfigUser* user = FData.Users.Find(userName)) {
            // Copied by value, because the pointer from Find must not be used once the lock is
            // released.
            stored = user->Password;
            known = true;
        }
    }
    // An unknown name still goes through one password verification, made with the same iteration
    // setting, so that a quick refusal does not reveal which names exist. The result is ignored.
    // call_once is needed because this runs outside the lock and several logins may arrive here
    // together.
    if (!known) {
        std::call_once(FDummyHashMade, [&] { FDummyHash = rtl::HashPassword({}, FSettings.PasswordIterations); });
        rtl::VerifyPassword(password, FDummyHash);
        return false;
    }
    if (!rtl::VerifyPassword(password, stored)) return false;
    if (rtl::IsPasswordHash(stored)) return true;
    // A plain password of an older file: stored hashed from now on, unless it
    // was changed meanwhile.
    std::string hashed = rtl::HashPassword(password, FSettings.PasswordIterations);
    std::lock_guard guard(FLock);
    // The user is looked up again because the lock was free while hashing: the account may have
    // been deleted, or its password replaced. The login itself has already succeeded, so the
    // method returns true either way.
    TConfigUser* user = FData.Users.Find(userName);
    if (user && user->Password == stored) {
        user->Password = std::move(hashed);
        Changed();
    }
    return true;
}

// Tests the limit and takes a slot in one locked step, so two simultaneous logins cannot both get
// the last one. Each true result must be matched by one DisconnectUser call, or the slot stays
// taken.
bool TConfiguration::CheckUserMaxConnections(const std::string& userName) {
    std::lock_guard guard(FLock);
    const TConfigUser* user = FData.Users.Find(userName);
    if (!user) return false;
    uint16_t& current = FCurConnections[Key(user->Name)];
    // With MaxConnections 2, counts 0 and 1 pass and 2 is refused; a limit of 0 refuses everyone.
    // The sum is computed as int, so 65535 + 1 is 65536 and does not wrap to 0.
    if (current + 1 > user->MaxConnections) return false;
    ++current;
    return true;
}

void TConfiguration::DisconnectUser(const std::string& userName) {
    std::lock_guard guard(FLock);
    auto it = FCurConnections.find(Key(userName));
    // The count is unsigned, so going below zero would wrap to 65535 and lock the user out. A
    // missing entry, as after DeleteUser, is ignored.
    if (it != FCurConnections.end() && it->second > 0) --it->second;
}

bool TConfiguration::CheckForAdministrator(const std::string& userName) const {
    std::lock_guard guard(FLock);
    const TConfigUser* user = FData.Users.Find(userName);
    return user && user->Administrator;
}

// True for an administrator or a user with the drRead right. dataPath is set only then, and as an
// absolute path, whereas GetDatabase returns the path as stored.
bool TConfiguration::CheckForDatabase(const std::string& userName, const std::string& databaseName,
                                      std::string& dataPath) const {
    std::lock_guard guard(FLock);
    const TConfigDatabase* db = FData.Databases.Find(databaseName);
    if (!db) return false;
    if (!CheckForAdministrator(userName) && !(AuthorizedRights(db->AuthorizedUsers, userName) & drRead)) return false;
    dataPath = AbsolutePath(db->Path);
    return true;
}

uint32_t TConfiguration::GetDatabaseRights(const std::string& userName, const std::string& databaseName) const {
    std::lock_guard guard(FLock);
    // The administrator test comes before the lookup, so an administrator receives the full rights
    // even for a name that is not listed; anyone else gets 0 there.
    if (CheckForAdministrator(userName)) return GetAdminRights();
    const TConfigDatabase* db = FData.Databases.Find(databaseName);
    return db ? AuthorizedRights(db->AuthorizedUsers, userName) : 0;
}

// An unknown procedure gives false even for an administrator, because the lookup comes first.
bool TConfiguration::CheckForProcedure(const std::string& userName, const std::string& procedureName) const {
    std::lock_guard guard(FLock);
    const TConfigProcedure* procedure = FData.Procedures.Find(procedureName);
    if (!procedure) return false;
    return CheckForAdministrator(userName) || (AuthorizedRights(procedure->AuthorizedUsers, userName) & prExecute);
}

// With checkForAdmin false the rights are not consulted and all names are listed. With it true, a
// user who is not an administrator sees only databases with drRead. Names are appended, so the
// caller clears the list if it must start empty.
void TConfiguration::GetDatabaseList(const std::string& userName, bool checkForAdmin,
                                     std::vector<std::string>& list) const {
    std::lock_guard guard(FLock);
    const bool admin = CheckForAdministrator(userName);
    for (const TConfigDatabase& db : FData.Databases)
        if (!checkForAdmin || admin || (AuthorizedRights(db.AuthorizedUsers, userName) & drRead)) list.push_back(db.Name);
}

void TConfiguration::GetProcedureList(const std::string& userName, bool checkForAdmin,
                                      std::vector<std::string>& list) const {
    std::lock_guard guard(FLock);
    const bool admin = CheckForAdministrator(userName);
    for (const TConfigProcedure& p : FData.Procedures)
        if (!checkForAdmin || admin || (AuthorizedRights(p.AuthorizedUsers, userName) & prExecute))
            list.push_back(p.Name);
}

void TConfiguration::GetUserList(std::vector<std::string>& list) const {
    std::lock_guard guard(FLock);
    for (const TConfigUser& u : FData.Users) list.push_back(u.Name);
}

void TConfiguration::GetAllDatabaseList(std::vector<std::string>& list) const {
    std::lock_guard guard(FLock);
    for (const TConfigDatabase& db : FData.Databases) list.push_back(db.Name);
}

void TConfiguration::GetAllProcedureList(std::vector<std::string>& list) const {
    std::lock_guard guard(FLock);
    for (const TConfigProcedure& p : FData.Procedures) list.push_back(p.Name);
}

void TConfiguration::GetEventList(std::vector<std::string>& list) const {
    std::lock_guard guard(FLock);
    for (const TConfigEvent& e : FData.Events) list.push_back(e.Name);
}

// False means that the database does not exist; an existing one without authorized users gives
// true and adds nothing.
bool TConfiguration::GetDatabaseUserList(const std::string& databaseName, std::vector<std::string>& list) const {
    std::lock_guard guard(FLock);
    const TConfigDatabase* db = FData.Databases.Find(databaseName);
    if (!db) return false;
    for (const TConfigAuthorization& a : db->AuthorizedUsers) list.push_back(a.Name);
    return true;
}

bool TConfiguration::GetProcedureUserList(const std::string& procedureName, std::vector<std::string>& list) const {
    std::lock_guard guard(FLock);
    const TConfigProcedure* p = FData.Procedures.Find(procedureName);
    if (!p) return false;
    for (const TConfigAuthorization& a : p->AuthorizedUsers) list.push_back(a.Name);
    return true;
}

bool TConfiguration::AddUser(const std::string& userName, const std::string& password,
                             const std::string& description, bool isAdministrator, uint16_t maxConnections) {
    if (userName.empty()) return false;
    std::string hashed = rtl::HashPassword(password, FSettings.PasswordIterations);  // slow: outside the lock
    std::lock_guard guard(FLock);
    // Tested after hashing, under the same lock as the Add, so that no other thread can add the
    // name in between.
    if (FData.Users.Find(userName)) return false;
    TConfigUser user;
    user.Name = userName;
    user.Password = std::move(hashed);
    user.Description = description;
    user.Administrator = isAdministrator;
    user.MaxConnections = maxConnections;
    FData.Users.Add(std::move(user));
    Changed();
    return true;
}

bool TConfiguration::ModifyUser(const std::string& userName, const std::string& password,
                                const std::string& description, bool isAdministrator, uint16_t maxConnections) {
    // GetUser gives "" for the password, so an empty text here keeps the
    // stored one: reading a user and writing it back must not clear its
    // password. ModifyUserPassword sets any text, the empty one included.
    std::string hashed = password.empty() ? std::string() : rtl::HashPassword(password, FSettings.PasswordIterations);
    std::lock_guard guard(FLock);
    TConfigUser* user = FData.Users.Find(userName);
    if (!user) return false;
    // hashed is empty only when no new password was given, which leaves the stored one in place.
    if (!hashed.empty()) user->Password = std::move(hashed);
    user->Description = description;
    user->Administrator = isAdministrator;
    user->MaxConnections = maxConnections;
    Changed();
    return true;
}

bool TConfiguration::ModifyUserPassword(const std::string& userName, const std::string& password) {
    std::string hashed = rtl::HashPassword(password, FSettings.PasswordIterations);  // slow: outside the lock
    std::lock_guard guard(FLock);
    TConfigUser* user = FData.Users.Find(userName);
    if (!user) return false;
    user->Password = std::move(hashed);
    Changed();
    return true;
}

bool TConfiguration::DeleteUser(const std::string& userName) {
    std::lock_guard guard(FLock);
    if (!FData.Users.Remove(userName)) return false;
    // Drops the connection count too, so that a user added later under the same name starts from
    // zero.
    FCurConnections.erase(Key(userName));
    Changed();
    return true;
}

bool TConfiguration::GetUser(const std::string& userName, std::string& password, std::string& description,
                             bool& isAdministrator, uint16_t& maxConnections) const {
    std::lock_guard guard(FLock);
    const TConfigUser* user = FData.Users.Find(userName);
    if (!user) return false;
    // The stored hash is not handed out; ModifyUser reads the empty text as "keep the password".
    password.clear();
    description = user->Description;
    isAdministrator = user->Administrator;
    maxConnections = user->MaxConnections;
    return true;
}

// Shared by AddDatabase and ModifyDatabase, which hold FLock around the call; it takes no lock
// itself. directoryError separates the two kinds of failure: true when the folder could not be
// made, false when the name was empty, already taken on adding, or unknown on modifying.
bool TConfiguration::StoreDatabase(const std::string& name, const std::string& description,
                                   const std::string& dataPath, bool& directoryError, bool adding) {
    directoryError = false;
    TConfigDatabase* existing = FData.Databases.Find(name);
    if (name.empty() || (adding ? existing != nullptr : existing == nullptr)) return false;
    // The folder is created before the entry is touched, so a failure leaves the configuration
    // unchanged. An empty path is accepted and skips this step.
    if (!dataPath.empty() && !os::ForceFolders(AbsolutePath(dataPath))) {
        directoryError = true;
        return false;
    }
    if (adding) {
        TConfigDatabase db;
        db.Name = name;
        db.Description = description;
        // Stored as given, so a relative path stays relative in the file and is resolved anew by
        // each CheckForDatabase.
        db.Path = dataPath;
        FData.Databases.Add(std::move(db));
    } else {
        existing->Description = description;
        existing->Path = dataPath;
    }
    Changed();
    return true;
}

bool TConfiguration::AddDatabase(const std::string& databaseName, const std::string& description,
                                 const std::string& dataPath, bool& directoryError) {
    std::lock_guard guard(FLock);
    return StoreDatabase(databaseName, description, dataPath, directoryError, true);
}

bool TConfiguration::ModifyDatabase(const std::string& databaseName, const std::string& description,
                                    const std::string& dataPath, bool& directoryError) {
    std::lock_guard guard(FLock);
    return StoreDatabase(databaseName, description, dataPath, directoryError, false);
}

bool TConfiguration::DeleteDatabase(const std::string& databaseName) {
    std::lock_guard guard(FLock);
    if (!FData.Databases.Remove(databaseName)) return false;
    Changed();
    return true;
}

bool TConfiguration::GetDatabase(const std::string& databaseName, std::string& description,
                                 std::string& dataPath) const {
    std::lock_guard guard(FLock);
    const TConfigDatabase* db = FData.Databases.Find(databaseName);
    if (!db) return false;
    description = db->Description;
    dataPath = db->Path;
    return true;
}

namespace {

// The three authorization helpers serve databases and procedures alike, as both have an
// AuthorizedUsers list. They accept the null that Find gives for an unknown owner and report it as
// false. They neither lock nor save: the callers hold FLock and call Changed after a successful
// edit.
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

// rights is written only on success, so on false the caller's variable keeps its earlier value.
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
    std::lock_guard guard(FLock);
    if (!AddAuthorization(FData.Databases.Find(databaseName), authorizedUser, rights)) return false;
    Changed();
    return true;
}

bool TConfiguration::ModifyDatabaseUser(const std::string& databaseName, const std::string& authorizedUser,
                                        uint32_t rights) {
    std::lock_guard guard(FLock);
    if (!ModifyAuthorization(FData.Databases.Find(databaseName), authorizedUser, rights)) return false;
    Changed();
    return true;
}

bool TConfiguration::DeleteDatabaseUser(const std::string& databaseName, const std::string& authorizedUser) {
    std::lock_guard guard(FLock);
    TConfigDatabase* db = FData.Databases.Find(databaseName);
    if (!db || !db->AuthorizedUsers.Remove(authorizedUser)) return false;
    Changed();
    return true;
}

bool TConfiguration::GetDatabaseUser(const std::string& databaseName, const std::string& authorizedUser,
                                     uint32_t& rights) const {
    std::lock_guard guard(FLock);
    return ReadAuthorization(FData.Databases.Find(databaseName), authorizedUser, rights);
}

bool TConfiguration::AddProcedure(const std::string& procedureName, const std::string& description) {
    std::lock_guard guard(FLock);
    // The new procedure starts with an empty list of authorized users, so until AddProcedureUser
    // grants prExecute only administrators can pass CheckForProcedure.
    if (procedureName.empty() || !FData.Procedures.Add(TConfigProcedure{procedureName, description, {}})) return false;
    Changed();
    return true;
}

bool TConfiguration::ModifyProcedure(const std::string& procedureName, const std::string& description) {
    std::lock_guard guard(FLock);
    TConfigProcedure* p = FData.Procedures.Find(procedureName);
    if (!p) return false;
    p->Description = description;
    Changed();
    return true;
}

bool TConfiguration::DeleteProcedure(const std::string& procedureName) {
    std::lock_guard guard(FLock);
    if (!FData.Procedures.Remove(procedureName)) return false;
    Changed();
    return true;
}

bool TConfiguration::GetProcedure(const std::string& procedureName, std::string& description) const {
    std::lock_guard guard(FLock);
    const TConfigProcedure* p = FData.Procedures.Find(procedureName);
    if (!p) return false;
    description = p->Description;
    return true;
}

bool TConfiguration::AddProcedureUser(const std::string& procedureName, const std::string& authorizedUser,
                                      uint32_t rights) {
    std::lock_guard guard(FLock);
    if (!AddAuthorization(FData.Procedures.Find(procedureName), authorizedUser, rights)) return false;
    Changed();
    return true;
}

bool TConfiguration::ModifyProcedureUser(const std::string& procedureName, const std::string& authorizedUser,
                                         uint32_t rights) {
    std::lock_guard guard(FLock);
    if (!ModifyAuthorization(FData.Procedures.Find(procedureName), authorizedUser, rights)) return false;
    Changed();
    return true;
}

bool TConfiguration::DeleteProcedureUser(const std::string& procedureName, const std::string& authorizedUser) {
    std::lock_guard guard(FLock);
    TConfigProcedure* p = FData.Procedures.Find(procedureName);
    if (!p || !p->AuthorizedUsers.Remove(authorizedUser)) return false;
    Changed();
    return true;
}

bool TConfiguration::GetProcedureUser(const std::string& procedureName, const std::string& authorizedUser,
                                      uint32_t& rights) const {
    std::lock_guard guard(FLock);
    return ReadAuthorization(FData.Procedures.Find(procedureName), authorizedUser, rights);
}

bool TConfiguration::AddEvent(const TConfigEvent& event) {
    std::lock_guard guard(FLock);
    TConfigEvent added = event;
    // A new event has not run yet, whatever LastRun the caller's copy carried, for example one
    // obtained from GetEvent.
    added.LastRun = 0;
    if (added.Name.empty() || !FData.Events.Add(std::move(added))) return false;
    // Clears any run state left under this name. The key comes from event, not from added, whose
    // content has been moved away.
    FEventRuns.erase(Key(event.Name));
    Changed();
    return true;
}

bool TConfiguration::ModifyEvent(const TConfigEvent& event) {
    std::lock_guard guard(FLock);
    TConfigEvent* existing = FData.Events.Find(event.Name);
    if (!existing) return false;
    // The name and last run are saved before the whole entry is overwritten and then put back:
    // editing an event must not alter its run history or the spelling under which it is stored.
    const double lastRun = existing->LastRun;
    const std::string name = existing->Name;
    *existing = event;
    existing->Name = name;
    existing->LastRun = lastRun;
    Changed();
    return true;
}

bool TConfiguration::DeleteEvent(const std::string& eventName) {
    std::lock_guard guard(FLock);
    if (!FData.Events.Remove(eventName)) return false;
    FEventRuns.erase(Key(eventName));
    Changed();
    return true;
}

// Combines the saved event with its run state. An event with no entry in FEventRuns is reported as
// not in progress.
bool TConfiguration::GetEvent(const std::string& eventName, TConfigEvent& event, bool& inProgress) const {
    std::lock_guard guard(FLock);
    const TConfigEvent* existing = FData.Events.Find(eventName);
    if (!existing) return false;
    event = *existing;
    auto run = FEventRuns.find(Key(eventName));
    inProgress = run != FEventRuns.end() && run->second.InProgress;
    return true;
}

// Marks the start or end of a run in memory only, without a save. Starting also sets StartRun,
// which ModifyEventLastRun later stores as LastRun; ending leaves StartRun alone, so that call
// still works afterwards.
bool TConfiguration::ModifyEventInProgress(const std::string& eventName, bool inProgress) {
    std::lock_guard guard(FLock);
    const TConfigEvent* event = FData.Events.Find(eventName);
    if (!event) return false;
    TEventRunState& run = FEventRuns[Key(eventName)];
    run.InProgress = inProgress;
    if (inProgress) {
        const double now = Now();
        // Hourly and minute events count from the actual moment they start; the other types count
        // from their scheduled time of day, so a late start does not shift the recorded run.
        if (event->RunType == TEventRunType::rtHourly || event->RunType == TEventRunType::rtMinute) {
            run.StartRun = now;
        } else {
            // StartTime's time of day on today's date, or yesterday's before it.
            const rtl::TTimeStamp current = rtl::DateTimeToTimeStamp(now);
            rtl::TTimeStamp slot = rtl::DateTimeToTimeStamp(event->StartTime);
            // With a StartTime of 23:30, a run starting at 23:45 is dated today at 23:30, while
            // one starting at 00:10 belongs to yesterday's 23:30. Without the step back, that
            // second run would be dated in the future.
            slot.Date = current.Time >= slot.Time ? current.Date : current.Date - 1;
            run.StartRun = rtl::TimeStampToDateTime(slot);
        }
    }
    return true;
}

// Records the scheduled or actual start of the run, not the time of this call, so
// ModifyEventInProgress with true has to come first. The value goes into FData and is saved, which
// keeps it across a restart.
bool TConfiguration::ModifyEventLastRun(const std::string& eventName) {
    std::lock_guard guard(FLock);
    TConfigEvent* event = FData.Events.Find(eventName);
    if (!event) return false;
    event->LastRun = FEventRuns[Key(eventName)].StartRun;
    Changed();
    return true;
}

// Returns 0 when the event has no run state, as after loading the file.
double TConfiguration::EventStartRun(const std::string& eventName) const {
    std::lock_guard guard(FLock);
    auto run = FEventRuns.find(Key(eventName));
    return run == FEventRuns.end() ? 0 : run->second.StartRun;
}

void TConfiguration::GetServer(TConfigServerSettings& s) const {
    std::lock_guard guard(FLock);
    s.DenyLogins = FData.DenyLogins;
    s.MaxConnections = FData.MaxConnections;
    s.Timeout = FData.Timeout;
    s.DeadSessionInterval = FData.DeadSessionInterval;
    s.DeadSessionExpires = FData.DeadSessionExpires;
    s.MaxDeadSessions = FData.MaxDeadSessions;
    s.TemporaryDirectory = FData.TemporaryDirectory;
    s.AuthorizedAddresses = FData.AuthorizedAddresses;
    s.BlockedAddresses = FData.BlockedAddresses;
}

// Replaces the whole group of server settings, so a caller that wants to alter one should fill the
// structure with GetServer first. The address lists take effect at the next CheckIPAddress.
// TemporaryDirectory is stored unchecked; CheckTemporaryDirectory is the method that makes sure it
// exists.
void TConfiguration::ModifyServer(const TConfigServerSettings& s) {
    std::lock_guard guard(FLock);
    FData.DenyLogins = s.DenyLogins;
    FData.MaxConnections = s.MaxConnections;
    FData.Timeout = s.Timeout;
    FData.DeadSessionInterval = s.DeadSessionInterval;
    FData.DeadSessionExpires = s.DeadSessionExpires;
    FData.MaxDeadSessions = s.MaxDeadSessions;
    FData.TemporaryDirectory = s.TemporaryDirectory;
    FData.AuthorizedAddresses = s.AuthorizedAddresses;
    FData.BlockedAddresses = s.BlockedAddresses;
    Changed();
}

// Copies the whole data under one lock, so the parts agree with each other and later changes do
// not reach the copy. Unlike GetUser, it includes the stored password values.
TConfigurationData TConfiguration::Snapshot() const {
    std::lock_guard guard(FLock);
    return FData;
}

}  // namespace quarry::server
