#pragma once
// TRegisterData: the register's database objects, which the main window holds
// and every dialog of the register works on: database "PW" of the session
// "Default" on the data folder, and the user, file, reoccur and due tables
// with their indexes, master links and data sources, set as the main window's
// components are. The logged-in user is the current row of User, the open
// register file the current row of File; UserID() and FileID() read them.
//
// Connect() sets the session as the program runs it (buffers flushed after
// every write, strict change detection, the private folder), points PW at the
// folder, registers the installation's table password and connects.
// OpenTables() opens User, File, Reoccur and Due in that order.
//
// Ownership: owns its components; datasets made elsewhere on "PW" must be
// closed before this object goes. Errors: the components' (EQuarryEngineError
// from the engine, rtl::EDatabaseError for misuse). Threads: main thread only.
#include <string>

#include "engine/components/QuarryDatabase.h"
#include "engine/components/QuarryTable.h"
#include "platform/db/DataSource.h"

namespace penwick {

class TRegisterData {
public:
    TRegisterData();
    ~TRegisterData();
    TRegisterData(const TRegisterData&) = delete;
    TRegisterData& operator=(const TRegisterData&) = delete;

    // The name every dataset of the register gives as its DatabaseName.
    static constexpr const char* DatabaseName = "PW";

    void Connect(const std::string& dataFolder, const std::string& tablePassword, const std::string& privateFolder);
    void Disconnect();  // closes the tables first
    bool Connected() { return PWDB.Connected(); }

    void OpenTables();
    void CloseTables();

    // The current user's and file's keys; "" when the table is closed or empty.
    std::string UserID() const;
    std::string FileID() const;

    quarry::TQuarryDatabase PWDB;
    quarry::TQuarryTable tblUser;  // "user" by UserIdx
    db::TDataSource dsUser;
    quarry::TQuarryTable tblFile;  // "file" by UserIDIdx, detail of dsUser on UserID
    db::TDataSource dsFile;
    quarry::TQuarryTable tblReoccur;  // "reoccur" by UserIDIdx, detail of dsUser, [Repeat] <> 'Disabled'
    quarry::TQuarryTable tblDue;      // "due" by UserIDIdx, detail of dsUser
};

}  // namespace penwick
