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
        field.FSourceAlias.clear();  // as the cursor's callback does (the packed form has no alias)
        return true;
    }
    return false;
}

// A record for the columns above: a fixed value per column, NULL for every
// fourth field number.
inline bool ReadFuzzColumn(void*, const void*, TExpToken& field) {
    static const char text[] = "Acme Supply";
    field.FIsNull = field.FFieldNumber % 4 == 0;
    switch (field.FDataType) {
        case 1: case 3: field.SetText(text); break;
        case 2: field.Set<int32_t>(737425); break;
        case 10: field.Set<int32_t>(45000000); break;
        case 11: field.Set<double>(737425.0 * 86400000.0); break;
        case 7: field.Set<double>(150.25); break;
        case 8: field.Set<uint8_t>(0); break;
        case 4: case 5: case 12: field.Set<uint16_t>(1); break;
        case 6: field.Set<int32_t>(7); break;
        case 18: field.Set<int64_t>(5000000000LL); break;
        default: break;
    }
    return true;
}

template <typename F>
void Allowed(F&& action) {
    try {
        action();
    } catch (const EQuarryEngineError&) {
    }
}

}  // namespace quarry::fuzz
