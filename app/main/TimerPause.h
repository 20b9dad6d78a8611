#pragma once
// The timer rule of the main window's commands: the recurring timer is
// stopped while a command's dialog is open or its change runs, and started
// again however the command ends (OK, Cancel, an exception). Main thread.
#include "app/forms/RegisterHost.h"

namespace penwick {

class TTimerPause {
public:
    explicit TTimerPause(IRegisterHost& host) : host_(host) { host_.StopTimer(); }
    ~TTimerPause() { host_.StartTimer(); }
    TTimerPause(const TTimerPause&) = delete;
    TTimerPause& operator=(const TTimerPause&) = delete;

private:
    IRegisterHost& host_;
};

// Screen updates of a dataset's controls held back for a scope.
template <typename TDataSet>
class TControlsHeld {
public:
    explicit TControlsHeld(TDataSet& dataSet) : dataSet_(dataSet) { dataSet_.DisableControls(); }
    ~TControlsHeld() { dataSet_.EnableControls(); }
    TControlsHeld(const TControlsHeld&) = delete;
    TControlsHeld& operator=(const TControlsHeld&) = delete;

private:
    TDataSet& dataSet_;
};

}  // namespace penwick
