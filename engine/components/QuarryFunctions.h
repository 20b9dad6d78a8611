#pragma once
// The custom SQL functions of the engine component: a collection of function
// definitions (name, result type, parameters) that the engine reads when it
// becomes active. Changes need an inactive engine.
#include <memory>
#include <string>

#include "platform/rtl/Collection.h"

namespace quarry {

class TQuarryFunctions : public rtl::TCollection {
public:
    TQuarryFunctions() = default;

protected:
    std::unique_ptr<rtl::TCollectionItem> CreateItem() override;
};

}  // namespace quarry
