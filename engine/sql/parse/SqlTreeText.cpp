/*
 * Turns a parsed statement into one line of readable text. StatementTreeToText makes a writer and
 * hands it to Write, which appends the statement's parts in a fixed order and calls itself with
 * the same writer for nested statements, so their text lands inside the parent's braces. Small
 * helpers each turn one list element into text, while the writer decides on the spaces between
 * parts. The tree is only read, and its codes index the name tables directly, so tables and codes
 * must keep the same order.
 */
#include "engine/sql/parse/SqlTreeText.h"

#include <vector>

namespace quarry {

namespace {

// Indexed by TSqlStatementType from sqNone to sqCommit. sqBackup and sqRestore have no entry, so a
// lookup must test the type against sqCommit first.
const char* const TypeNames[] = {"NONE", "SELECT", "INSERT", "UPDATE", "DELETE", "CREATE TABLE", "ALTER TABLE",
                                 "EMPTY TABLE", "OPTIMIZE TABLE", "EXPORT TABLE", "IMPORT TABLE", "VERIFY TABLE",
                                 "REPAIR TABLE", "UPGRADE TABLE", "DROP TABLE", "RENAME TABLE", "CREATE INDEX",
                                 "DROP INDEX", "START TRANSACTION", "ROLLBACK", "COMMIT"};
// Indexed by TMergeType without a range test, so a new merge kind needs its name at the matching
// position.
const char* const MergeNames[] = {"", "UNION", "UNION ALL", "INTERSECT", "INTERSECT ALL", "EXCEPT", "EXCEPT ALL"};
const char* const JoinNames[] = {"", "INNER", "LEFT", "RIGHT"};
// FCharCase is a plain uint8_t and is not range tested before the lookup, so it must be 0 to 2.
const char* const CharCaseNames[] = {"NOCHANGE", "LOWER", "UPPER"};
// Names the compression of indexes only; FieldText writes a field's FCompression as a number.
const char* const CompressionNames[] = {"NONE", "DUPBYTE", "TRAILBYTE", "FULL"};

// Collects the line in Out. Flag, Value and List drop what is off or empty, but Item and Number
// write whatever they get, so callers test first where a default should stay out.
class TTextWriter {
public:
    std::string Out;
    // No space is added at the very start or after an opening brace or bracket: after "sub={" the
    // item SELECT gives "sub={SELECT", and DISTINCT after that gives "sub={SELECT DISTINCT".
    void Item(const std::string& text) {
        if (!Out.empty() && Out.back() != '{' && Out.back() != '[') Out += ' ';
        Out += text;
    }
    void Flag(bool on, const char* name) {
        if (on) Item(name);
    }
    void Value(const char* name, const std::string& value) {
        if (!value.empty()) Item(std::string(name) + "=" + value);
    }
    void Number(const char* name, int64_t value) { Item(std::string(name) + "=" + std::to_string(value)); }
    // Builds the whole list first and adds it as a single item, so the spacing rule applies once,
    // before the name. Values 1 and 2 give "values=[1, 2]".
    template <typename T, typename F>
    void List(const char* name, const std::vector<T>& items, F&& each) {
        if (items.empty()) return;
        std::string text = std::string(name) + "=[";
        for (size_t i = 0; i < items.size(); ++i) {
            if (i) text += ", ";
            text += each(items[i]);
        }
        Item(text + "]");
    }
};

std::string Qualified(const std::string& alias, const std::string& name) {
    return alias.empty() ? name : alias + "." + name;
}

// The first flag that is set decides the tag, so a field with several flags still gets one. Only a
// plain column shows its source name, and AS appears only when FAutoResultName is off.
std::string ResultText(const TResultField& f) {
    std::string text = f.FExpressionLiteral;
    if (f.FIsAggregateExpression) text += " :aggexpr";
    else if (f.FIsAggregateColumn) text += " :aggregate";
    else if (f.FIsExpression) text += " :expr";
    else text += " :column " + Qualified(f.FAliasName, f.FFieldName);
    if (!f.FAutoResultName) text += " AS " + f.FResultName;
    return text;
}

std::string TableText(const TSourceTable& t) {
    std::string text = t.FTableName;
    if (!t.FCorrelationName.empty()) text += " AS " + t.FCorrelationName;
    if (t.FExclusive) text += " EXCLUSIVE";
    return text + " @" + std::to_string(t.FLine) + ":" + std::to_string(t.FColumn);
}

// A field number other than 0 wins over the name: 2 with FDescending gives "#2 DESC".
std::string OrderText(const TOrderByField& f) {
    std::string text = f.FFieldNum ? "#" + std::to_string(f.FFieldNum) : Qualified(f.FAliasName, f.FFieldName);
    return f.FDescending ? text + " DESC" : text;
}

// An option with its own Set flag is written whenever that flag is on, even if its value equals
// the default, so " CHARCASE NOCHANGE" can appear.
std::string FieldText(const TCreateField& f) {
    std::string text;
    if (f.FAddField) text += "ADD ";
    if (f.FRedefineField) text += "REDEFINE ";
    if (f.FDropField) text += "DROP ";
    if (f.FOnlyIfExists) text += "IF EXISTS ";
    if (f.FOnlyIfNotExists) text += "IF NOT EXISTS ";
    text += f.FFieldName;
    if (!f.FNewFieldName.empty()) text += " -> " + f.FNewFieldName;
    if (f.FDataTypeSet) {
        text += " type=" + std::to_string(f.FDataType) + "/" + std::to_string(f.FSubType);
        // Zero length and decimals are left out: type 1, subtype 0, length 20 and no decimals give
        // " type=1/0 len=20".
        if (f.FLength) text += " len=" + std::to_string(f.FLength);
        if (f.FDecimals) text += " dec=" + std::to_string(f.FDecimals);
    }
    if (f.FAtPos) text += " AT " + std::to_string(f.FAtPos);
    if (f.FDescriptionSet) text += " DESCRIPTION '" + f.FDescription + "'";
    if (f.FRequiredSet) text += f.FRequired ? " NOT NULL" : " NULLABLE";
    if (f.FDefaultValueSet) text += " DEFAULT " + f.FDefaultValue;
    if (f.FMinimumValueSet) text += " MIN " + f.FMinimumValue;
    if (f.FMaximumValueSet) text += " MAX " + f.FMaximumValue;
    if (f.FCharCaseSet) text += std::string(" CHARCASE ") + CharCaseNames[f.FCharCase];
    if (f.FCompressionSet) text += " COMPRESS " + std::to_string(f.FCompression);
    return text;
}

std::string IndexText(const TCreateIndex& x) {
    std::string text;
    if (x.FAddIndex) text += "ADD ";
    if (x.FRedefineIndex) text += "REDEFINE ";
    if (x.FDropIndex) text += "DROP ";
    // A text index is shown as TEXT whatever its name; otherwise an empty name is shown as
    // PRIMARY.
    text += x.FTextIndex ? "TEXT" : x.FIndexName.empty() ? "PRIMARY" : x.FIndexName;
    if (x.FUnique) text += " UNIQUE";
    if (x.FCaseInsensitive) text += " NOCASE";
    // The parentheses are written even for an empty field list, so dropping ByName without fields
    // reads "DROP ByName ()".
    text += " (";
    for (size_t i = 0; i < x.FFieldsList.size(); ++i) {
        if (i) text += ", ";
        text += x.FFieldsList[i].FFieldName;
        if (x.FFieldsList[i].FDescending) text += " DESC";
    }
    text += ")";
    if (x.FCompressionLevel != icNone) text += std::string(" COMPRESS ") + CompressionNames[x.FCompressionLevel];
    if (x.FNoKeyStats) text += " NOKEYSTATS";
    return text;
}

std::string Joined(const std::vector<std::string>& items, const char* separator) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) text += (i ? separator : "") + items[i];
    return text;
}

