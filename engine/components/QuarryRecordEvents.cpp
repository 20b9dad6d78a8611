/*
 * Turns the engine's trigger and write-error callbacks into component events, giving each handler
 * the session, the database, the table name and a TQuarryRecord over the engine's buffer. The
 * record is kept on the cursor, because an edit begun by a before-event stays open until the
 * matching after-event or error event ends it. If an error handler answers daRetry, the edit
 * survives into the next before-event. Both callbacks return early when the session, database or
 * cursor is null.
 */
#include "engine/components/QuarryRecordEvents.h"

#include <memory>

#include "engine/components/ComponentObjects.h"
#include "engine/components/QuarryDatabase.h"
#include "engine/components/QuarryRecord.h"
#include "engine/components/QuarrySession.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/DataSession.h"
#include "platform/rtl/ScopeGuard.h"

namespace quarry {

namespace {

// Engine error code given to an exception from a trigger that is not already an engine error.
constexpr uint16_t TriggerFailed = 11314;

// The order matters: before types are even and after types odd, and Trigger tells them apart by
// triggerType % 2. For example, ttBeforeUpdateType is 2 and ttAfterUpdateType is 3.
enum : uint8_t { ttBeforeInsertType, ttAfterInsertType, ttBeforeUpdateType, ttAfterUpdateType,
                 ttBeforeDeleteType, ttAfterDeleteType };

// Lets the cursor own the record through its callback object slot, so the record lives on between
// events.
class TRecordObject : public TCallbackObject {
public:
    TQuarryRecord Record;
};

const TTriggerEvent& TriggerEventOf(const TQuarryEngineEvents& ev, uint8_t type) {
    switch (type) {
        case ttBeforeInsertType: return ev.BeforeInsertTrigger;
        case ttAfterInsertType: return ev.AfterInsertTrigger;
        case ttBeforeUpdateType: return ev.BeforeUpdateTrigger;
        case ttAfterUpdateType: return ev.AfterUpdateTrigger;
        case ttBeforeDeleteType: return ev.BeforeDeleteTrigger;
        default: return ev.AfterDeleteTrigger;
    }
}

class TRecordEventsBridge : public IQuarryRecordEvents {
public:
    // The engine hands the record it is about to write (or wrote) as a
    // read-only view of its own writable buffer; a before-event's handler
    // writes into it.
    void Trigger(TQuarryComponentInstance& instance, uint8_t triggerType, TDataSession* session,
                 TDataDirectory* database, TDataCursor* cursor, int32_t recordNumber, const uint8_t* recordBuffer,
                 const uint8_t* oldRecordBuffer) override {
        if (!session || !database || !cursor) return;
        const TQuarryEngineEvents& ev = instance.Events();
        try {
            TQuarrySession& sessionComponent = SessionComponentFor(*session);
            TQuarryDatabase& databaseComponent = DatabaseComponentFor(sessionComponent, *database);
            TQuarryRecord& record = RecordComponentFor(*cursor);
            auto* current = const_cast<uint8_t*>(recordBuffer);
            auto* old = const_cast<uint8_t*>(oldRecordBuffer);
            const bool updateWatched = ev.BeforeUpdateTrigger || ev.AfterUpdateTrigger;
            const bool deleteWatched = ev.BeforeDeleteTrigger || ev.AfterDeleteTrigger;
            // The copies are made in the before step even if only the after handler is assigned.
            // With just AfterUpdateTrigger set, type 2 makes the copies and then returns at the
            // empty event below; type 3 later hands the old buffer to the handler.
            if (((triggerType == ttBeforeUpdateType && updateWatched) ||
                 (triggerType == ttBeforeDeleteType && deleteWatched)) &&
                cursor->GetBlobFieldCount() > 0 && old)
                cursor->CreateBlobCopies(old, true);
            const TTriggerEvent& event = TriggerEventOf(ev, triggerType);
            const std::string table = cursor->ProperTableName();
            if (triggerType % 2 == 0) {
                // An edit still open here is kept only for the retry an error
                // event asked for; any other is left from a write that failed
                // before its after-event, and its buffers are gone.
                const bool retry = record.TakeRetryPending();
                if (record.IsRecordEditing() && !(retry && record.DataSet().BoundTo(cursor, current)))
                    record.AbandonRecordEdit();
                // This test comes after the clean-up above, so a leftover edit and the retry mark
                // are cleared even when no before handler is assigned.
                if (!event) return;
                // On a retry the edit is still open on the same buffer; binding again would
                // refresh the dataset in the middle of that edit.
                if (!record.IsRecordEditing()) {
                    record.Bind(cursor, recordNumber, current, old, true);
                    record.BeginRecordEdit();
                }
                {
                    // Ends the edit only if the handler throws. After a normal return it stays
                    // open for the after-event or the error event to close.
                    rtl::TOnFailure undo{[&] { record.EndRecordEdit(); }};
                    event(&instance, &sessionComponent, &databaseComponent, table, &record);
                }
            } else {
                // Closes the before-event's edit even when no after handler is assigned. The
                // record is then bound again without an edit, so SetFieldData refuses writes from
                // an after handler.
                if (record.IsRecordEditing()) record.EndRecordEdit();
                if (!event) return;
                record.Bind(cursor, recordNumber, current, old, true);
                event(&instance, &sessionComponent, &databaseComponent, table, &record);
            }
        } catch (const EQuarryEngineError&) {
            // Engine errors pass through unchanged and keep their own code; the next clause wraps
            // any other standard exception with the table name and its message.
            throw;
        } catch (const std::exception& e) {
            TErrorContext context;
            context.TableName = cursor->ProperTableName();
            context.Message = e.what();
            cursor->DataEngine().RaiseError(TriggerFailed, context);
        }
    }

