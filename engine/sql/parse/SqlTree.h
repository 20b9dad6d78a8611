#pragma once
// TSqlStatement: what the statement parsers store for one statement (its
// type code, elements, flags and options), the parse tree that preparation
// turns into a statement object. A statement owns its elements, their
// expression trees, its sub-queries and its merged SELECTs; parameter
// markers are references into those trees, in the order met.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/tables/FieldDefinition.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionNames.h"

namespace quarry {

enum TSqlStatementType : uint8_t {
    sqNone = 0, sqSelect = 1, sqInsert = 2, sqUpdate = 3, sqDelete = 4, sqCreateTable = 5, sqAlterTable = 6,
    sqEmptyTable = 7, sqOptimizeTable = 8, sqExportTable = 9, sqImportTable = 10, sqVerifyTable = 11,
    sqRepairTable = 12, sqUpgradeTable = 13, sqDropTable = 14, sqRenameTable = 15, sqCreateIndex = 16,
    sqDropIndex = 17, sqStartTransaction = 18, sqRollback = 19, sqCommit = 20,
    // Kinds the engine names but the parser never produces.
    sqBackup = 21, sqRestore = 22
};

enum TMergeType : uint8_t {
    mtNone = 0, mtUnion = 1, mtUnionAll = 2, mtIntersect = 3, mtIntersectAll = 4, mtExcept = 5, mtExceptAll = 6
};

enum TJoinType : uint8_t { jtNone = 0, jtInner = 1, jtLeftOuter = 2, jtRightOuter = 3 };

// The character case (fcNoChange, fcLowerCase, fcUpperCase) and key
// compression (icNone .. icFull) codes of field and index definitions.
using TFieldCharCase = uint8_t;

using TIndexCompression = uint8_t;

struct TExpTreeDeleter {
    void operator()(TExpToken* token) const { FreeExpression(token); }
};
using TExpTree = std::unique_ptr<TExpToken, TExpTreeDeleter>;

// An expression as written (line breaks removed) and as parsed.
struct TSqlExpression {
    std::string FExpressionLiteral;
    TExpTree FExpressionTokens;
};

struct TResultField : TSqlExpression {
    std::string FFieldName, FAliasName, FResultName;
    bool FAutoResultName = true;
    bool FIsExpression = false;
    bool FIsAggregateColumn = false;
    bool FIsAggregateExpression = false;
};

struct TSourceTable {
    std::string FTableName, FCorrelationName;
    bool FExclusive = false;
    int32_t FLine = 0, FColumn = 0;
    int32_t FOutputOrder = 0;
};

struct TJoinExpression : TSqlExpression {
    TJoinType FJoinType = jtNone;
    size_t FJoinedTable = 0;  // index into FSourceTables
};

struct TGroupByField : TSqlExpression {
    std::string FFieldName, FAliasName;
    uint16_t FFieldNum = 0;
};

struct TOrderByField : TGroupByField {
    bool FDescending = false;
};

struct TUpdateField : TSqlExpression {
    std::string FFieldName, FAliasName;
};

using TUpdateValue = TSqlExpression;

struct TCreateField : TSqlExpression {
    std::string FFieldName, FNewFieldName;
    uint8_t FDataType = 0, FSubType = 0;
    bool FDataTypeSet = false;
    uint16_t FLength = 0;
    uint8_t FDecimals = 0;
    std::string FDescription;
    bool FDescriptionSet = false;
    bool FRequired = false, FRequiredSet = false;
    TFieldCharCase FCharCase = fcNoChange;
    bool FCharCaseSet = false;
    uint8_t FCompression = 0;
    bool FCompressionSet = false;
    std::string FMinimumValue, FMaximumValue, FDefaultValue;
    bool FMinimumValueSet = false, FMaximumValueSet = false, FDefaultValueSet = false;
    bool FAddField = false, FRedefineField = false, FDropField = false;
    uint16_t FAtPos = 0;
    std::string FNewExpressionLiteral;
    TExpTree FNewExpressionTokens;
    bool FOnlyIfExists = false, FOnlyIfNotExists = false;
};

struct TCreateIndexField : TSqlExpression {
    std::string FFieldName;
    bool FDescending = false;
};

struct TCreateIndex {
    std::string FIndexName;
    std::vector<TCreateIndexField> FFieldsList;
    bool FUnique = false, FCaseInsensitive = false;
    TIndexCompression FCompressionLevel = icNone;
    bool FNoKeyStats = false;
    bool FAddIndex = false, FRedefineIndex = false, FDropIndex = false, FTextIndex = false;
    int32_t FLine = 0, FColumn = 0;
};

// A column of the table or index list, in the order written.
struct TAlterItem {
    bool FIsIndex = false;
    size_t FIndex = 0;  // into FCreateFields or FCreateIndexes
};

// The evaluator reaches the statement that runs an IN sub-select through the
// sub-select's tree (the operand node's source object): the tree forwards to
// the statement object that executes it.
struct TSqlStatement : TExpSubQuery {
    TExpSubQuery* FRunner = nullptr;
    int32_t SubSelectRecordCount(TExpToken& inNode) override {
        return FRunner ? FRunner->SubSelectRecordCount(inNode) : 0;
    }

