#include <gtest/gtest.h>

#include "engine/components/tests/ComponentsFixture.h"
#include "engine/core/database/DataDirectory.h"

namespace quarry::componenttest {

using DatabaseTest = ComponentsTest;

TEST_F(DatabaseTest, ConnectsToAFolderAndRunsSql) {
    TQuarryDatabase database;
    database.SetDatabaseName("Ledger");
    database.SetDirectory(dir.Path() + "/");
    EXPECT_EQ(database.Directory(), dir.Path());
    database.Open();
    ASSERT_TRUE(database.Connected());
    EXPECT_TRUE(DefaultEngine()->Active());
    EXPECT_TRUE(DefaultSession()->Active());
    EXPECT_EQ(database.Execute("CREATE TABLE payee (id INTEGER, name VARCHAR(20), PRIMARY KEY (id))"), 0);
    EXPECT_EQ(database.Execute("INSERT INTO payee VALUES (1, 'Grocer')"), 1);
    EXPECT_EQ(database.Execute("INSERT INTO payee VALUES (2, 'Baker')"), 1);
    EXPECT_EQ(database.Execute("SELECT * FROM payee WHERE id > 1"), 1);
    rtl::TStringList tables;
    DefaultSession()->GetTableNames("Ledger", tables);
    EXPECT_EQ(tables.ToVector(), std::vector<std::string>{"payee"});
    database.Close();
    EXPECT_FALSE(database.Connected());
}

TEST_F(DatabaseTest, MemoryInAnyCaseIsTheInMemoryDatabase) {
    for (const char* name : {"Memory", "memory", "\\Memory\\", "/MEMORY/"}) {
        TQuarryDatabase memory;
        memory.SetTemporary(true);
        memory.SetDatabaseName(name);
        memory.Open();
        ASSERT_NE(memory.Handle(), nullptr) << name;
        EXPECT_TRUE(memory.Handle()->InMemory()) << name;
        memory.Close();
    }
}

}  // namespace quarry::componenttest
