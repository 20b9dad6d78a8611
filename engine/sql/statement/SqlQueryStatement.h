#pragma once
// TSqlQueryStatement: the engine's handle of one SQL statement text on a
// local database. A caller creates it on an open database, sets the live
// result wish, the row limit and the callbacks, prepares the text once and
// executes it as often as needed with new parameter values each time.
//
// Parameters: every "?" marker of the text (sub-queries included) is one
// parameter, in the order met. Each execution binds all of them anew from
// the caller's definitions (768-byte field definitions, one per marker, and
// one record buffer holding at each definition's Offset a has-value byte and
// the value): fewer definitions than markers raise 11950 naming the first
// unbound marker, and no value carries over from an earlier execution.
//
// After each execution the engine's SQL trigger receives the session, the
// database, the statement type code (0-22), the text, the execution time and
// the rows affected. A password written in the text reaches the trigger
// only masked (MaskedStatementText).
//
// Errors: parse and preparation errors are 11949 with line and column
// counted from the caller's offsets; execution errors of the statement are
// 11950 (ExecuteError) with the database's proper name as table context;
// errors of the cursor and table layers pass through unchanged. A failed
// PrepareStatement leaves the handle to be freed.
//
// A statement of a remote session's database lives on the server: it is
// made there with the handle, prepared, executed, saved and freed by one
// request each (SqlRemoteStatement.cpp); what the server says about a
// SELECT's result cursor is kept in RemoteResult(), and ResultTable() is a
// cursor over the server's result cursor (owned by the statement as a local
// result is, opened with the preparation, given to every execution).
// The server's errors arrive unchanged; Reset tells the server and ignores
// every failure.
//
// Threads: one thread at a time; the callbacks run on it.
#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/database/QueryStatement.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "engine/sql/parse/SqlParser.h"
#include "engine/sql/statement/SqlRemoteResult.h"

namespace quarry {

class TDataQuery;

using pAbortProgressCallback = bool (*)(void* clientData, uint16_t percentDone, bool& abort);

class TSqlQueryStatement : public TQueryStatement {
public:
    explicit TSqlQueryStatement(TDataDirectory& owner);
    ~TSqlQueryStatement() override;

    // TQueryStatement
    void Reset() noexcept override;
    void CheckCallbacks(void* newClientData) override;

    // Parses and prepares the text; the offsets are the line and column of its
    // first character in the caller's text. A handle is prepared once.
    void PrepareStatement(std::string_view sqlText, int32_t sqlLineOffset = 1, int32_t sqlColumnOffset = 1);
    // Runs the prepared statement. resultSet receives the result cursor of a
    // SELECT (nullptr for other statements); planText the plan when genPlan,
    // else an empty text. paramDefinitions holds paramCount pointers; every
    // value must lie inside the recordBufferSize bytes of recordBuffer.
    void ExecuteStatement(TDataCursor*& resultSet, uint16_t paramCount, const TFieldDefinition* const* paramDefinitions,
                          const uint8_t* recordBuffer, size_t recordBufferSize, bool genPlan, std::string& planText);
    // After a SELECT: copies its result into a new table of the named database
    // (TDataQuery::SaveResultToTable); 11950 before a preparation.
    void SaveResultToTable(const std::string& newDataDirectoryName, const std::string& newTableName,
                           bool sendProgress);
    // A remote statement: its handle on the server (0 before it was made) and
    // its SELECT's result cursor as the server last described it.
    bool IsRemote() const { return DataDirectory().IsRemote(); }
    uint32_t RemoteID() const { return FRemoteID; }
    const TRemoteResultSet& RemoteResult() const { return FRemoteResult; }
    // A remote SELECT's result cursor on the server, from its preparation to
    // the statement's free or next preparation (nullptr otherwise); each
    // execution brings its state up to date. The statement owns it.
    TRemoteCursor* RemoteResultCursor() const { return FRemoteResultCursor.get(); }
    // Binds every marker from the definitions (see the header comment); returns 0.
    uint16_t SetStatementParameters(uint16_t paramCount, const TFieldDefinition* const* paramDefinitions,
                                    const uint8_t* recordBuffer, size_t recordBufferSize);

    // Properties.
    TDataSession& DataSession() const;
    std::string ProperDataDirectoryName() const;
    TDataQuery* DataQuery() const { return FDataQuery.get(); }
    TDataCursor* ResultTable() const;
    uint8_t StatementType() const { return FStatementType; }
    // Of the last execution; a remote INSERT sent without waiting (see
    // RemoteExecute) has its reply read first.
    double ExecutionTime() const;
    int32_t RowsAffected() const;
    bool WantLiveResult() const { return FWantLiveResult; }
    void SetWantLiveResult(bool value) { FWantLiveResult = value; }
    int32_t MaxNumOfRows() const { return FMaxNumOfRows; }
    void SetMaxNumOfRows(int32_t value);
    bool IsLiveResult() const { return FIsLiveResult; }
    bool InPlaceResult() const { return FInPlaceResult; }
    bool SelectAllColumns() const { return FSelectAllColumns; }
    const std::string& TableName() const { return FTableName; }
    int32_t LocaleID() const;
    uint16_t ProgressPercent() const;
    bool GeneratePlan() const { return FGeneratePlan; }
    std::vector<std::string>& Plan() { return FPlan; }
    // The "?" markers in the order met; after a binding they carry its types and values.
    size_t ParametersCount() const { return FParameters.size(); }
    const std::vector<TExpToken*>& ConstantParameters() const { return FParameters; }
    // The text as prepared, and with every password in it replaced by ****.
    const std::string& StatementText() const { return FStatementText; }
    std::string MaskedStatementText() const;

