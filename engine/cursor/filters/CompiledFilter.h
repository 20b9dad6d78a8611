#pragma once
// TCompiledFilter: the plain part of filter expressions bound once to the
// record layout, for record scans. A tree qualifies when it is made only of
// AND, OR, NOT and comparisons of a fixed-size number, date or time field with
// a non-NULL constant of a type the evaluator compares it with exactly
// (integers with integers, floats with integers or floats, a date, time or
// timestamp with its own kind); anything else (texts, BLOBs, currency values,
// functions, IN, LIKE, BETWEEN, calculations) leaves it to the evaluator.
// A qualifying tree then reads its fields straight from a record image and
// gives the answer the evaluator gives for it, NULL rules included, without
// touching the tree's nodes.
//
// Ownership: holds no pointer into the tree or the cursor after Compile.
// Errors: none; Compile answers false for what it does not take.
// Threads: a value type; Passes is const.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/core/tables/FieldDefinition.h"
#include "engine/expr/ExpToken.h"

namespace quarry {

class TCompiledFilter {
public:
    // The definition of a field of the records by its field number, or
    // nullptr when the field cannot be read this way.
    using TFieldResolver = std::function<const TFieldDefinition*(uint16_t fieldNum)>;

    // Binds the tree; false (and nothing usable) when any part of it does
    // not qualify or a field's bytes lie beyond imageSize bytes of a record.
    bool Compile(const TExpToken* expression, const TFieldResolver& resolve, size_t imageSize);
    // The tree's Boolean answer for a record image of at least imageSize bytes.
    bool Passes(const uint8_t* record) const { return Passes(record, FRoot); }

private:
    enum class TKind : uint8_t { Compare, And, Or, Not };
    enum class TRead : uint8_t { Int16, Word, Int32, Int64, Double };
    struct TNode {
        TKind Kind = TKind::Compare;
        TExpOperator Operator = eoEQ;
        int32_t Left = -1, Right = -1;  // children (Not: Left)
        uint16_t Offset = 0;            // the field's has-value byte
        TRead Read = TRead::Int32;
        bool Real = false;        // compared as extended reals, else as 64-bit integers
        bool FieldOnLeft = true;  // the field is the left operand
        int64_t IntConstant = 0;
        long double RealConstant = 0;
    };

    int32_t Add(const TExpToken* token, const TFieldResolver& resolve, size_t imageSize, int depth);
    int32_t AddComparison(const TExpToken* token, const TFieldResolver& resolve, size_t imageSize);
    bool Passes(const uint8_t* record, int32_t node) const;

    std::vector<TNode> FNodes;
    int32_t FRoot = -1;
};

}  // namespace quarry
