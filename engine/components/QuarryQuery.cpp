/*
 * Runs SQL text of one or more statements and presents the result as a data set. A change of the
 * text closes the query and scans the first statement into FText and FParams. Run prepares, binds
 * and executes one statement after another, moving FPosition through the text, and returns the
 * last result. Open reaches Run through CreateHandle, while ExecSQL calls it first and leaves a
 * SELECT's cursor for CreateHandle to pick up. The cursor belongs to the statement in FStmtHandle,
 * so an open query must be closed before that statement is freed.
 */
#include "engine/components/QuarryQuery.h"

#include <algorithm>

#include "engine/components/QuarryDataSetBridges.h"
#include "engine/components/QuarryDatabase.h"
#include "engine/components/QuarryEngine.h"
#include "engine/sql/statement/SqlQueryStatement.h"
#include "platform/db/DBErrors.h"
#include "platform/os/AnsiCodePage.h"
#include "platform/rtl/ScopeGuard.h"

namespace quarry {

namespace {
// An open run and a prepared statement set and clear flags of their own through SetDBFlag, so
// ending one leaves the other in force.
constexpr int OpenFlag = 0;
constexpr int PreparedFlag = 1;
// The engine's statement codes of the kinds a run treats apart.
constexpr uint8_t sqSelectCode = 1, sqDeleteCode = 4, sqStartTransactionCode = 18;
constexpr uint8_t sqRollbackCode = 19, sqCommitCode = 20;
constexpr uint8_t sqAlterTableCode = 6, sqOptimizeTableCode = 8, sqExportTableCode = 9, sqImportTableCode = 10;
constexpr uint8_t sqVerifyTableCode = 11, sqRepairTableCode = 12, sqUpgradeTableCode = 13, sqCreateIndexCode = 16;

// Empty text counts as blank. The unsigned parameter keeps bytes above 127 from comparing as
// negative and passing for blanks.
bool IsBlank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c <= ' '; });
}
}  // namespace

// Edits made directly to the lines of FSQL also reach SQLChanged this way, not just those through
// SetSQL.
TQuarryQuery::TQuarryQuery(rtl::TComponent* owner) : TQuarryDBDataSet(owner), FParams(this) {
    FSQL.OnChange = [this](rtl::TStrings*) { SQLChanged(); };
}

// The order matters: the cursor is let go before the statement that owns it, and OnChange is
// cleared because it refers to this object.
TQuarryQuery::~TQuarryQuery() {
    Destroying();
    try {
        // No events: their handlers may already be gone with the query's owner.
        CloseWithoutEvents();
    } catch (...) {
        // closing while the query goes cannot report
    }
    FreeStatement();
    FSQL.OnChange = nullptr;
    FDataLink.SetDataSource(nullptr);
}

std::string TQuarryQuery::EngineVersion() { return TQuarryEngine::EngineVersion(); }

void TQuarryQuery::SetSQL(const std::string& text) {
    // Setting the same text again keeps the prepared statement and the open result.
    if (text == FSQL.Text()) return;
    Close();
    UnPrepare();
    FSQL.BeginUpdate();
    FSQL.SetText(text);
    FSQL.EndUpdate();
}

// The old statement goes before the scan replaces FText. Scanning starts again at the first
// statement, and with ParamCheck off the parameters stay as they are.
void TQuarryQuery::SQLChanged() {
    Close();
    UnPrepare();
    ResetPosition();
    ScanStatement(ParamCheck);
    DataEvent(db::dePropertyChange, 0);
}

void TQuarryQuery::ResetPosition() {
    FPosition = TSQLScanPosition{};
    FSavedPosition = FPosition;
}

// Reads the statement at FPosition into FText and moves FPosition behind it. FSavedPosition keeps
// where it began, which is what a retry in Run goes back to.
void TQuarryQuery::ScanStatement(bool createParams) {
    FSavedPosition = FPosition;
    const std::string text = FSQL.Text();
    if (createParams) {
        // The new parameters are collected apart, so that values already set can be carried over
        // before FParams is replaced.
        TQuarryParams scanned(this);
        FText = scanned.ParseSQL(text, FPosition, true);
        scanned.AssignValues(FParams);
        FParams.Assign(scanned);
    } else {
        TQuarryParams ignored(this);
        FText = ignored.ParseSQL(text, FPosition, false);
    }
}

