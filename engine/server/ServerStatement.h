#pragma once
// The session's names of SQL statements and their result cursors.
//
// TServerStatement: a statement that a client made through its server
// session. Its database owns it (closing the database frees it); the
// session's statement table names it by the handle the client uses, and the
// statement leaves that table whoever frees it, so a handle never names a
// freed statement.
//
// TServerResultCursor: the session's cursor-table entry of a SELECT's result
// cursor, which the statement's query owns. The table owns the entry; the
// statement takes its entry out before the cursor goes (FreeResultHandle).
#include "engine/core/engine/HandleObjects.h"
#include "engine/server/ServerSessions.h"
#include "engine/sql/statement/SqlQueryStatement.h"

namespace quarry::server {

class TServerResultCursor final : public THandleObject {
public:
    explicit TServerResultCursor(TDataCursor& cursor) : FCursor(cursor) {}
    TDataCursor& Cursor() const { return FCursor; }

private:
    TDataCursor& FCursor;
};

class TServerStatement final : public TSqlQueryStatement, public THandleObject {
public:
    TServerStatement(TDataDirectory& database, TServerSession& session) : TSqlQueryStatement(database), FSession(session) {}
    ~TServerStatement() override {
        FreeResultHandle();
        if (THandleObject::Handle() != 0 && FSession.FindQueryStatement(THandleObject::Handle()) == this)
            FSession.RemoveQueryStatement(*this);
    }

    // The handle of the result cursor in the session's cursor table (0: none);
    // the entry is made once per statement.
    int32_t ResultHandle() {
        TDataCursor* result = ResultTable();
        if (FResultEntry && &FResultEntry->Cursor() != result) FreeResultHandle();
        if (!result) return 0;
        if (!FResultEntry) {
            auto entry = std::make_unique<TServerResultCursor>(*result);
            FSession.AddDataCursor(*entry);
            FResultEntry = entry.release();
        }
        return FResultEntry->Handle();
    }
    void FreeResultHandle() {
        if (!FResultEntry) return;
        TServerResultCursor* entry = FResultEntry;
        FResultEntry = nullptr;
        if (FSession.FindDataCursor(entry->Handle()) == entry) FSession.RemoveDataCursor(*entry);
        delete entry;
    }
    // The database right its statement type needs (0 drRead .. 10), -1 for none.
    int NeededRight() const { return FNeededRight; }
    void SetNeededRight(int value) { FNeededRight = value; }
    void Reset() noexcept override {
        FreeResultHandle();
        TSqlQueryStatement::Reset();
    }

private:
    TServerSession& FSession;
    TServerResultCursor* FResultEntry = nullptr;
    int FNeededRight = -1;
};

}  // namespace quarry::server
