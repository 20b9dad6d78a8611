#pragma once
// TDataQuery: one statement as the engine prepares and runs it: the parse
// tree (TSqlStatement) of the top statement of a handle, of an IN sub-select,
// of the SELECT of an INSERT or of a merged SELECT, with what preparation
// adds to it: the source tables opened through cursors, the resolved and
// typed result columns (visible, then hidden), the live-or-canned decision,
// the canned result table, the target table's cursor and the physical field
// and index definitions of CREATE TABLE, CREATE INDEX and ALTER TABLE.
//
// Stages, one file each: source tables and column look-ups
// (QuerySources.cpp), SELECT preparation and the result set definition
// (SelectPreparation.cpp), INSERT, UPDATE and DELETE preparation
// (DataChangePreparation.cpp), the target table cursor (TargetTable.cpp),
// the physical definitions (PhysicalDefinitions.cpp); execution dispatches
// through SqlExecution.h.
//
// Ownership: the query owns its sub-queries and merged queries (TDataQuery
// objects made over the sub-trees of its tree), its source cursors, the
// result or target cursor (a canned result table is temporary and goes with
// it) and the databases it opened for tables named with a folder. The top
// query owns its tree; a sub-query refers to its part of it.
//
// Errors: preparation raises the verifier's error (11949, with line, column
// and the statement's context) or the cursor's and table's own errors; the
// query is then left partly prepared and is freed by its handle. Execution
// errors of the statement itself are 11950 through ExecuteError.
//
// Threads: one thread at a time, the handle's.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/tables/FieldDefinition.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "engine/cursor/fulltext/CursorTextSource.h"
#include "engine/expr/ExpressionVerifier.h"
#include "engine/sql/parse/SqlTree.h"

namespace quarry {

class TDataDirectory;
class TDataSession;
class TSqlQueryStatement;

enum TResultCalculation : uint8_t {
    rcNone, rcSum, rcRunSum, rcMin, rcMax, rcAvg, rcStdDev, rcStdDevSum, rcCount, rcList
};

constexpr size_t MaxResultColumns = 1024;
constexpr size_t MaxOrderByColumns = 1024;
constexpr size_t MaxFieldDefinitions = 1024;
constexpr uint8_t TextIndexSlot = 31;
constexpr uint16_t MaxResultColumnSize = 513;

// A database opened for the length of a query (a table named with a
// folder); closed again when the query goes.
class TQueryDirectory {
public:
    TQueryDirectory(TDataSession& session, TDataDirectory& directory) : FSession(session), FDirectory(directory) {}
    ~TQueryDirectory();
    TQueryDirectory(const TQueryDirectory&) = delete;
    TQueryDirectory& operator=(const TQueryDirectory&) = delete;
    TDataDirectory& Directory() const { return FDirectory; }

private:
    TDataSession& FSession;
    TDataDirectory& FDirectory;
};

// A table of the FROM clause (or the target of INSERT, UPDATE and DELETE)
// with the cursor preparation opened on it. Column nodes refer to it as
// their data source.
class TQuerySource : public TExpObject {
public:
    std::string TableName;        // as written, folder included
    std::string CorrelationName;  // the correlation name, else the table name without folder and extension
    int32_t Line = 0, Column = 0;
    bool Exclusive = false;
    TDataDirectory* Directory = nullptr;
    std::unique_ptr<TDataCursor> Cursor;
    // Execution: the record of this table in the combined row being built
    // (all fields blank for the NULL side of an outer join), and the table's
    // active records read once per execution.
    std::vector<uint8_t> Record;
    std::vector<std::vector<uint8_t>> Rows;
    bool RowsLoaded = false;

    // The field of that name (case ignored) or nullptr; the two pseudo-fields
    // are not fields here.
    const TFieldDefinition* FindField(const std::string& name) const;
    // TEXTSEARCH and TEXTOCCURS of a column of the table ask its cursor.
    TExpTableSource* TextTable() override;

private:
    std::unique_ptr<TCursorTextSource> FTextTable;
    const TDataCursor* FTextCursor = nullptr;  // the cursor FTextTable asks
};

// A table that LASTAUTOINC() or IDENT_CURRENT() names: opened (never live)
// when the call is verified; each call reads the table's counter afresh, so
// that a row another cursor or process added since counts.
class TExtraTable final : public TExpTableSource {
public:
    TQuerySource Source;

