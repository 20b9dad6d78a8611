#pragma once
// The thread timer of the main window: a single-shot wait of Interval ms that
// is armed while Enabled and re-armed after OnTimer has returned (when Enabled
// is still true then). OnTimer runs on the main thread inside the guard: a
// tick never starts while the previous handler runs, even when that handler
// runs a nested event loop; ticks do fire inside modal dialogs opened by
// others; an exception of the handler goes to the guard and the timer keeps
// running. Interval 0 fires as soon as the event loop is idle. A handler that
// switches Enabled off and on again leaves one wait armed after it returns.
// Main thread only.
#include <cstdint>
#include <functional>

#include <QObject>
#include <QTimer>

namespace ui {

enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

class TThreadedTimer : public QObject {
    Q_OBJECT
public:
    explicit TThreadedTimer(QObject* parent = nullptr);

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    int32_t Interval() const { return interval_; }
    void SetInterval(int32_t ms);  // a change while enabled restarts the wait
    TThreadPriority ThreadPriority = tpNormal;  // kept; no effect
    std::function<void(TThreadedTimer& sender)> OnTimer;

    bool InHandler() const { return inHandler_; }
    bool Armed() const { return timer_.isActive(); }

private:
    void Arm();
    void Tick();

    QTimer timer_;
    bool enabled_ = false;
    bool inHandler_ = false;
    int32_t interval_ = 1000;
};

}  // namespace ui
