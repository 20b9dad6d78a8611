/*
 * Wraps Qt's event delivery in a try block, so whatever a handler throws goes to HandleException
 * and notify returns false.
 */
#include "platform/ui/GuardedApplication.h"

#include "platform/ui/Application.h"

namespace ui {

TGuardedApplication::TGuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TGuardedApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        Application().HandleException();
        return false;
    }
}

}  // namespace ui