bool TQuarryQuery::MoreStatements() const {
    const std::string text = FSQL.Text();
    // Positions count from 1, so one beyond the last character means the end; testing that first
    // keeps substr within the text. After scanning "a;" the position is 3 in a text of 2
    // characters, and nothing is left.
    return FPosition.Position <= text.size() && !IsBlank(text.substr(FPosition.Position - 1));
}

void TQuarryQuery::SetRequestLive(bool value) {
    if (value == FRequestLive) return;
    CheckInactive();
    // The statement is told of this setting only while it is being prepared, so an existing one
    // has to go.
    UnPrepare();
    FRequestLive = value;
}

void TQuarryQuery::SetMaxRowCount(int32_t value) {
    FMaxRowCount = value;
    // Passed on to a statement that is already prepared, so no new preparation is needed.
    if (FStmtHandle) FStmtHandle->SetMaxNumOfRows(value);
}

void TQuarryQuery::SetReadOnly(bool value) {
    if (value == FReadOnly) return;
    CheckInactive();
    FReadOnly = value;
}

void TQuarryQuery::SetPrepared(bool value) {
    if (value) {
        Prepare();
    } else {
        UnPrepare();
    }
}

void TQuarryQuery::Prepare() {
    const bool was = SetDBFlag(PreparedFlag, true);
    // The flag is taken back only if this call set it, so a failed call does not undo an earlier
    // preparation.
    rtl::TOnFailure undo{[&] { if (!was) SetDBFlag(PreparedFlag, false); }};
    InternalPrepare();
}

// Does nothing if already prepared, so whoever wants another statement prepared has to unprepare
// first.
void TQuarryQuery::InternalPrepare() {
    CheckInactive();
    if (FPrepared) return;
    if (IsBlank(FText)) db::DatabaseError(querytexts::NoSQLStatement);
    TDataDirectory* folder = DBHandle();
    if (folder == nullptr) db::DatabaseError(querytexts::NoSQLStatement);
    auto statement = std::make_unique<TSqlQueryStatement>(*folder);
    statement->SetWantLiveResult(FRequestLive);
    statement->SetMaxNumOfRows(FMaxRowCount);
    // The line and column say where the statement starts in the whole text, as FText holds this
    // one statement only.
    statement->PrepareStatement(os::Utf8ToAnsi(FText), FPosition.StatementLine, FPosition.StatementColumn);
    // Stored only after preparing has succeeded. On an error the local object is destroyed and the
    // query stays unprepared.
    FStmtHandle = std::move(statement);
    FPrepared = true;
}

void TQuarryQuery::FreeStatement() {
    FStmtHandle.reset();
    FPrepared = false;
    // The waiting cursor belongs to the statement just freed and must not be handed out any more.
    FExecResult = nullptr;
    FHaveExecResult = false;
}

void TQuarryQuery::UnPrepare() {
    // The result belongs to the statement: an open query lets go of it first.
    if (State() != db::dsInactive && State() != db::dsOpening) Close();
    UnprepareStatement();
}

// Does not close the data set. Run uses it between statements, when no result has been handed out
// yet.
void TQuarryQuery::UnprepareStatement() {
    FreeStatement();
    SetDBFlag(PreparedFlag, false);
}

TSQLStatementType TQuarryQuery::SQLStatementType() const {
    return FStmtHandle ? EngineToSQLStatementType(FStmtHandle->StatementType()) : TSQLStatementType::stUnknown;
}
std::string TQuarryQuery::TableName() const {
    return FStmtHandle ? os::AnsiToUtf8(FStmtHandle->TableName()) : std::string();
}
int32_t TQuarryQuery::LocaleID() const { return FStmtHandle ? FStmtHandle->LocaleID() : 0; }
bool TQuarryQuery::ResultIsLive() const { return FStmtHandle && FStmtHandle->IsLiveResult(); }

