/*
 * Converts the engine's statement codes through a table, and its rights words through two
 * templates that turn bits into sets and back. The four rights functions differ only in direction,
 * enum and the number of members they pass.
 */
#include "engine/components/QuarryEngineTypes.h"

namespace quarry {

TSQLStatementType EngineToSQLStatementType(uint8_t value) {
    using S = TSQLStatementType;
    // Indexed by the engine's statement code 0..22.
    static constexpr S kByCode[] = {
        S::stUnknown,         S::stSelect,          S::stInsert,          S::stUpdate,
        S::stDelete,          S::stCreateTable,     S::stAlterTable,      S::stEmptyTable,
        S::stOptimizeTable,   S::stExportTable,     S::stImportTable,     S::stVerifyTable,
        S::stRepairTable,     S::stUpgradeTable,    S::stDropTable,       S::stRenameTable,
        S::stCreateIndex,     S::stDropIndex,       S::stStartTransaction, S::stRollbackTransaction,
        S::stCommitTransaction, S::stBackup,        S::stRestore};
    // Codes from 23 up lie past the table and give stUnknown; code 16 gives stCreateIndex, whose
    // own ordinal is 6.
    return value < std::size(kByCode) ? kByCode[value] : S::stUnknown;
}

namespace {
// The member count keeps undefined bits from becoming enum values: 0x0805 with 11 members gives
// drRead and drUpdate, and bit 11 is dropped.
template <typename E>
std::set<E> BitsToSet(uint16_t value, int members) {
    std::set<E> result;
    for (int bit = 0; bit < members; ++bit)
        if (value & (1u << bit)) result.insert(static_cast<E>(bit));
    return result;
}
template <typename E>
uint16_t SetToBits(const std::set<E>& value) {
    uint16_t bits = 0;
    for (E member : value) bits = uint16_t(bits | (1u << static_cast<int>(member)));
    return bits;
}
}  // namespace

TDatabaseRights EngineToDatabaseRights(uint16_t value) { return BitsToSet<TDatabaseRight>(value, 11); }
uint16_t DatabaseToEngineRights(const TDatabaseRights& value) { return SetToBits(value); }
TProcedureRights EngineToProcedureRights(uint16_t value) { return BitsToSet<TProcedureRight>(value, 1); }
uint16_t ProcedureToEngineRights(const TProcedureRights& value) { return SetToBits(value); }

}  // namespace quarry
