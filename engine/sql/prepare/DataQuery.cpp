/*
 * Builds, prepares and tears down the tree of queries that mirrors a parsed statement. The
 * constructors tie the expression verifier to the statement and create a child for each sub-query
 * and merged query; PrepareQuery then works from the children up and branches on the statement
 * type. The verifier asks for columns through VerifyFieldCallback. VerifyAgainWithParameters walks
 * the value and condition trees once more when the statement has parameters. Destruction closes
 * the cursors before the databases opened for them.
 */
#include "engine/core/database/DataTable.h"
#include "engine/sql/prepare/DataQuery.h"

#include "engine/core/database/DataDirectory.h"
#include "engine/core/engine/DataSession.h"
#include "engine/sql/statement/SqlQueryStatement.h"

namespace quarry {

namespace {

// Indexed by the numeric statement type in GetQueryTypeName, so the entries must keep the order of
// TSqlStatementType.
const char* const QueryTypeNames[] = {
    "UNKNOWN", "SELECT", "INSERT", "UPDATE", "DELETE", "CREATE TABLE", "ALTER TABLE", "EMPTY TABLE",
    "OPTIMIZE TABLE", "EXPORT TABLE", "IMPORT TABLE", "VERIFY TABLE", "REPAIR TABLE", "UPGRADE TABLE",
    "DROP TABLE", "RENAME TABLE", "CREATE INDEX", "DROP INDEX", "START TRANSACTION", "ROLLBACK", "COMMIT",
    "BACKUP", "RESTORE"};

}  // namespace

// An exception leaving a destructor would end the program, so a failed close is dropped.
TQueryDirectory::~TQueryDirectory() {
    try {
        FSession.CloseDataDirectory(FDirectory);
    } catch (...) {
    }
}

TDataQuery::TDataQuery(TSqlQueryStatement& owner, std::unique_ptr<TSqlStatement> tree)
    : TDataQuery(owner, *tree, nullptr) {
    // The delegated constructor has already stored the tree's address in FTree and made the
    // children over its parts. Moving the unique_ptr passes on ownership without moving the tree,
    // so those pointers stay valid.
    FOwnedTree = std::move(tree);
}

TDataQuery::TDataQuery(TSqlQueryStatement& owner, TSqlStatement& tree, TDataQuery* parent)
    : FQueryStatement(owner), FTree(&tree), FParentQuery(parent) {
    FVerifier.ErrorCode = SqlParseErrorCode;
    FVerifier.ErrorDBName = owner.ProperDataDirectoryName();
    FVerifier.ErrorContext = tree.FErrorContext;
    // The verifier, and the tree through FRunner below, hold this query's address, so the object
    // must stay where it was built.
    FVerifier.SetFieldCallback(this, VerifyFieldCallback);
    FWantLiveResult = tree.FWantLiveResult;
    FLocaleID = tree.FLocaleID;
    tree.FRunner = this;
    CreateChildren();
}

TDataQuery::~TDataQuery() {
    // The result cursor first (a canned result table is deleted with it),
    // then the source cursors, then the databases opened for them.
    if (FOwnedResultTable) {
        try {
            FOwnedResultTable->CloseCursor(true);
            // A SELECT ... INTO result never put in place goes; the target stays.
            if (!FIntoTableName.empty() && FResultDataDirectory &&
                FResultDataDirectory->DataTableExists(FOwnedResultTable->TableName(), false, false))
                FOwnedResultTable->DeleteTable();
        } catch (...) {
        }
        FOwnedResultTable.reset();
    }
    if (FCountedClient && FResultTable && FResultTable->DataTable()) FResultTable->DataTable()->DecClientUseCount();
    for (auto& source : FSourceTables) {
        if (!source->Cursor) continue;
        try {
            source->Cursor->CloseCursor(true);
        } catch (...) {
        }
        source->Cursor.reset();
    }
    // These cursors are closed in the body, while the databases in FOpenedDirectories are still
    // held; members are destroyed after the body ends.
    for (auto& extra : FExtraTables) {
        try {
            if (extra->Source.Cursor) extra->Source.Cursor->CloseCursor(true);
        } catch (...) {
        }
    }
}

void TDataQuery::CreateChildren() {
    for (auto& sub : FTree->FSubQueries)
        FSubQueries.push_back(std::make_unique<TDataQuery>(FQueryStatement, *sub, this));
    for (auto& merged : FTree->FMergeQueries)
        FMergeQueries.push_back(std::make_unique<TDataQuery>(FQueryStatement, *merged, this));
}

const std::array<TIndexDefinition, 32>& TDataQuery::IndexDefinitions() const {
    static const std::array<TIndexDefinition, 32> none = [] {
        std::array<TIndexDefinition, 32> slots;
        ZeroIndexDefinitions(slots.data(), slots.size());
        return slots;
    }();
    return FIndexSlots ? *FIndexSlots : none;
}

TDataDirectory& TDataQuery::DataDirectory() const { return FQueryStatement.DataDirectory(); }

TDataSession& TDataQuery::DataSession() const { return FQueryStatement.DataSession(); }

std::string TDataQuery::GetQueryTypeName(uint8_t queryType) {
    // A number above sqRestore falls back to entry 0, UNKNOWN, instead of reading past the table.
    return QueryTypeNames[queryType <= sqRestore ? queryType : 0];
}

void TDataQuery::ExecuteError(const std::string& message) const { FQueryStatement.ExecuteError(message); }

size_t TDataQuery::VisibleResultCount() const {
    size_t n = 0;
    for (const auto& column : FResultFields)
        if (!column->IsHidden) ++n;
    return n;
}

TCreateTableParams TDataQuery::TableParams() const {
    TCreateTableParams p;
    const TSqlStatement& t = *FTree;
    p.NewLocaleID = t.FLocaleID;
    p.NewUserMajorVersion = t.FUserMajorVersion;
    p.NewUserMinorVersion = t.FUserMinorVersion;
    p.NewEncrypted = t.FEncrypted;
    p.NewPassword = t.FEncryptionPassword;
    p.NewDescription = t.FDescription;
    p.NewIndexPageSize = t.FIndexPageSize;
    p.NewBlobBlockSize = t.FBlobBlockSize;
    // A negative counter in the tree becomes 0: -1 gives 0, while 25 stays 25.
    p.NewLastAutoIncID = t.FLastAutoInc < 0 ? 0 : t.FLastAutoInc;
    return p;
}

void TDataQuery::PrepareQuery() {
    // Children are complete before this query starts on its own clauses. An error in one passes up
    // and leaves FPrepared false here.
    for (auto& sub : FSubQueries) sub->PrepareQuery();
    for (auto& merged : FMergeQueries) merged->PrepareQuery();
    switch (QueryType()) {
        case sqSelect:
            PrepareSelect();
            CheckJoinClauses();
            CheckHavingAggregates();
            break;
        case sqInsert:
        case sqUpdate:
        case sqDelete: PrepareDataChange(); break;
        case sqCreateTable: PrepareCreateTable(); break;
        case sqCreateIndex: PrepareCreateIndex(); break;
        case sqAlterTable: PrepareAlterTable(); break;
        // Transaction statements need no target table, so no cursor is opened for them; the
        // default case opens one for the types not listed.
        case sqStartTransaction:
        case sqRollback:
        case sqCommit: break;
        default: OpenResultTableCursor(); break;
    }
    FPrepared = true;
}

bool TDataQuery::VerifyFieldCallback(void* clientData, TExpToken& token) {
    return static_cast<TDataQuery*>(clientData)->ResolveColumn(token);
}

void TDataQuery::VerifySourceExpression(TExpToken* expression) {
    if (expression) FVerifier.VerifyExpression(expression, false, true);
}

void TDataQuery::VerifyAgainWithParameters() {
    if (FQueryStatement.ParametersCount() == 0) return;
    const TSqlStatement& t = *FTree;
    if (t.FQueryType != sqSelect && t.FQueryType != sqInsert && t.FQueryType != sqUpdate && t.FQueryType != sqDelete)
        return;
    if (t.FQueryType == sqInsert || t.FQueryType == sqUpdate) VerifyUpdateValues();
    // An INSERT is done once its values are verified; the joins and WHERE below are checked for
    // SELECT, UPDATE and DELETE.
    if (t.FQueryType == sqInsert) return;
    for (const TJoinExpression& join : t.FJoinExpressions) VerifyCondition(join.FExpressionTokens.get());
    if (t.FHasWhereExpression) VerifyCondition(t.FWhereExpression.FExpressionTokens.get());
}

void TDataQuery::VerifyCondition(TExpToken* condition) {
    if (!condition) return;
    // Verification comes first because the Boolean check depends on the types it resolves.
    FVerifier.VerifyExpression(condition, true, true);
    FVerifier.CheckBooleanTypes(condition, true);
}

}  // namespace quarry