void TQuarryQuery::SetDataSource(db::TDataSource* source) {
    // A query that took its parameters from itself, directly or through other data sets, would
    // form a loop.
    if (source && source->IsLinkedTo(this)) db::DatabaseError(db::texts::CircularDataLink);
    FDataLink.SetDataSource(source);
}

// Fills the parameters from the master's fields of the same names. Those marked as bound keep the
// value they were given.
void TQuarryQuery::ParamsFromDataSource() {
    db::TDataSet* master = FDataLink.DataSet();
    if (master == nullptr) return;
    master->FieldDefs().Update();
    for (int i = 0; i < FParams.Count(); ++i) {
        TQuarryParam* param = FParams.Items(i);
        if (param->Bound()) continue;
        param->AssignField(master->FieldByName(param->Name()));
        // Left unbound so that the next run takes the field's value anew; a bound parameter would
        // be passed over by the test above.
        param->SetBound(false);
    }
}

// Reopening runs the query again, which reads the master's current values. Nothing happens while
// the master is in dsSetKey, where its fields hold search keys and not a record. Controls are
// enabled again even if the reopening fails.
void TQuarryQuery::RefreshFromMaster() {
    if (!Active()) return;
    DisableControls();
    rtl::TFinally restore{[&] { EnableControls(); }};
    db::TDataSet* master = FDataLink.DataSet();
    if (master && master->Active() && master->State() != db::dsSetKey) {
        Close();
        Open();
    }
}

// A static function, as the engine takes a plain function pointer; the query comes back through
// clientData. The handler stops the run through abort, not through the result.
bool TQuarryQuery::ProgressBridge(void* clientData, uint16_t percentDone, bool& abort) {
    auto* self = static_cast<TQuarryQuery*>(clientData);
    if (self->OnQueryProgress) self->OnQueryProgress(self, percentDone, abort);
    return true;
}

bool TQuarryQuery::SaveProgressBridge(void* clientData, uint16_t percentDone) {
    auto* self = static_cast<TQuarryQuery*>(clientData);
    if (self->OnSaveProgress) self->OnSaveProgress(self, percentDone);
    return true;
}

// Installs a callback only where the matching event has a handler, chosen by the kind of
// statement. Kinds without a case get none here; Run adds the abort callback for data statements
// itself.
void TQuarryQuery::InstallStatementCallbacks(TSqlQueryStatement& statement, uint8_t type) {
    using E = TQuarryTableEvents;
    auto progress = [&](const TProgressEvent& event, pProgressCallback bridge) {
        if (event) statement.SetProgressCallback(this, bridge);
    };
    auto stepped = [&](const TSteppedProgressEvent& event, pSteppedProgressCallback bridge) {
        if (event) statement.SetSteppedProgressCallback(this, bridge);
    };
    auto log = [&](const TLogEvent& event, pLogCallback bridge) {
        if (event) statement.SetLogCallback(this, bridge);
    };
    auto dataLost = [&] {
        if (OnDataLost) statement.SetDataLostCallback(this, &bridges::DataLost);
    };
    switch (type) {
        case sqAlterTableCode:
            progress(OnAlterProgress, &bridges::Progress<&E::OnAlterProgress>);
            dataLost();
            break;
        case sqCreateIndexCode:
            progress(OnIndexProgress, &bridges::Progress<&E::OnIndexProgress>);
            dataLost();
            break;
        case sqOptimizeTableCode: progress(OnOptimizeProgress, &bridges::Progress<&E::OnOptimizeProgress>); break;
        case sqExportTableCode: progress(OnExportProgress, &bridges::Progress<&E::OnExportProgress>); break;
        case sqImportTableCode: progress(OnImportProgress, &bridges::Progress<&E::OnImportProgress>); break;
        case sqVerifyTableCode:
            stepped(OnVerifyProgress, &bridges::SteppedProgress<&E::OnVerifyProgress>);
            log(OnVerifyLog, &bridges::Log<&E::OnVerifyLog>);
            break;
        case sqRepairTableCode:
            stepped(OnRepairProgress, &bridges::SteppedProgress<&E::OnRepairProgress>);
            log(OnRepairLog, &bridges::Log<&E::OnRepairLog>);
            break;
        case sqUpgradeTableCode:
            stepped(OnUpgradeProgress, &bridges::SteppedProgress<&E::OnUpgradeProgress>);
            log(OnUpgradeLog, &bridges::Log<&E::OnUpgradeLog>);
            break;
        default: break;
    }
}

