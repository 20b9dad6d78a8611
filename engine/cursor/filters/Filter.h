#pragma once
// TFilter: one filter of a table cursor, a verified Boolean expression tree or
// a callback, with a bitmap of one bit per record slot of the table that is
// set for the records that pass. The bitmap is built node by node: a
// condition that an index serves (its optimisation level, set by the cursor's
// optimiser, is not olNone) becomes key-range scans, anything else is
// evaluated record by record, and within an AND only the records the earlier
// side left are evaluated.
//
// Ownership: the cursor owns its filters; a filter owns its tree when it was
// created with freeTokens, and always its bitmap. It is registered in the
// cursor's handle table from creation to destruction.
//
// Errors: evaluation errors propagate out of Update, except a record changed
// or deleted meanwhile by another session (8708), which counts as failing.
//
// Threads: the cursor's thread only.
#include <cstdint>
#include <string>

#include "engine/core/engine/HandleObjects.h"
#include "engine/core/tables/DataBitmap.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionEvaluator.h"

namespace quarry {

class TFilter : public THandleObject {
public:
    TFilter(TDataCursor& owner, const std::string& expression, TExpToken* nextToken, bool freeTokens, bool useExisting,
            bool calculateCosts, void* clientFilterData, pFilterFunction callbackFilterFunction);
    ~TFilter() override;

    void Activate() { FIsActive = true; }
    void Deactivate() { FIsActive = false; }
    // Recomputes the bitmap, which holds the candidate records on entry;
    // upperOperator eoAND when the caller ANDs the result with them.
    void Update(TExpOperator upperOperator);
    bool VerifyRecord(int32_t recordToVerify, const uint8_t* recordBuffer);
    void UpdateRecord(int32_t recordToUpdate, const uint8_t* recordBuffer);
    void DeleteRecord(int32_t recordDeleted);
    // Re-evaluates every constant bound to a parameter expression for a new
    // outer record.
    void ResetFilterExpression(const uint8_t* recordBuffer, void* clientData, pEvaluateFieldCallback fieldCallback,
                               int32_t localeID);

    TDataCursor& DataCursor() const { return FDataCursor; }
    const std::string& FilterExpr() const { return FFilterExpr; }
    TExpToken* FilterTokens() const { return FFilterTokens; }
    TDataBitmap& FilterBitmap() { return FFilterBitmap; }
    const TDataBitmap& FilterBitmap() const { return FFilterBitmap; }
    bool IsActive() const { return FIsActive; }
    bool IsCallbackFilter() const { return FIsCallbackFilter; }
    TOptimizeLevel OptimizeLevel() const { return FOptimizeLevel; }
    void SetOptimizeLevel(TOptimizeLevel value) { FOptimizeLevel = value; }  // a remote filter: the server's
    bool UseExistingBitmaps() const { return FUseExistingBitmaps; }
    bool Rewritten() const { return FRewritten; }
    void* ClientData() const { return FClientData; }
    void SetClientData(void* value) { FClientData = value; }
    pFilterFunction CallbackFunction() const { return FCallbackFunction; }
    // The server's handle of the filter of a remote cursor.
    int32_t RemoteID() const { return FRemoteID; }
    void SetRemoteID(int32_t value) { FRemoteID = value; }

private:
    void UpdateNode(TExpToken* node, TDataBitmap& bitmap, TExpOperator upperOperator);
    bool CompositeAnd(TExpToken* node, TDataBitmap& bitmap);
    void IndexedComparison(TExpToken* node, TDataBitmap& bitmap, TExpOperator upperOperator);
    void IndexedList(TExpToken* node, TDataBitmap& bitmap, TExpOperator upperOperator);
    void IndexedTextSearch(TExpToken* node, TDataBitmap& bitmap, TExpOperator upperOperator);
    bool EvaluateRecord(int32_t recordNumber, const uint8_t* recordBuffer);

    TDataCursor& FDataCursor;
    bool FFreeFilterTokens = false;
    std::string FFilterExpr;
    TExpToken* FFilterTokens = nullptr;
    void* FClientData = nullptr;
    pFilterFunction FCallbackFunction = nullptr;
    TDataBitmap FFilterBitmap;
    bool FIsActive = false;
    bool FIsCallbackFilter = false;
    TOptimizeLevel FOptimizeLevel = olNone;
    bool FUseExistingBitmaps = false;
    int32_t FRemoteID = 0;
    bool FRewritten = false;
};

}  // namespace quarry
