#pragma once
// Percent steps of one named pass of a maintenance job, sent through the
// cursor's stepped progress: a step is reported when it reaches the last one
// plus the session's step size, and 100 once at the end. Not thread-safe.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "engine/cursor/cursor/DataCursor.h"

namespace quarry {

class TSteppedProgress {
public:
    TSteppedProgress(TDataCursor& cursor, std::string step, uint16_t stepSize)
        : FCursor(cursor), FStep(std::move(step)), FStepSize(std::max<uint16_t>(stepSize, 1)) {}
    void Report(int64_t done, int64_t total) {
        if (total <= 0) return;
        const int32_t percent = int32_t(std::min<int64_t>(100, done * 100 / total));
        if (percent >= FLast + FStepSize) {
            FLast = percent;
            FCursor.DoSteppedProgress(FStep, uint16_t(percent));
        }
    }
    void Finish() {
        if (FLast != 100) FCursor.DoSteppedProgress(FStep, 100);
        FLast = 100;
    }

private:
    TDataCursor& FCursor;
    std::string FStep;
    uint16_t FStepSize;
    int32_t FLast = 0;
};

}  // namespace quarry
