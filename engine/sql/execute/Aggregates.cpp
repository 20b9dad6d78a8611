// Aggregate accumulators.
#include "engine/sql/execute/Aggregates.h"

#include <cmath>
#include <algorithm>
#include <cstring>

#include "engine/expr/ExpValues.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "platform/rtl/Bcd.h"

namespace quarry::sqlexec {

namespace {

// Dates and times are included because they are accumulated as whole numbers.
bool IsIntegerType(uint8_t t) {
    return t == ftSmallInt || t == ftInteger || t == ftWord || t == ftLargeInt || t == ftDate || t == ftTime;
}

[[noreturn]] void Overflow(const TResultColumn& column) {
    RaiseEvaluationError("Arithmetic overflow while calculating the aggregate column " + column.ResultName);
}

}  // namespace

// Takes one row's value into the running state. Nulls leave before anything is counted, so they
// affect neither a count nor the divisor of an average. Sums and averages share the code after the
// switch, which picks an integer, money or floating accumulator by the value's type and records
// the choice in FKind for Result.
void TAggregate::Add(const TResultColumn& column, const TExpToken& value, int32_t localeID) {
    if (value.FIsNull) return;
    switch (column.Calculation) {
        case rcCount: ++FCount; return;
        case rcList: {
            // Texts joined by the separator; a blank value adds nothing.
            if (value.FDataType != ftString && value.FDataType != ftBlob) return;
            // The length is bounded by both the declared size and the buffer, and strnlen then
            // stops at the first zero byte: the five bytes "ab", zero, "cd" contribute "ab".
            const int32_t limit = std::clamp<int32_t>(value.FDataSize, 0, value.ValueBufferSize());
            const char* text = reinterpret_cast<const char*>(value.Value());
            std::string& list = Rare().List;
            // The separator precedes every value but the first: a, b and c with a comma give
            // "a,b,c". FCount must therefore be raised only after this test.
            if (FCount > 0) list += column.ListSeparator;
            list.append(text, strnlen(text, size_t(limit)));
            ++FCount;
            return;
        }
        case rcMin:
        case rcMax: {
            TExpTree& extreme = Rare().Extreme;
            if (value.FDataType == ftBoolean || value.FDataType == ftBlob) {
                if (!extreme) extreme.reset(CopyExpression(&value));
                return;
            }
            if (extreme) {
                TExpToken test;
                // The comparison is strict, so on a tie the value seen first is kept.
                EvaluateBinaryOperator(column.Calculation == rcMin ? eoLT : eoGT, &value, extreme.get(), &test,
                                       localeID);
                // Leaving here skips the count, so for these values FCount tells how often the
                // extreme was replaced. A minimum over 7, 3, 5 ends with 2; the first value always
                // counts, which is enough for Result to see that there is one.
                if (test.Get<uint16_t>() == 0) return;
            }
            // A separate constant is built so that the extreme does not depend on the caller's
            // token, which is only borrowed for this call.
            auto* copy = new TExpToken;
            copy->FTokenType = etCONST;
            copy->FTokenOperator = eoCONST;
            copy->FDataType = value.FDataType;
            copy->FSubType = value.FSubType;
            copy->FDataDecimals = value.FDataDecimals;
            copy->SetDataSize(value.FDataSize);
            if (value.Value() && value.FDataSize > 0)
                std::memcpy(copy->Value(), value.Value(), size_t(std::min(value.FDataSize, value.ValueBufferSize())));
            extreme.reset(copy);
            ++FCount;
            return;
        }
        default: break;
    }
    ++FCount;
    const uint8_t t = value.FDataType;
    if (column.Calculation == rcStdDev) {
        long double x = t == ftBCD ? 0 : FloatValue(t, value.Value());
        if (t == ftBCD) {
            int64_t c = 0;
            rtl::TBcd bcd;
            std::memcpy(&bcd, value.Value(), sizeof(bcd));
            // The conversion yields ten-thousandths, so 12.5 arrives as 125000 and is divided back
            // to 12.5.
            if (rtl::BCDToCurr(bcd, c)) x = static_cast<long double>(c) / 10000.0L;
        }
        FKind = kFloat;
        FFloat += x;
        // The sum, the sum of squares and the count are all that Result needs, so no individual
        // value has to be stored.
        Rare().Squares += x * x;
        return;
    }
    if (IsIntegerType(t)) {
        FKind = kInteger;
        // Dates and times are read as ftInteger. The builtin reports a sum outside 64 bits, which
        // becomes an error instead of a wrapped total.
        if (__builtin_add_overflow(FInteger, LargeIntegerValue(t == ftDate || t == ftTime ? uint8_t(ftInteger) : t, value.Value()),
                                   &FInteger))
            Overflow(column);
    } else if (t == ftBCD) {
        FKind = kMoney;
        rtl::TBcd bcd;
        std::memcpy(&bcd, value.Value(), sizeof(bcd));
        int64_t c = 0;
        // Money is summed as whole ten-thousandths, so 2.50 adds 25000 and no binary rounding
        // creeps in.
        if (!rtl::BCDToCurr(bcd, c) || __builtin_add_overflow(FMoney, c, &FMoney)) Overflow(column);
    } else if (t == ftFloat || t == ftTimestamp) {
        FKind = kFloat;
        FFloat += value.Get<double>();
    }
}

// Writes the aggregate into out without changing the accumulator. The three lambdas set type, size
// and value together for each kind of number, and the money and floating ones raise the overflow
// error when the value cannot be represented.
void TAggregate::Result(const TResultColumn& column, TExpToken& out) const {
    out.FTokenType = etCONST;
    out.FIsNull = false;
    out.FDataDecimals = column.DataDecimals;
    auto integer = [&](int64_t v) {
        out.FDataType = ftLargeInt;
        out.SetDataSize(8);
        out.Set<int64_t>(v);
    };
    auto floating = [&](long double v) {
        if (!std::isfinite(v)) Overflow(column);
        out.FDataType = ftFloat;
        out.SetDataSize(8);
        out.Set<double>(double(v));
    };
    auto money = [&](int64_t v) {
        out.FDataType = ftBCD;
        rtl::TBcd bcd;
        if (!rtl::CurrToBCD(v, bcd, 32, 4)) Overflow(column);
        out.SetDataSize(int32_t(sizeof(bcd)));
        std::memcpy(out.Value(), &bcd, sizeof(bcd));
    };
    // Comes before the empty test, because a count over no rows is 0 while the other aggregates
    // are null.
    if (column.Calculation == rcCount) return integer(FCount);
    if (FCount == 0) {
        out.FIsNull = true;
        out.FDataType = column.DataType;
        return;
    }
    switch (column.Calculation) {
        case rcList: {
            static const std::string none;
            const std::string& list = FRare ? FRare->List : none;
            out.FDataType = ftBlob;
            // Room is made for the closing zero byte, which FDataSize then leaves out again: "a,b"
            // occupies 4 bytes and reports a size of 3.
            out.SetDataSize(int32_t(list.size()) + 1);
            std::memcpy(out.Value(), list.c_str(), list.size() + 1);
            out.FDataSize = int32_t(list.size());
            return;
        }
        case rcMin:
        case rcMax: {
            const TExpToken* extreme = FRare ? FRare->Extreme.get() : nullptr;
            if (!extreme) {
                out.FIsNull = true;
                out.FDataType = column.DataType;
                return;
            }
            out.FDataType = extreme->FDataType;
            out.FSubType = extreme->FSubType;
            out.FDataDecimals = extreme->FDataDecimals;
            out.SetDataSize(extreme->FDataSize);
            if (extreme->FDataSize > 0) std::memcpy(out.Value(), extreme->Value(), size_t(extreme->FDataSize));
            return;
        }
        case rcStdDev: {
            // A single value would make the divisor n - 1 below zero, so the deviation is defined
            // as 0.
            if (FCount == 1) return floating(0);
            const long double n = static_cast<long double>(FCount);
            // Sample variance from the running sums. For 2, 4 and 6 the squares total 56 and 12 *
            // 12 / 3 is 48; the remaining 8 divided by 2 gives 4, and the root is 2.
            long double variance = (FRare ? FRare->Squares : 0) - FFloat * FFloat / n;
            // Rounding can push nearly equal values slightly below zero, and the root of that
            // would be NaN, which floating() reports as an overflow.
            if (variance < 0) variance = 0;
            return floating(std::sqrt(variance / (n - 1)));
        }
        case rcAvg:
            // Integer division drops the fraction: 7 over 2 rows gives 3.
            if (FKind == kInteger) return integer(FInteger / FCount);
            if (FKind == kMoney) {
                // Rounded to the nearest ten-thousandth: 10.00 over 3 rows is 100000 / 3, stored
                // as 33333, or 3.3333.
                const long double q = static_cast<long double>(FMoney) / static_cast<long double>(FCount);
                return money(int64_t(std::llround(q)));
            }
            return floating(FFloat / static_cast<long double>(FCount));
        default:
            if (FKind == kInteger) return integer(FInteger);
            if (FKind == kMoney) return money(FMoney);
            return floating(FFloat);
    }
}

}  // namespace quarry::sqlexec