// Clears all five kinds whatever the statement was, so it needs no record of what was installed. A
// prepared statement outlives the run and would otherwise keep pointers to the query.
void TQuarryQuery::RemoveStatementCallbacks(TSqlQueryStatement& statement) {
    statement.SetAbortProgressCallback(nullptr, nullptr);
    statement.SetProgressCallback(nullptr, nullptr);
    statement.SetSteppedProgressCallback(nullptr, nullptr);
    statement.SetLogCallback(nullptr, nullptr);
    statement.SetDataLostCallback(nullptr, nullptr);
}

void TQuarryQuery::SaveToTable(const std::string& newDatabaseName, const std::string& newTableName) {
    // Without a statement and an open result there is nothing to save, and the call returns
    // silently.
    if (!FStmtHandle || !FHandle) return;
    if (OnSaveProgress) FStmtHandle->SetProgressCallback(this, &SaveProgressBridge);
    rtl::TFinally uninstall{
        [&statement = *FStmtHandle]() noexcept { statement.SetProgressCallback(nullptr, nullptr); }};
    FStmtHandle->SaveResultToTable(EngineDatabaseName(newDatabaseName), os::Utf8ToAnsi(newTableName),
                                   bool(OnSaveProgress));
}

// Each turn of the loop prepares, binds and executes one statement, then scans the next. Row
// counts and times add up over the script, but only the last statement's cursor is returned.
// Errors go to OnQueryError, if it is set, which may continue, retry or abort.
TDataCursor* TQuarryQuery::Run() {
    // After a script the last statement is still prepared, while FText is back at the first.
    // Without this, Prepare would find FPrepared set and the wrong statement would run.
    if (FPrepared && MoreStatements()) UnprepareStatement();
    FRowsAffected = 0;
    FExecutionTime = 0;
    bool script = false;
    bool startedTransaction = false;
    TDataCursor* result = nullptr;
    // Rolls back only a transaction that this run started and has not ended. One opened before the
    // run is left to its owner.
    auto rollbackOwnTransaction = [&] {
        TQuarryDatabase* database = Database();
        if (startedTransaction && database && database->InTransaction()) database->Rollback();
        startedTransaction = false;
    };
    try {
        while (true) {
            TSqlQueryStatement* statement = nullptr;
            try {
                // Inside the inner try, so errors from preparing also reach OnQueryError.
                // statement is still null then, which the handler below allows for.
                Prepare();
                if (MoreStatements()) script = true;
                statement = FStmtHandle.get();
                const uint8_t type = statement->StatementType();
                InstallStatementCallbacks(*statement, type);
                // Codes 1 to 4, from select to delete. OnGetParams comes first, and parameters
                // still unbound after it are filled from the master.
                if (type >= sqSelectCode && type <= sqDeleteCode) {
                    if (OnQueryProgress) statement->SetAbortProgressCallback(this, &ProgressBridge);
                    if (OnGetParams && FParams.Count() > 0) OnGetParams(this);
                    ParamsFromDataSource();
                } else if (type == sqStartTransactionCode) {
                    // Set before execution. If starting the transaction fails, the InTransaction
                    // test keeps the rollback from acting.
                    startedTransaction = true;
                } else if (type == sqCommitCode || type == sqRollbackCode) {
                    startedTransaction = false;
                }
                if (BeforeExecute) BeforeExecute(this);
                FPlan.Clear();
                TPackedParameters packed;
                const int count = FParams.Count() > 0 ? FParams.PackToDefinitions(packed) : 0;
                // Points into packed, which therefore has to stay unchanged until ExecuteStatement
                // returns.
                const std::vector<const TFieldDefinition*> pointers = packed.Pointers();
                std::string plan;
                result = nullptr;
                statement->ExecuteStatement(result, uint16_t(count), pointers.data(), packed.RecordBuffer.data(),
                                            packed.RecordBuffer.size(), GeneratePlan, plan);
                FRowsAffected += statement->RowsAffected();
                FExecutionTime += statement->ExecutionTime();
                FPlan.SetText(os::AnsiToUtf8(plan));
                RemoveStatementCallbacks(*statement);
            } catch (const std::exception& e) {
                if (statement) RemoveStatementCallbacks(*statement);
                result = nullptr;
                // An EAbort, or any error when there is no handler, ends the run without a
                // question.
                if (dynamic_cast<const rtl::EAbort*>(&e) != nullptr || !OnQueryError) {
                    rollbackOwnTransaction();
                    throw;
                }
                // A handler that leaves this alone lets the run go on: AfterExecute is still
                // called and the next statement follows.
                TAbortAction action = TAbortAction::aaContinue;
                OnQueryError(this, e, action);
                if (action == TAbortAction::aaAbort) {
                    rollbackOwnTransaction();
                    rtl::Abort();
                }
                if (action == TAbortAction::aaRetry) {
                    // Goes back to the start of the failed statement and scans it again, so
                    // FPosition ends up behind it as before. AfterExecute is not called for the
                    // failed attempt.
                    FPosition = FSavedPosition;
                    ScanStatement(ParamCheck);
                    UnprepareStatement();
                    continue;
                }
            }
            if (AfterExecute) AfterExecute(this);
            if (!MoreStatements()) break;
            ScanStatement(ParamCheck);
            // The rest may hold no statement. In "a;;" the second semicolon counts as more text
            // but scans to nothing, and preparing that would raise an error.
            if (IsBlank(FText)) break;
            UnprepareStatement();
        }
    } catch (...) {
        // After a failed script the query is put back to its first statement. A single statement
        // has not moved on, so it needs no reset.
        if (script) {
            ResetPosition();
            ScanStatement(ParamCheck);
        }
        throw;
    }
    if (result != nullptr && result->ReadOnly()) FReadOnly = true;
    if (script) {
        // The next run starts from the first statement; the last one stays
        // prepared with the result until then.
        ResetPosition();
        TQuarryParams first(this);
        TSQLScanPosition at;
        FText = first.ParseSQL(FSQL.Text(), at, ParamCheck);
        if (ParamCheck) {
            first.AssignValues(FParams);
            FParams.Assign(first);
        }
        // Lies behind the first statement, so MoreStatements is true at the next run and the
        // statement kept prepared is dropped there.
        FPosition = at;
    }
    return result;
}

