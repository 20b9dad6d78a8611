#pragma once
// Positioned transfers of the table files' headers and definition areas: the
// seek and the transfer run inside the file's section, so sessions sharing the
// base file never interleave a seek with another transfer. Raise as the engine
// file does (9217, 9218 with the file's name).
#include <cstdint>

#include "engine/core/files/EngineFile.h"
#include "engine/core/routines/MD5.h"
#include "engine/core/tables/TableCipher.h"

namespace quarry {

class TDataEngine;

void ReadAt(TEngineFile& file, int64_t position, void* buffer, int32_t numBytes);
void WriteAt(TEngineFile& file, int64_t position, const void* buffer, int32_t numBytes);
// Cuts the file at position (a zero-length write there).
void TruncateAt(TEngineFile& file, int64_t position);

// One unit of a table file (a header, a definition area) read and deciphered,
// or enciphered in a copy and written, when a cipher is given.
void ReadUnitAt(TEngineFile& file, int64_t position, void* buffer, int32_t numBytes, ITableCipher* cipher);
void WriteUnitAt(TEngineFile& file, int64_t position, const void* buffer, int32_t numBytes, ITableCipher* cipher);

// The open error of a table file header: 12035 for an older valid version,
// 12036 for any other version or a signature digest the engine does not
// accept, 0 for a header of the current format.
uint16_t TableHeaderError(const TDataEngine& engine, uint8_t versionNum, const TMD5Digest& signature);

}  // namespace quarry
