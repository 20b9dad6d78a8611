#include "app/rules/DatabaseTransaction.h"

#include "engine/components/QuarryDatabase.h"

namespace penwick {

void InTransaction(quarry::TQuarryDatabase& database, const std::function<void()>& work) {
    if (!database.Connected()) database.Open();
    if (database.InTransaction()) {
        work();
        return;
    }
    database.StartTransaction();
    try {
        work();
    } catch (...) {
        try {
            database.Rollback();
        } catch (...) {
            // The first failure is the one to report.
        }
        throw;
    }
    database.Commit();
}

}  // namespace penwick
