#pragma once
// What the expression fuzz targets share: one engine for the process, a small
// table whose columns the verifier resolves, and the engine error as the one
// allowed failure.
#include <cstdint>
#include <string>

#include "engine/core/engine/EngineInstance.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/expr/ExpToken.h"
#include "platform/os/OSLocale.h"

namespace quarry::fuzz {

inline TDataEngine& Engine() {
    static TQuarryEngineInstance* instance = [] {
        auto* created = new TQuarryEngineInstance;
        created->Engine().Initialize("quarry.lck");
        return created;
    }();
    return instance->Engine();
}

struct FuzzColumn {
    const char* Name;
    uint8_t Type, Sub;
    int32_t Size;
};
inline const FuzzColumn FuzzColumns[] = {{"a", 6, 0, 4},  {"s", 1, 0, 41}, {"b", 4, 0, 2},   {"d", 2, 0, 4},
                                         {"t", 10, 0, 4}, {"ts", 11, 0, 8}, {"m", 3, 22, 8}, {"f", 7, 0, 8},
                                         {"c", 8, 0, 34}, {"w", 12, 0, 2}, {"l", 18, 0, 8}, {"x", 9, 0, 4}};

inline bool ResolveFuzzColumn(void*, TExpToken& field) {
    for (uint16_t i = 0; i < std::size(FuzzColumns); ++i) {
        if (os::CompareNames(field.FFieldName, FuzzColumns[i].Name) != 0) continue;
        field.FFieldNumber = uint16_t(i + 1);
        field.FDataType = FuzzColumns[i].Type;
        field.FSubType = FuzzColumns[i].Sub;
        field.SetDataSize(FuzzColumns[i].Size);
        field.FDataDecimals = FuzzColumns[i].Type == 8 ? 2 : 0;
        return true;
    }
    return false;
}

template <typename F>
void Allowed(F&& action) {
    try {
        action();
    } catch (const EQuarryEngineError&) {
    }
}

}  // namespace quarry::fuzz
