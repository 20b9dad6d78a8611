/*
 * Ties a dataset to a database of a session for as long as something uses it. The uses are bits in
 * FDBFlags: the first one set opens the database and registers the dataset as its client, and the
 * last one cleared undoes both. Opening the cursor holds one such bit, taken before the inherited
 * open and dropped after the inherited close. The database and session names can change only while
 * the dataset is inactive.
 */
#include "engine/components/QuarryDBDataSet.h"

#include "engine/components/QuarryDatabase.h"
#include "engine/components/QuarryEngine.h"
#include "engine/components/QuarrySession.h"
#include "platform/db/DBErrors.h"
#include "platform/os/AnsiCodePage.h"
#include "platform/rtl/ScopeGuard.h"

namespace quarry {

namespace {
constexpr const char* DatabaseOpen = "Cannot perform this operation on an open database";
// A bit number for SetDBFlag, not a mask.
constexpr int OpenFlag = 0;
}  // namespace

TQuarryDBDataSet::~TQuarryDBDataSet() {
    // The framework closes without calling back; the cursor of a derived
    // class is gone by now, so the database can be given back.
    Destroying();
    ReleaseDatabase();
}

void TQuarryDBDataSet::ReleaseDatabase() {
    if (FDBFlags == 0) return;
    // Flags and pointer are cleared before the calls out, so a nested call returns at once. Errors
    // end here because the destructor also comes this way.
    FDBFlags = 0;
    TQuarryDatabase* database = FDatabase;
    FDatabase = nullptr;
    if (!database) return;
    try {
        database->UnRegisterClient(this);
        CloseDatabase(database);
    } catch (...) {
        // A database that cannot be closed stays with its session.
    }
}

std::string TQuarryDBDataSet::EngineDatabaseName(const std::string& databaseName) const {
    if (databaseName.empty()) return std::string();
    TQuarrySession* session = DBSession();
    TQuarryDatabase* database = session ? session->FindDatabase(databaseName) : nullptr;
    // An open database gives its directory; otherwise the name itself is used, converted to the
    // ANSI code page.
    if (database && database->Handle()) return database->Handle()->Directory();
    return os::Utf8ToAnsi(databaseName);
}

TDataDirectory* TQuarryDBDataSet::DBHandle() const { return FDatabase ? FDatabase->Handle() : nullptr; }

TQuarrySession* TQuarryDBDataSet::DBSession() const {
    if (FDatabase && FDatabase->Session()) return FDatabase->Session();
    TQuarryComponentInstance* instance = DefaultComponentInstance();
    TQuarrySession* session = instance ? instance->FindSession(FSessionName) : nullptr;
    // A session name that is not found falls back to the default session here.
    return session ? session : DefaultSession();
}

TQuarryDatabase* TQuarryDBDataSet::OpenDatabase() {
    TQuarryComponentInstance* instance = DefaultComponentInstance();
    TQuarrySession* session = instance ? instance->GetSessionByName(FSessionName) : DefaultSession();
    return session->OpenDatabase(FDatabaseName);
}

void TQuarryDBDataSet::CloseDatabase(TQuarryDatabase* database) {
    if (!database) return;
    // Uses the database's own session, since ReleaseDatabase has already cleared FDatabase, which
    // DBSession would look at first.
    if (TQuarrySession* session = database->Session()) session->CloseDatabase(database);
}

// Returns the flag's former value, or false for a number outside 0 to 15. Setting flag 0 opens the
// database and gives 1; setting flag 3 gives 9 without a second open; clearing 0 leaves 8, and
// clearing 3 releases the database.
bool TQuarryDBDataSet::SetDBFlag(int flag, bool value) {
    if (flag < 0 || flag > 15) return false;
    const uint16_t bit = uint16_t(1u << flag);
    const bool was = (FDBFlags & bit) != 0;
    if (value == was) return was;
    if (value) {
        if (FDBFlags == 0) {
            FDatabase = OpenDatabase();
            rtl::TOnFailure undo{[&] {
                CloseDatabase(FDatabase);
                FDatabase = nullptr;
            }};
            FDatabase->RegisterClient(this);
        }
        FDBFlags |= bit;
    } else {
        FDBFlags &= uint16_t(~bit);
        if (FDBFlags == 0) {
            // ReleaseDatabase does nothing when the flags are 0, so the last bit is put back for
            // it to clear.
            FDBFlags = bit;  // released by ReleaseDatabase
            ReleaseDatabase();
            Unprepare();
        }
    }
    return was;
}

void TQuarryDBDataSet::OpenCursor(bool infoQuery) {
    SetDBFlag(OpenFlag, true);
    rtl::TOnFailure undo{[&] { SetDBFlag(OpenFlag, false); }};
    TQuarryDataSet::OpenCursor(infoQuery);
}

void TQuarryDBDataSet::CloseCursor() {
    // The cursor closes first, while the database it works on is still held.
    TQuarryDataSet::CloseCursor();
    SetDBFlag(OpenFlag, false);
}

void TQuarryDBDataSet::SetDatabaseName(const std::string& value) {
    if (value == FDatabaseName) return;
    CheckInactive();
    Unprepare();
    // Tested after Unprepare, so it catches a database that some flag still holds at that point.
    if (FDatabase) db::DatabaseError(DatabaseOpen);
    FDatabaseName = value;
    DataEvent(db::dePropertyChange, 0);
}

void TQuarryDBDataSet::SetSessionName(const std::string& value) {
    if (value == FSessionName) return;
    CheckInactive();
    Unprepare();
    FSessionName = value;
    DataEvent(db::dePropertyChange, 0);
}

}  // namespace quarry
