#pragma once
// The program's QApplication: the one place where every exception is caught
// before it reaches Qt's event loop. Every event Qt delivers (input, paint,
// timers, queued calls, and through them every signal and slot) passes
// notify(); an exception escaping a handler ends there in the guard of
// Application.h (EAbort swallowed, any other shown in the error box) and the
// event counts as not handled, so no handler can forget the guard.
// Create exactly one, on the main thread, before any widget.
#include <QApplication>

namespace ui {

class TGuardedApplication : public QApplication {
public:
    TGuardedApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace ui
