#pragma once
// TQuarryQuery: the dataset over the result of SQL text run against the
// database named DatabaseName. The text may hold several statements separated
// by ";"; one run executes them in turn. A SELECT opens the dataset on the
// statement's result (live when RequestLive is asked for and the engine can,
// else canned); other statements only add to RowsAffected. Named markers
// (":name") become Params, filled by the program or, for parameters it did
// not bind, from the fields of the same names of the master DataSource.
//
// Failures: "No SQL statement available", "Error creating table handle" (Open
// of a statement without result), "Circular data links are not allowed";
// SQL errors as EQuarryEngineError 11949/11950 with line and column counted in
// the whole text. OnQueryError may continue with the next statement, retry
// the statement or abort silently; a transaction the same script started is
// rolled back before a failure or an abort leaves the run.
// Ownership: the query owns its statement handle, and the statement its
// result cursor. Threads: main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/components/QuarryDBDataSet.h"
#include "engine/components/QuarryEngineTypes.h"
#include "engine/components/QuarryParams.h"
#include "platform/db/DataSource.h"
#include "platform/rtl/Strings.h"

namespace quarry {

class TSqlQueryStatement;

namespace querytexts {
inline constexpr const char* NoSQLStatement = "No SQL statement available";
}  // namespace querytexts

enum class TAbortAction : uint8_t { aaAbort, aaContinue, aaRetry };

class TQuarryQuery : public TQuarryDBDataSet {
public:
    explicit TQuarryQuery(rtl::TComponent* owner = nullptr);
    ~TQuarryQuery() override;

    static std::string EngineVersion();

    // The SQL text. Changing it (through the list or SetSQL) closes and
    // unprepares the query and scans the first statement's parameters again.
    rtl::TStringList& SQL() { return FSQL; }
    void SetSQL(const std::string& text);
    // The current statement with its markers as "?".
    const std::string& Text() const { return FText; }
    TQuarryParams& Params() { return FParams; }
    TQuarryParam* ParamByName(const std::string& name) const { return FParams.ParamByName(name); }
    int ParamCount() const { return FParams.Count(); }
    bool ParamCheck = true;

    bool RequestLive() const { return FRequestLive; }
    void SetRequestLive(bool value);
    int32_t MaxRowCount() const { return FMaxRowCount; }
    void SetMaxRowCount(int32_t value);
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool value);  // closed query
    bool GeneratePlan = false;
    const rtl::TStringList& Plan() const { return FPlan; }

    bool Prepared() const { return FPrepared; }
    void SetPrepared(bool value);
    void Prepare();
    void UnPrepare();
    // Runs every statement; when the last is a SELECT the query opens on it.
    void ExecSQL();
    // An open result copied into a new table of the named database
    // (OnSaveProgress).
    void SaveToTable(const std::string& newDatabaseName, const std::string& newTableName);
    // Import, export and streams work on the open result (TQuarryDataSet).

    // The last run, and the prepared statement.
    int32_t RowsAffected() const { return FRowsAffected; }
    double ExecutionTime() const { return FExecutionTime; }
    TSQLStatementType SQLStatementType() const;
    std::string TableName() const;
    int32_t LocaleID() const;
    bool ResultIsLive() const;
    TSqlQueryStatement* StmtHandle() const { return FStmtHandle.get(); }

    // The master whose fields fill the parameters the program did not bind.
    db::TDataSource* DataSource() const { return FDataLink.DataSource(); }
    void SetDataSource(db::TDataSource* source);
    db::TDataSource* GetDataSource() override { return DataSource(); }

    // Events.
    std::function<void(TQuarryQuery* sender, const std::exception& e, TAbortAction& action)> OnQueryError;
    std::function<void(TQuarryQuery* sender, uint16_t percentDone, bool& abort)> OnQueryProgress;
    std::function<void(TQuarryQuery* sender)> OnGetParams, BeforeExecute, AfterExecute;
    TProgressEvent OnSaveProgress;

protected:
    TDataCursor* CreateHandle() override;
    void FreeHandle() override {}  // the result belongs to the statement
    bool GetCanModify() override { return TQuarryDataSet::GetCanModify() && !FReadOnly; }
    // A change of database or session, or the last use flag gone: the statement goes.
    void Unprepare() override { UnprepareStatement(); }

private:
    class TQueryDataLink : public db::TDetailDataLink {
    public:
        explicit TQueryDataLink(TQuarryQuery& query) : FQuery(query) {}
        db::TDataSet* DetailDataSet() const override { return &FQuery; }

    protected:
        void ActiveChanged() override { FQuery.RefreshFromMaster(); }
        void RecordChanged(db::TField* field) override {
            if (field == nullptr) FQuery.RefreshFromMaster();
        }
        void CheckBrowseMode() override {
            if (FQuery.Active()) FQuery.CheckBrowseMode();
        }

    private:
        TQuarryQuery& FQuery;
    };

    void SQLChanged();
    void ResetPosition();
    // Scans the statement at the position into FText (and, with
    // createParams, a new parameter list keeping the values of old names).
    void ScanStatement(bool createParams);
    bool MoreStatements() const;
    void InternalPrepare();
    void FreeStatement();
    // Frees the statement without closing the dataset (between statements).
    void UnprepareStatement();
    // Runs the statements; the last result cursor or nullptr.
    TDataCursor* Run();
    void ParamsFromDataSource();
    void RefreshFromMaster();
    static bool ProgressBridge(void* clientData, uint16_t percentDone, bool& abort);
    static bool SaveProgressBridge(void* clientData, uint16_t percentDone);
    // The callbacks of a statement of the given kind whose events are assigned.
    void InstallStatementCallbacks(TSqlQueryStatement& statement, uint8_t type);
    static void RemoveStatementCallbacks(TSqlQueryStatement& statement);

    rtl::TStringList FSQL;
    rtl::TStringList FPlan;
    std::unique_ptr<TSqlQueryStatement> FStmtHandle;
    bool FPrepared = false;
    TQuarryParams FParams;
    std::string FText;
    TSQLScanPosition FPosition;      // where the next statement starts
    TSQLScanPosition FSavedPosition;  // where the current one started
    TQueryDataLink FDataLink{*this};
    bool FRequestLive = false;
    int32_t FMaxRowCount = -1;
    int32_t FRowsAffected = 0;
    double FExecutionTime = 0;
    bool FReadOnly = false;
    TDataCursor* FExecResult = nullptr;  // ExecSQL's result, taken by the open that follows
    bool FHaveExecResult = false;
};

}  // namespace quarry
