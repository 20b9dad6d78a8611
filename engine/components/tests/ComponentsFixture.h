#pragma once
// Shared by the component tests: a fresh default engine and session for each
// test, freed again at its end, and a scratch folder.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/components/QuarryDatabase.h"
#include "engine/components/QuarryEngine.h"
#include "engine/components/QuarrySession.h"
#include "tests/support/TestSupport.h"

namespace quarry::componenttest {

class ComponentsTest : public ::testing::Test {
protected:
    ComponentsTest() {
        // Lock waits of a few milliseconds, so that a refused lock is reported at once.
        TQuarryEngine& engine = *DefaultEngine();
        engine.SetTableReadLockRetryCount(50);
        engine.SetTableWriteLockRetryCount(50);
        engine.SetTableTransLockRetryCount(50);
        engine.SetTableReadLockWaitTime(2);
        engine.SetTableWriteLockWaitTime(2);
        engine.SetTableTransLockWaitTime(2);
        DefaultSession()->SetPrivateDir(dir.Path());
        DefaultSession()->SetLockRetryCount(20);
        DefaultSession()->SetLockWaitTime(5);
    }
    ~ComponentsTest() override { FinalizeQuarryComponents(); }

    testsupport::TempDir dir;
};

// The message of the platform database error an action raises, or "" when none.
inline std::string DatabaseErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const EQuarryEngineError& e) {
        return "engine error " + std::to_string(e.ErrorCode);
    } catch (const rtl::EDatabaseError& e) {
        return e.Message();
    }
    return "";
}

}  // namespace quarry::componenttest
