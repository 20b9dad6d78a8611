// The scope guard: runs on every way out; its own failure propagates only
// when no other exception is on its way.
#include "platform/rtl/ScopeGuard.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(ScopeGuard, RunsOnEveryWayOutAndGivesWayToAnExceptionInFlight) {
    int runs = 0;
    { rtl::TFinally count{[&] { ++runs; }}; }
    EXPECT_EQ(runs, 1);
    try {
        rtl::TFinally count{[&] { ++runs; }};
        throw std::runtime_error("first");
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "first");
    }
    EXPECT_EQ(runs, 2);
    // The action's failure during unwinding is dropped, the first goes on.
    try {
        rtl::TFinally failing{[] { throw std::logic_error("cleanup"); }};
        throw std::runtime_error("first");
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "first");
    }
    // Left normally, the action's failure propagates (never a terminate).
    EXPECT_THROW({ rtl::TFinally failing{[] { throw std::logic_error("cleanup"); }}; }, std::logic_error);
}

TEST(ScopeGuard, DismissedAndFailureOnlyGuards) {
    int runs = 0;
    {
        rtl::TFinally count{[&] { ++runs; }};
        count.Dismiss();
    }
    EXPECT_EQ(runs, 0);
    // The failure-only guard stays still on a normal exit, also inside a
    // handler of another exception (the count is taken where it is made).
    { rtl::TOnFailure undo{[&] { ++runs; }}; }
    EXPECT_EQ(runs, 0);
    try {
        throw std::runtime_error("outer");
    } catch (const std::runtime_error&) {
        rtl::TOnFailure undo{[&] { ++runs; }};
    }
    EXPECT_EQ(runs, 0);
    try {
        rtl::TOnFailure undo{[&] { ++runs; }};
        rtl::TOnFailure failing{[] { throw std::logic_error("undo"); }};
        throw std::runtime_error("first");
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "first");
    }
    EXPECT_EQ(runs, 1);
}
