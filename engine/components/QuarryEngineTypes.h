#pragma once
// Small types of the component layer and their conversions from the
// engine's codes: the engine type, the SQL statement kinds, and the rights
// sets of the server's databases and procedures.
#include <cstdint>
#include <set>

namespace quarry {

enum class TEngineType : uint8_t { etClient, etServer };

// Declared in this order; the engine's statement codes 6 to 17 do not equal
// the ordinals, so convert with EngineToSQLStatementType.
enum class TSQLStatementType : uint8_t {
    stUnknown, stSelect, stInsert, stUpdate, stDelete, stCreateTable, stCreateIndex, stAlterTable,
    stEmptyTable, stOptimizeTable, stExportTable, stImportTable, stVerifyTable, stRepairTable,
    stUpgradeTable, stDropIndex, stDropTable, stRenameTable, stStartTransaction, stRollbackTransaction,
    stCommitTransaction, stBackup, stRestore
};
TSQLStatementType EngineToSQLStatementType(uint8_t value);

enum class TDatabaseRight : uint8_t {
    drRead, drInsert, drUpdate, drDelete, drCreate, drAlter, drDrop, drRename, drMaintain, drBackup, drRestore
};
using TDatabaseRights = std::set<TDatabaseRight>;
enum class TProcedureRight : uint8_t { prExecute };
using TProcedureRights = std::set<TProcedureRight>;

// Bit n of the engine's word is member n; other bits are dropped.
TDatabaseRights EngineToDatabaseRights(uint16_t value);
uint16_t DatabaseToEngineRights(const TDatabaseRights& value);
TProcedureRights EngineToProcedureRights(uint16_t value);
uint16_t ProcedureToEngineRights(const TProcedureRights& value);

}  // namespace quarry
