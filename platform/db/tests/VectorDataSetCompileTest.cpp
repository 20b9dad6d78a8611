/*
 * Opens a data set of two fields, adds two rows and walks to the end; looking up "name" for "Name"
 * shows that field names ignore case.
 */
#include "platform/db/testing/VectorDataSet.h"

#include <gtest/gtest.h>

TEST(VectorDataSetSmoke, OpensAndAddsRows) {
    db::testing::TVectorDataSet ds;
    ds.FieldDefs().Add("ID", db::ftInteger);
    ds.FieldDefs().Add("Name", db::ftString, 10);
    ds.Open();
    ds.AddRow({int32_t(1), "one"});
    ds.AddRow({int32_t(2), "two"});
    EXPECT_EQ(ds.RecordCount(), 2);
    ds.First();
    EXPECT_EQ(ds.FieldByName("name")->AsString(), "one");
    ds.Next();
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 2);
    ds.Next();
    EXPECT_TRUE(ds.Eof());
}
