#pragma once
// One guarded QApplication for the whole test program (created on first use, on the
// offscreen platform unless the environment names another). A test program whose
// tests need it from the start registers QtEnvironment() once, in one of its files:
//
//     const auto* const qtEnvironment = ::testing::AddGlobalTestEnvironment(uitest::QtEnvironment());
#include <QApplication>
#include <gtest/gtest.h>

#include "platform/ui/GuardedApplication.h"

#include <cstdlib>

namespace uitest {

inline QApplication& App() {
    static int argc = 1;
    static char name[] = "platform_ui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new ui::TGuardedApplication(argc, argv);
    }();
    return *app;
}

class TQtEnvironment : public ::testing::Environment {
public:
    void SetUp() override { App(); }
};

inline ::testing::Environment* QtEnvironment() { return new TQtEnvironment; }

}  // namespace uitest