void Write(TTextWriter& w, const TSqlStatement& q) {
    w.Item(TypeNames[q.FQueryType <= sqCommit ? q.FQueryType : 0]);
    if (q.FMergeType != mtNone) w.Item(std::string("merge=") + MergeNames[q.FMergeType]);
    w.Flag(q.FUsingParentheses, "parenthesised");
    w.Flag(q.FIdentityOnly, "@@IDENTITY");
    w.Flag(q.FDistinctResult, "DISTINCT");
    w.Flag(q.FSelectAllColumns, "all-columns");
    w.List("items", q.FResultFields, ResultText);
    // A live result passes an empty string, which Value drops, so the table name shows only when a
    // live result is not wanted.
    w.Value("into", q.FWantLiveResult ? std::string() : q.FResultTableName);
    w.List("from", q.FSourceTables, TableText);
    // FJoinedTable is used as an index without a range test, so it must point into the
    // FSourceTables of this same statement.
    w.List("joins", q.FJoinExpressions, [&](const TJoinExpression& j) {
        return std::string(JoinNames[j.FJoinType]) + " " + q.FSourceTables[j.FJoinedTable].FTableName + " ON " +
               j.FExpressionLiteral;
    });
    w.Flag(q.FJoinedResult, "joined");
    if (q.FHasWhereExpression) w.Item("where=(" + q.FWhereExpression.FExpressionLiteral + ")");
    w.List("group", q.FGroupByFields, [](const TGroupByField& g) {
        return g.FFieldNum ? "#" + std::to_string(g.FFieldNum) : Qualified(g.FAliasName, g.FFieldName);
    });
    if (q.FHasHavingExpression) w.Item("having=(" + q.FHavingExpression.FExpressionLiteral + ")");
    w.List(q.FAutoOrderedResult ? "auto-order" : "order", q.FOrderByFields, OrderText);
    w.Flag(q.FOrderByCaseInsensitive, "NOCASE");
    // The default is -1, so a limit of 0 is still written as "top=0".
    if (q.FTopRows >= 0) w.Number("top", q.FTopRows);
    if (q.FLocaleIDSet) w.Number("locale", q.FLocaleID);
    w.Flag(q.FNoJoinOptimizations, "NOJOINOPTIMIZE");
    w.Flag(q.FJoinOptimizeCosts, "JOINOPTIMIZECOSTS");
    // A SELECT shows its update fields only when it is the sub-select of an INSERT.
    if (q.FQueryType != sqSelect || q.FSubSelectType == stInsertSelect)
        w.List("columns", q.FUpdateFields, [](const TUpdateField& f) { return Qualified(f.FAliasName, f.FFieldName); });
    w.List("values", q.FUpdateValues, [](const TUpdateValue& v) { return v.FExpressionLiteral; });
    if (q.FCommitIntervalSet) w.Number("commit-interval", q.FCommitInterval);
    if (q.FQueryType != sqCommit) w.Flag(q.FCommitFlush, "commit-flush");
    else w.Flag(q.FCommitFlush, "FLUSH");
    if (!q.FParameters.empty()) w.Number("parameters", int64_t(q.FParameters.size()));

    // Relies on the enum order: codes from sqCreateTable up are neither queries nor data changes.
    // For the lower codes FResultTableName can only appear as "into" above.
    if (q.FQueryType >= sqCreateTable) {
        w.Flag(q.FOnlyIfExists, "IF EXISTS");
        w.Flag(q.FOnlyIfNotExists, "IF NOT EXISTS");
        w.Flag(q.FUniqueIndex, "UNIQUE");
        w.Flag(q.FNoCaseIndex, "NOCASE");
        w.Value("table", q.FResultTableName);
    }
    w.Value("new-name", q.FNewResultTableName);
    w.Value("index", q.FResultIndexName);
    w.Flag(q.FResultExclusive, "EXCLUSIVE");
    w.Flag(q.FForceIndexRebuild, "FORCEINDEXREBUILD");
    if (q.FQueryType == sqExportTable || q.FQueryType == sqImportTable) {
        w.Value("file", q.FResultFile);
        w.Item(std::string("delimiter='") + q.FDelimiter + "'");
        w.Flag(q.FHeaders, "HEADERS");
        // The optional tells a missing list from an empty one: the first writes nothing, the
        // second "columns=[]".
        if (q.FFields) w.Item("columns=[" + Joined(*q.FFields, ", ") + "]");
        w.Item("date='" + q.FDateFormat + "' time='" + q.FTimeFormat + "' decimal='" + q.FDecSeparator + "'");
    }
    w.List("fields", q.FCreateFields, FieldText);
    w.List("indexes", q.FCreateIndexes, IndexText);
    if (q.FCreateTextIndex) w.Item("text-index=" + IndexText(*q.FCreateTextIndex));
    if (q.FStopWordsSet) w.Item("stop-words=[" + Joined(q.FStopWords, " ") + "]");
    if (q.FSpaceCharsSet) w.Item("space-chars='" + q.FSpaceChars + "'");
    if (q.FIncludeCharsSet) w.Item("include-chars='" + q.FIncludeChars + "'");
    if (q.FDescriptionSet) w.Item("description='" + q.FDescription + "'");
    if (q.FIndexPageSizeSet) w.Number("index-page-size", q.FIndexPageSize);
    if (q.FBlobBlockSizeSet) w.Number("blob-block-size", q.FBlobBlockSize);
    // Only the flag is written; FEncryptionPassword must stay out of this text.
    if (q.FEncryptedSet) w.Item(q.FEncrypted ? "encrypted" : "not-encrypted");
    if (q.FUserMajorVersionSet) w.Number("major", q.FUserMajorVersion);
    if (q.FUserMinorVersionSet) w.Number("minor", q.FUserMinorVersion);
    if (q.FLastAutoInc >= 0) w.Number("last-autoinc", q.FLastAutoInc);
    w.Flag(q.FNoBackups, "NOBACKUP");
    if (q.FTransactionTables) w.Item("tables=[" + Joined(*q.FTransactionTables, ", ") + "]");

    // The closing brace goes straight to Out, since Item would put a space before it. Each level
    // of nesting is one more recursive call.
    for (const auto& sub : q.FSubQueries) {
        w.Item("sub={");
        Write(w, *sub);
        w.Out += "}";
    }
    for (const auto& member : q.FMergeQueries) {
        w.Item("{");
        Write(w, *member);
        w.Out += "}";
    }
}

}  // namespace

// Types past sqCommit come out as "NONE", the same fallback Write uses.
std::string StatementTypeName(TSqlStatementType type) { return TypeNames[type <= sqCommit ? type : 0]; }

std::string StatementTreeToText(const TSqlStatement& statement) {
    TTextWriter w;
    Write(w, statement);
    return w.Out;
}

}  // namespace quarry
