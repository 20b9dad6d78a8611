#pragma once
// Texts of engine codes as query plans and structure texts show them. Pure
// functions, thread-safe.
#include <cstdint>
#include <string>

namespace quarry {

std::string OptimizeLevelToStr(int level);  // 0 UN-OPTIMIZED, 1 PARTIALLY-OPTIMIZED, 2 OPTIMIZED
std::string JoinTypeToStr(int joinType);    // 0 CARTESIAN, 1 INNER, 2 LEFT OUTER JOIN
std::string MergeTypeToStr(int mergeType);  // 1 UNION .. 6 EXCEPT ALL
// SQL type text of a field type; size is the stored size (a string's length + 1).
std::string DataTypeToSQLStr(uint8_t dataType, uint8_t subType, int32_t size, int32_t decimals);

}  // namespace quarry
