#pragma once
// Runs work in one transaction of the database: committed when it returns,
// rolled back when it raises (the exception passes on). Inside a transaction
// that is already open the work simply joins it. Main thread.
#include <functional>

namespace quarry {
class TQuarryDatabase;
}

namespace penwick {

void InTransaction(quarry::TQuarryDatabase& database, const std::function<void()>& work);

}  // namespace penwick
