#pragma once
// One guarded QApplication for the whole test program (created on first use, on the
// offscreen platform unless the environment names another).
#include <QApplication>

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

}  // namespace uitest