    TSqlStatementType FQueryType = sqNone;
    TSqlStatement* FParentQuery = nullptr;
    bool FUsingParentheses = false;
    std::string FStatementText;
    // "<KEYWORDS> SQL statement": the context of the statement's errors.
    std::string FErrorContext = "SQL statement";
    TSubSelectType FSubSelectType = stNone;
    TMergeType FMergeType = mtNone;

    // Queries and data changes.
    std::vector<TResultField> FResultFields;
    std::vector<TSourceTable> FSourceTables;
    std::vector<TJoinExpression> FJoinExpressions;
    std::vector<TGroupByField> FGroupByFields;
    std::vector<TOrderByField> FOrderByFields;
    std::vector<TUpdateField> FUpdateFields;
    std::vector<TUpdateValue> FUpdateValues;
    std::vector<std::unique_ptr<TSqlStatement>> FSubQueries, FMergeQueries;
    TSqlExpression FWhereExpression, FHavingExpression;
    bool FDistinctResult = false, FIdentityOnly = false, FSelectAllColumns = false, FJoinedResult = false;
    bool FHasWhereExpression = false, FHasHavingExpression = false, FHavingResult = false, FGroupedResult = false;
    bool FOrderedResult = false, FAutoOrderedResult = false, FOrderByCaseInsensitive = false;
    bool FHasExpressions = false, FHasAggregateCalcs = false, FWantLiveResult = true;
    int32_t FTopRows = -1;
    bool FNoJoinOptimizations = false, FJoinOptimizeCosts = false;
    int32_t FCommitInterval = 0;
    bool FCommitIntervalSet = false, FCommitFlush = false;
    // Parameter markers of the whole statement (sub-queries included), in order.
    std::vector<TExpToken*> FParameters;

    // Data definition, maintenance and transactions.
    std::string FResultTableName, FNewResultTableName, FResultIndexName, FResultFile;
    bool FResultExclusive = false;
    char FDelimiter = ',';
    bool FHeaders = false;
    std::optional<std::vector<std::string>> FFields;
    std::string FDateFormat = "yyyy-mm-dd", FTimeFormat = "hh:mm:ss.zzz ampm";
    char FDecSeparator = '.';
    bool FForceIndexRebuild = false, FOnlyIfExists = false, FOnlyIfNotExists = false;
    bool FUniqueIndex = false, FNoCaseIndex = false;
    std::vector<TCreateField> FCreateFields;
    std::vector<TCreateIndex> FCreateIndexes;
    std::vector<TAlterItem> FAlterItems;
    std::unique_ptr<TCreateIndex> FCreateTextIndex;
    std::vector<std::string> FStopWords;
    bool FStopWordsSet = false;
    std::string FSpaceChars, FIncludeChars;  // the characters of each set, sorted, once each
    bool FSpaceCharsSet = false, FIncludeCharsSet = false;
    std::string FDescription;
    bool FDescriptionSet = false;
    int32_t FIndexPageSize = 4096, FBlobBlockSize = 512;
    bool FIndexPageSizeSet = false, FBlobBlockSizeSet = false;
    int32_t FLocaleID = 0;
    bool FLocaleIDSet = false;
    bool FEncrypted = false, FEncryptedSet = false;
    std::string FEncryptionPassword;
    uint16_t FUserMajorVersion = 1, FUserMinorVersion = 0;
    bool FUserMajorVersionSet = false, FUserMinorVersionSet = false;
    int32_t FLastAutoInc = -1;
    bool FStructureAltered = false, FNoBackups = false;
    std::optional<std::vector<std::string>> FTransactionTables;
};

}  // namespace quarry
