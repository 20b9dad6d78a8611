#pragma once
// The start-up upgrade of database "PW": brings tables of older releases up to
// date. Run after the database is open and the table password registered,
// before the login.
//
// Groups, each guarded on its own (a failing group leaves its table as it is
// and the next group runs):
//  1-6  ALTER TABLE statements that add the newer columns, rename the older
//       ones and stamp user version 4.0 (group 6: four statements, a failure
//       skips the rest of the group);
//  7-8  payee.Payee and memo.Memo widened to 100 characters, only while the
//       column is narrower;
//  9    lookup rows of payees without a name removed;
//  10   user.Password widened to HashedPasswordWidth while it is narrower.
// A second run on an upgraded folder changes nothing.
#include <string>
#include <vector>

namespace quarry {
class TQuarryDatabase;
}

namespace penwick {

struct TUpgradeResult {
    std::vector<int> FailedGroups;  // numbers of the groups whose statements raised
};

TUpgradeResult UpgradeSchema(quarry::TQuarryDatabase& database);

// Statements 1 and 2 of the upgrade without their user-version lines (the
// repair command runs them). Errors pass through.
void RunRepairSchemaStatements(quarry::TQuarryDatabase& database);

// Characters a stored login password needs in its hashed form: the longest
// hash text (rtl::HashPassword: marker, a cost of up to nine digits, 32 and 64
// hex digits, 122 characters) with room to spare.
constexpr int HashedPasswordWidth = 128;
// Whether user.Password is wide enough for a hashed password. While it is not
// (its widening has not succeeded yet), a plain password must stay plain:
// a hash cut to the column would lock the user out.
bool HashedPasswordFits(quarry::TQuarryDatabase& database);

// The length of a string column (0 when the table or column is not there).
int ColumnLength(quarry::TQuarryDatabase& database, const std::string& table, const std::string& column);

}  // namespace penwick
