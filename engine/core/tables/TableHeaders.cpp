/*
 * Builds the starting contents of the three file headers from one shared template, and the preset
 * full-text index definition.
 */
#include "engine/core/tables/TableHeaders.h"

#include <cstring>

#include "engine/core/engine/EngineErrors.h"

namespace quarry {

namespace {
template <typename Header>
Header NewHeader(const TMD5Digest& signature) {
    // Value-initialization zeroes the counters and the EmptySpace bytes too; IsDirty then starts
    // at 1, not 0.
    Header h{};
    h.VersionNum = CurrentTableVersion;
    h.FileSignature = signature;
    h.IsDirty = 1;
    return h;
}
}  // namespace

TDataHeader NewDataHeader(const TMD5Digest& signature) {
    TDataHeader h = NewHeader<TDataHeader>(signature);
    h.NextEndingRecord = 1;
    return h;
}

TIndexHeader NewIndexHeader(const TMD5Digest& signature) {
    TIndexHeader h = NewHeader<TIndexHeader>(signature);
    // Pages count from 1: PagePosition puts page 1 at 25088 + 0, right behind the index file
    // header.
    h.NextEndingPage = 1;
    return h;
}

TBlobHeader NewBlobHeader(const TMD5Digest& signature) {
    TBlobHeader h = NewHeader<TBlobHeader>(signature);
    h.NextEndingBlock = 1;
    return h;
}

TIndexDefinition EmptyFullTextIndexDefinition() {
    TIndexDefinition d = EmptyIndexDefinition();
    d.IndexName.Set(FullTextIndexName);
    d.KeySize = FullTextKeySize;
    d.KeyCompressionType = icFull;
    d.NoKeyStatistics = 1;
    return d;
}

}  // namespace quarry
