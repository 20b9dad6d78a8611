// The administration port's handler table: every request an administrator's
// session may send, by its code, with the handler that serves it.
#include <algorithm>
#include <iterator>

#include "engine/core/remote/RequestCodes.h"
#include "engine/server/AdminThread.h"
#include "engine/server/ServerSessions.h"

namespace quarry::server {

// Returns a pointer into a static table, so it stays valid for the whole run, or nullptr for a
// code without an entry, which Dispatch answers as an invalid request. The lambdas capture
// nothing: thread, session and code arrive as arguments. The code is handed on because one method
// serves a whole group and switches on it again. A new request therefore needs an entry here and a
// case in that method; with the entry alone, Users or Databases would reach their closing empty
// reply as if the work were done.
const TAdminThread::THandler* TAdminThread::FindHandler(uint16_t requestCode) {
    using T = TAdminThread;
    using S = TAdminSession;
    // Sorted by code. 840, the thread cache sizes, server procedures and every
    // database request are the main port's: they have no entry here.
    static constexpr THandler Handlers[] = {
        {REQUEST_SESSIONPARAMS, [](T& t, S&, uint16_t) { t.EmptyReply(); }},
        {REQUEST_GETUSERNAMES, [](T& t, S&, uint16_t c) { t.Users(c); }},
        {REQUEST_ADDUSER, [](T& t, S&, uint16_t c) { t.Users(c); }},
        {REQUEST_MODIFYUSER, [](T& t, S&, uint16_t c) { t.Users(c); }},
        {REQUEST_DELETEUSER, [](T& t, S&, uint16_t c) { t.Users(c); }},
        {REQUEST_GETUSER, [](T& t, S&, uint16_t c) { t.Users(c); }},
        {REQUEST_GETDBNAMES, [](T& t, S&, uint16_t c) { t.Databases(c); }},
        {REQUEST_GETPROCNAMES, [](T& t, S& s, uint16_t c) { t.Procedures(c, s.FUserName); }},
        {REQUEST_ADDDB, [](T& t, S&, uint16_t c) { t.Databases(c); }},
        {REQUEST_ADDPROC, [](T& t, S& s, uint16_t c) { t.Procedures(c, s.FUserName); }},
        {REQUEST_MODIFYDB, [](T& t, S&, uint16_t c) { t.Databases(c); }},
        {REQUEST_MODIFYPROC, [](T& t, S& s, uint16_t c) { t.Procedures(c, s.FUserName); }},
        {REQUEST_DELETEDB, [](T& t, S&, uint16_t c) { t.Databases(c); }},
        {REQUEST_DELETEPROC, [](T& t, S& s, uint16_t c) { t.Procedures(c, s.FUserName); }},
        {REQUEST_GETDB, [](T& t, S&, uint16_t c) { t.Databases(c); }},
        {REQUEST_GETPROC, [](T& t, S& s, uint16_t c) { t.Procedures(c, s.FUserName); }},
        {REQUEST_GETDBUSERNAMES, [](T& t, S&, uint16_t c) { t.Databases(c); }},
        {REQUEST_GETPROCUSERNAMES, [](T& t, S& s, uint16_t c) { t.Procedures(c, s.FUserName); }},
        {REQUEST_ADDDBUSER, [](T& t, S&, uint16_t c) { t.Databases(c); }},
        {REQUEST_ADDPROCUSER, [](T& t, S& s, uint16_t c) { t.Procedures(c, s.FUserName); }},
        {REQUEST_MODIFYDBUSER, [](T& t, S&, uint16_t c) { t.Databases(c); }},
        {REQUEST_MODIFYPROCUSER, [](T& t, S& s, uint16_t c) { t.Procedures(c, s.FUserName); }},
        {REQUEST_DELETEDBUSER, [](T& t, S&, uint16_t c) { t.Databases(c); }},
        {REQUEST_DELETEPROCUSER, [](T& t, S& s, uint16_t c) { t.Procedures(c, s.FUserName); }},
        {REQUEST_GETDBUSER, [](T& t, S&, uint16_t c) { t.Databases(c); }},
        {REQUEST_GETPROCUSER, [](T& t, S& s, uint16_t c) { t.Procedures(c, s.FUserName); }},
        {REQUEST_GETEVENTNAMES, [](T& t, S&, uint16_t c) { t.Events(c); }},
        {REQUEST_ADDEVENT, [](T& t, S&, uint16_t c) { t.Events(c); }},
        {REQUEST_MODIFYEVENT, [](T& t, S&, uint16_t c) { t.Events(c); }},
        {REQUEST_DELETEEVENT, [](T& t, S&, uint16_t c) { t.Events(c); }},
        {REQUEST_GETEVENT, [](T& t, S&, uint16_t c) { t.Events(c); }},
        {REQUEST_MODIFYCONFIG, [](T& t, S&, uint16_t) { t.ModifyConfig(); }},
        {REQUEST_GETCONFIG, [](T& t, S&, uint16_t) { t.GetConfig(); }},
        {REQUEST_GETLOGCOUNT, [](T& t, S&, uint16_t c) { t.ServerRequests(c); }},
        {REQUEST_GETLOGRECORD, [](T& t, S&, uint16_t c) { t.ServerRequests(c); }},
        {REQUEST_GETSERVERNAME, [](T& t, S&, uint16_t c) { t.ServerRequests(c); }},
        {REQUEST_GETSERVERDESC, [](T& t, S&, uint16_t c) { t.ServerRequests(c); }},
        {REQUEST_STARTSERVER, [](T& t, S&, uint16_t c) { t.ServerRequests(c); }},
        {REQUEST_STOPSERVER, [](T& t, S&, uint16_t c) { t.ServerRequests(c); }},
        {REQUEST_GETUPTIME, [](T& t, S&, uint16_t c) { t.ServerRequests(c); }},
        {REQUEST_GETMEMORYUSAGE, [](T& t, S&, uint16_t c) { t.ServerRequests(c); }},
        {REQUEST_GETMAINPORT, [](T& t, S&, uint16_t c) { t.ServerRequests(c); }},
        {REQUEST_GETADMINPORT, [](T& t, S&, uint16_t c) { t.ServerRequests(c); }},
        {REQUEST_GETMAINADDRESS, [](T& t, S&, uint16_t c) { t.ServerRequests(c); }},
        {REQUEST_GETADMINADDRESS, [](T& t, S&, uint16_t c) { t.ServerRequests(c); }},
        {REQUEST_GETSESSIONS, [](T& t, S&, uint16_t c) { t.SessionRequests(c); }},
        {REQUEST_GETCONNECTEDSESSIONS, [](T& t, S&, uint16_t c) { t.SessionRequests(c); }},
        {REQUEST_GETSESSIONINFO, [](T& t, S&, uint16_t c) { t.SessionRequests(c); }},
        {REQUEST_DISCONNECTSESSION, [](T& t, S&, uint16_t c) { t.SessionRequests(c); }},
        {REQUEST_REMOVESESSION, [](T& t, S&, uint16_t c) { t.SessionRequests(c); }},
        {REQUEST_GETDATETIME, [](T& t, S&, uint16_t c) { t.ServerRequests(c); }},
        {REQUEST_GETUTCDATETIME, [](T& t, S&, uint16_t c) { t.ServerRequests(c); }},
    };
    // The binary search below relies on this order, so an entry put in the wrong place stops the
    // build instead of making some codes unreachable at run time. The comparison is strictly
    // "less", so two entries with the same code would still pass, and the search would then find
    // only the first of them. Uniqueness is left to whoever adds an entry.
    static_assert(std::is_sorted(std::begin(Handlers), std::end(Handlers),
                                 [](const THandler& a, const THandler& b) { return a.Code < b.Code; }));
    // Finds the first entry whose code is not below the requested one, which need not be a match.
    // With codes 10, 20 and 30, a request for 25 stops at 30, and a request for 35 stops at the
    // end.
    const auto* it = std::lower_bound(std::begin(Handlers), std::end(Handlers), requestCode,
                                      [](const THandler& h, uint16_t code) { return h.Code < code; });
    // The end is tested first because it points past the last entry and must not be read. The
    // comparison for equality then turns away a code that falls between two entries.
    return it != std::end(Handlers) && it->Code == requestCode ? it : nullptr;
}

}  // namespace quarry::server
