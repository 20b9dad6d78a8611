/*
 * Carries one SQL statement from its text through parsing, preparation and repeated executions to
 * its release. Preparation parses the text into a tree, keeps pointers to the tree's parameter
 * markers and hands the tree to a TDataQuery; each execution binds new values into those markers,
 * runs the query, copies its figures and reports to the engine's SQL trigger. Statements on a
 * remote database branch off to the Remote methods at the start of both steps. Callbacks are held
 * as pairs of function and client data, and firing an unset one does nothing.
 */
#include "engine/sql/statement/SqlQueryStatement.h"

#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/routines/PathRoutines.h"
#include "engine/sql/prepare/DataQuery.h"
#include "engine/sql/parse/SqlTextMasking.h"

namespace quarry {

TSqlQueryStatement::TSqlQueryStatement(TDataDirectory& owner) : TQueryStatement(owner) {}

// Within a destructor the virtual call resolves to this class's own Reset, which is noexcept, so
// destruction cannot throw.
TSqlQueryStatement::~TSqlQueryStatement() { Reset(); }

// Releases the server's side first, then the local query, and only then the parser. FParameters
// holds plain pointers that do not own their tokens, so it is emptied along with the query.
// FPrepared is left as it is: after Reset a prepared local statement can be neither executed,
// since FDataQuery is gone, nor prepared again.
void TSqlQueryStatement::Reset() noexcept {
    RemoteFree();
    // The query closes its cursors; a failure to close must not escape.
    try {
        FDataQuery.reset();
    } catch (...) {
    }
    FParameters.clear();
    FParser.reset();
    FPlan.clear();
}

void TSqlQueryStatement::CheckCallbacks(void* newClientData) {
    // Only slots with a callback take the new client data; an empty slot keeps the null that
    // TCallback::Set gave it.
    if (FAbortProgress.Callback) FAbortProgress.ClientData = newClientData;
    if (FProgress.Callback) FProgress.ClientData = newClientData;
    if (FSteppedProgress.Callback) FSteppedProgress.ClientData = newClientData;
    if (FDataLost.Callback) FDataLost.ClientData = newClientData;
    if (FLog.Callback) FLog.ClientData = newClientData;
}

TDataSession& TSqlQueryStatement::DataSession() const { return DataDirectory().DataSession(); }

std::string TSqlQueryStatement::ProperDataDirectoryName() const { return DataDirectory().ProperDataDirectoryName(); }

// The statement keeps ownership of the cursor returned; it is nullptr before a preparation.
TDataCursor* TSqlQueryStatement::ResultTable() const {
    if (FRemoteResultTable) return FRemoteResultTable.get();
    return FDataQuery ? FDataQuery->ResultTable() : nullptr;
}

void TSqlQueryStatement::SetMaxNumOfRows(int32_t value) {
    if (value == FMaxNumOfRows) return;
    FMaxNumOfRows = value;
    if (FDataQuery) FDataQuery->SetMaxNumOfRows(value);
}

// Prefers the open result cursor, remote before local, and falls back to the query's own locale
// while the local result is missing or closed. Statements other than SELECT, and unprepared ones,
// give 0.
int32_t TSqlQueryStatement::LocaleID() const {
    if (FStatementType == sqSelect && FRemoteResultTable && FRemoteResultTable->IsOpen())
        return FRemoteResultTable->LocaleID();
    if (FStatementType != sqSelect || !FDataQuery) return 0;
    TDataCursor* result = FDataQuery->ResultTable();
    return result && result->IsOpen() ? result->LocaleID() : FDataQuery->LocaleID();
}

uint16_t TSqlQueryStatement::ProgressPercent() const { return DataSession().ProgressPercent(); }

std::string TSqlQueryStatement::MaskedStatementText() const {
    // The cached text is reused only while its source equals the current statement text, so a
    // newly prepared text is masked afresh without any explicit invalidation.
    if (!FMaskedValid || FMaskedSource != FStatementText) {
        FMaskedText = MaskStatementSecrets(FStatementText);
        FMaskedSource = FStatementText;
        FMaskedValid = true;
    }
    return FMaskedText;
}

void TSqlQueryStatement::ExecuteError(const std::string& errorMessage) const {
    TErrorContext context;
    context.Message = errorMessage;
    context.TableName = ProperDataDirectoryName();
    DataDirectory().DataEngine().RaiseError(QUARRY_SQLEXEC, context);
}

void TSqlQueryStatement::PrepareStatement(std::string_view sqlText, int32_t sqlLineOffset, int32_t sqlColumnOffset) {
    // FDataQuery is tested too because a failure inside PrepareQuery leaves it set while FPrepared
    // is still false; such a handle is refused here.
    if (FPrepared || FDataQuery) ExecuteError("The statement is already prepared");
    if (IsRemote()) return RemotePrepare(sqlText, sqlLineOffset, sqlColumnOffset);
    FParser = std::make_unique<TSqlParser>();
    FParser->SetErrorDatabaseName(ProperDataDirectoryName());
    FParameters.clear();
    std::unique_ptr<TSqlStatement> tree = FParser->Parse(sqlText, sqlLineOffset, sqlColumnOffset);
    FStatementText = std::string(sqlText);
    // The markers and the type must be taken before the tree is moved into the query on the next
    // step, since tree is null afterwards.
    FParameters = tree->FParameters;
    FStatementType = tree->FQueryType;
    FDataQuery = std::make_unique<TDataQuery>(*this, std::move(tree));
    if (FStatementType == sqSelect) {
        // A SELECT gets a live result only if both the caller and the parsed statement ask for it.
        FDataQuery->SetWantLiveResult(FWantLiveResult && FDataQuery->Tree().FWantLiveResult);
        FDataQuery->SetMaxNumOfRows(FMaxNumOfRows);
    } else {
        FDataQuery->SetWantLiveResult(true);
        FDataQuery->SetMaxNumOfRows(-1);
    }
    // The live wish and the row limit are set before this call, and the result properties are read
    // after it, because what the caller wished for need not be what the preparation yields.
    FDataQuery->PrepareQuery();
    FIsLiveResult = FDataQuery->IsLiveResult();
    FInPlaceResult = FDataQuery->InPlaceResult();
    FSelectAllColumns = FDataQuery->SelectAllColumns();
    FTableName.clear();
    // Both range tests rely on the numeric order of the sq codes; a new code placed inside a range
    // would be treated as one of its statements.
    if (FStatementType >= sqInsert && FStatementType <= sqDelete) {
        if (TQuerySource* first = FDataQuery->MasterSourceTable())
            FTableName = RemoveFileExt(ExtractFileName(SlashesToBackslashes(first->TableName)),
                                       DataDirectory().DataEngine().DataExtension());
    } else if (FStatementType >= sqCreateTable && FStatementType <= sqDropIndex) {
        if (TDataCursor* target = FDataQuery->ResultTable()) FTableName = target->TableName();
    }
    FPrepared = true;
}

// Clears the outputs, binds the parameters, runs the query and then fires the trigger. An error
// raised while binding or running skips the trigger and leaves the previous time and row count in
// place.
void TSqlQueryStatement::ExecuteStatement(TDataCursor*& resultSet, uint16_t paramCount,
                                          const TFieldDefinition* const* paramDefinitions,
                                          const uint8_t* recordBuffer, size_t recordBufferSize, bool genPlan,
                                          std::string& planText) {
    resultSet = nullptr;
    if (IsRemote()) return RemoteExecute(resultSet, paramCount, paramDefinitions, recordBuffer, recordBufferSize, genPlan, planText);
    planText.clear();
    if (!FPrepared || !FDataQuery) ExecuteError("The statement has not been prepared");
    // The flag and the empty plan must be in place before the query runs: they are exposed through
    // GeneratePlan() and Plan(), and lines of an earlier run would otherwise be joined into this
    // one's text.
    FGeneratePlan = genPlan;
    FPlan.clear();
    SetStatementParameters(paramCount, paramDefinitions, recordBuffer, recordBufferSize);
    FDataQuery->ExecuteQuery(resultSet);
    FExecutionTime = FDataQuery->ExecutionTime();
    FRowsAffected = FDataQuery->RowsAffected();
    DataDirectory().DataEngine().Hooks().SQLTrigger(&DataSession(), &DataDirectory(), FStatementType,
                                                    MaskedStatementText(), FExecutionTime, FRowsAffected);
    if (FGeneratePlan) {
        for (size_t i = 0; i < FPlan.size(); ++i) {
            // The line break goes between entries only, so three plan lines get two breaks and the
            // text ends without one.
            if (i > 0) planText += "\r\n";
            planText += FPlan[i];
        }
    }
}

// As with the other setters below, a null callback also drops the client data.
void TSqlQueryStatement::SetAbortProgressCallback(void* clientData, pAbortProgressCallback callback) {
    FAbortProgress.Set(clientData, callback);
}
void TSqlQueryStatement::SetProgressCallback(void* clientData, pProgressCallback callback) {
    FProgress.Set(clientData, callback);
}
void TSqlQueryStatement::SetSteppedProgressCallback(void* clientData, pSteppedProgressCallback callback) {
    FSteppedProgress.Set(clientData, callback);
}
void TSqlQueryStatement::SetDataLostCallback(void* clientData, pDataLostCallback callback) {
    FDataLost.Set(clientData, callback);
}
void TSqlQueryStatement::SetLogCallback(void* clientData, pLogCallback callback) { FLog.Set(clientData, callback); }

// The answer comes back through abort, which keeps the caller's value when no callback is set; the
// callback's own return value is not used.
void TSqlQueryStatement::DoAbortProgress(uint16_t percentDone, bool& abort) {
    if (FAbortProgress.Callback) FAbortProgress.Callback(FAbortProgress.ClientData, percentDone, abort);
}
void TSqlQueryStatement::DoProgress(uint16_t percentDone) {
    if (FProgress.Callback) FProgress.Callback(FProgress.ClientData, percentDone);
}
void TSqlQueryStatement::DoSteppedProgress(const std::string& step, uint16_t percentDone) {
    if (FSteppedProgress.Callback) FSteppedProgress.Callback(FSteppedProgress.ClientData, step, percentDone);
}
// Without a callback, doContinue and stopAsking stay as the caller passed them, so the caller's
// initial values are the default answer.
void TSqlQueryStatement::DoDataLost(uint8_t cause, const std::string& contextInfo, bool& doContinue,
                                    bool& stopAsking) {
    if (FDataLost.Callback) FDataLost.Callback(FDataLost.ClientData, cause, contextInfo, doContinue, stopAsking);
}
void TSqlQueryStatement::DoLog(const std::string& logMessage) {
    if (FLog.Callback) FLog.Callback(FLog.ClientData, logMessage);
}

}  // namespace quarry
