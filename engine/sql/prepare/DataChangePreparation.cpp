// INSERT, UPDATE and DELETE preparation: the target table and the other
// source tables, the target columns and the values assigned to them.
#include "engine/sql/prepare/DataQuery.h"
#include "platform/os/OSLocale.h"
#include "platform/rtl/ScopeGuard.h"

namespace quarry {

namespace {

// Resolves nothing: values of INSERT ... VALUES cannot name columns.
bool NoColumns(void*, TExpToken&) { return false; }

// Makes a field node for column f of the table, typed from its definition, so that values can be
// checked against it like any other operand. The node is newly allocated and the caller must take
// ownership; line and column are where errors about it will point.
TExpToken* TargetNode(const TQuerySource& table, const TFieldDefinition& f, int32_t line, int32_t column,
                      TExpObject* owner) {
    auto* node = new TExpToken;
    node->FTokenType = etFIELD;
    node->FTokenOperator = eoFIELD;
    node->FFieldName = f.FieldName.Get();
    node->FTokenLiteral = node->FFieldName;
    node->FSourceAlias = table.CorrelationName;
    node->FDataSource = const_cast<TQuerySource*>(&table);
    node->FSourceObject = owner;
    node->FFieldNumber = f.FieldNum;
    node->FDataType = f.DataType;
    node->FSubType = f.SubType;
    node->FDataSize = f.DataSize;
    node->FDataDecimals = f.DataDecimals;
    node->FLine = line;
    node->FColumn = column;
    return node;
}

}  // namespace

// Rebuilds FTargetNodes with one node per assigned column, in the order written. FValueNodes must
// be filled before the call, because the two lists are matched by position and their sizes are
// compared here.
void TDataQuery::CheckUpdateFields() {
    TSqlStatement& t = *FTree;
    TQuerySource& target = *MasterSourceTable();
    FTargetNodes.clear();
    for (const TUpdateField& field : t.FUpdateFields) {
        if (field.FFieldName == "*") {
            // Field positions count from 1, so the last one equals FieldCount. Hidden fields are
            // skipped and need no value: five fields with one hidden give four targets.
            for (uint16_t pos = 1; pos <= target.Cursor->FieldCount(); ++pos) {
                const TFieldDefinition& f = target.Cursor->FieldDefinition(pos);
                if (f.Hidden) continue;
                FTargetNodes.emplace_back(TargetNode(target, f, target.Line, target.Column, FTree));
            }
            continue;
        }
        const TExpToken* node = field.FExpressionTokens.get();
        uint16_t fieldNum = 0;
        // The search covers more than the target table, which lets a column of another source
        // table get its own message below instead of being reported as unknown.
        TQuerySource* source = FindSourceField(field.FAliasName, field.FFieldName, fieldNum);
        if (!source) FVerifier.ExpectedTokenTypesError(node, TExpTokenTypeSet().set(etFIELD));
        if (source != &target)
            FVerifier.GeneralError(node, "Only columns from the table being updated can be assigned a value");
        const TFieldDefinition* f = target.FindField(field.FFieldName);
        FTargetNodes.emplace_back(TargetNode(target, *f, node->FLine, node->FColumn, FTree));
    }
    // The error points at the first column without a value, or at the last column when there are
    // too many values. Three columns and two values point at FTargetNodes[2]; with no columns at
    // all the position of the target table is used.
    if (FTargetNodes.size() != FValueNodes.size()) {
        const TExpToken* at = FTargetNodes.size() < FValueNodes.size()
                                  ? (FTargetNodes.empty() ? nullptr : FTargetNodes.back().get())
                                  : FTargetNodes[FValueNodes.size()].get();
        const std::string message = "The number of columns must match match the number of values";
        if (at) FVerifier.GeneralError(at, message);
        FVerifier.GeneralError(target.Line, target.Column, message);
    }
    for (const auto& node : FTargetNodes)
        if (node->FDataType == ftBlob) FHasBlobFields = true;
}

// Needs the lists matched by CheckUpdateFields. The values of INSERT with a sub-select skip the
// expression check, as they come from the sub-select's result columns, but their types are still
// compared with the targets.
void TDataQuery::VerifyUpdateValues() {
    const TSqlStatement& t = *FTree;
    const bool insertSelect = t.FQueryType == sqInsert && !FSubQueries.empty();
    if (!insertSelect) {
        if (t.FQueryType == sqInsert) FVerifier.SetFieldCallback(this, NoColumns);
        // Puts the normal column lookup back when this block is left, also by an exception.
        // Otherwise later conditions would be verified with NoColumns and find no column.
        rtl::TFinally fieldsBack{[this] { FVerifier.SetFieldCallback(this, VerifyFieldCallback); }};
        for (TExpToken* value : FValueNodes) FVerifier.VerifyExpression(value, false, true);
    }
    // Indexing both lists with one counter depends on the equal sizes checked in
    // CheckUpdateFields.
    for (size_t i = 0; i < FValueNodes.size(); ++i) {
        TExpToken* target = FTargetNodes[i].get();
        TExpToken* value = FValueNodes[i];
        FVerifier.VerifyDateTimeLiteral(target, value);
        FVerifier.CheckArgumentTypes(target, value, true);
    }
}

// Opens the tables first, since the later steps read the target's cursor, then gathers values,
// matches them to columns and checks the conditions. FValueNodes only borrows its nodes: they
// belong to FOwnedValues or to the statement tree, which must outlive them.
void TDataQuery::PrepareDataChange() {
    TSqlStatement& t = *FTree;
    OpenSourceTables();
    FValueNodes.clear();
    FOwnedValues.clear();
    if (t.FQueryType == sqInsert && !FSubQueries.empty()) {
        // The values are the visible columns of the sub-select.
        TDataQuery& select = *FSubQueries[0];
        for (const auto& column : select.ResultFields()) {
            if (column->IsHidden) continue;
            TExpToken* node;
            // For a live result the column's expression is copied, so this statement owns its own
            // tree. Otherwise the value is a field node that refers to the sub-select's result
            // column by number.
            if (select.IsLiveResult() && column->Expression) {
                node = CopyExpression(column->Expression);
            } else {
                node = new TExpToken;
                node->FTokenType = etFIELD;
                node->FTokenOperator = eoFIELD;
                node->FFieldName = column->ResultName;
                node->FTokenLiteral = column->ResultName;
                node->FSourceObject = &select;
                node->FFieldNumber = column->ResultNum;
                node->FDataType = column->DataType;
                node->FSubType = column->SubType;
                node->FDataSize = column->DataSize;
                node->FDataDecimals = column->DataDecimals;
                node->FLine = column->Line;
                node->FColumn = column->Column;
            }
            FOwnedValues.emplace_back(node);
            FValueNodes.push_back(node);
        }
    } else {
        for (TUpdateValue& value : t.FUpdateValues) FValueNodes.push_back(value.FExpressionTokens.get());
    }
    // DELETE assigns nothing, so it has no target columns or values to match.
    if (t.FQueryType != sqDelete) {
        CheckUpdateFields();
        VerifyUpdateValues();
    }
    for (const TJoinExpression& join : t.FJoinExpressions) VerifyCondition(join.FExpressionTokens.get());
    // Works from the FDataSource of the column nodes, which has to be set by now, so it follows
    // the verification of the conditions.
    CheckJoinClauses();
    if (t.FHasWhereExpression) VerifyCondition(t.FWhereExpression.FExpressionTokens.get());
    // A right outer join makes everything joined before it the side that
    // may be blank, the changed table included.
    for (const TJoinExpression& join : t.FJoinExpressions) {
        // One right outer join anywhere in the list is enough to refuse the statement; other join
        // types pass.
        if (join.FJoinType != jtRightOuter) continue;
        const TQuerySource& target = *MasterSourceTable();
        FVerifier.GeneralError(target.Line, target.Column,
                               target.Cursor->TableName() + " table cannot be the " + "target of a RIGHT OUTER JOIN");
    }
}

}  // namespace quarry
