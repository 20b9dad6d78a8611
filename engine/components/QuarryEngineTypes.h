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

// The day rule of a monthly scheduled event: a day of the month, or the
// first to fourth or the last of a weekday. The engine, the wire and the
// configuration file hold both values one higher (1 to 36 and 1 to 7).
enum class TEventDayOfMonth : uint8_t {
    md1st, md2nd, md3rd, md4th, md5th, md6th, md7th, md8th, md9th, md10th, md11th, md12th, md13th, md14th,
    md15th, md16th, md17th, md18th, md19th, md20th, md21st, md22nd, md23rd, md24th, md25th, md26th, md27th,
    md28th, md29th, md30th, md31st, mdFirstDayOfWeek, mdSecondDayOfWeek, mdThirdDayOfWeek, mdFourthDayOfWeek,
    mdLastDayOfWeek
};
enum class TEventDayOfWeek : uint8_t { wdSunday, wdMonday, wdTuesday, wdWednesday, wdThursday, wdFriday, wdSaturday };
inline uint8_t DayOfMonthToEngine(TEventDayOfMonth value) { return uint8_t(uint8_t(value) + 1); }
inline TEventDayOfMonth EngineToDayOfMonth(uint8_t value) { return TEventDayOfMonth(uint8_t(value - 1)); }
inline uint8_t DayOfWeekToEngine(TEventDayOfWeek value) { return uint8_t(uint8_t(value) + 1); }
inline TEventDayOfWeek EngineToDayOfWeek(uint8_t value) { return TEventDayOfWeek(uint8_t(value - 1)); }

}  // namespace quarry
