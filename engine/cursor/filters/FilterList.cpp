// The filter list of a cursor: adding (parse, verify, mirror, fold), finding,
// activating, deactivating, resetting and dropping filters.
#include <chrono>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/database/DataTable.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/cursor/fulltext/CursorTextSource.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "engine/cursor/remote/RemotePath.h"
#include "engine/cursor/filters/Filter.h"
#include "engine/cursor/filters/PreparedFilters.h"
#include "engine/expr/ExpAnalysis.h"
#include "engine/expr/ExpFolding.h"
#include "engine/expr/ExpressionParser.h"
#include "engine/expr/ExpressionVerifier.h"
#include "platform/os/OSLocale.h"

namespace quarry {

namespace {

}  // namespace

// Resolves a column of a filter text against the table's physical fields.
bool TDataCursor::VerifyFilterField(void* clientData, TExpToken& fieldToken) {
    // The verifier hands back the pointer given to SetFieldCallback, which AddFilter sets to the
    // cursor itself.
    auto* cursor = static_cast<TDataCursor*>(clientData);
    if (!cursor->FDataTable) return false;
    for (uint16_t pos = 1; pos <= cursor->FDataTable->FieldCount(); ++pos) {
        const TFieldDefinition* found = cursor->FDataTable->GetFieldDefinitionByPos(pos);
        // Positions run from 1, and one without a definition or with field number 0 is passed over
        // rather than ending the search.
        if (!found || found->FieldNum == 0) continue;
        const TFieldDefinition& field = *found;
        if (os::CompareNames(field.FieldName.Get(), fieldToken.FFieldName) != 0) continue;
        // The token takes over number, type, size and decimals of the column, so later steps such
        // as ConstantFitsField can rely on the table's own types. A name that matches nothing
        // leaves the token untouched and returns false.
        fieldToken.FFieldNumber = field.FieldNum;
        fieldToken.FDataType = field.DataType;
        fieldToken.FSubType = field.SubType;
        fieldToken.SetDataSize(field.DataSize);
        fieldToken.FDataDecimals = field.DataDecimals;
        fieldToken.FSourceAlias.clear();
        fieldToken.FDataSource = cursor->FilterTextSource();
        return true;
    }
    return false;
}

namespace {

// A whole filter that compares a constant with a column is turned round so
// that the column stands on the left, where the optimiser looks for it.
void NormalizeFilterComparison(TExpToken* tree) {
    // The walk goes through unary nodes and stops at the first other node, so a comparison below
    // an AND or OR stays as written.
    TExpToken* node = tree;
    while (node && node->FTokenType == etUNARY) node = node->FLeftExpToken;
    if (!node || node->FTokenType != etBINARY || node->FTokenOperator < eoEQ || node->FTokenOperator > eoLE) return;
    if (!node->FLeftExpToken || !node->FRightExpToken) return;
    // Turned only when the left side has no column and the right side has one: 5 < Age becomes Age
    // > 5, while Age > 5 and A = B stay as they are.
    if (!ExpressionHasField(node->FLeftExpToken) && ExpressionHasField(node->FRightExpToken))
        SwapComparisonOperands(node);
}

// Milliseconds of the steady clock, so a change of the system time cannot distort a measured span.
// Only differences between two calls have a meaning.
int64_t CurrentTicks() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// The condition comes from one of three sources, tried in this order: the text, then the caller's
// tree, then the callback. With none of them QUARRY_INVALIDFILTER is raised. The handle stays 0
// until the filter is registered, so a failed call leaves 0 behind.
void TDataCursor::AddFilter(void* clientData, const std::string& filterExpr, TExpToken* nextToken, bool freeTokens,
                            pFilterFunction filterCallBack, bool useExisting, bool calculateCosts,
                            bool caseInsensitive, bool noPartialMatch, int32_t& filterHandle) {
    filterHandle = 0;
    if (FFilters.Items.size() >= size_t(MaxFilters)) RaiseError(QUARRY_INTERNALLIMIT);
    TExpTreeHolder tree;
    // freeTokens matters for a tree the caller passes in; a tree made from text belongs to the
    // filter in either case.
    bool ownsTree = freeTokens;
    // A text prepared before on this table comes from the kept trees; the
    // tree of a remote cursor is the server's business.
    TPreparedFilters::TKey key;
    if (!filterExpr.empty() && !FRemote && FDataTable && filterExpr.size() <= TPreparedFilters::MaxTextLength) {
        // The key holds the case flag, the partial match flag and the locale beside the text,
        // because the fold below works with all three and the same text can fold differently under
        // other settings.
        key = TPreparedFilters::TKey{filterExpr, caseInsensitive, noPartialMatch, FLocaleID, FDataTable};
        if (FFilters.Prepared) tree.Tree = FFilters.Prepared->Find(key);
    }
    if (tree.Tree) {
        ownsTree = true;
    } else if (!filterExpr.empty()) {
        // Parser and verifier are made on first use and then reused, which is why their error
        // details are set again for each text.
        if (!FFilters.Parser) FFilters.Parser = new TExpressionParser();
        if (!FFilters.Verifier) FFilters.Verifier = new TExpressionVerifier();
        TExpressionParser& parser = *FFilters.Parser;
        parser.ErrorCode = QUARRY_INVALIDFILTER;
        parser.ErrorDBName = FDataDirectory.ProperDataDirectoryName();
        parser.ErrorTableName = ProperTableName();
        parser.ErrorContext = "filter expression";
        parser.SetExpression(filterExpr, 1, 1);
        parser.NextToken();
        TExpTreeHolder parsed(parser.ParseExpression1(TParseOptions{pmAllowExtPredicates}));
        // The whole text has to be used up: Age > 5 Age parses as a condition but leaves a token
        // over, and is refused here.
        if (!parser.CheckToken(tkEnd)) parser.InvalidExpressionError();
        TExpressionVerifier& verifier = *FFilters.Verifier;
        verifier.ErrorCode = QUARRY_INVALIDFILTER;
        verifier.ErrorDBName = parser.ErrorDBName;
        verifier.ErrorTableName = parser.ErrorTableName;
        verifier.ErrorContext = "filter expression";
        verifier.SetFieldCallback(this, VerifyFilterField);
        verifier.VerifyExpression(parsed.Tree, true, true);
        // A text such as Age + 1 can parse and verify, yet it yields no truth value to test a
        // record with.
        if (parsed.Tree->FDataType != ftBoolean) {
            TErrorContext context;
            context.TableName = ProperTableName();
            context.DatabaseName = FDataDirectory.ProperDataDirectoryName();
            context.Message = "filter expression must be a boolean expression";
            DataEngine().RaiseError(QUARRY_INVALIDFILTER, context);
        }
        // Asked of the verified tree before the two steps below change it; key.Table tells whether
        // the text qualified for keeping at all.
        const bool keep = key.Table && TPreparedFilters::Keepable(parsed.Tree);
        NormalizeFilterComparison(parsed.Tree);
        tree.Tree = FoldConstantExpressions(parsed.Tree, this, GetFilterFieldValue, FLocaleID, caseInsensitive,
                                            noPartialMatch);
        ownsTree = true;
        if (keep && tree.Tree) {
            if (!FFilters.Prepared) FFilters.Prepared = new TPreparedFilters();
            FFilters.Prepared->Keep(key, tree.Tree);
        }
    } else if (nextToken) {
        tree.Tree = nextToken;
    } else if (!filterCallBack) {
        TErrorContext context;
        context.TableName = ProperTableName();
        context.DatabaseName = FDataDirectory.ProperDataDirectoryName();
        context.Message = "invalid filter specified";
        DataEngine().RaiseError(QUARRY_INVALIDFILTER, context);
    }
    // Text and tree both take precedence, so a callback passed along with either of them is not
    // handed to the filter.
    const bool isCallback = filterExpr.empty() && !nextToken;
    TExpToken* handed = tree.Tree;
    // A tree the caller keeps is never freed here, whatever happens.
    if (!ownsTree) tree.Release();
    auto* filter = new TFilter(*this, filterExpr, isCallback ? nullptr : handed, ownsTree && !isCallback, useExisting,
                               calculateCosts, clientData, isCallback ? filterCallBack : nullptr);
    // Released after the constructor has returned: if creating the filter throws, the holder still
    // owns the tree and frees it.
    if (ownsTree) tree.Release();
    try {
        if (FRemote) FRemote->AddFilter(*filter);  // the server keeps its own copy
        // The filter is not in the list yet, so a failure of either call is undone by deleting it.
        filterHandle = FFilterHandles.AddObject(filter);
    } catch (...) {
        delete filter;
        throw;
    }
    InsertFilter(filter);
}

// Keeps the list in two parts: filters that do not use existing bitmaps first, then those that do,
// each part in order of adding. With A, B and C where B and C use existing bitmaps, adding a D
// that does not gives A, D, B, C.
void TDataCursor::InsertFilter(TFilter* filter) {
    auto& items = FFilters.Items;
    if (!filter->UseExistingBitmaps()) {
        auto at = std::find_if(items.begin(), items.end(), [](TFilter* f) { return f->UseExistingBitmaps(); });
        items.insert(at, filter);
    } else {
        items.push_back(filter);
    }
}

// The cast yields null both for an unknown handle and for a handle of some other kind of object,
// and both raise QUARRY_NOSUCHFILTER. Callers therefore use the result without a null test.
TFilter* TDataCursor::FindFilter(int32_t filterHandle) const {
    auto* filter = dynamic_cast<TFilter*>(FFilterHandles.FindObject(filterHandle));
    if (!filter) RaiseError(QUARRY_NOSUCHFILTER);
    return filter;
}

// The flag is also set without an active filter while the cursor stands on PhysicalIndexPos. It is
// a stored value, so whatever changes an active state, the list or the index position must see
// that it is worked out again.
void TDataCursor::UpdateFiltersInEffect() {
    FFiltersInEffect = FIndexPos == PhysicalIndexPos ||
                       std::any_of(FFilters.Items.begin(), FFilters.Items.end(),
                                   [](TFilter* f) { return f->IsActive(); });
}

bool TDataCursor::HasActiveCallbackFilter() const {
    return std::any_of(FFilters.Items.begin(), FFilters.Items.end(),
                       [](TFilter* f) { return f->IsActive() && f->IsCallbackFilter(); });
}

// Joins the levels of all listed filters as one AND, active or not. It starts from the first
// filter's own level, because starting from olNone would turn a single olFull into olPartial.
TOptimizeLevel TDataCursor::GetFilterOptimizeLevel() {
    if (FFilters.Items.empty()) return olNone;
    TOptimizeLevel level = FFilters.Items.front()->OptimizeLevel();
    for (size_t i = 1; i < FFilters.Items.size(); ++i)
        level = EvaluateAndOptimizeLevels(level, FFilters.Items[i]->OptimizeLevel());
    return level;
}

namespace {
// The read bracket of a filter operation: released on the way out unless a
// caller already held it.
class TFilterRead {
public:
    // With held set, neither BeginRead nor EndRead is called, so the bracket stays with the caller
    // that opened it.
    explicit TFilterRead(TDataCursor& cursor, bool held) : FCursor(cursor), FOwner(!held) {
        if (FOwner) FCursor.BeginRead();
    }
    ~TFilterRead() {
        if (FOwner) FCursor.EndRead();
    }
    // A copy would call EndRead a second time for one BeginRead.
    TFilterRead(const TFilterRead&) = delete;
    TFilterRead& operator=(const TFilterRead&) = delete;

private:
    TDataCursor& FCursor;
    bool FOwner;
};
}  // namespace

// For changes that leave each remaining filter's own bitmap valid, as deactivating and dropping
// do: the bitmaps are combined anew but not rebuilt. The current record is reviewed last, once
// range, bitmaps and keys are up to date.
void TDataCursor::RefreshAfterFilterChange() {
    TFilterRead read(*this, FReadLocked);
    RefreshRange();
    CombineFilterBitmaps();
    BuildFilterKeys();
    ReviewCurrentRecord();
}

// Handle 0 means all filters. The lookup comes before any change, so an unknown handle raises with
// all states intact. On a closed cursor only the active marks and FFiltersInEffect change.
void TDataCursor::ActivateFilter(int32_t filterHandle) {
    TFilter* one = filterHandle == 0 ? nullptr : FindFilter(filterHandle);
    if (one)
        one->Activate();
    else
        for (TFilter* filter : FFilters.Items) filter->Activate();
    UpdateFiltersInEffect();
    if (!FIsOpen) return;
    if (FRemote) {
        for (TFilter* filter : FFilters.Items)
            if (!one || filter == one) FRemote->ActivateFilter(*filter);
        return;
    }
    TFilterRead read(*this, FReadLocked);
    RefreshRange();
    const int64_t start = CurrentTicks();
    if (one)
        UpdateFilterBitmap(one);
    else
        UpdateAllFilterBitmaps();
    const int64_t stop = CurrentTicks();
    // The time covers building the bitmaps alone, in seconds: 250 ticks give 0.25, and a build
    // that ends within the same millisecond gives 0.
    FFilterExecutionTime = stop > start ? double(stop - start) / 1000.0 : 0.0;
    CombineFilterBitmaps();
    BuildFilterKeys();
    ReviewCurrentRecord();
}

void TDataCursor::DeactivateFilter(int32_t filterHandle) {
    if (filterHandle == 0) {
        for (TFilter* filter : FFilters.Items) filter->Deactivate();
    } else {
        FindFilter(filterHandle)->Deactivate();
    }
    UpdateFiltersInEffect();
    if (FRemote && FIsOpen) {
        for (TFilter* filter : FFilters.Items)
            if (filterHandle == 0 || filter == FindFilter(filterHandle)) FRemote->DeactivateFilter(*filter);
        // A remote cursor leaves the work to the server, so no local bitmaps or keys are
        // refreshed.
        return;
    }
    if (FIsOpen) RefreshAfterFilterChange();
}

void TDataCursor::ForgetPreparedFilters() {
    // Empties the store but keeps the object for later texts; the cursor's list of filters is not
    // touched.
    if (FFilters.Prepared) FFilters.Prepared->Clear();
}

void TDataCursor::DropAllFilters() {
    std::vector<TFilter*> items;
    // The list is emptied before the first delete, so the cursor holds no pointer to a filter that
    // is already gone.
    items.swap(FFilters.Items);
    for (TFilter* filter : items) delete filter;
    ClearFilterKeys();
    UpdateFiltersInEffect();
}

void TDataCursor::DropFilter(int32_t filterHandle, bool noRemoteCall) {
    // The server is told while the filter objects still exist, since the call takes the filter
    // itself.
    if (FRemote && FIsOpen && !noRemoteCall)
        for (TFilter* filter : FFilters.Items)
            if (filterHandle == 0 || filter == FindFilter(filterHandle)) FRemote->DropFilter(*filter);
    if (filterHandle == 0) {
        DropAllFilters();
    } else {
        TFilter* filter = FindFilter(filterHandle);
        auto& items = FFilters.Items;
        // Taken out of the list before the delete, because the refresh below works on the filters
        // that remain.
        items.erase(std::remove(items.begin(), items.end(), filter), items.end());
        delete filter;
        UpdateFiltersInEffect();
    }
    if (FIsOpen && !FRemote) RefreshAfterFilterChange();
}

void TDataCursor::ResetFilter(int32_t filterHandle, const uint8_t* recordBuffer, void* clientData,
                              pEvaluateFieldCallback fieldCallback, int32_t localeID) {
    TFilterRead read(*this, FReadLocked);
    TFilter* filter = FindFilter(filterHandle);
    filter->ResetFilterExpression(recordBuffer, clientData, fieldCallback, localeID);
    // Only this filter's condition has changed, so its bitmap alone is rebuilt and then combined
    // with those the other filters already have.
    UpdateFilterBitmap(filter);
    CombineFilterBitmaps();
    BuildFilterKeys();
    ReviewCurrentRecord();
}

}  // namespace quarry
