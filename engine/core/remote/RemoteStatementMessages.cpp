/*
 * Writes and reads the statement messages item by item, with each Decode following the order of
 * its Encode. Fields that depend on the peer's version are gated by the same constant on both
 * sides; if the two gates differed, the reader would take one field's item for another's. The
 * reads are chained with &&, which keeps them in wire order and stops at the first failure.
 */
#include "engine/core/remote/RemoteStatementMessages.h"

namespace quarry {

namespace {

template <typename T>
bool Read(TItemReader& items, T& value) {
    uint32_t length = 0;
    // Cleared first, so a failed read leaves zero and not an earlier value.
    value = T{};
    return items.NextInto(&value, sizeof value, length);
}

// Goes through a byte because a bool may hold just 0 or 1, while the item may carry another value;
// nonzero counts as true.
bool Read(TItemReader& items, bool& value) {
    uint8_t byte = 0;
    if (!Read(items, byte)) return false;
    value = byte != 0;
    return true;
}

}  // namespace

void TPrepareStatementRequest::Encode(TItemWriter& items, int64_t serverVersion) const {
    items.PackValue<uint32_t>(uint32_t(Text.size()));
    items.PackString(Text);
    items.PackBool(WantLiveResult);
    items.PackValue<int32_t>(MaxRows);
    if (serverVersion >= OffsetsVersion) {
        items.PackValue<int32_t>(Line);
        items.PackValue<int32_t>(Column);
    }
}

bool TPrepareStatementRequest::Decode(TItemReader& items, int64_t clientVersion) {
    // Set before reading, so a reused object does not keep an old position when the client is too
    // old to send one.
    Line = Column = 1;
    uint32_t stated = 0;
    const uint8_t* item = nullptr;
    uint32_t length = 0;
    if (!Read(items, stated) || !items.Next(item, length) || length != stated) return false;
    Text.assign(reinterpret_cast<const char*>(item), length);
    return Read(items, WantLiveResult) && Read(items, MaxRows) &&
           (clientVersion < OffsetsVersion || (Read(items, Line) && Read(items, Column)));
}

void TExecuteStatementOptions::Encode(TItemWriter& items, int64_t serverVersion) const {
    if (serverVersion >= PlanVersion) items.PackBool(GenPlan);
    items.PackBool(SendProgress);
    items.PackBool(SendDataLost);
    items.PackBool(SendLog);
}

bool TExecuteStatementOptions::Decode(TItemReader& items, int64_t clientVersion) {
    GenPlan = false;
    return (clientVersion < PlanVersion || Read(items, GenPlan)) && Read(items, SendProgress) &&
           Read(items, SendDataLost) && Read(items, SendLog);
}

void TExecuteStatementReply::Encode(TItemWriter& items, int64_t clientVersion, bool genPlan) const {
    items.PackValue<double>(ExecutionTime);
    items.PackValue<int32_t>(RowsAffected);
    // Decode repeats this test, so both ends must pass the same genPlan; at version 41000 the
    // reply ends here even if a plan was asked for.
    if (clientVersion < TExecuteStatementOptions::PlanVersion || !genPlan) return;
    items.PackValue<uint32_t>(uint32_t(Plan.size()));
    items.PackString(Plan);
}

bool TExecuteStatementReply::Decode(TItemReader& items, int64_t serverVersion, bool genPlan) {
    Plan.clear();
    if (!Read(items, ExecutionTime) || !Read(items, RowsAffected)) return false;
    if (serverVersion < TExecuteStatementOptions::PlanVersion || !genPlan) return true;
    uint32_t stated = 0;
    // Tested before the assign below, so a false length cannot cause a huge allocation.
    if (!Read(items, stated) || stated > items.Remaining()) return false;
    Plan.assign(stated, '\0');
    uint32_t length = 0;
    return items.NextInto(Plan.data(), stated, length);
}

}  // namespace quarry
