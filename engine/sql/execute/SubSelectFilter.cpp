// The IN and NOT IN test of a sub-select: the sub-select's result holds its
// rows once per execution; for each outer row a filter on that result keeps
// the rows whose first column equals the outer value, and the test looks at
// whether any row is left. The filter is built for the first outer row (it is
// rated by the result's indexes then and its verdict written to the plan) and
// only re-evaluated for the later ones.
#include <algorithm>
#include <cstring>

#include "engine/core/engine/EngineErrors.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/cursor/filters/Filter.h"
#include "engine/expr/ExpFolding.h"
#include "engine/expr/ExpressionText.h"
#include "engine/sql/execute/QueryExecution.h"

namespace quarry {

using namespace sqlexec;

namespace {

const char* LevelText(TOptimizeLevel level) {
    switch (level) {
        case olFull: return "OPTIMIZED";
        case olPartial: return "PARTIALLY-OPTIMIZED";
        default: return "UN-OPTIMIZED";
    }
}

bool IsTextOrBlob(uint8_t type) { return type == ftString || type == ftBlob; }

// Whether values of the outer expression's type are put into the column's
// type before the comparison; other pairs compare in their own types.
bool ConvertsToColumn(uint8_t outerType, const TFieldDefinition& f) {
    if (outerType == f.DataType || outerType == 0) return true;
    if (IsTextOrBlob(outerType) || IsTextOrBlob(f.DataType)) return false;
    uint8_t zero[64] = {};
    uint8_t converted[64] = {};
    bool overflow = false;
    return ConvertConstantValue(outerType, zero, f.DataType, f.DataDecimals, converted, overflow);
}

// Whether the outer value can equal some value of the column. A value that
// the column's type cannot hold exactly (a fraction against an integer
// column, a time of day against a date column, a number out of the column's
// range, a text longer than the column) equals none of its values; its
// converted form would match the wrong rows.
bool CanEqualColumn(const TExpToken& value, const TFieldDefinition& f) {
    if (value.FIsNull) return true;
    if (value.FDataType == f.DataType) {
        if (f.DataType != ftString) return true;
        const size_t limit = size_t(std::max(value.ValueBufferSize(), 0));
        return strnlen(value.Text(), limit) + 1 <= f.DataSize;
    }
    if (!value.Value()) return true;
    std::vector<uint8_t> converted(size_t(std::max<int32_t>(f.DataSize, 34)) + 8, 0);
    bool overflow = false, inexact = false;
    if (!ConvertConstantValue(value.FDataType, value.Value(), f.DataType, f.DataDecimals, converted.data(), overflow,
                              &inexact))
        return false;
    return !overflow && !inexact;
}

// A blank constant of the column's type: it stands in for an outer value that
// matches nothing, so that the filter is still rated by the column's type.
TExpToken* BlankConstant(const TFieldDefinition& f) {
    auto* c = new TExpToken;
    c->FTokenType = etCONST;
    c->FDataType = f.DataType;
    c->FSubType = f.SubType;
    c->SetDataSize(std::max<int32_t>(f.DataSize, 1));
    c->FDataSize = f.DataSize;
    c->FDataDecimals = f.DataDecimals;
    c->FIsNull = true;
    return c;
}

}  // namespace

const TFieldDefinition& TDataQuery::SubSelectColumnDefinition() const {
    const TResultColumn& first = *FResultFields[0];
    return FInPlaceResult ? FResultTable->GetPhysicalFieldDefinition(first.FieldNum)
                          : FResultTable->GetFieldDefinition(first.ResultNum);
}

void TDataQuery::DropSubSelectFilter() {
    const int32_t handle = FSubSelectFilterHandle;
    FSubSelectFilterHandle = 0;
    if (handle == 0 || !FResultTable) return;
    try {
        FResultTable->DropFilter(handle);
    } catch (const EQuarryEngineError& e) {
        // Dropping every filter of the cursor took it already.
        if (e.ErrorCode != QUARRY_NOSUCHFILTER) throw;
    }
}

bool TDataQuery::BuildSubSelectFilter(TExpToken& condition) {
    TExpToken* outer = condition.GetArgumentExpToken(0);
    if (!outer || !FResultTable || FResultFields.empty()) return false;
    const TFieldDefinition& column = SubSelectColumnDefinition();
    const bool converted = ConvertsToColumn(outer->FDataType, column);
    if (FSubSelectFilterHandle != 0) {
        if (converted) {
            Evaluate(outer, FLocaleID);
            if (!CanEqualColumn(*outer, column)) return false;
        }
        FResultTable->ResetFilter(FSubSelectFilterHandle, nullptr, nullptr, FieldCallback, FLocaleID);
        return true;
    }

    // The equality: the result's column on the left, the outer value as a
    // constant on the right that remembers the outer expression, so that
    // resetting the filter evaluates it again for the next outer row.
    TExpTreeHolder tree(new TExpToken);
    TExpToken& equality = *tree.Tree;
    equality.FTokenType = etBINARY;
    equality.FTokenOperator = eoEQ;
    equality.FDataType = ftBoolean;
    equality.SetDataSize(2);
    const TResultColumn& first = *FResultFields[0];
    const TExpToken* inner = first.Expression;
    if (IsUpperLowerOfField(outer) && IsUpperLowerOfField(inner) && outer->FTokenOperator == inner->FTokenOperator) {
        equality.FTokenType = etCOMPARE;
        equality.FCaseInsensitive = true;
    }
    auto* field = new TExpToken;
    equality.FLeftExpToken = field;
    field->FTokenType = etFIELD;
    field->FTokenOperator = eoFIELD;
    field->FFieldName = first.ResultName;
    field->FTokenLiteral = first.ResultName;
    field->FFieldNumber = column.FieldNum;
    field->FDataType = column.DataType;
    field->FSubType = column.SubType;
    field->SetDataSize(std::max<int32_t>(column.DataSize, 1));
    field->FDataSize = column.DataSize;
    field->FDataDecimals = column.DataDecimals;

    Evaluate(outer, FLocaleID);
    const bool matchable = !converted || CanEqualColumn(*outer, column);
    TExpToken* constant = nullptr;
    if (!matchable) {
        constant = BlankConstant(column);
    } else if (converted) {
        constant = EvaluateToConstant(field, outer, nullptr, nullptr, FieldCallback, FLocaleID);
    } else {
        constant = new TExpToken;
        constant->FTokenType = etCONST;
        constant->CopyValue(*outer);
    }
    constant->FTokenType = etCONST;
    constant->FTokenOperator = eoCONST;
    constant->FParamExpToken = outer;
    equality.FRightExpToken = constant;

    int32_t handle = 0;
    FResultTable->AddFilter(nullptr, "", tree.Release(), true, nullptr, true, true, false, true, handle);
    FSubSelectFilterHandle = handle;
    if (Plan()) {
        const TFilter* filter = FResultTable->FindFilter(handle);
        const TExpToken* rated = filter ? filter->FilterTokens() : nullptr;
        AddPlanLine("Sub-Query Execution");
        AddPlanLine("-------------------");
        AddPlanLine("");
        AddPlanLine("The expression:");
        AddPlanLine("");
        AddPlanLine(ExpressionToText(&condition));
        AddPlanLine("");
        AddPlanLine(std::string(filter && filter->Rewritten() ? "has been rewritten and is " : "is ") +
                    LevelText(filter ? filter->OptimizeLevel() : olNone) + " and is estimated to cost " +
                    std::to_string(rated ? rated->FOptimizeCost : 0) + " bytes per candidate row");
        AddPlanLine("");
    }
    FResultTable->ActivateFilter(handle);
    return matchable;
}

int32_t TDataQuery::SubSelectRecordCount(TExpToken& inNode) {
    if (!BuildSubSelectFilter(inNode)) return 0;
    return FResultTable->RecordCount();
}

}  // namespace quarry
