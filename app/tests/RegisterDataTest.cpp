// The register's data objects: the file, reoccur and due tables follow the
// current user; the current keys read the current rows.
#include <gtest/gtest.h>

#include "app/tests/RegisterFixture.h"

namespace penwick {
namespace {

class RegisterDataTest : public apptest::TRegisterTest {};

TEST_F(RegisterDataTest, FilesFollowTheCurrentUser) {
    const std::string ann = AddUser("Ann"), bob = AddUser("Bob", "secret");
    const std::string annFile = AddFile(ann, "Household", "12.50");
    AddFile(bob, "Shop");
    AddFile(bob, "Club");
    AddTransaction(annFile, "2026-03-01", "10.00", true, PayTypeID("Check"), "2026-03-04");
    data.OpenTables();

    ASSERT_TRUE(data.tblUser.Locate("User", db::Variant("ann"), {db::loCaseInsensitive}));
    EXPECT_EQ(data.UserID(), ann);
    EXPECT_EQ(data.tblFile.RecordCount(), 1);
    EXPECT_EQ(data.FileID(), annFile);

    ASSERT_TRUE(data.tblUser.Locate("User", db::Variant("Bob"), {}));
    EXPECT_EQ(data.tblFile.RecordCount(), 2);
    EXPECT_EQ(data.tblFile.FieldByName("UserID")->AsString(), bob);

    data.Disconnect();
    EXPECT_EQ(data.UserID(), "");
    EXPECT_EQ(data.FileID(), "");
}

}  // namespace
}  // namespace penwick

#include "app/rules/BalanceRule.h"

namespace penwick {
namespace {

// Income 100, an expense 30 by check, an expense 20 voided, a null Expense 5
// and an expense without pay type 7, beginning balance 50.
TEST_F(RegisterDataTest, OneBalanceRuleForTheTotals) {
    const std::string user = AddUser("Ann");
    const std::string file = AddFile(user, "Household", "50");
    AddTransaction(file, "2026-01-01", "100", false, "", "2026-01-05");
    AddTransaction(file, "2026-01-02", "30", true, PayTypeID("Check"), "2026-01-06");
    AddTransaction(file, "2026-01-03", "20", true, PayTypeID("Void"));
    AddTransaction(file, "2026-01-04", "7", true);
    const std::string nullExpense = AddTransaction(file, "2026-01-05", "5", false);
    ExecSql(data.PWDB, "UPDATE Register SET Expense = NULL WHERE RegisterID = " + SqlQuoted(nullExpense));

    EXPECT_EQ(FileBalance(data.PWDB, file, false), rtl::StrToCurr("108"));
    EXPECT_EQ(FileBalance(data.PWDB, file, true), rtl::StrToCurr("120"));
    EXPECT_EQ(FileBalance(data.PWDB, AddFile(user, "Empty", "12.34"), false), rtl::StrToCurr("12.34"));
    EXPECT_EQ(FileBalance(data.PWDB, "nosuchid", false), 0);
    // Both totals from one walk are the two of their own.
    for (const std::string& id : {file, AddFile(user, "Empty too", "1.00"), std::string("nosuchid")}) {
        const TFileBalances both = FileBalances(data.PWDB, id);
        EXPECT_EQ(both.Actual, FileBalance(data.PWDB, id, false)) << id;
        EXPECT_EQ(both.Bank, FileBalance(data.PWDB, id, true)) << id;
    }

    const struct { std::optional<bool> expense; const char* payType; int64_t effect; } cases[] = {
        {false, "Void", 10}, {true, "Check", -10}, {true, "Void", 0}, {true, "", -10}, {std::nullopt, "", -10},
        {std::nullopt, "Void", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(BalanceEffect(c.expense, 10, c.payType), c.effect) << c.payType;
}

}  // namespace
}  // namespace penwick
