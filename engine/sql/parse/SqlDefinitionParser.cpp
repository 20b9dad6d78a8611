// CREATE TABLE, CREATE INDEX, ALTER TABLE, the single-table maintenance
// statements, EXPORT and IMPORT, and START TRANSACTION.
#include <algorithm>

#include "engine/expr/ExpressionEvaluator.h"
#include "engine/sql/parse/SqlParser.h"

namespace quarry {

namespace {

// Column names and column types are all parsed with default options. Constant expressions further
// down build their own TParseOptions{}.
constexpr TParseOptions NoOptions{};

}  // namespace

// Only ever sets the flag, so a caller's earlier true survives when IF is absent. Once IF has been
// read the clause must be complete: a missing EXISTS is an error, which also means a table whose
// bare name is IF has to be delimited.
void TSqlParser::ParseIfExists(bool& onlyIfExists) {
    if (!FLexer.SkipWord("IF")) return;
    FLexer.RequireWord("EXISTS");
    onlyIfExists = true;
}

void TSqlParser::ParseIfNotExists(bool& onlyIfNotExists) {
    if (!FLexer.SkipWord("IF")) return;
    FLexer.RequireWord("NOT");
    FLexer.RequireWord("EXISTS");
    onlyIfNotExists = true;
}

// Reads the type into the token that ParseColumnName produced, so the field must already own
// FExpressionTokens. When the type is optional and none follows, the field returns untouched with
// FDataTypeSet still false; ParseAlterTable relies on that to tell a new name from a type.
void TSqlParser::ParseColumnType(TCreateField& field, bool typeRequired) {
    TExpToken& token = *field.FExpressionTokens;
    if (!FLexer.Parser().ParseDataTypeExpression(token, NoOptions, !typeRequired)) return;
    FLexer.Verifier().VerifyDataTypeToken(&token);
    field.FDataType = token.FDataType;
    field.FSubType = token.FSubType;
    field.FDataTypeSet = true;
    // For type 1 the token's size is one more than the length kept here: a size of 31 gives
    // FLength 30. The max keeps a size of 0 from turning into -1 and wrapping to 65535 in the
    // 16-bit field.
    if (token.FDataType == 1) field.FLength = uint16_t(std::max(token.FDataSize - 1, 0));
    else if (token.FDataType == 9 || token.FDataType == 15) field.FLength = uint16_t(token.FDataSize);
    if (token.FDataType == 8) field.FDecimals = token.FDataDecimals;
}

void TSqlParser::ParseColumnDefinition(TCreateField& field, bool typeRequired) {
    field.FExpressionTokens = ParseColumnName(NoOptions, &field.FExpressionLiteral);
    field.FFieldName = field.FExpressionTokens->FFieldName;
    ParseColumnType(field, typeRequired);
}

// Returns the value as text, to be converted later against the column's type. Strings lose their
// quotes while words and numbers keep their literal spelling. A sign is joined straight to what
// follows, so "- 5" comes back as "-5", and it may only stand before a number: with a sign read, a
// string or a word such as TRUE ends in the error naming `expected`.
std::string TSqlParser::ParseDefaultValue(const std::string& expected) {
    TSqlLexer& L = FLexer;
    std::string sign;
    if (L.IsChar('+') || L.IsChar('-')) {
        sign = L.Literal();
        L.Next();
    }
    std::string value;
    if (sign.empty() && L.IsAnyWord({"CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_GUID", "TRUE",
                                     "FALSE"}))
        value = L.Literal();
    else if (sign.empty() && L.IsString())
        value = L.Text();
    else if (L.IsInteger() || L.Parser().Token() == tkNumber)
        value = L.Literal();
    else
        L.Expected(expected);
    L.Next();
    return sign + value;
}

// Each clause is optional and tried once, in this fixed order. A word that comes too late is left
// as the current token for the caller to deal with. The field must already be in
// query.FCreateFields with its entry in FAlterItems, because a key found here is appended after
// it; only FCreateIndexes and FAlterItems grow here, so the reference to the field stays valid.
void TSqlParser::ParseColumnAttributes(TSqlStatement& query, TCreateField& field) {
    TSqlLexer& L = FLexer;
    if (L.SkipWord("DESCRIPTION")) {
        field.FDescription = L.Text();
        L.Next();
        field.FDescriptionSet = true;
    }
    if (L.SkipWord("NOT")) {
        L.RequireWord("NULL");
        field.FRequired = field.FRequiredSet = true;
    } else if (L.SkipWord("NULLABLE")) {
        field.FRequired = false;
        field.FRequiredSet = true;
    }
    // A key declared on the column becomes an ordinary one-column index. UNIQUE names the index
    // after the column, while PRIMARY KEY leaves the name empty.
    if (L.IsWord("PRIMARY") || L.IsWord("UNIQUE")) {
        TCreateIndex index;
        index.FLine = L.Line();
        index.FColumn = L.Column();
        if (L.SkipWord("PRIMARY")) {
            L.RequireWord("KEY");
        } else {
            L.Next();
            index.FUnique = true;
            index.FIndexName = field.FFieldName;
        }
        TCreateIndexField key;
        key.FFieldName = field.FFieldName;
        key.FExpressionLiteral = field.FExpressionLiteral;
        // The index gets its own copy of the name's expression, since the field keeps ownership of
        // the original.
        key.FExpressionTokens.reset(CopyExpression(field.FExpressionTokens.get()));
        index.FFieldsList.push_back(std::move(key));
        query.FCreateIndexes.push_back(std::move(index));
        // FAlterItems records the written order across two separate lists: true points into
        // FCreateIndexes, false into FCreateFields, and the number is the position there. Every
        // push to either list needs its matching entry here.
        query.FAlterItems.push_back({true, query.FCreateIndexes.size() - 1});
    }
    if (L.SkipWord("DEFAULT")) {
        field.FDefaultValue = ParseDefaultValue("default expression");
        field.FDefaultValueSet = true;
    }
    if (L.SkipWord("MIN") || L.SkipWord("MINIMUM")) {
        field.FMinimumValue = ParseDefaultValue("minimum expression");
        field.FMinimumValueSet = true;
    }
    if (L.SkipWord("MAX") || L.SkipWord("MAXIMUM")) {
        field.FMaximumValue = ParseDefaultValue("maximum expression");
        field.FMaximumValueSet = true;
    }
    if (L.SkipWord("CHARCASE")) {
        if (L.SkipWord("UPPER")) field.FCharCase = fcUpperCase;
        else if (L.SkipWord("LOWER")) field.FCharCase = fcLowerCase;
        else if (L.SkipWord("NOCHANGE")) field.FCharCase = fcNoChange;
        else L.Expected("UPPER, LOWER, or NOCHANGE");
        field.FCharCaseSet = true;
    }
    if (L.SkipWord("COMPRESS")) {
        int32_t level = L.RequireInteger();
        // The level is stored in one byte, so 256 would wrap to 0 without this check.
        if (level > 255) L.Fail("Compression level out of range");
        field.FCompression = uint8_t(level);
        field.FCompressionSet = true;
    }
}

// Reads the bracketed key columns. An empty pair of brackets is accepted only when allowEmpty is
// set, which the text index does; primary keys and named indexes need at least one column.
void TSqlParser::ParseIndexColumns(TCreateIndex& index, bool allowEmpty) {
    TSqlLexer& L = FLexer;
    L.RequireChar('(');
    if (allowEmpty && L.SkipChar(')')) return;
    do {
        TCreateIndexField key;
        key.FExpressionTokens = ParseColumnName(NoOptions, &key.FExpressionLiteral);
        key.FFieldName = key.FExpressionTokens->FFieldName;
        if (L.SkipWord("DESC") || L.SkipWord("DESCENDING")) key.FDescending = true;
        else if (!L.SkipWord("ASC")) L.SkipWord("ASCENDING");
        index.FFieldsList.push_back(std::move(key));
    } while (L.SkipChar(','));
    L.RequireChar(')');
}

// Without COMPRESS the index keeps the compression level it already had, whereas FNoKeyStats is
// overwritten either way.
void TSqlParser::ParseIndexOptions(TCreateIndex& index) {
    TSqlLexer& L = FLexer;
    if (L.SkipWord("COMPRESS")) {
        if (L.SkipWord("FULL")) index.FCompressionLevel = icFull;
        else if (L.SkipWord("DUPBYTE")) index.FCompressionLevel = icDuplicateByte;
        else if (L.SkipWord("TRAILBYTE")) index.FCompressionLevel = icTrailingByte;
        else if (L.SkipWord("NONE")) index.FCompressionLevel = icNone;
        else L.Expected("FULL, DUPBYTE, TRAILBYTE, or NONE");
    }
    index.FNoKeyStats = L.SkipWord("NOKEYSTATS");
}

// The position is taken before anything is read, so it points at the first word of the clause,
// even when that is CONSTRAINT. UNIQUE must come before NOCASE, and both before PRIMARY KEY.
void TSqlParser::ParsePrimaryKeyClause(TSqlStatement& query, TCreateIndex& index) {
    (void)query;
    TSqlLexer& L = FLexer;
    index.FLine = L.Line();
    index.FColumn = L.Column();
    if (L.SkipWord("CONSTRAINT")) {
        // The constraint's name is read past and not kept. Any token will do as a name, so the end
        // of the text is the one case that has to be refused here.
        if (L.AtEnd()) L.Expected("constraint name");
        L.Next();
    }
    index.FUnique = L.SkipWord("UNIQUE");
    index.FCaseInsensitive = L.SkipWord("NOCASE");
    L.RequireWord("PRIMARY");
    L.RequireWord("KEY");
    ParseIndexColumns(index, false);
    ParseIndexOptions(index);
}

// Takes a whole expression, not just a literal: the tree is verified, its string types are
// checked, and then it is evaluated with no further inputs. The evaluation must come last, as the
// text is read from the evaluated root. NULL gives an empty string.
std::string TSqlParser::ParseConstantString() {
    TExpTree tree = ParseExpression(TParseOptions{}, nullptr);
    FLexer.Verifier().VerifyExpression(tree.get(), false, false);
    FLexer.Verifier().CheckStringTypes(tree.get(), false);
    EvaluateExpression(tree.get(), nullptr, nullptr, nullptr, 0);
    return tree->FIsNull ? std::string() : std::string(tree->Text());
}

// Shared by CREATE TABLE and ALTER TABLE. The options are all optional but must follow this order;
// one out of place stays unread and makes the caller's closing check fail. The Set flags let later
// code tell an option given as empty or zero from one left out.
void TSqlParser::ParseTableOptions(TSqlStatement& query, bool alter) {
    TSqlLexer& L = FLexer;
    // The stop words and the two character sets belong to the text index, so they are looked for
    // only after TEXT INDEX and its column list.
    if (L.IsWord("TEXT")) {
        auto index = std::make_unique<TCreateIndex>();
        index->FLine = L.Line();
        index->FColumn = L.Column();
        L.Next();
        L.RequireWord("INDEX");
        index->FTextIndex = true;
        ParseIndexColumns(*index, true);
        query.FCreateTextIndex = std::move(index);
        if (L.SkipWord("STOP")) {
            L.RequireWord("WORDS");
            std::string words = ParseConstantString();
            size_t p = 0;
            // Splits at single blanks and skips the empty pieces between neighbours. For "a  an"
            // (two blanks) the first pass adds "a", the second finds e equal to p at 2 and adds
            // nothing, and the third adds "an". An empty string leaves the list empty but still
            // marks it as set.
            while (p < words.size()) {
                size_t e = words.find(' ', p);
                if (e == std::string::npos) e = words.size();
                if (e > p) query.FStopWords.push_back(words.substr(p, e - p));
                p = e + 1;
            }
            query.FStopWordsSet = true;
        }
        auto charSet = [&](const char* first, std::string& set, bool& isSet) {
            if (!L.SkipWord(first)) return;
            L.RequireWord("CHARS");
            set = ParseConstantString();
            // The characters become an ordered set without repeats, "baab" ending as "ab". The
            // sort has to come first, because std::unique drops only neighbouring duplicates.
            std::sort(set.begin(), set.end());
            set.erase(std::unique(set.begin(), set.end()), set.end());
            isSet = true;
        };
        charSet("SPACE", query.FSpaceChars, query.FSpaceCharsSet);
        charSet("INCLUDE", query.FIncludeChars, query.FIncludeCharsSet);
    }
    if (L.SkipWord("DESCRIPTION")) {
        query.FDescription = L.Text();
        L.Next();
        query.FDescriptionSet = true;
    }
    if (L.SkipWord("INDEX")) {
        L.RequireWord("PAGE");
        L.RequireWord("SIZE");
        query.FIndexPageSize = L.RequireInteger();
        query.FIndexPageSizeSet = true;
    }
    if (L.SkipWord("BLOB")) {
        L.RequireWord("BLOCK");
        L.RequireWord("SIZE");
        query.FBlobBlockSize = L.RequireInteger();
        query.FBlobBlockSizeSet = true;
    }
    ParseLocale(query);
    ParseEncryption(query);
    // Up to two USER clauses, MAJOR and MINOR in either order. Naming the same one twice keeps the
    // later number.
    for (int i = 0; i < 2 && L.SkipWord("USER"); ++i) {
        bool major = L.SkipWord("MAJOR");
        if (!major && !L.SkipWord("MINOR")) L.Expected("MAJOR or MINOR");
        L.RequireWord("VERSION");
        int32_t version = L.RequireInteger();
        // Both versions are held in 16 bits, so 65535 is the largest that fits.
        if (version > 65535) L.Fail("Version number out of range");
        if (major) {
            query.FUserMajorVersion = uint16_t(version);
            query.FUserMajorVersionSet = true;
        } else {
            query.FUserMinorVersion = uint16_t(version);
            query.FUserMinorVersionSet = true;
        }
    }
    if (L.SkipWord("LAST")) {
        L.RequireWord("AUTOINC");
        query.FLastAutoInc = L.RequireInteger();
        query.FStructureAltered = true;
    }
    // NOBACKUP exists only for ALTER TABLE. In CREATE TABLE it is left unread and the required
    // closing bracket then fails.
    if (alter) query.FNoBackups = L.SkipWord("NOBACKUP");
}

// Columns, key clause and table options all stand inside one pair of brackets, in that order,
// which is why ParseTableOptions runs before the closing bracket is required.
void TSqlParser::ParseCreateTable(TSqlStatement& query) {
    TSqlLexer& L = FLexer;
    ParseIfNotExists(query.FOnlyIfNotExists);
    query.FResultTableName = L.RequireTableName();
    L.RequireChar('(');
    // The words that can follow the columns end the list. They are tested where a column name
    // would start, so a column with one of these names must be written delimited.
    auto endsList = [&] {
        return L.IsChar(')') || L.IsAnyWord({"CONSTRAINT", "PRIMARY", "UNIQUE", "NOCASE", "TEXT", "DESCRIPTION",
                                             "BLOB", "LOCALE", "ENCRYPTED", "USER"});
    };
    while (!endsList()) {
        TCreateField field;
        ParseColumnDefinition(field, true);
        query.FCreateFields.push_back(std::move(field));
        query.FAlterItems.push_back({false, query.FCreateFields.size() - 1});
        // A comma straight after the type means there are no attributes. The comma also decides
        // what PRIMARY means: "id INTEGER PRIMARY KEY" makes it an attribute of the column, while
        // "id INTEGER, PRIMARY KEY (id)" returns to the loop test, ends the list and is read as
        // the key clause below.
        if (L.SkipChar(',')) continue;
        ParseColumnAttributes(query, query.FCreateFields.back());
        if (!L.SkipChar(',')) break;
    }
    if (L.IsAnyWord({"CONSTRAINT", "PRIMARY", "UNIQUE", "NOCASE"})) {
        TCreateIndex index;
        ParsePrimaryKeyClause(query, index);
        query.FCreateIndexes.push_back(std::move(index));
        query.FAlterItems.push_back({true, query.FCreateIndexes.size() - 1});
    }
    ParseTableOptions(query, false);
    L.RequireChar(')');
    RequireEndOfStatement();
}

// With neither flag set, INDEX is not looked for here, so the caller must already have read past
// it. With one set, the caller has read that word and its partner may still follow.
void TSqlParser::ParseCreateIndex(TSqlStatement& query) {
    TSqlLexer& L = FLexer;
    // UNIQUE and NOCASE, in either order, stand before INDEX.
    if (query.FUniqueIndex || query.FNoCaseIndex) {
        if (!query.FUniqueIndex && L.SkipWord("UNIQUE")) query.FUniqueIndex = true;
        else if (!query.FNoCaseIndex && L.SkipWord("NOCASE")) query.FNoCaseIndex = true;
        L.RequireWord("INDEX");
    }
    TCreateIndex index;
    index.FLine = L.Line();
    index.FColumn = L.Column();
    query.FCreateIndexes.push_back(std::move(index));
    // The fixed position 0 holds because this statement has a single index and FCreateIndexes is
    // empty on entry.
    query.FAlterItems.push_back({true, 0});
    ParseIfNotExists(query.FOnlyIfNotExists);
    TCreateIndex& target = query.FCreateIndexes.back();
    target.FIndexName = L.RequireName("index name");
    L.RequireWord("ON");
    query.FResultTableName = L.RequireTableName();
    ParseIndexColumns(target, false);
    ParseIndexOptions(target);
    target.FUnique = query.FUniqueIndex;
    target.FCaseInsensitive = query.FNoCaseIndex;
    RequireEndOfStatement();
}

// Reads a comma-separated run of changes, each opening with its own ADD, REDEFINE or DROP. Any
// other word after a comma ends the loop and is taken as the start of the table options, so a
// comma before those is allowed.
void TSqlParser::ParseAlterTable(TSqlStatement& query) {
    TSqlLexer& L = FLexer;
    ParseIfExists(query.FOnlyIfExists);
    query.FResultTableName = L.RequireTableName();
    auto isIndexWord = [&] { return L.IsAnyWord({"CONSTRAINT", "PRIMARY", "UNIQUE", "NOCASE"}); };
    while (L.IsAnyWord({"ADD", "REDEFINE", "DROP"})) {
        // The verb must be noted before Next moves past it; neither flag set means DROP.
        bool add = L.IsWord("ADD"), redefine = L.IsWord("REDEFINE");
        L.Next();
        bool more;
        if (!add && !redefine) {
            if (L.IsWord("CONSTRAINT") || L.IsWord("PRIMARY")) {
                TCreateIndex index;
                index.FLine = L.Line();
                index.FColumn = L.Column();
                index.FDropIndex = true;
                if (L.SkipWord("CONSTRAINT")) {
                    if (L.AtEnd()) L.Expected("constraint name");
                    L.Next();
                }
                L.RequireWord("PRIMARY");
                L.RequireWord("KEY");
                query.FCreateIndexes.push_back(std::move(index));
                query.FAlterItems.push_back({true, query.FCreateIndexes.size() - 1});
            } else {
                TCreateField field;
                field.FDropField = true;
                L.SkipWord("COLUMN");
                ParseIfExists(field.FOnlyIfExists);
                // A column to be dropped needs only its name, though a type after it is accepted.
                ParseColumnDefinition(field, false);
                query.FCreateFields.push_back(std::move(field));
                query.FAlterItems.push_back({false, query.FCreateFields.size() - 1});
            }
            more = L.SkipChar(',');
        } else if (isIndexWord()) {
            TCreateIndex index;
            index.FAddIndex = add;
            index.FRedefineIndex = redefine;
            ParsePrimaryKeyClause(query, index);
            query.FCreateIndexes.push_back(std::move(index));
            query.FAlterItems.push_back({true, query.FCreateIndexes.size() - 1});
            more = L.SkipChar(',');
        } else {
            TCreateField field;
            field.FAddField = add;
            field.FRedefineField = redefine;
            L.SkipWord("COLUMN");
            if (add) ParseIfNotExists(field.FOnlyIfNotExists);
            else ParseIfExists(field.FOnlyIfExists);
            // ADD must state a type. REDEFINE may leave it out and so keep FDataTypeSet false.
            ParseColumnDefinition(field, add);
            // After REDEFINE and the column, a word that opens no known clause is the column's new
            // name. In "REDEFINE qty amount INTEGER" no type follows qty, amount is not in the
            // list, and so it is read as a second definition carrying the type. A new clause word
            // for columns or tables has to be added to this list, or it will be taken for a name.
            if (redefine && !L.AtEnd() && !L.IsChar(';') && !L.IsChar(',') &&
                !L.IsAnyWord({"AT", "DESCRIPTION", "NOT", "NULLABLE", "DEFAULT", "MIN", "MINIMUM", "MAX", "MAXIMUM",
                              "CHARCASE", "COMPRESS", "TEXT", "STOP", "SPACE", "INCLUDE", "INDEX", "BLOB", "LOCALE",
                              "ENCRYPTED", "USER", "LAST", "NOBACKUP"})) {
                TCreateField renamed;
                ParseColumnDefinition(renamed, false);
                // Only the new name and a given type move over. FFieldName keeps the old name,
                // which still identifies the column to change.
                field.FNewFieldName = renamed.FFieldName;
                field.FNewExpressionLiteral = renamed.FExpressionLiteral;
                if (renamed.FDataTypeSet) {
                    field.FDataType = renamed.FDataType;
                    field.FSubType = renamed.FSubType;
                    field.FLength = renamed.FLength;
                    field.FDecimals = renamed.FDecimals;
                    field.FDataTypeSet = true;
                }
                field.FNewExpressionTokens = std::move(renamed.FExpressionTokens);
            }
            // The field goes into the list before its attributes are read, so that an index
            // created by PRIMARY KEY or UNIQUE lands behind its column in FAlterItems.
            query.FCreateFields.push_back(std::move(field));
            query.FAlterItems.push_back({false, query.FCreateFields.size() - 1});
            more = L.SkipChar(',');
            if (!more) {
                TCreateField& item = query.FCreateFields.back();
                // AT comes before the attributes, and its position must fit 16 bits.
                if (L.SkipWord("AT")) {
                    int32_t position = L.RequireInteger();
                    if (position > 65535) L.Expected("Integer");
                    item.FAtPos = uint16_t(position);
                }
                ParseColumnAttributes(query, query.FCreateFields.back());
                more = L.SkipChar(',');
            }
        }
        if (!more) break;
    }
    ParseTableOptions(query, true);
    RequireEndOfStatement();
}

// Serves several statements that begin with an optional IF EXISTS and a table name. FQueryType
// must be set beforehand, as it selects the tail; types without a case take nothing more than the
// name.
void TSqlParser::ParseTableStatement(TSqlStatement& query) {
    TSqlLexer& L = FLexer;
    ParseIfExists(query.FOnlyIfExists);
    query.FResultTableName = L.RequireTableName();
    switch (query.FQueryType) {
        case sqRepairTable: query.FForceIndexRebuild = L.SkipWord("FORCEINDEXREBUILD"); break;
        case sqOptimizeTable:
            if (L.SkipWord("ON")) query.FResultIndexName = L.RequireName("index name");
            query.FNoBackups = L.SkipWord("NOBACKUP");
            break;
        case sqRenameTable:
            L.RequireWord("TO");
            query.FNewResultTableName = L.RequireTableName();
            break;
        case sqDropIndex:
            // The index is written as table.index. Without the dot, FResultIndexName stays as it
            // was.
            if (L.SkipChar('.')) query.FResultIndexName = L.RequireName("index name");
            break;
        default: break;
    }
    RequireEndOfStatement();
}

// Both directions share one grammar and differ only in TO or FROM. The optional clauses must come
// in the order read here.
void TSqlParser::ParseImportExport(TSqlStatement& query) {
    TSqlLexer& L = FLexer;
    ParseIfExists(query.FOnlyIfExists);
    query.FResultTableName = L.RequireTableName();
    query.FResultExclusive = L.SkipWord("EXCLUSIVE");
    L.RequireWord(query.FQueryType == sqExportTable ? "TO" : "FROM");
    query.FResultFile = L.RequireName("file name");
    // Gives the first byte of a constant, so ';,' yields ';'. NULL or an empty string returns the
    // fallback, which both callers set to the current value, leaving the default in force. The
    // check for a constant is what lets the text be read without an evaluation.
    auto firstChar = [&](char fallback) {
        TExpTree tree(L.Parser().ParseExpression8(TParseOptions{}));
        L.Verifier().VerifyExpression(tree.get(), false, false);
        L.Verifier().CheckConstantTokenType(tree.get());
        L.Verifier().CheckStringTypes(tree.get(), false);
        std::string text = tree->FIsNull ? std::string() : std::string(tree->Text());
        return text.empty() ? fallback : text[0];
    };
    if (L.SkipWord("DELIMITER")) query.FDelimiter = firstChar(query.FDelimiter);
    if (L.SkipWord("WITH")) {
        L.RequireWord("HEADERS");
        query.FHeaders = true;
    }
    if (L.SkipWord("COLUMNS")) {
        L.RequireChar('(');
        std::vector<std::string> columns;
        do columns.push_back(L.RequireName("column name"));
        while (L.SkipChar(','));
        L.RequireChar(')');
        // The names replace whatever FFields held, and only once the whole list has been read.
        query.FFields = std::move(columns);
    }
    if (L.SkipWord("DATE")) query.FDateFormat = L.RequireString("date format string");
    if (L.SkipWord("TIME")) query.FTimeFormat = L.RequireString("time format string");
    if (L.SkipWord("DECIMAL")) query.FDecSeparator = firstChar(query.FDecSeparator);
    RequireEndOfStatement();
}

// Without WITH, FTransactionTables is left untouched; after WITH at least one table name is
// required.
void TSqlParser::ParseStartTransaction(TSqlStatement& query) {
    TSqlLexer& L = FLexer;
    if (L.SkipWord("WITH")) {
        std::vector<std::string> tables;
        do tables.push_back(L.RequireTableName());
        while (L.SkipChar(','));
        query.FTransactionTables = std::move(tables);
    }
    RequireEndOfStatement();
}

}  // namespace quarry
