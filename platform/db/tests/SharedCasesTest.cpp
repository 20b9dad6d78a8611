// The shared table of dataset cases on the framework's vector dataset.
#include <gtest/gtest.h>

#include "platform/db/testing/DataSetEventCases.h"
#include "platform/db/tests/DataSetFixture.h"

namespace dbtest {
namespace {

std::unique_ptr<db::TDataSet> MakeVector(int rows) {
    auto ds = std::make_unique<TVectorDataSet>();
    DefineAndFill(*ds, rows);
    return ds;
}

TEST(SharedCases, EventsOfEveryOperation) { EXPECT_EQ(db::testing::RunEventCases(MakeVector), ""); }

TEST(SharedCases, EditingRules) { EXPECT_EQ(db::testing::RunEditingRules(MakeVector), ""); }

}  // namespace
}  // namespace dbtest