// If the last statement was a SELECT, its cursor is parked and the data set opened on it, so it is
// not run a second time. For other statements the open flag is cleared at the end.
void TQuarryQuery::ExecSQL() {
    CheckInactive();
    SetDBFlag(OpenFlag, true);
    TDataCursor* result = nullptr;
    {
        rtl::TOnFailure undo{[&] { SetDBFlag(OpenFlag, false); }};
        result = Run();
    }
    if (result != nullptr && FStmtHandle && FStmtHandle->StatementType() == sqSelectCode) {
        FExecResult = result;
        FHaveExecResult = true;
        {
            // Covers Open alone. If it fails, the cursor is withdrawn so that a later Open runs
            // the query and does not take up an old result.
            rtl::TOnFailure undo{[&] {
                FHaveExecResult = false;
                SetDBFlag(OpenFlag, false);
            }};
            Open();
        }
        return;
    }
    SetDBFlag(OpenFlag, false);
}

TDataCursor* TQuarryQuery::CreateHandle() {
    // The parked cursor is handed out once; both fields are reset so that the next opening goes
    // through Run.
    if (FHaveExecResult) {
        FHaveExecResult = false;
        TDataCursor* result = FExecResult;
        FExecResult = nullptr;
        return result;
    }
    if (FSQL.Count() == 0) db::DatabaseError(querytexts::NoSQLStatement);
    return Run();
}

}  // namespace quarry
