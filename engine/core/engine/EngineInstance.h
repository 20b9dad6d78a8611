#pragma once
// TQuarryEngineInstance: creates the process's engine object and makes it the
// one CurrentDataEngine returns while the instance lives. Instances nest: the
// newest is current, and destroying it makes the previous one current again.
// Create and destroy them on one thread, while no other thread uses the engine.
#include <memory>

#include "engine/core/engine/DataEngine.h"

namespace quarry {

class TQuarryEngineInstance {
public:
    TQuarryEngineInstance();
    ~TQuarryEngineInstance();
    TQuarryEngineInstance(const TQuarryEngineInstance&) = delete;
    TQuarryEngineInstance& operator=(const TQuarryEngineInstance&) = delete;

    TDataEngine& Engine() { return *FEngine; }

private:
    std::unique_ptr<TDataEngine> FEngine;
    TQuarryEngineInstance* FPrevious;
};

// The current instance, or nullptr.
TQuarryEngineInstance* DefaultEngineInstance();

}  // namespace quarry
