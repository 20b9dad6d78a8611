#pragma once
// TServerCursor: a cursor that a client made through its server session.
// Its database owns it (closing the database frees it); the session's cursor
// table names it by the handle the client uses. Whoever frees it, it leaves
// the session's table first, so a handle never names a freed cursor.
#include "engine/core/engine/HandleObjects.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "engine/server/ServerSessions.h"

namespace quarry::server {

class TServerCursor final : public TDataCursor, public THandleObject {
public:
    TServerCursor(TDataDirectory& database, TServerSession& session) : TDataCursor(database), FSession(session) {}
    ~TServerCursor() override {
        if (THandleObject::Handle() != 0 && FSession.FindDataCursor(THandleObject::Handle()) == this)
            FSession.RemoveDataCursor(*this);
    }

private:
    TServerSession& FSession;
};

}  // namespace quarry::server