    std::string TableName() const override { return Source.TableName; }
    bool TextSearch(uint16_t, const std::string&, const char*, int32_t, const char*, int32_t) override {
        return false;
    }
    int32_t TextOccurs(uint16_t, const std::string&, const char*, int32_t, const char*, int32_t) override {
        return 0;
    }
    int32_t LastAutoIncID() override;
};

// One column of the result set definition.
struct TResultColumn {
    std::string ResultName;
    bool AutoResultName = true;
    uint16_t ResultNum = 0;  // 1-based position in the result table
    uint8_t DataType = 0, SubType = 0;
    uint16_t DataSize = 0;
    uint8_t DataDecimals = 0;
    bool IsExpression = false;
    bool IsHidden = false;
    bool IsAggregateExpression = false;
    TResultCalculation Calculation = rcNone;
    bool CountAll = false;
    std::string ListSeparator;
    uint16_t CountNum = 0, SumNum = 0;  // companion columns of AVG and STDDEV
    // A plain column (or the argument of an aggregate of a plain column).
    TQuerySource* Source = nullptr;
    uint16_t FieldNum = 0;
    std::string AliasName, FieldName;
    std::string ExpressionLiteral;
    TExpToken* Expression = nullptr;  // in the tree, or OwnedExpression
    TExpTree OwnedExpression;         // the copies of hidden aggregate columns and star columns
    int32_t Line = 0, Column = 0;
};

struct TQueryRun;
namespace sqlexec {
class TRowWalker;
}

class TDataQuery : public TExpSubQuery {
public:
    // The top statement of a handle: owns its tree.
    TDataQuery(TSqlQueryStatement& owner, std::unique_ptr<TSqlStatement> tree);
    // A sub-query or merged query over part of the parent's tree.
    TDataQuery(TSqlQueryStatement& owner, TSqlStatement& tree, TDataQuery* parent);
    ~TDataQuery() override;
    TDataQuery(const TDataQuery&) = delete;
    TDataQuery& operator=(const TDataQuery&) = delete;

    TSqlQueryStatement& QueryStatement() const { return FQueryStatement; }
    TDataDirectory& DataDirectory() const;
    TDataSession& DataSession() const;
    TDataQuery* ParentQuery() const { return FParentQuery; }
    TSqlStatement& Tree() const { return *FTree; }
    TSqlStatementType QueryType() const { return FTree->FQueryType; }
    const std::vector<std::unique_ptr<TDataQuery>>& SubQueries() const { return FSubQueries; }
    const std::vector<std::unique_ptr<TDataQuery>>& MergeQueries() const { return FMergeQueries; }
    const std::vector<std::unique_ptr<TQuerySource>>& SourceTables() const { return FSourceTables; }
    TQuerySource* MasterSourceTable() const { return FSourceTables.empty() ? nullptr : FSourceTables[0].get(); }

    // Options the handle passes before preparation.
    bool WantLiveResult() const { return FWantLiveResult; }
    void SetWantLiveResult(bool value) { FWantLiveResult = value; }
    int32_t MaxNumOfRows() const { return FMaxNumOfRows; }
    void SetMaxNumOfRows(int32_t value) { FMaxNumOfRows = value; }

    // Preparation, then execution (SqlExecution.cpp).
    void PrepareQuery();
    // False when a progress callback aborted the run.
    bool ExecuteQuery(TDataCursor*& resultSet);
    [[noreturn]] void ExecuteError(const std::string& message) const;
    // SELECT ... INTO: preparation builds the result table under a free name
    // of the target's folder and leaves an existing target whole. The
    // execution, once the result is complete, calls this: it closes the
    // result, renames the existing target aside, renames the result to the
    // target's name, deletes the old target and reopens the result
    // (ResultTable() stays the same cursor). Errors are the cursor's (a
    // target in use, rename, open); a failed rename puts the old target
    // back under its name. Does nothing for other
    // statements or when already done. A query freed before this is called
    // deletes the result it built and the target stays as it was.
    void PutResultInPlaceOfIntoTable();
    // After a SELECT's execution: a copy of the result (with its indexes; of a
    // live result, the driver table's view) as a new table of the named
    // database (empty: the statement's), progress through the handle's
    // progress callback. 11950 when there is no result; the copy's own
    // errors (13060 for an existing table) pass through.
    void SaveResultToTable(const std::string& newDataDirectoryName, const std::string& newTableName,
                           bool sendProgress);
    // The INTO target's name while the result waits under its free name.
    const std::string& PendingIntoTableName() const { return FIntoTableName; }
    static std::string GetQueryTypeName(uint8_t queryType);

