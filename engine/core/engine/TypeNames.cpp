/*
 * Maps engine codes to fixed texts through switches that hold no state. A code without a case
 * gives an empty string rather than an error, so an unknown code shows up as missing text. Only
 * DataTypeToSQLStr combines several arguments, because its subtype, size and decimals refine the
 * name.
 */
#include "engine/core/engine/TypeNames.h"

namespace quarry {

std::string OptimizeLevelToStr(int level) {
    switch (level) {
        case 0: return "UN-OPTIMIZED";
        case 1: return "PARTIALLY-OPTIMIZED";
        case 2: return "OPTIMIZED";
        default: return {};
    }
}

std::string JoinTypeToStr(int joinType) {
    switch (joinType) {
        case 0: return "CARTESIAN JOIN";
        case 1: return "INNER JOIN";
        case 2: return "LEFT OUTER JOIN";
        default: return {};
    }
}

// Codes start at 1, so 0 gives an empty string. Each odd code is the plain operator and the next
// even one its ALL form.
std::string MergeTypeToStr(int mergeType) {
    switch (mergeType) {
        case 1: return "UNION";
        case 2: return "UNION ALL";
        case 3: return "INTERSECT";
        case 4: return "INTERSECT ALL";
        case 5: return "EXCEPT";
        case 6: return "EXCEPT ALL";
        default: return {};
    }
}

std::string DataTypeToSQLStr(uint8_t dataType, uint8_t subType, int32_t size, int32_t decimals) {
    // Only the character types use this: a stored size of 21 gives VARCHAR(20), whereas BYTES and
    // VARBYTES print size unchanged.
    const std::string n = std::to_string(size - 1);
    switch (dataType) {
        case 1:
            if (subType == 31) return "CHAR(" + n + ")";
            if (subType == 32) return "WIDECHAR(" + n + ")";
            if (subType == 50) return "GUID";
            return "VARCHAR(" + n + ")";
        case 2: return "DATE";
        case 3:
            if (subType == 22) return "MEMO";
            if (subType == 26) return "GRAPHIC";
            return "BLOB";
        case 4: return "BOOLEAN";
        case 5: return "SMALLINT";
        // A subtype counts only within its own data type; one not named here falls back to the
        // general name.
        case 6: return subType == 29 ? "AUTOINC" : "INTEGER";
        case 7: return subType == 21 ? "MONEY" : "FLOAT";
        case 8: return "DECIMAL(0," + std::to_string(decimals) + ")";
        case 9: return "BYTES(" + std::to_string(size) + ")";
        case 10: return "TIME";
        case 11: return "TIMESTAMP";
        case 12: return "WORD";
        case 15: return "VARBYTES(" + std::to_string(size) + ")";
        case 18: return "LARGEINT";
        default: return {};
    }
}

}  // namespace quarry
