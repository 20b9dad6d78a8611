#include "engine/components/QuarryFunctions.h"

namespace quarry {

std::unique_ptr<rtl::TCollectionItem> TQuarryFunctions::CreateItem() {
    return std::make_unique<rtl::TCollectionItem>();
}

}  // namespace quarry

#include "engine/components/QuarryEngine.h"

namespace quarry {

bool TQuarryComponentInstance::DoGetFunctions(void*, uint16_t& functionCount, TFunctionDefinition**, uint16_t) {
    functionCount = 0;
    return true;
}

void TQuarryComponentInstance::SetOnCustomFunction(TCustomFunctionEvent handler) {
    FOnCustomFunction = std::move(handler);
}

}  // namespace quarry
