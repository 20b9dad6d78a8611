#pragma once
// TQuarryDBDataSet: an engine dataset bound to a database and a session by
// name. While any of its use flags is set (0 open, 1 prepared, 3 a table
// operation, 4 field definitions read, 5 index definitions read, 6 a provider
// statement) the session named SessionName holds the database named
// DatabaseName open for it and the dataset is one of the database's clients.
// Ownership: the database belongs to its session; the dataset releases its
// use of it when the last flag clears, also when it is destroyed.
// Threads: main thread only.
#include <cstdint>
#include <string>

#include "engine/components/QuarryDataSet.h"
#include "engine/components/QuarryDatabaseClient.h"

namespace quarry {

class TQuarryDatabase;
class TQuarrySession;

class TQuarryDBDataSet : public TQuarryDataSet, public IQuarryDatabaseClient {
public:
    explicit TQuarryDBDataSet(rtl::TComponent* owner = nullptr) : TQuarryDataSet(owner) {}
    ~TQuarryDBDataSet() override;

    TQuarryDatabase* Database() const { return FDatabase; }
    // The database's folder (nullptr without database).
    TDataDirectory* DBHandle() const;
    // The database's session; without one the session named SessionName.
    TQuarrySession* DBSession() const;
    const std::string& DatabaseName() const { return FDatabaseName; }
    // Needs a closed dataset that uses no database ("Cannot perform this
    // operation on an open database").
    void SetDatabaseName(const std::string& value);
    const std::string& SessionName() const override { return FSessionName; }
    void SetSessionName(const std::string& value) override;
    // Closes the dataset for its database's disconnect; a query also lets go
    // of its prepared statement, which lives on the database's engine folder.
    void CloseDataSet() override {
        Close();
        Unprepare();
    }

    // The session named SessionName opens the database named DatabaseName.
    TQuarryDatabase* OpenDatabase();
    void CloseDatabase(TQuarryDatabase* database);
    // The engine's name of a database a copy goes to: the folder of the
    // session's open database of that name, else the name as given (a
    // folder path, "Memory", or empty for this dataset's database).
    std::string EngineDatabaseName(const std::string& databaseName) const;
    // Sets or clears a use flag (0 to 15); whether it was set before.
    bool SetDBFlag(int flag, bool value);

protected:
    void OpenCursor(bool infoQuery) override;
    void CloseCursor() override;
    // A query unprepares itself when its settings change or its last flag
    // clears; nothing here.
    virtual void Unprepare() {}

private:
    void ReleaseDatabase();
    uint16_t FDBFlags = 0;
    TQuarryDatabase* FDatabase = nullptr;
    std::string FDatabaseName;
    std::string FSessionName;
};

}  // namespace quarry
