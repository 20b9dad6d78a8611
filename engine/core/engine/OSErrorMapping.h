#pragma once
// The engine's codes for the operating-system layer's error numbers: the
// layer reports its own numbers (platform/os OSError.h) and the engine decides
// what they mean to its callers. Pure function; safe from any thread.
#include <cstdint>

namespace quarry {

// 11010 not found, 11012 too many files, 11013 access (denied, sharing
// violation, network access, already exists), 11014 bad handle, 11016 memory,
// 11023 no device, 11025 not the same device; any other number 11047.
uint16_t OSErrorToEngineError(int32_t osError);

}  // namespace quarry
