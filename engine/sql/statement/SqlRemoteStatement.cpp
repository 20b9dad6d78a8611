// The remote half of the SQL statement handle: the statement lives on the
// database server and each step is one request of the session's connection.
#include <cstring>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/database/DataTable.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/engine/ParameterBlobs.h"
#include "engine/core/remote/RemoteConnection.h"
#include "engine/core/remote/RemoteParameters.h"
#include "engine/core/remote/RemoteStatementMessages.h"
#include "engine/core/remote/RequestCodes.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "engine/sql/statement/SqlQueryStatement.h"
#include "engine/sql/parse/SqlTree.h"

namespace quarry {

namespace {

// The parameter count is read from replies of engines strictly above its number; the other three
// apply from their number on. Each test decides whether a value is unpacked, so a wrong bound
// would shift all that follows in the reply.
constexpr int64_t ParamCountVersion = 40300, TableNameVersion = 40100,
                  PlanVersion = 41100, TransactionListVersion = 40600;
// One leading byte, four bytes of length and four of buffer number: 1 + 4 + 4.
constexpr size_t BlobSlotSize = 9;

// The parameters as they travel: a BLOB's bytes go from the statement's
// parameter copies into a buffer of the list.
TRemoteParameters WireParameters(uint16_t count, const TFieldDefinition* const* definitions, const uint8_t* record,
                                 size_t recordSize, TDataEngine& engine) {
    TRemoteParameters params;
    // The slots are rewritten in this copy, so the caller's record keeps its BLOB references and
    // can be executed again.
    params.RecordBuffer.assign(record, record + recordSize);
    for (uint16_t i = 0; i < count; ++i) {
        const TFieldDefinition& definition = *definitions[i];
        params.Definitions.push_back(definition);
        if (definition.DataType != BlobParamType) continue;
        // The whole slot must lie inside the record: a BLOB at offset 20 needs a record of at
        // least 29 bytes. Widening the offset first keeps the sum from wrapping.
        if (size_t(definition.Offset) + BlobSlotSize > recordSize) engine.RaiseError(QUARRY_INVALIDFLDTYPE);
        uint8_t* slot = params.RecordBuffer.data() + definition.Offset;
        const TBlobParameterReference reference = DecodeBlobParameterReference(slot + 1);
        // A negative length counts as zero. An empty BLOB skips the read but still gets a buffer
        // and a number of its own.
        std::vector<uint8_t> bytes(size_t(std::max(reference.Length, 0)));
        if (!bytes.empty() && !TParameterBlobs::Read(reference.Handle, reference.Length, bytes.data()))
            engine.RaiseError(QUARRY_INVALIDFLDTYPE);
        params.BlobBuffers.push_back(std::move(bytes));
        const uint32_t length = uint32_t(params.BlobBuffers.back().size());
        // Taken after the push, so numbers start at 1: the second BLOB parameter gets 2, however
        // many other parameters stand between them.
        const uint32_t number = uint32_t(params.BlobBuffers.size());
        // Length and number overwrite the bytes that held the reference, so this must come after
        // the reference is decoded and its bytes are read.
        std::memcpy(slot + 1, &length, 4);
        std::memcpy(slot + 5, &number, 4);
    }
    return params;
}

}  // namespace

// Makes one waiting request: packs the leading ID and the caller's values, serves callbacks until
// the final reply, raises its error, and only then lets the caller unpack. An unpack function
// therefore never sees a failed reply, and the fields it sets keep their old values on failure.
void TSqlQueryStatement::RemoteCall(uint16_t code, const std::function<void(TRemoteConnection&)>& pack,
                                    const std::function<void(TRemoteConnection&)>& unpack) {
    TRemoteConnection& c = DataSession().Remote();
    TRemoteRequest request(c);
    c.CheckForConnection(true);
    c.SetRequestCode(code);
    c.BeginPack();
    // A statement being created has no ID yet, so its request names the database it is to belong
    // to.
    if (code == REQUEST_CREATESTMT)
        c.PackValue<uint32_t>(DataDirectory().RemoteID());
    else
        c.PackValue<uint32_t>(FRemoteID);
    if (pack) pack(c);
    c.EndPack();
    c.SendReceive([&] {
        for (;;) {
            uint16_t callbackType = 0;
            c.Receive(callbackType);
            // Any result code other than a callback marks the final reply and ends the loop; its
            // values stay unread for unpack.
            if (c.GetResultCode() != QUARRY_REMOTECALLBACK) return;
            switch (callbackType) {
                case cbProgress: DoProgress(c.UnpackValue<uint16_t>()); break;
                case cbStatus: {
                    const uint16_t percent = c.UnpackValue<uint16_t>();
                    // The server's proposal is the starting value; what the variable holds after
                    // the callback is sent back. Plain progress and log messages get no answer.
                    bool abort = c.UnpackBool();
                    DoAbortProgress(percent, abort);
                    c.SendCallbackResponse({{uint8_t(abort ? 1 : 0)}});
                    break;
                }
                case cbSteppedProgress: {
                    // Unpacked in a statement of its own because C++ leaves the order of argument
                    // evaluation open, and the string must be read before the number.
                    const std::string step = c.UnpackString();
                    DoSteppedProgress(step, c.UnpackValue<uint16_t>());
                    break;
                }
                case cbLog: DoLog(c.UnpackString()); break;
                case cbDataLost: {
                    const uint8_t cause = c.UnpackValue<uint8_t>();
                    const std::string context = c.UnpackString();
                    bool doContinue = c.UnpackBool();
                    bool stopAsking = c.UnpackBool();
                    DoDataLost(cause, context, doContinue, stopAsking);
                    c.SendCallbackResponse({{uint8_t(doContinue ? 1 : 0)}, {uint8_t(stopAsking ? 1 : 0)}});
                    break;
                }
                default: return;  // CheckForException below deals with it
            }
        }
    });
    // Must come before unpack: an error reply does not hold the values that unpack expects.
    c.CheckForException();
    if (unpack) unpack(c);
}

// The time of an INSERT sent without waiting is known only from its reply, so asking for it may
// wait on the connection and raise an error.
double TSqlQueryStatement::ExecutionTime() const {
    CollectOwnReplies();
    return FExecutionTime;
}

int32_t TSqlQueryStatement::RowsAffected() const {
    CollectOwnReplies();
    return FRowsAffected;
}

// Reads the replies still due to this statement, leaving at once when none are. The flag is
// cleared only after the collection has returned, so an error leaves it set; the cast is there
// because the const getters call this.
void TSqlQueryStatement::CollectOwnReplies() const {
    if (!FRepliesOutstanding) return;
    DataSession().Remote().CollectRepliesOf(this);
    const_cast<TSqlQueryStatement*>(this)->FRepliesOutstanding = false;
}

// Callbacks rule it out because they are served by the receive loop of RemoteCall, which a request
// sent without waiting does not enter. While the transaction is in doubt, the server may no longer
// have the one this side believes open.
bool TSqlQueryStatement::MayRunWithoutWaiting(bool genPlan) const {
    // Only what the caller needs nothing back from: an INSERT without a plan
    // and without callbacks, run again inside a transaction (the first run
    // opened its table on the server, and so asked for any password there).
    return FRemoteInsertRan && FStatementType == sqInsert && !genPlan && DataDirectory().InTransaction() &&
           !DataSession().Remote().TransactionInDoubt() &&
           !FAbortProgress.Callback && !FProgress.Callback && !FSteppedProgress.Callback && !FDataLost.Callback &&
           !FLog.Callback;
}

// Creates the server's statement if needed, sends the text, and takes over the description of the
// result. For a SELECT it then opens a local cursor on that result, which RemoteExecute later
// positions and hands out.
void TSqlQueryStatement::RemotePrepare(std::string_view sqlText, int32_t sqlLineOffset, int32_t sqlColumnOffset) {
    CollectOwnReplies();
    // New text has to run once with waiting before it may be sent without.
    FRemoteInsertRan = false;
    // The server's statement is created once and reused by later preparations, until RemoteFree
    // sets the ID back to 0.
    if (FRemoteID == 0)
        RemoteCall(REQUEST_CREATESTMT, nullptr, [&](TRemoteConnection& c) { FRemoteID = c.UnpackValue<uint32_t>(); });
    FStatementText = std::string(sqlText);
    bool sharedDescription = false;
    RemoteCall(REQUEST_PREPARESTMT, [&](TRemoteConnection& c) {
        TPrepareStatementRequest prepare;
        prepare.Text = FStatementText;
        prepare.WantLiveResult = FWantLiveResult;
        prepare.MaxRows = FMaxNumOfRows;
        prepare.Line = sqlLineOffset;
        prepare.Column = sqlColumnOffset;
        c.PackMessage(prepare, c.RemoteEngineVersion());
    }, [&](TRemoteConnection& c) {
        // These reads follow the order of the reply; moving one would misread every value after
        // it.
        FStatementType = c.UnpackValue<uint8_t>();
        FIsLiveResult = c.UnpackBool();
        FInPlaceResult = c.UnpackBool();
        FSelectAllColumns = c.UnpackBool();
        int32_t parameters = 0;
        // The count is not used, but it has to be read to reach the values behind it.
        if (c.RemoteEngineVersion() > ParamCountVersion) parameters = c.UnpackValue<int32_t>();
        (void)parameters;
        FTableName.clear();
        // The local cursor was opened from FRemoteResult, so it is closed before that description
        // is replaced below.
        CloseRemoteResultTable();
        FRemoteResultCursor.reset();
        if (FStatementType == sqSelect) {
            FRemoteResultCursor =
                UnpackRemoteResultSet(c, FRemoteResultCallbacks, FIsLiveResult, FSelectAllColumns, FRemoteResult);
            // Described by the client's shared table in the database the result names.
            TDataDirectory* source =
                FIsLiveResult && !FRemoteResult.HasTableInfo ? LiveResultDatabase(DataDirectory(), FRemoteResult) : nullptr;
            if (source && TakeSharedTableInfo(*source, FRemoteResult)) {
                // The reply carried no table description, so the cursor's sizes are set here from
                // the shared one, before any record position is unpacked.
                FRemoteResultCursor->SetSizes(ResultRecordSize(FRemoteResult),
                                              uint16_t(FRemoteResult.State.Bookmark.size()));
                sharedDescription = true;
            }
        } else if (c.RemoteEngineVersion() >= TableNameVersion) {
            FTableName = c.UnpackString();
        }
    });
    // Done after RemoteCall has returned, when the reply has been read to its end.
    if (FStatementType == sqSelect) OpenRemoteResultTable(sharedDescription);
    FPrepared = true;
}

void TSqlQueryStatement::OpenRemoteResultTable(bool sharedDescription) {
    // A live result lies in the session's database of its source table; one
    // the session has not open has no table here to stand on.
    TDataDirectory* database =
        FIsLiveResult ? LiveResultDatabase(DataDirectory(), FRemoteResult) : &DataDirectory();
    const TRemoteResultSet& result = FRemoteResult;
    // Leaves FRemoteResultTable empty without raising an error; RemoteExecute then hands out a
    // null cursor for the SELECT.
    if (!database || !FRemoteResultCursor || !result.HasTableInfo) return;
    std::function<void(TDataTable&, TRemoteConnection&)> describe;
    if (result.HasTableInfo && !sharedDescription) {
        // Refers to the member FRemoteResult rather than to a copy, so the description must stay
        // in place while the cursor may still call this.
        describe = [&result](TDataTable& table, TRemoteConnection& c) {
            // A table other cursors of the session stand on keeps the description they read.
            if (table.RecordSize() > 0 && table.UseCount() > 1) return;
            TIndexDefinition indexes[IndexSlotCount]{};
            // Ordinary indexes fill the slots from 0 and stop short of the full text slot, so even
            // an overlong list cannot reach it or run past the array. Slots without an index stay
            // zeroed.
            for (size_t pos = 0; pos < result.Table.Indexes.size() && pos < FullTextIndexPos; ++pos)
                indexes[pos] = result.Table.Indexes[pos];
            indexes[FullTextIndexPos] = result.Table.TextIndex;
            table.TakeStaticTableInfo(c, result.Table.ReadOnly, result.Table.MarkedReadOnly, result.Table.DataHeader,
                                      result.Table.Fields, result.Table.IndexHeader, indexes,
                                      result.Table.BlobHeader);
        };
    }
    TRemoteResultFields fields;
    if (result.HasFields) {
        fields.Fields = result.Fields;
        // The trees are copied so that the cursor does not share those of FRemoteResult. A missing
        // expression still adds a null entry, which keeps the positions in step with the source
        // list.
        for (const auto& tree : result.Expressions)
            fields.Expressions.push_back(tree ? std::make_unique<TExpTreeHolder>(CopyExpressionOrNil(tree->Tree))
                                              : nullptr);
    }
    // Held locally until the open has succeeded; if it throws, the half-opened cursor is destroyed
    // and the member stays as it was.
    auto cursor = std::make_unique<TDataCursor>(*database);
    cursor->OpenStatementResult(result.Cursor, std::move(describe), result.HasFields ? &fields : nullptr,
                                result.IndexPos, result.State);
    FRemoteResultTable = std::move(cursor);
}

void TSqlQueryStatement::CloseRemoteResultTable() noexcept {
    if (!FRemoteResultTable) return;
    try {
        FRemoteResultTable->CloseCursor(false);
    } catch (...) {
        // the server's result goes with its statement in any case
    }
    // Reached after a failed close too, so the member is empty whenever this returns.
    FRemoteResultTable.reset();
}

// Runs the prepared statement in one of two ways: a repeated INSERT is sent and left, with its
// reply read later, and everything else waits in RemoteCall. After a waiting run, the local
// database's transaction state is brought in line with the server's.
void TSqlQueryStatement::RemoteExecute(TDataCursor*& resultSet, uint16_t paramCount, const TFieldDefinition* const* paramDefinitions,
                                       const uint8_t* recordBuffer, size_t recordBufferSize, bool genPlan,
                                       std::string& planText) {
    if (!FPrepared || FRemoteID == 0) ExecuteError("The statement has not been prepared");
    // Built before any packing starts, so a BLOB that cannot be read raises its error with no
    // request half packed.
    const TRemoteParameters params = WireParameters(paramCount, paramDefinitions, recordBuffer, recordBufferSize,
                                                    DataDirectory().DataEngine());
    TRemoteConnection& remote = DataSession().Remote();
    if (MayRunWithoutWaiting(genPlan)) {
        // The reply is read later (by the next request that waits, or by
        // RowsAffected); a failure is raised there, or at the commit.
        TRemoteRequest request(remote);
        remote.CheckForConnection(true);
        remote.SetRequestCode(REQUEST_EXECUTESTMT);
        remote.BeginPack();
        remote.PackValue<uint32_t>(FRemoteID);
        PackParameters(remote, params);
        // Default options suffice, since MayRunWithoutWaiting has ruled out a plan and all
        // callbacks.
        remote.PackMessage(TExecuteStatementOptions{}, remote.RemoteEngineVersion());
        remote.EndPack();
        FRepliesOutstanding = true;
        // Numbers the runs so that only the newest reply sets the results. After three runs the
        // counter is 3; replies 1 and 2 are unpacked, to consume their bytes, and then ignored.
        const uint32_t run = ++FRemoteRunsSent;
        FExecutionTime = 0;
        FRowsAffected = 0;
        remote.SendWithoutWaiting(this, [this, run](TRemoteConnection& c) {
            TExecuteStatementReply reply;
            c.UnpackMessage(reply, c.RemoteEngineVersion(), false);
            if (run != FRemoteRunsSent) return;  // a later run's reply is still to come
            FExecutionTime = reply.ExecutionTime;
            FRowsAffected = reply.RowsAffected;
        });
        return;
    }
    CollectOwnReplies();
    // Cleared before the request, so a run that fails leaves the next one waiting for its reply.
    FRemoteInsertRan = false;
    // A transaction's end is not sent while a request of it failed unseen;
    // nor, inside a transaction, is a statement on a table's definition or
    // its maintenance, which the server may run only after committing the
    // open transaction.
    const bool definition =
        FStatementType >= sqCreateTable && FStatementType <= sqDropIndex && DataDirectory().InTransaction();
    if (FStatementType == sqCommit || definition) {
        // Unlike CollectOwnReplies, this takes in the replies of all statements on the connection,
        // since any of their INSERTs may have failed within this transaction.
        remote.CollectReplies();
        remote.RaiseDeferredFailure(true);
    }
    // Also when it fails: the server may have committed before the failure.
    if (definition) remote.SetTransactionInDoubt(true);
    // A rollback undoes the failed work anyway, so the stored failure must not stop it or surface
    // later.
    if (FStatementType == sqRollback) remote.DropDeferredFailure();
    std::vector<std::string> transactionTables;
    bool listed = false;
    RemoteCall(REQUEST_EXECUTESTMT, [&](TRemoteConnection& c) {
        PackParameters(c, params);
        TExecuteStatementOptions options;
        options.GenPlan = genPlan;
        options.SendProgress = FAbortProgress.Callback || FProgress.Callback || FSteppedProgress.Callback;
        options.SendDataLost = FDataLost.Callback != nullptr;
        options.SendLog = FLog.Callback != nullptr;
        c.PackMessage(options, c.RemoteEngineVersion());
    }, [&](TRemoteConnection& c) {
        TExecuteStatementReply reply;
        c.UnpackMessage(reply, c.RemoteEngineVersion(), genPlan);
        FExecutionTime = reply.ExecutionTime;
        FRowsAffected = reply.RowsAffected;
        if (c.RemoteEngineVersion() >= PlanVersion && genPlan) planText = std::move(reply.Plan);
        switch (FStatementType) {
            case sqSelect:
                FRemoteResult.Rights = c.UnpackValue<uint32_t>();
                if (!FRemoteResultCursor) c.RaiseRemoteError(QUARRY_UNCOMPRESS);
                FRemoteResult.State = FRemoteResultCursor->UnpackCursorInfo();
                // The cursor opened at preparation is kept and only moved to the position of the
                // new run.
                if (FRemoteResultTable) FRemoteResultTable->TakeResultSetPosition(FRemoteResult.State);
                break;
            case sqStartTransaction:
                if (c.RemoteEngineVersion() >= TransactionListVersion) {
                    listed = true;
                    const uint32_t count = c.UnpackValue<uint32_t>();
                    // Checked before the loop, so a damaged count cannot drive it. At four bytes
                    // or more for each name, 40 remaining bytes allow at most 10.
                    if (count > uint32_t(c.RemainingReplySize() / 4)) c.RaiseRemoteError(QUARRY_UNCOMPRESS);
                    for (uint32_t i = 0; i < count; ++i) transactionTables.push_back(c.UnpackString());
                }
                break;
            default: break;
        }
    });
    // This side's database follows the server's transaction.
    TDataDirectory& database = DataDirectory();
    // Reached only when the request succeeded; a failed one leaves the doubt standing, and INSERTs
    // go on waiting.
    if (FStatementType == sqStartTransaction || FStatementType == sqCommit || FStatementType == sqRollback)
        remote.SetTransactionInDoubt(false);
    // Each branch acts only if this side's state still differs from the server's. Without a list,
    // or with an empty one, no table names are passed.
    if (FStatementType == sqStartTransaction && !database.InTransaction())
        database.StartTransaction(true, listed && !transactionTables.empty() ? &transactionTables : nullptr);
    else if (FStatementType == sqRollback && database.InTransaction())
        database.RollbackTransaction(true);
    else if (FStatementType == sqCommit && database.InTransaction())
        database.CommitTransaction(false, true, true);
    // The statement keeps ownership: the cursor is gone after the next preparation or RemoteFree.
    // Other statement types leave resultSet as the caller set it.
    if (FStatementType == sqSelect) resultSet = FRemoteResultTable.get();
    // Evaluated after the transaction state has been updated; an INSERT run outside a transaction
    // does not qualify the next one.
    FRemoteInsertRan = FStatementType == sqInsert && database.InTransaction();
}

// Only the names travel; the server writes its own result into the table. Progress messages, if
// asked for, arrive through the loop in RemoteCall.
void TSqlQueryStatement::RemoteSaveResult(const std::string& newDataDirectoryName, const std::string& newTableName,
                                          bool sendProgress) {
    if (FRemoteID == 0) ExecuteError("The statement has not been prepared");
    RemoteCall(REQUEST_SAVERESULT, [&](TRemoteConnection& c) {
        c.PackString(newDataDirectoryName);
        c.PackString(newTableName);
        c.PackBool(sendProgress);
    }, nullptr);
}

void TSqlQueryStatement::RemoteFree() noexcept {
    if (FRemoteID == 0) return;
    try {
        if (IsRemote() && DataSession().Remote().Connected()) RemoteCall(REQUEST_FREESTMT, nullptr, nullptr);
    } catch (...) {
        // the server frees it with the session in any case; a failure of an
        // INSERT sent without waiting stays for the commit
    }
    // The handler of a reply still due holds this object's address, so the connection must let go
    // of it before the object can be destroyed.
    if (IsRemote()) DataSession().Remote().ForgetOwner(this);
    FRepliesOutstanding = false;
    FRemoteInsertRan = false;
    // With the ID at 0 a second call returns at once, and a later preparation creates a new server
    // statement.
    FRemoteID = 0;
    CloseRemoteResultTable();
    FRemoteResultCursor.reset();
    FRemoteResult = TRemoteResultSet{};
    FPrepared = false;
}

}  // namespace quarry
