/*
 * Builds a repeating timer from single shots: Tick runs the handler and then arms the next wait,
 * so handler time is added to the interval.
 */
#include "platform/ui/ThreadedTimer.h"

#include "platform/ui/Application.h"

namespace ui {

TThreadedTimer::TThreadedTimer(QObject* parent) : QObject(parent) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &TThreadedTimer::Tick);
}

void TThreadedTimer::Arm() {
    if (!enabled_ || inHandler_) return;
    timer_.start(interval_ < 0 ? 0 : interval_);
}

void TThreadedTimer::SetEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    if (enabled_) {
        Arm();
    } else {
        timer_.stop();
    }
}

void TThreadedTimer::SetInterval(int32_t ms) {
    if (ms == interval_) return;
    interval_ = ms;
    if (enabled_) {
        timer_.stop();
        Arm();
    }
}

void TThreadedTimer::Tick() {
    if (!enabled_ || inHandler_) return;
    // While this is set Arm does nothing, so changes made by the handler take effect in the Arm
    // below. Members are used after the handler, which therefore must not delete this object.
    inHandler_ = true;
    if (OnTimer) Guard([this] { OnTimer(*this); });
    inHandler_ = false;
    Arm();
}

}  // namespace ui
