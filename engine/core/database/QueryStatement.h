#pragma once
// What a database asks of the SQL statements opened on it. The SQL engine
// derives its statement from TQueryStatement and fills the rest (preparing,
// executing, the statement's queries and source tables); this is the part the
// database relies on:
//
// - Construction registers the statement with its database (AddQueryStatement)
//   and destruction removes it (RemoveQueryStatement, which does nothing while
//   the database frees its own lists). The derived class calls Reset in its
//   own destructor, before this one runs.
// - Reset frees what the statement holds (for a remote statement it tells the
//   server, ignoring every failure) and raises nothing.
// - CheckCallbacks replaces the client data of each of the statement's
//   callbacks that is set.
//
// A statement belongs to its database's session and is used on its thread.
namespace quarry {

class TDataDirectory;

class TQueryStatement {
public:
    explicit TQueryStatement(TDataDirectory& owner);
    virtual ~TQueryStatement();
    TQueryStatement(const TQueryStatement&) = delete;
    TQueryStatement& operator=(const TQueryStatement&) = delete;

    TDataDirectory& DataDirectory() const { return FDataDirectory; }
    virtual void Reset() noexcept = 0;
    virtual void CheckCallbacks(void* newClientData) = 0;

private:
    TDataDirectory& FDataDirectory;
};

// A cursor as its database sees it: the database resets the cursors opened on
// it and passes new client data to them. The cursor registers itself with
// AddDataCursor when it is made and removes itself when it goes (also while its
// database is freed, when a statement freed by the database frees its cursor);
// a database that is freed frees the cursors and statements still registered
// with it.
class IDirectoryCursor {
public:
    virtual ~IDirectoryCursor() = default;
    virtual void Reset() noexcept = 0;
    virtual void CheckCallbacks(void* newClientData) = 0;
};

}  // namespace quarry
