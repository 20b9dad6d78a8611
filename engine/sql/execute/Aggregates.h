#pragma once
// Aggregate accumulators of one result column in one group (internal to the
// SELECT execution). Integer sums and averages accumulate in 64 bits and
// raise on overflow; money sums accumulate as currency; a deviation whose
// one-pass variance comes out below zero through rounding counts as 0.
#include <cstdint>
#include <string>

#include "engine/expr/ExpToken.h"
#include "engine/sql/prepare/DataQuery.h"

namespace quarry::sqlexec {

class TAggregate {
public:
    // Folds one value (the evaluated argument; ignored when NULL).
    void Add(const TResultColumn& column, const TExpToken& value, int32_t localeID);
    void AddCountAll() { ++FCount; }
    void SetCount(int64_t count) { FCount = count; }
    // The finished value as a node (NULL when no value was folded in, except
    // COUNT, which is 0).
    void Result(const TResultColumn& column, TExpToken& out) const;

private:
    enum TKind : uint8_t { kNone, kInteger, kFloat, kMoney };
    TKind FKind = kNone;
    int64_t FCount = 0;
    int64_t FInteger = 0;
    long double FFloat = 0, FSquares = 0;
    int64_t FMoney = 0;
    TExpTree FExtreme;  // MIN and MAX
    std::string FList;  // LIST
};

}  // namespace quarry::sqlexec
