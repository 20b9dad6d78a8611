#pragma once
// The parameters of a server procedure between a TQuarryParams collection and
// the form they travel and reach the server in: definitions, one record, and
// the BLOB values apart (a BLOB slot's last 4 bytes: the number of its buffer,
// counted from 1; 0 for none). At most 1024 parameters and 1024 BLOB buffers
// go each way ("Too many parameters"); a BLOB slot that names no buffer, or a
// record too short for a definition, is refused as a parameter outside its
// record buffer. Threads: the caller's.
#include <cstdint>
#include <vector>

#include "engine/core/tables/FieldDefinition.h"

namespace quarry {

class TQuarryParams;

constexpr size_t MaxProcedureParams = 1024;

// Replaces params with the parameters described.
void LoadProcedureParams(TQuarryParams& params, const std::vector<TFieldDefinition>& definitions,
                         const std::vector<uint8_t>& recordBuffer,
                         const std::vector<std::vector<uint8_t>>& blobBuffers);
// The parameters of params in the travelling form.
void SaveProcedureParams(const TQuarryParams& params, std::vector<TFieldDefinition>& definitions,
                         std::vector<uint8_t>& recordBuffer, std::vector<std::vector<uint8_t>>& blobBuffers);

}  // namespace quarry
