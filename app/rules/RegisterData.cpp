/*
 * Wires the database, its four tables and two data sources together once, in the constructor, then
 * opens and closes them as a set. File, reoccur and due are details of dsUser, so moving the
 * current row of tblUser changes what all three show. Connect has to come before OpenTables,
 * because the tables reach the folder only through the database name they share with PWDB.
 */
#include "app/rules/RegisterData.h"

#include "app/rules/TableFields.h"
#include "engine/components/QuarryEngine.h"
#include "engine/components/QuarrySession.h"
#include "platform/os/AnsiCodePage.h"
#include "platform/os/FileSystem.h"

namespace penwick {

namespace {

void SetUpTable(quarry::TQuarryTable& table, const char* name, const char* index) {
    table.SetDatabaseName(TRegisterData::DatabaseName);
    table.SetTableName(name);
    table.SetIndexName(index);
}

void SetUpDetail(quarry::TQuarryTable& table, db::TDataSource& master) {
    table.SetMasterSource(&master);
    table.SetMasterFields(UserFields::UserID);
}

// The guard comes before the field read, so a closed or empty table yields "" instead of reaching
// for a current row that is not there.
std::string CurrentKey(const quarry::TQuarryTable& table, const char* field) {
    if (!table.Active() || table.IsEmpty()) return std::string();
    return table.FieldByName(field)->AsString();
}

}  // namespace

TRegisterData::TRegisterData() {
    PWDB.SetDatabaseName(DatabaseName);
    PWDB.SetSessionName("Default");
    SetUpTable(tblUser, "user", "UserIdx");
    dsUser.SetDataSet(&tblUser);
    SetUpTable(tblFile, "file", "UserIDIdx");
    SetUpDetail(tblFile, dsUser);
    dsFile.SetDataSet(&tblFile);
    SetUpTable(tblReoccur, "reoccur", "UserIDIdx");
    SetUpDetail(tblReoccur, dsUser);
    tblReoccur.SetFilter("[Repeat] <> 'Disabled'");
    tblReoccur.SetFilteredValue(true);
    SetUpTable(tblDue, "due", "UserIDIdx");
    SetUpDetail(tblDue, dsUser);
}

TRegisterData::~TRegisterData() {
    CloseTables();
}

void TRegisterData::Connect(const std::string& dataFolder, const std::string& tablePassword,
                            const std::string& privateFolder) {
    // Lets Connect be called again: the directory below is then changed only after the old
    // connection and its tables are closed.
    Disconnect();
    quarry::TQuarrySession& session = *quarry::DefaultSession();
    session.SetForceBufferFlush(true);
    session.SetStrictChangeDetection(true);
    if (!privateFolder.empty()) {
        os::ForceFolders(privateFolder);
        session.SetPrivateDir(privateFolder);
    }
    session.Open();
    // The engine handle is asked in the ANSI code page while the session takes the text as it
    // came. A password already registered, as after a reconnect, is not added twice.
    if (!tablePassword.empty() && !session.Handle().CheckForPassword(os::Utf8ToAnsi(tablePassword)))
        session.AddPassword(tablePassword);
    PWDB.SetDirectory(dataFolder);
    PWDB.Open();
}

void TRegisterData::Disconnect() {
    CloseTables();
    if (PWDB.Connected()) PWDB.Close();
}

void TRegisterData::OpenTables() {
    tblUser.Open();
    tblFile.Open();
    tblReoccur.Open();
    tblDue.Open();
}

void TRegisterData::CloseTables() {
    // The reverse of OpenTables: the details close before tblUser, the master they follow.
    tblDue.Close();
    tblReoccur.Close();
    tblFile.Close();
    tblUser.Close();
}

std::string TRegisterData::UserID() const { return CurrentKey(tblUser, UserFields::UserID); }

std::string TRegisterData::FileID() const { return CurrentKey(tblFile, FileFields::FileID); }

}  // namespace penwick