    void Error(TQuarryComponentInstance& instance, uint8_t errorType, TDataSession* session,
               TDataDirectory* database, TDataCursor* cursor, int32_t recordNumber, const uint8_t* recordBuffer,
               const std::exception& e, TDataAction& action) override {
        // Set first, so the write fails by default when an argument is null, no handler is
        // assigned or the handler leaves the action alone.
        action = TDataAction::daFail;
        if (!session || !database || !cursor) return;
        const TQuarryEngineEvents& ev = instance.Events();
        const TErrorEvent* event = nullptr;
        switch (EngineErrorTypeToEvent(errorType)) {
            case TWriteErrorEvent::weInsert: event = &ev.OnInsertError; break;
            case TWriteErrorEvent::weUpdate: event = &ev.OnUpdateError; break;
            case TWriteErrorEvent::weDelete: event = &ev.OnDeleteError; break;
            default: break;
        }
        TQuarrySession& sessionComponent = SessionComponentFor(*session);
        TQuarryDatabase& databaseComponent = DatabaseComponentFor(sessionComponent, *database);
        TQuarryRecord& record = RecordComponentFor(*cursor);
        if (event && *event) {
            // If a before-event left its edit open, the handler sees that same record with the
            // values already written to it. Otherwise a new edit starts, with the current buffer
            // also serving as the old one, because this callback receives no old record.
            if (!record.IsRecordEditing()) {
                auto* current = const_cast<uint8_t*>(recordBuffer);
                record.Bind(cursor, recordNumber, current, current, true);
                record.BeginRecordEdit();
            }
            (*event)(&instance, &sessionComponent, &databaseComponent, cursor->ProperTableName(), &record, e, action);
        }
        // A retry keeps the edit, so that the values the handler mended are
        // the ones written again.
        if (action != TDataAction::daRetry && record.IsRecordEditing()) record.EndRecordEdit();
        // The next before-event takes this mark and keeps the edit only if it concerns the same
        // cursor and buffer; otherwise it abandons the edit.
        if (action == TDataAction::daRetry) record.SetRetryPending();
    }
};

}  // namespace

// Returns the cursor's record, creating it on first use or when the slot holds another kind of
// object. The reference taken before the move stays valid, since only ownership of the heap object
// changes hands.
TQuarryRecord& RecordComponentFor(TDataCursor& cursor) {
    if (auto* cached = dynamic_cast<TRecordObject*>(cursor.CallbackRecordObject())) return cached->Record;
    auto object = std::make_unique<TRecordObject>();
    TQuarryRecord& record = object->Record;
    cursor.SetCallbackRecordObject(std::move(object));
    return record;
}

IQuarryRecordEvents& RecordEventsBridge() {
    // One instance serves every caller, which works because the bridge has no data members; state
    // between events lives in the cursor's record.
    static TRecordEventsBridge bridge;
    return bridge;
}

}  // namespace quarry
