/*
 * Opens the database if needed, then either joins the transaction already open, leaving its commit
 * or rollback to whoever started it, or brackets the work with its own.
 */
#include "app/rules/DatabaseTransaction.h"

#include "engine/components/QuarryDatabase.h"
#include "platform/rtl/ScopeGuard.h"

namespace penwick {

void InTransaction(quarry::TQuarryDatabase& database, const std::function<void()>& work) {
    if (!database.Connected()) database.Open();
    if (database.InTransaction()) {
        work();
        return;
    }
    database.StartTransaction();
    {
        // The first failure is the one to report.
        rtl::TOnFailure rollback{[&] { database.Rollback(); }};
        work();
    }
    database.Commit();
}

}  // namespace penwick
