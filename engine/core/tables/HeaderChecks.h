#pragma once
// Verification and repair of the headers and definitions of the three table
// files, on their in-memory copies and the file's actual size. The Check
// functions raise the first inconsistency (8961, or 15878 for a locale that is
// not installed) and change nothing; the Repair functions log every finding as
// one line, mend it unless verifyOnly, and return true when nothing was found.
// A mended header always passes its own Check. Cutting a misaligned file back
// is the caller's: the repair says where (TruncateTo) and adjusts the header as
// if it had been done. Pure functions over the given objects.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/tables/TableHeaders.h"

namespace quarry {

using THeaderLog = std::function<void(const std::string& line)>;
// Raises the given engine error for the table; must not return.
using THeaderRaiser = std::function<void(uint16_t errorCode)>;

struct TRepairResult {
    bool Clean = true;        // nothing was found
    // A repair found damage it cannot mend (a field of no known type that its
    // stored bytes name none for, a length type of length 0, fields longer
    // than the largest record): the header is not to be written.
    bool Unfixable = false;
    int64_t TruncateTo = -1;  // when >= 0: cut the file to this size (and flush)
    // Data file: the record length the fields give, which a repair stores in
    // place of a wrong one and by which a verification reads the records
    // (0 when the stored length is right or cannot be mended).
    int64_t ReadRecordLength = 0;
};

// Data file. fields holds FieldCount definitions in position order; their
// DataSize and DataDecimals are recomputed first.
void CheckDataHeader(const TDataHeader& header, std::vector<TFieldDefinition>& fields, int64_t fileSize,
                     const THeaderRaiser& raise);
TRepairResult RepairDataHeader(TDataHeader& header, std::vector<TFieldDefinition>& fields, int64_t fileSize,
                               bool verifyOnly, const THeaderLog& log);

// Index file: its header and 32 definition slots; the data file's header
// (IndexPageSize) and fields resolve the key fields.
void CheckIndexHeader(const TIndexHeader& header, const TIndexDefinition (&slots)[IndexSlotCount],
                      const TDataHeader& dataHeader, const std::vector<TFieldDefinition>& fields,
                      const THeaderRaiser& raise);
TRepairResult RepairIndexHeader(TIndexHeader& header, TIndexDefinition (&slots)[IndexSlotCount],
                                const TDataHeader& dataHeader, const std::vector<TFieldDefinition>& fields,
                                bool verifyOnly, const THeaderLog& log);

// BLOB file; the block size is the data header's BlobBlockSize.
void CheckBlobHeader(const TBlobHeader& header, int32_t blobBlockSize, const THeaderRaiser& raise);
TRepairResult RepairBlobHeader(TBlobHeader& header, int32_t blobBlockSize, int64_t fileSize, bool verifyOnly,
                               const THeaderLog& log);

// Removes slot pos of the index slots, moving the later secondary slots and
// their root page entries down (slot 31 stays).
void DeleteIndexSlot(TIndexHeader& header, TIndexDefinition (&slots)[IndexSlotCount], uint8_t pos);

// First character of a field or index name: A-Z, a-z, "_" or a byte 128..254.
bool IsIdentifierStart(char c);

}  // namespace quarry
