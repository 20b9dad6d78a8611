/*
 * Finds or makes the component that stands for an engine session or database. The engine object
 * holds a callback object wrapping a component pointer; a lookup returns that component, or
 * attaches a new one and stores it. A session component made here is deleted with its wrapper,
 * while one that cached itself is not. The wrapper keeps a bare pointer, so a component that
 * cached itself must be forgotten before it is destroyed.
 */
#include "engine/components/ComponentObjects.h"

#include <memory>

#include "engine/components/QuarryDatabase.h"
#include "engine/components/QuarrySession.h"
#include "engine/core/database/DataDirectory.h"
#include "engine/core/engine/DataSession.h"

namespace quarry {

namespace {

class TSessionObject : public TCallbackObject {
public:
    TSessionObject(TQuarrySession* session, bool owned) : Session(session), Owned(owned) {}
    ~TSessionObject() override {
        if (Owned && Session != nullptr) {
            // Detaching comes first, so that deleting the component does not act on an engine
            // session that is itself going away.
            Session->DetachHandle();
            delete Session;
        }
    }
    TQuarrySession* Session;
    bool Owned;
};

class TDatabaseObject : public TCallbackObject {
public:
    explicit TDatabaseObject(TQuarryDatabase* database) : Database(database) {}
    ~TDatabaseObject() override {
        // An attached component stays with its session component, without its engine database.
        if (Database != nullptr && Database->AcquiredHandle()) Database->DetachHandle();
    }
    TQuarryDatabase* Database;
};

TSessionObject* SessionObjectOf(TDataSession& session) {
    // The cast gives null both when nothing is cached and when the cached object is of another
    // kind.
    return dynamic_cast<TSessionObject*>(session.CallbackSessionObject());
}
TDatabaseObject* DatabaseObjectOf(TDataDirectory& database) {
    return dynamic_cast<TDatabaseObject*>(database.CallbackDatabaseObject());
}

}  // namespace

TQuarrySession& SessionComponentFor(TDataSession& session) {
    if (TSessionObject* cached = SessionObjectOf(session); cached != nullptr && cached->Session != nullptr)
        return *cached->Session;
    // The unique_ptr frees the component if attaching throws; ownership passes to the wrapper only
    // afterwards.
    auto component = std::make_unique<TQuarrySession>(nullptr);
    component->AttachHandle(session);
    TQuarrySession& result = *component;
    session.SetCallbackSessionObject(std::make_unique<TSessionObject>(component.release(), true));
    return result;
}

TQuarryDatabase& DatabaseComponentFor(TQuarrySession& sessionComponent, TDataDirectory& database) {
    if (TDatabaseObject* cached = DatabaseObjectOf(database); cached != nullptr && cached->Database != nullptr)
        return *cached->Database;
    auto* component = new TQuarryDatabase(&sessionComponent);
    component->AttachHandle(database);
    database.SetCallbackDatabaseObject(std::make_unique<TDatabaseObject>(component));
    return *component;
}

void CacheOwnSession(TDataSession& session, TQuarrySession& component) {
    session.SetCallbackSessionObject(std::make_unique<TSessionObject>(&component, false));
}

void ForgetOwnSession(TDataSession& session, TQuarrySession& component) {
    // Leaves the cache alone when it holds another component.
    if (TSessionObject* cached = SessionObjectOf(session); cached != nullptr && cached->Session == &component)
        session.SetCallbackSessionObject(nullptr);
}

void CacheOwnDatabase(TDataDirectory& database, TQuarryDatabase& component) {
    if (TDatabaseObject* cached = DatabaseObjectOf(database); cached != nullptr && cached->Database != nullptr) return;
    database.SetCallbackDatabaseObject(std::make_unique<TDatabaseObject>(&component));
}

void ForgetOwnDatabase(TDataDirectory& database, TQuarryDatabase& component) {
    if (TDatabaseObject* cached = DatabaseObjectOf(database); cached != nullptr && cached->Database == &component) {
        // Cleared first, so that the wrapper's destructor does not detach a component that is
        // letting go by itself.
        cached->Database = nullptr;
        database.SetCallbackDatabaseObject(nullptr);
    }
}

}  // namespace quarry
