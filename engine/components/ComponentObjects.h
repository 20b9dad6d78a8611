#pragma once
// The component objects cached on engine sessions and databases, so that the
// engine's callbacks find the components of the engine objects they are
// handed. A component that starts a session or connects a database caches
// itself on it (not owned) and takes itself off when it stops. An engine
// object that no component holds gets one made by the callback: an attached
// session component owned by the cache and freed with the engine session, or
// an attached database component owned by that session component.
namespace quarry {

class TDataDirectory;
class TDataSession;
class TQuarryDatabase;
class TQuarrySession;

TQuarrySession& SessionComponentFor(TDataSession& session);
TQuarryDatabase& DatabaseComponentFor(TQuarrySession& sessionComponent, TDataDirectory& database);

void CacheOwnSession(TDataSession& session, TQuarrySession& component);
void ForgetOwnSession(TDataSession& session, TQuarrySession& component);
// Caches the component unless another already is.
void CacheOwnDatabase(TDataDirectory& database, TQuarryDatabase& component);
void ForgetOwnDatabase(TDataDirectory& database, TQuarryDatabase& component);

}  // namespace quarry