    // Callbacks (nullptr clears).
    void SetAbortProgressCallback(void* clientData, pAbortProgressCallback callback);
    void SetProgressCallback(void* clientData, pProgressCallback callback);
    void SetSteppedProgressCallback(void* clientData, pSteppedProgressCallback callback);
    void SetDataLostCallback(void* clientData, pDataLostCallback callback);
    void SetLogCallback(void* clientData, pLogCallback callback);
    bool HasDataLostCallback() const { return FDataLost.Callback != nullptr; }
    // Each fires its callback only when one is set.
    void DoAbortProgress(uint16_t percentDone, bool& abort);
    void DoProgress(uint16_t percentDone);
    void DoSteppedProgress(const std::string& step, uint16_t percentDone);
    void DoDataLost(uint8_t cause, const std::string& contextInfo, bool& doContinue, bool& stopAsking);
    void DoLog(const std::string& logMessage);

    // 11950 with the message and the database's proper name as table context.
    [[noreturn]] void ExecuteError(const std::string& errorMessage) const;

private:
    template <typename F>
    struct TCallback {
        void* ClientData = nullptr;
        F Callback = nullptr;
        void Set(void* clientData, F callback) {
            ClientData = callback ? clientData : nullptr;
            Callback = callback;
        }
    };

    void RemotePrepare(std::string_view sqlText, int32_t sqlLineOffset, int32_t sqlColumnOffset);
    void RemoteExecute(TDataCursor*& resultSet, uint16_t paramCount, const TFieldDefinition* const* paramDefinitions,
                       const uint8_t* recordBuffer, size_t recordBufferSize, bool genPlan, std::string& planText);
    void RemoteSaveResult(const std::string& newDataDirectoryName, const std::string& newTableName, bool sendProgress);
    void RemoteFree() noexcept;
    // The cursor over the server's result of a prepared remote SELECT.
    void OpenRemoteResultTable(bool sharedDescription);
    void CloseRemoteResultTable() noexcept;
    // One request on the statement: the handle first, then what pack adds;
    // the server's callbacks of the statement served while it runs.
    void RemoteCall(uint16_t code, const std::function<void(TRemoteConnection&)>& pack,
                    const std::function<void(TRemoteConnection&)>& unpack);

    // Whether another remote execution may go without waiting for its reply.
    bool MayRunWithoutWaiting(bool genPlan) const;
    void CollectOwnReplies() const;

    uint32_t FRemoteID = 0;
    // A remote INSERT whose last execution inside a transaction succeeded:
    // the next ones in a transaction go without waiting for their replies.
    bool FRemoteInsertRan = false;
    bool FRepliesOutstanding = false;
    // The executions sent without waiting, counted: only the last one's reply
    // gives RowsAffected and ExecutionTime (a last one that failed, or whose
    // reply was lost with the connection, leaves them 0, not an earlier run's).
    uint32_t FRemoteRunsSent = 0;
    TRemoteResultSet FRemoteResult;
    TRemoteCursorCallbacks FRemoteResultCallbacks;
    std::unique_ptr<TRemoteCursor> FRemoteResultCursor;
    std::unique_ptr<TDataCursor> FRemoteResultTable;
    std::unique_ptr<TSqlParser> FParser;
    std::unique_ptr<TDataQuery> FDataQuery;
    std::vector<TExpToken*> FParameters;
    std::string FStatementText;
    // The masked form of the text it was made from: an execution hands it to
    // the SQL trigger each time, and the text rarely changes between them.
    mutable std::string FMaskedSource, FMaskedText;
    mutable bool FMaskedValid = false;
    bool FPrepared = false;
    uint8_t FStatementType = 0;
    double FExecutionTime = 0;
    bool FWantLiveResult = false;
    int32_t FMaxNumOfRows = 0;
    bool FIsLiveResult = false, FInPlaceResult = false, FSelectAllColumns = false;
    std::string FTableName;
    int32_t FRowsAffected = 0;
    bool FGeneratePlan = false;
    std::vector<std::string> FPlan;

    TCallback<pAbortProgressCallback> FAbortProgress;
    TCallback<pProgressCallback> FProgress;
    TCallback<pSteppedProgressCallback> FSteppedProgress;
    TCallback<pDataLostCallback> FDataLost;
    TCallback<pLogCallback> FLog;
};

}  // namespace quarry
