/*
 * Keeps a statement in its database's list for exactly as long as the statement object exists.
 */
#include "engine/core/database/QueryStatement.h"

#include "engine/core/database/DataDirectory.h"

namespace quarry {

TQueryStatement::TQueryStatement(TDataDirectory& owner) : FDataDirectory(owner) {
    FDataDirectory.AddQueryStatement(this);
}

TQueryStatement::~TQueryStatement() { FDataDirectory.RemoveQueryStatement(this); }

}  // namespace quarry
