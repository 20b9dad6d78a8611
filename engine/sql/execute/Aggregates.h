#pragma once
// Aggregate accumulators of one result column in one group (internal to the
// SELECT execution). Integer sums and averages accumulate in 64 bits and
// raise on overflow; money sums accumulate as currency; a deviation whose
// one-pass variance comes out below zero through rounding counts as 0.
// An accumulator is small (a grouping keeps one per group and aggregate
// column): what only MIN, MAX, LIST and deviations need lives apart, made
// by the first value that needs it.
#include <cstdint>
#include <memory>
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
    struct TRare {
        long double Squares = 0;  // deviations
        TExpTree Extreme;         // MIN and MAX
        std::string List;         // LIST
    };
    TRare& Rare() {
        if (!FRare) FRare = std::make_unique<TRare>();
        return *FRare;
    }

    enum TKind : uint8_t { kNone, kInteger, kFloat, kMoney };
    TKind FKind = kNone;
    int64_t FCount = 0;
    int64_t FInteger = 0;
    int64_t FMoney = 0;
    long double FFloat = 0;
    std::unique_ptr<TRare> FRare;
};

}  // namespace quarry::sqlexec
