// The bridges of the server's callbacks: each raises its event of the engine
// instance when a handler is set and answers true; without one the engine's
// defaults stand. Texts reach the handlers in UTF-8; a handler's exception
// goes back to the server code that raised the event.
#include "engine/components/QuarryEngine.h"

#include "engine/components/ComponentObjects.h"
#include "engine/components/QuarryProcedureParams.h"
#include "engine/components/QuarrySession.h"

#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/ServerInterface.h"
#include "platform/os/AnsiCodePage.h"

namespace quarry {

namespace {
// The pointer must be the TQuarryComponentInstance that InstallServerCallbacks registered, since
// the cast checks nothing. The events come back by reference, so a handler assigned after the
// installation is found at the next callback.
TQuarryServerEvents& EventsOf(void* clientData) {
    return static_cast<TQuarryComponentInstance*>(clientData)->Events().Server;
}
TQuarryComponentInstance* SenderOf(void* clientData) { return static_cast<TQuarryComponentInstance*>(clientData); }
}  // namespace

// Registers every bridge whether or not its event has a handler; each bridge looks for one when it
// is called. The server interface is given this object's bare address, so the instance has to
// outlive the last callback.
void TQuarryComponentInstance::InstallServerCallbacks() {
    TServerInterface& s = Engine().ServerInterface();
    s.SetServerStartCallback(this, &DoServerStart);
    s.SetServerStopCallback(this, &DoServerStop);
    s.SetServerLogEventCallback(this, &DoServerLogEvent);
    s.SetServerLogCountCallback(this, &DoServerLogCount);
    s.SetServerLogRecordCallback(this, &DoServerLogRecord);
    s.SetServerConnectCallback(this, &DoServerConnect);
    s.SetServerReconnectCallback(this, &DoServerReconnect);
    s.SetServerLoginCallback(this, &DoServerLogin);
    s.SetServerLogoutCallback(this, &DoServerLogout);
    s.SetServerDisconnectCallback(this, &DoServerDisconnect);
    s.SetServerScheduledEventCallback(this, &DoServerScheduledEvent);
    s.SetServerProcedureCallback(this, &DoServerProcedure);
}

bool TQuarryComponentInstance::DoServerStart(void* clientData) {
    if (auto& event = EventsOf(clientData).OnServerStart) event(SenderOf(clientData));
    return true;
}

bool TQuarryComponentInstance::DoServerStop(void* clientData) {
    if (auto& event = EventsOf(clientData).OnServerStop) event(SenderOf(clientData));
    return true;
}

bool TQuarryComponentInstance::DoServerLogEvent(void* clientData, const TDataLogRecord& logRecord) {
    if (auto& event = EventsOf(clientData).OnServerLogEvent) {
        // The handler is given a local record that ends with this block, so it must copy what it
        // wants to keep.
        const TLogRecord copy = logRecord;
        event(SenderOf(clientData), copy);
    }
    return true;
}

bool TQuarryComponentInstance::DoServerLogCount(void* clientData, int32_t& logCount) {
    // Without a handler logCount keeps the value the caller put in, although the answer is still
    // true.
    if (auto& event = EventsOf(clientData).OnServerLogCount) event(SenderOf(clientData), logCount);
    return true;
}

bool TQuarryComponentInstance::DoServerLogRecord(void* clientData, int32_t number, TDataLogRecord& logRecord) {
    // The caller's own record is passed on here, not a copy as in DoServerLogEvent, because this
    // call asks for the record to be filled in.
    if (auto& event = EventsOf(clientData).OnServerLogRecord) event(SenderOf(clientData), number, logRecord);
    return true;
}

bool TQuarryComponentInstance::DoServerConnect(void* clientData, bool isEncrypted, const std::string& connectAddress,
                                               void*& userData) {
    // userData is a reference to the caller's pointer, which gives the handler a place to hang its
    // own data on the connection. The later bridges of a connection hand such a pointer back to
    // their events.
    if (auto& event = EventsOf(clientData).OnServerConnect)
        event(SenderOf(clientData), isEncrypted, os::AnsiToUtf8(connectAddress), userData);
    return true;
}

bool TQuarryComponentInstance::DoServerReconnect(void* clientData, bool isEncrypted,
                                                 const std::string& connectAddress, void* userData) {
    // The pointer comes by value here, so a reconnect can use the data but cannot replace the
    // caller's pointer.
    if (auto& event = EventsOf(clientData).OnServerReconnect)
        event(SenderOf(clientData), isEncrypted, os::AnsiToUtf8(connectAddress), userData);
    return true;
}

bool TQuarryComponentInstance::DoServerLogin(void* clientData, const std::string& userName, void* userData) {
    if (auto& event = EventsOf(clientData).OnServerLogin) event(SenderOf(clientData), os::AnsiToUtf8(userName), userData);
    return true;
}

bool TQuarryComponentInstance::DoServerLogout(void* clientData, void*& userData) {
    // By reference again, unlike in the login: a handler that frees its data at logout can also
    // reset the pointer.
    if (auto& event = EventsOf(clientData).OnServerLogout) event(SenderOf(clientData), userData);
    return true;
}

bool TQuarryComponentInstance::DoServerDisconnect(void* clientData, void* userData,
                                                  const std::string& lastConnectAddress) {
    if (auto& event = EventsOf(clientData).OnServerDisconnect)
        event(SenderOf(clientData), userData, os::AnsiToUtf8(lastConnectAddress));
    return true;
}

bool TQuarryComponentInstance::DoServerScheduledEvent(void* clientData, const std::string& eventName,
                                                      bool& completed) {
    // completed goes through by reference and is the event's real result. With no handler it stays
    // as the caller set it, and the true returned below says nothing about it.
    if (auto& event = EventsOf(clientData).OnServerScheduledEvent)
        event(SenderOf(clientData), os::AnsiToUtf8(eventName), completed);
    return true;
}

// The session component of the calling client's core session (made once and
// kept with it, so later calls of that client find the same one) carries the
// inputs in and the outputs out; the rights were checked before the call.
bool TQuarryComponentInstance::DoServerProcedure(void* clientData, TDataSession* dataSession,
                                                 const std::string& procedureName, const TProcedureParams& in,
                                                 TProcedureParams& out) {
    auto& event = EventsOf(clientData).OnServerProcedure;
    // Without a handler or a calling session nothing is loaded or saved, so out stays exactly as
    // the caller prepared it.
    if (!event || dataSession == nullptr) return true;
    TQuarrySession& session = SessionComponentFor(*dataSession);
    // The inputs must be in RemoteParams before the event, because the handler receives only the
    // session and the procedure name and reads its parameters from that session.
    LoadProcedureParams(session.RemoteParams(), in.Definitions, in.RecordBuffer, in.BlobBuffers);
    event(SenderOf(clientData), &session, os::AnsiToUtf8(procedureName));
    // The outputs are taken from the same collection that held the inputs, so this has to follow
    // the event. If the handler throws, this step is skipped and out is left untouched.
    SaveProcedureParams(session.RemoteParams(), out.Definitions, out.RecordBuffer, out.BlobBuffers);
    return true;
}

}  // namespace quarry
