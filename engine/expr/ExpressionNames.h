#pragma once
// What an expression meets that belongs to its owner: custom functions,
// parameter markers, sub-selects, columns, and the tables that full-text and
// table-information functions ask. The cursor and the SQL engine implement
// these interfaces; tests use in-memory ones.
//
// Threads: an owner's objects are used by the owner's thread only.
#include <cstdint>
#include <string>

#include "engine/core/hooks/EngineHooks.h"
#include "engine/expr/ExpToken.h"

namespace quarry {

class TExpressionParser;

class TExpressionNames {
public:
    virtual ~TExpressionNames() = default;
    // The custom function of that name; by default the engine's table
    // (TEngineHooks::GetFunctionDefinitionByName of the current engine).
    virtual const TFunctionDefinition* FindFunction(const std::string& name) const;
    // A "?" marker was parsed; the owner keeps a reference (not ownership) to
    // set its value before each evaluation.
    virtual void AddParameter(TExpToken* marker) { (void)marker; }
    // IN (SELECT ...), the current token being SELECT: creates the sub-query,
    // stores it as the operand's SourceObject, makes it the parser's
    // ObjectContext, reads the sub-select from this parser (leaving ")" as the
    // current token) and sets the operand's literal to its statement text.
    // False when the owner has no sub-queries (the parser then refuses
    // SELECT as it does without the option).
    virtual bool ParseSubSelect(TExpressionParser& parser, TExpToken& operand) {
        (void)parser; (void)operand;
        return false;
    }
    // The table that LASTAUTOINC or IDENT_CURRENT names, made a source of the
    // owning query; nullptr when the owner is not a query.
    virtual TExpObject* AddExtraTable(const std::string& tableName) {
        (void)tableName;
        return nullptr;
    }
};

// A table that a full-text or table-information function asks: a cursor, or
// a source table of a query (which stands for its cursor).
class TExpTableSource : public TExpObject {
public:
    TExpTableSource* TextTable() override { return this; }
    virtual std::string TableName() const = 0;
    // Every word of the search text is among the value's words.
    virtual bool TextSearch(uint16_t fieldNum, const std::string& fieldName, const char* searchText,
                            int32_t searchLength, const char* valueText, int32_t valueLength) = 0;
    // Occurrences of the search text's words among the value's words.
    virtual int32_t TextOccurs(uint16_t fieldNum, const std::string& fieldName, const char* searchText,
                               int32_t searchLength, const char* valueText, int32_t valueLength) = 0;
    virtual int32_t LastAutoIncID() = 0;
};

// The query behind IN (SELECT ...): sets or re-applies the filter that keeps
// the rows matching the IN node's tested value and returns the rows left.
class TExpSubQuery : public TExpObject {
public:
    virtual int32_t SubSelectRecordCount(TExpToken& inNode) = 0;
};

}  // namespace quarry
