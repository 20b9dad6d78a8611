#pragma once
// Rounding and truncation of floats and currency values (the SQL functions
// ROUND and TRUNCATE) and the conversions between currency values and stored
// decimals. Currency arithmetic is exact on the scaled 64-bit integer (with
// 128-bit intermediates): a result outside the currency range raises
// rtl::EConvertError instead of wrapping. Pure functions, thread-safe.
#include <cstdint>

#include "platform/rtl/Bcd.h"
#include "platform/rtl/Currency.h"

namespace quarry {

// Half away from zero / toward zero at min(decimals, 20) decimals.
double RoundFloat(int decimals, double value);
double TruncateFloat(int decimals, double value);
// Half away from zero / toward zero at min(decimals, 4) decimals.
rtl::Currency RoundCurrency(int decimals, rtl::Currency value);
rtl::Currency TruncateCurrency(int decimals, rtl::Currency value);

// The stored decimal of a currency value: precision 32 with the given
// decimals. rtl::EConvertError when the digits do not fit.
rtl::TBcd CurrToBcdValue(int decimals, rtl::Currency value);
// Precision 0 gives 0; rtl::EConvertError for a malformed or too large value.
rtl::Currency BcdValueToCurr(const rtl::TBcd& value);
// Decimals of tables of older versions: a 64-bit integer whose last decimal
// digit is the number of decimals of the digits before it.
rtl::Currency LegacyBcdToCurr(int64_t value);

}  // namespace quarry
