#pragma once
// Positioned transfers of the table files' headers and definition areas: the
// seek and the transfer run inside the file's section, so sessions sharing the
// base file never interleave a seek with another transfer. Raise as the engine
// file does (9217, 9218 with the file's name).
#include <cstdint>

#include "engine/core/EngineFile.h"

namespace quarry {

void ReadAt(TEngineFile& file, int64_t position, void* buffer, int32_t numBytes);
void WriteAt(TEngineFile& file, int64_t position, const void* buffer, int32_t numBytes);
// Cuts the file at position (a zero-length write there).
void TruncateAt(TEngineFile& file, int64_t position);

}  // namespace quarry