    // What preparation found.
    bool IsPrepared() const { return FPrepared; }
    bool IsLiveResult() const { return FLiveResult; }
    bool InPlaceResult() const { return FInPlaceResult; }
    bool SelectAllColumns() const { return FTree->FSelectAllColumns; }
    bool SingleRowResult() const { return FSingleRowResult; }
    bool SimpleFunctionResult() const { return FSimpleFunctionResult; }
    bool GroupedResult() const { return FTree->FGroupedResult || FSingleRowResult; }
    bool HasBlobFields() const { return FHasBlobFields; }
    bool OrderByExistingIndex() const { return FOrderByExistingIndex; }
    uint8_t OrderByIndexPos() const { return FOrderByIndexPos; }
    // Visible columns first, then the hidden ones, in result number order.
    const std::vector<std::unique_ptr<TResultColumn>>& ResultFields() const { return FResultFields; }
    // INSERT and UPDATE: the target columns (typed column nodes) and their values, pairwise.
    const std::vector<TExpTree>& TargetColumns() const { return FTargetNodes; }
    const std::vector<TExpToken*>& TargetValues() const { return FValueNodes; }
    size_t VisibleResultCount() const;
    // The canned result table, the driver's cursor of a live result, or the
    // target table's cursor; nullptr when there is none.
    TDataCursor* ResultTable() const { return FResultTable; }
    TDataDirectory* ResultDataDirectory() const { return FResultDataDirectory; }
    int32_t LocaleID() const { return FLocaleID; }

    // Physical definitions (CREATE TABLE, CREATE INDEX, ALTER TABLE).
    const std::vector<TFieldDefinition>& FieldDefinitions() const { return FFieldDefinitions; }
    // All 32 slots zero for a statement that defines no indexes.
    const std::array<TIndexDefinition, 32>& IndexDefinitions() const;
    uint8_t IndexCount() const { return FIndexCount; }  // highest used secondary slot
    bool StructureAltered() const { return FStructureAltered; }
    // The table parameters of CREATE TABLE and ALTER TABLE.
    TCreateTableParams TableParams() const;

    // Execution results.
    double ExecutionTime() const { return FExecutionTime; }
    int32_t RowsAffected() const { return FRowsAffected; }
    void SetExecutionResult(double seconds, int32_t rows) {
        FExecutionTime = seconds;
        FRowsAffected = rows;
    }

    // Execution (SelectExecution.cpp, DataChangeExecution.cpp): the result
    // row a sub-select's column nodes read.
    const uint8_t* CurrentResultRecord() const { return FResultRecord.data(); }
    // The IN and NOT IN test of a sub-select for the current outer row
    // (SubSelectFilter.cpp): the rows of this sub-select's result whose first
    // column equals the IN node's tested value. The first call of an
    // execution puts that equality on the result as a filter and writes its
    // verdict to the plan; later calls re-evaluate it for the new outer row.
    int32_t SubSelectRecordCount(TExpToken& inNode) override;
    std::vector<std::string>* Plan();
    void AddPlanLine(const std::string& line);

    // Look-ups (QuerySources.cpp).
    TQuerySource* FindSourceField(const std::string& alias, const std::string& fieldName, uint16_t& fieldNum) const;
    TQuerySource* FindSourceTable(const std::string& alias) const;
    // Verifies a condition that must be Boolean, columns resolved among the sources.
    void VerifyCondition(TExpToken* condition);
    // Execution with bound parameter values: the values and conditions are
    // verified again, so that a bound text converts to a date column's type
    // or is refused (11949) as the same literal is.
    void VerifyAgainWithParameters();
    void VerifySourceExpression(TExpToken* expression);
    TExpressionVerifier& Verifier() { return FVerifier; }

private:
    friend struct TQueryPreparation;

    void CreateChildren();
    void OpenSourceTables();
    void CheckCorrelationNames();
    void OpenSourceTable(TQuerySource& source);
    TDataDirectory& DirectoryForTable(const std::string& tableName, std::string& bareName);

    // SELECT (SelectPreparation.cpp).
    void PrepareSelect();
    void PrepareIdentityQuery();
    void PrepareResultFields();
    void ExpandStar(size_t position, const TResultField& star);
    void PrepareResultColumn(TResultColumn& column);
    void PrepareAggregateColumn(TResultColumn& column, TExpToken* call);
    void CollectHiddenAggregates(TResultColumn& column);
    void MakeResultNames();
    template <typename Item>
    void PrepareOrderBy(std::vector<Item>& items, bool groupBy);
    void CheckOrderByIndex();
    bool DecideLive() const;
    void BuildResultTable();
    // The driver's cursor of a live result shows the result columns
    // (LiveFieldMapping.cpp).
    void InstallLiveFieldMapping(TQuerySource& driver);

    // Clause structure (ClauseChecks.cpp): verifier errors for a JOIN clause
    // that joins no earlier table or names a later one, and for a HAVING
    // aggregate that no result column computes. After the clauses' columns
    // are resolved.
    void CheckJoinClauses();
    void CheckHavingAggregates();

