/*
 * Chains the instances through one atomic pointer: a constructor saves the current instance and
 * takes its place, and the destructor puts the saved one back, so instances must be destroyed in
 * reverse order of creation.
 */
#include "engine/core/engine/EngineInstance.h"

#include <atomic>

namespace quarry {

namespace {
std::atomic<TQuarryEngineInstance*> gDefaultInstance{nullptr};
}

TQuarryEngineInstance::TQuarryEngineInstance()
    : FEngine(std::make_unique<TDataEngine>()), FPrevious(gDefaultInstance.load()) {
    gDefaultInstance.store(this);
}

TQuarryEngineInstance::~TQuarryEngineInstance() {
    FEngine.reset();
    gDefaultInstance.store(FPrevious);
}

TQuarryEngineInstance* DefaultEngineInstance() { return gDefaultInstance.load(); }

TDataEngine* CurrentDataEngine() {
    TQuarryEngineInstance* instance = gDefaultInstance.load();
    return instance ? &instance->Engine() : nullptr;
}

}  // namespace quarry