    // INSERT, UPDATE, DELETE (DataChangePreparation.cpp).
    void PrepareDataChange();
    void CheckUpdateFields();
    void VerifyUpdateValues();

    // Target table and physical definitions (TargetTable.cpp, PhysicalDefinitions.cpp).
    void OpenResultTableCursor();
    void PrepareCreateTable();
    void PrepareCreateIndex();
    void PrepareAlterTable();
    TFieldDefinition FieldFromColumn(const TCreateField& column, uint16_t fieldNum) const;
    TIndexDefinition IndexFromElement(const TCreateIndex& element, const std::vector<TFieldDefinition>& fields) const;
    void ClearDefinitions();

    // Execution stages.
    friend struct TQueryRun;
    friend class sqlexec::TRowWalker;
    bool ExecuteSelect();
    bool ExecuteDataChange();
    void ExecuteDefinition();
    void LoadSourceRows();
    void LoadSourceRows(TQuerySource& source);
    void EmptyResultTable();
    void WriteTablesInvolved();
    // False when the outer value cannot equal any value of the column (the
    // filter is then left as it was).
    bool BuildSubSelectFilter(TExpToken& condition);
    void DropSubSelectFilter();
    const TFieldDefinition& SubSelectColumnDefinition() const;
    void WriteResultSetGeneration();

    static bool VerifyFieldCallback(void* clientData, TExpToken& token);
    bool ResolveColumn(TExpToken& token);
    // The verifier's look-up of the tables LASTAUTOINC() and IDENT_CURRENT() name.
    struct TExtraTableNames final : TExpressionNames {
        explicit TExtraTableNames(TDataQuery& query) : Query(query) {}
        TExpObject* AddExtraTable(const std::string& tableName) override { return Query.AddExtraTable(tableName); }
        TDataQuery& Query;
    };
    TExtraTable* AddExtraTable(const std::string& tableName);

    TSqlQueryStatement& FQueryStatement;
    std::unique_ptr<TSqlStatement> FOwnedTree;
    TSqlStatement* FTree;
    TDataQuery* FParentQuery;
    std::vector<std::unique_ptr<TDataQuery>> FSubQueries, FMergeQueries;
    TExtraTableNames FExtraTableNames{*this};
    std::vector<std::unique_ptr<TExtraTable>> FExtraTables;
    TExpressionVerifier FVerifier{nullptr, &FExtraTableNames};

    bool FWantLiveResult = true;
    int32_t FMaxNumOfRows = -1;
    bool FPrepared = false;
    bool FLiveResult = false, FInPlaceResult = false;
    bool FSingleRowResult = false, FSimpleFunctionResult = false;
    uint8_t FSimpleFunctionIndexPos = 0;
    bool FHasBlobFields = false, FHasBlobExpressions = false;
    bool FContainsCalcFields = false, FContainsNonCalcFields = false;
    bool FHasAvgs = false, FHasStdDevs = false, FHasRunSums = false;
    bool FOrderByExistingIndex = false, FOrderByContainsExpressions = false;
    uint8_t FOrderByIndexPos = 0;
    int32_t FLocaleID = 0;

    std::vector<std::unique_ptr<TQueryDirectory>> FOpenedDirectories;
    std::vector<std::unique_ptr<TQuerySource>> FSourceTables;
    std::vector<std::unique_ptr<TResultColumn>> FResultFields;
    std::unique_ptr<TDataCursor> FOwnedResultTable;
    TDataCursor* FResultTable = nullptr;
    TDataDirectory* FResultDataDirectory = nullptr;
    std::string FIntoTableName;  // SELECT ... INTO, until the result is put in place

    std::vector<TFieldDefinition> FFieldDefinitions;
    // Made by the definition statements only: every other statement would
    // zero 24 KB of slots it never reads.
    std::unique_ptr<std::array<TIndexDefinition, 32>> FIndexSlots;
    uint8_t FIndexCount = 0;
    bool FStructureAltered = false;

    // INSERT and UPDATE: one typed column node per target column, and the
    // value trees (the statement's, or nodes on an insert-select's columns).
    std::vector<TExpTree> FTargetNodes;
    std::vector<TExpTree> FOwnedValues;
    std::vector<TExpToken*> FValueNodes;
    bool FCountedClient = false;

    double FExecutionTime = 0;
    int32_t FRowsAffected = 0;

    // Execution state.
    bool FIsOpen = false;
    std::vector<uint8_t> FResultRecord;
    int32_t FSubSelectFilterHandle = 0;  // the IN filter on this sub-select's result, 0 none
};

}  // namespace quarry
