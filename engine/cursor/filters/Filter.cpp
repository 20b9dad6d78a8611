// The filter object: creation with its optimisation level, the node-by-node
// bitmap walk and the single-record upkeep.
#include "engine/cursor/filters/Filter.h"

#include "engine/core/database/DataTable.h"
#include "engine/core/tables/IndexFile.h"
#include "engine/cursor/fulltext/CursorTextSource.h"
#include "engine/cursor/filters/PreparedFilters.h"
#include "engine/expr/ExpAnalysis.h"
#include "engine/expr/ExpFolding.h"
#include "engine/expr/ExpressionParser.h"
#include "engine/expr/ExpressionVerifier.h"

namespace quarry {

TFilter::TFilter(TDataCursor& owner, const std::string& expression, TExpToken* nextToken, bool freeTokens,
                 bool useExisting, bool calculateCosts, void* clientFilterData,
                 pFilterFunction callbackFilterFunction)
    : FDataCursor(owner) {
    if (callbackFilterFunction) {
        FIsCallbackFilter = true;
        FCallbackFunction = callbackFilterFunction;
        FClientData = clientFilterData;
        // A callback has no tree from which index ranges could be taken, so it is answered by
        // scanning records.
        FOptimizeLevel = olNone;
    } else {
        FFreeFilterTokens = freeTokens;
        FFilterExpr = expression;
        FFilterTokens = nextToken;
        // A remote cursor's index pages are the server's, which weighs its own
        // copy of the filter and reports its level back.
        if (FFilterTokens && !owner.IsRemote()) {
            FOptimizeLevel = owner.GetExpressionOptimizeLevel(FFilterTokens, calculateCosts);
            FRewritten = owner.RewriteExpression(FFilterTokens, calculateCosts);
            // The rewrite can change which conditions an index serves, so the level found before
            // it no longer describes the tree.
            if (FRewritten) FOptimizeLevel = owner.GetExpressionOptimizeLevel(FFilterTokens, calculateCosts);
        }
    }
    FUseExistingBitmaps = useExisting;
}

TFilter::~TFilter() {
    // The handle goes first, so the table does not list a filter whose tree is already freed.
    FDataCursor.FFilterHandles.RemoveObject(this);
    if (FFreeFilterTokens) FreeExpression(FFilterTokens);
    FIsActive = false;
    FOptimizeLevel = olNone;
}

void TFilter::Update(TExpOperator upperOperator) {
    FDataCursor.FCombineWhole = true;
    // Without a tree to walk, one scan tests the candidates, and a level set earlier is put back
    // to olNone.
    if (FIsCallbackFilter || !FFilterTokens) {
        FOptimizeLevel = olNone;
        FDataCursor.ScanRecordsForFilter(FFilterBitmap, FFilterTokens, FCallbackFunction, FClientData, upperOperator);
        return;
    }
    UpdateNode(FFilterTokens, FFilterBitmap, upperOperator);
}

namespace {

bool IsComparisonOperator(TExpOperator op) { return op >= eoEQ && op <= eoLE; }

}  // namespace

// On entry the bitmap holds the candidates, on return the records that pass. Index scans may set
// bits outside the candidates, so a caller passing eoAND must AND the result with them, as the AND
// branch does.
void TFilter::UpdateNode(TExpToken* node, TDataBitmap& bitmap, TExpOperator upperOperator) {
    if (bitmap.BitCount() == 0) return;
    TDataCursor& cursor = FDataCursor;
    // A condition without a field has the same answer for every record, so it is evaluated once
    // and its result read back from the node.
    if (!ExpressionHasField(node)) {
        EvaluateExpression(node, nullptr, &cursor, TDataCursor::GetFilterFieldValue, cursor.LocaleID());
        if (node->Get<uint16_t>() == 0) {
            // Under an AND a true condition leaves the candidates as they are. Elsewhere it means
            // every record, and the slots of free records must then be taken out because SetBits
            // marks them too.
            bitmap.ClearBits();
        } else if (upperOperator != eoAND) {
            bitmap.SetBits();
            cursor.ClearFreeRecordBits(bitmap);
        }
        return;
    }
    const bool optimised = node->FOptimizeLevel != olNone;
    switch (node->FTokenType) {
        case etUNARY:
            if (optimised && node->FTokenOperator == eoNOT && node->FLeftExpToken) {
                TDataBitmap operand;
                operand.Assign(bitmap);
                // The operand is told eoNOT, not the outer operator, because its result is
                // inverted: a record wrongly missing from it would turn up as passing.
                UpdateNode(node->FLeftExpToken, operand, eoNOT);
                bitmap.Assign(operand);
                bitmap.NotBits();
                // Inverting also marks free slots. With slots 0 to 4, slot 4 free and the operand
                // true for 1 and 2, NOT gives 0, 3 and 4, and this leaves 0 and 3.
                cursor.ClearFreeRecordBits(bitmap);
                return;
            }
            if (optimised && (node->FTokenOperator == eoMINUS || node->FTokenOperator == eoPLUS) &&
                node->FLeftExpToken) {
                TDataBitmap operand;
                operand.Assign(bitmap);
                UpdateNode(node->FLeftExpToken, operand, upperOperator);
                bitmap.Assign(operand);
                return;
            }
            break;
        case etBINARY:
            if (optimised && node->FTokenOperator == eoAND) {
                // Tried before the two sides are split, since one key range may answer conditions
                // from both. On false the bitmap is unchanged and the normal path follows.
                if (CompositeAnd(node, bitmap)) return;
                TDataBitmap left;
                left.Assign(bitmap);
                UpdateNode(node->FLeftExpToken, left, eoAND);
                // Removes what an index scan set outside the candidates before the result becomes
                // the right side's input.
                left.AndBits(bitmap);
                TDataBitmap right;
                // The right side starts from the left's survivors, so a record scan there
                // evaluates fewer records. With candidates 1 to 6 and a left scan giving 2, 4 and
                // 9, the right side gets 2 and 4.
                right.Assign(left);
                UpdateNode(node->FRightExpToken, right, eoAND);
                left.AndBits(right);
                bitmap.Assign(left);
                return;
            }
            if (optimised && node->FTokenOperator == eoOR) {
                TDataBitmap left;
                left.Assign(bitmap);
                UpdateNode(node->FLeftExpToken, left, upperOperator);
                TDataBitmap right;
                right.SetBitCount(bitmap.BitCount());
                // The right side starts from every slot, because a record that failed the left
                // side can still pass here. The union may therefore exceed the candidates, which a
                // caller under AND removes.
                right.SetBits();
                UpdateNode(node->FRightExpToken, right, eoOR);
                left.OrBits(right);
                bitmap.Assign(left);
                return;
            }
            if (optimised && IsComparisonOperator(node->FTokenOperator)) {
                if (IsTextSearchCall(node->FLeftExpToken)) IndexedTextSearch(node, bitmap, upperOperator);
                else IndexedComparison(node, bitmap, upperOperator);
                return;
            }
            break;
        case etCOMPARE:
            if (optimised) {
                IndexedComparison(node, bitmap, upperOperator);
                return;
            }
            break;
        case etEXTBINARY:
            if (optimised && (node->FTokenOperator == eoIN || node->FTokenOperator == eoNOTIN ||
                              node->FTokenOperator == eoBETWEEN || node->FTokenOperator == eoNOTBETWEEN)) {
                IndexedList(node, bitmap, upperOperator);
                return;
            }
            break;
        default:
            break;
    }
    // Reached by nodes no index serves; the whole subtree is then evaluated record by record,
    // without a bitmap for each of its parts.
    cursor.ScanRecordsForFilter(bitmap, node, nullptr, nullptr, upperOperator);
}

namespace {

// The field a condition tests: the operand itself or the argument of UPPER
// or LOWER around it.
const TExpToken* TestedField(const TExpToken* operand) {
    if (!operand) return nullptr;
    if (operand->FTokenType == etFIELD) return operand;
    if (IsUpperLowerOfField(operand)) return operand->FArgumentExpTokens[0];
    return nullptr;
}

}  // namespace

// An AND chain some of whose conditions one key range of a composite index
// answers: that range, then the other conditions over what it left.
bool TFilter::CompositeAnd(TExpToken* node, TDataBitmap& bitmap) {
    // Returns false with the bitmap untouched when no composite index fits. On success the bitmap
    // is a subset of the candidates it held on entry.
    TDataCursor& cursor = FDataCursor;
    std::vector<TExpToken*> conditions;
    TDataCursor::AndChainConditions(node, conditions);
    TDataCursor::TCompositeRange range;
    TDataBitmap found;
    found.SetBitCount(bitmap.BitCount());
    auto saved = cursor.SavePosition();
    try {
        if (!cursor.FindCompositeRange(conditions, range)) {
            // Needed although nothing was found, because the search may have switched the index
            // before giving up.
            cursor.RestorePosition(saved);
            return false;
        }
        cursor.CompositeRangeScan(range, found);
    } catch (...) {
        cursor.RestorePosition(saved);
        throw;
    }
    // Restored before the remaining conditions run, since they pick indexes of their own and save
    // the position themselves.
    cursor.RestorePosition(saved);
    found.AndBits(bitmap);
    std::vector<bool> answered(conditions.size(), false);
    for (size_t i : range.Answered) answered[i] = true;
    // Conditions the range did not answer run in their written order, each over what the previous
    // ones left. If the range answers conditions 0 and 1 of three, only condition 2 is evaluated
    // here.
    for (size_t i = 0; i < conditions.size(); ++i) {
        if (answered[i]) continue;
        TDataBitmap next;
        next.Assign(found);
        UpdateNode(conditions[i], next, eoAND);
        found.AndBits(next);
    }
    bitmap.Assign(found);
    return true;
}

// Tries an index led by the field, then one that has it as second field, and last a record scan.
// The saved position is restored on each way out, exceptions included.
void TFilter::IndexedComparison(TExpToken* node, TDataBitmap& bitmap, TExpOperator upperOperator) {
    TDataCursor& cursor = FDataCursor;
    const TExpToken* field = TestedField(node->FLeftExpToken);
    // A comparison token carries its own flag; for a plain operator, UPPER or LOWER around the
    // field asks for a case-insensitive index.
    const bool caseInsensitive =
        node->FTokenType == etCOMPARE ? node->FCaseInsensitive : IsUpperLowerOfField(node->FLeftExpToken);
    auto saved = cursor.SavePosition();
    if (!field || !node->FRightExpToken || !cursor.ChangeToIndexForFields(field->FFieldNumber, caseInsensitive, false)) {
        const int32_t partial = node->FTokenType == etCOMPARE ? node->FPartialLength : 0;
        bool done = false;
        try {
            // The second-field scan is tried for whole, case-sensitive comparisons. When it
            // declines, done stays false and the record scan below gives the answer.
            done = field && node->FRightExpToken && !caseInsensitive && partial == 0 &&
                   cursor.ChangeToIndexForSecondField(field->FFieldNumber) &&
                   cursor.SecondFieldScan(node->FTokenOperator, {node->FRightExpToken}, bitmap);
        } catch (...) {
            cursor.RestorePosition(saved);
            throw;
        }
        // The position is put back before the record scan, so that scan does not run on an index
        // chosen for the failed attempt.
        cursor.RestorePosition(saved);
        if (!done) cursor.ScanRecordsForFilter(bitmap, node, nullptr, nullptr, upperOperator);
        return;
    }
    try {
        const int32_t partial = node->FTokenType == etCOMPARE ? node->FPartialLength : 0;
        cursor.ComparisonScan(node->FTokenOperator, partial, node->FRightExpToken, bitmap);
    } catch (...) {
        cursor.RestorePosition(saved);
        throw;
    }
    cursor.RestorePosition(saved);
}

// The words are looked up in the full-text index and only the records that
// hold them all are tested; a text whose words no longer narrow the search
// (its parameter changed), or an index whose keys name no record, leaves the
// test to every record.
void TFilter::IndexedTextSearch(TExpToken* node, TDataBitmap& bitmap, TExpOperator upperOperator) {
    TDataCursor& cursor = FDataCursor;
    uint16_t fieldNum = 0;
    std::string fieldName, text;
    // Collected apart from bitmap, so the original candidates are still there for the full scan if
    // the index cannot answer.
    TDataBitmap found;
    found.SetBitCount(bitmap.BitCount());
    bool answered = false;
    auto saved = cursor.SavePosition();
    try {
        if (cursor.TextSearchCondition(node, fieldNum, fieldName, text))
            answered = cursor.TextSearchToBitmap(cursor.TextSearchKeyRanges(fieldNum, fieldName, text), found);
    } catch (...) {
        cursor.RestorePosition(saved);
        throw;
    }
    cursor.RestorePosition(saved);
    if (!answered) {
        cursor.ScanRecordsForFilter(bitmap, node, nullptr, nullptr, upperOperator);
        return;
    }
    // The index result is a superset, so the condition itself is tested on each record found. The
    // incoming candidates are not consulted, which leaves the ANDing to the caller.
    cursor.ScanRecordsForFilter(found, node, nullptr, nullptr, eoAND);
    bitmap.Assign(found);
}

void TFilter::IndexedList(TExpToken* node, TDataBitmap& bitmap, TExpOperator upperOperator) {
    TDataCursor& cursor = FDataCursor;
    // Argument 0 is the tested operand and the values follow it: two bounds for BETWEEN, one or
    // more entries for IN.
    const TExpToken* tested = node->GetArgumentExpToken(0);
    const TExpToken* field = TestedField(tested);
    const bool caseInsensitive = IsUpperLowerOfField(tested);
    auto saved = cursor.SavePosition();
    if (!field || node->ArgumentCount() < 2 ||
        !cursor.ChangeToIndexForFields(field->FFieldNumber, caseInsensitive, false)) {
        bool done = false;
        try {
            // BETWEEN is the one list operator handed to the second-field scan; IN, NOT IN and NOT
            // BETWEEN go on to the record scan.
            done = field && node->FTokenOperator == eoBETWEEN && node->ArgumentCount() == 3 && !caseInsensitive &&
                   cursor.ChangeToIndexForSecondField(field->FFieldNumber) &&
                   cursor.SecondFieldScan(eoBETWEEN, {node->GetArgumentExpToken(1), node->GetArgumentExpToken(2)},
                                          bitmap);
        } catch (...) {
            cursor.RestorePosition(saved);
            throw;
        }
        cursor.RestorePosition(saved);
        if (!done) cursor.ScanRecordsForFilter(bitmap, node, nullptr, nullptr, upperOperator);
        return;
    }
    try {
        const TExpOperator op = node->FTokenOperator;
        if (op == eoBETWEEN || op == eoNOTBETWEEN) {
            cursor.RangeScan(op, node->GetArgumentExpToken(1), node->GetArgumentExpToken(2), bitmap);
        } else {
            // IN is the union of equality scans and NOT IN the intersection of inequality scans:
            // NOT IN (3, 5) keeps the records that are in both "<> 3" and "<> 5".
            const TExpOperator each = op == eoIN ? eoEQ : eoNE;
            TDataBitmap result, one;
            for (size_t i = 1; i < node->ArgumentCount(); ++i) {
                one.SetBitCount(bitmap.BitCount());
                cursor.ComparisonScan(each, 0, node->GetArgumentExpToken(i), one);
                // The first scan is assigned, not combined, because ANDing into an empty result
                // would keep it empty.
                if (i == 1)
                    result.Assign(one);
                else if (op == eoIN)
                    result.OrBits(one);
                else
                    result.AndBits(one);
            }
            // Replaced after the last scan, so an exception part way leaves the candidates as they
            // were.
            bitmap.Assign(result);
        }
    } catch (...) {
        cursor.RestorePosition(saved);
        throw;
    }
    cursor.RestorePosition(saved);
}

// Shared by VerifyRecord and UpdateRecord. The bitmap is first sized to the table's slots, since a
// newly added record may lie past its end, and the bit is set so that the record enters the
// evaluation as a candidate.
bool TFilter::EvaluateRecord(int32_t recordNumber, const uint8_t* recordBuffer) {
    FFilterBitmap.SetBitCount(FDataCursor.FDataTable->PhysicalRecordsUsed());
    FFilterBitmap.SetBit(recordNumber);
    // Noted before the evaluation, so the changed bit is on record even if evaluating throws.
    FDataCursor.NoteFilterBitTouched(recordNumber);
    return FDataCursor.EvaluateFilterRecord(recordBuffer, recordNumber, FCallbackFunction, FClientData,
                                            FFilterTokens, FFilterBitmap);
}

// Not a mere query: it goes through EvaluateRecord and so changes the record's bit in the bitmap
// as well as returning the answer.
bool TFilter::VerifyRecord(int32_t recordToVerify, const uint8_t* recordBuffer) {
    return EvaluateRecord(recordToVerify, recordBuffer);
}

void TFilter::UpdateRecord(int32_t recordToUpdate, const uint8_t* recordBuffer) {
    EvaluateRecord(recordToUpdate, recordBuffer);
}

void TFilter::DeleteRecord(int32_t recordDeleted) {
    FFilterBitmap.ClearBit(recordDeleted);
    FDataCursor.NoteFilterBitTouched(recordDeleted);
}

// Changes values in the tree and leaves the bitmap alone, so Update must run afterwards for the
// records to match the new outer record.
void TFilter::ResetFilterExpression(const uint8_t* recordBuffer, void* clientData,
                                    pEvaluateFieldCallback fieldCallback, int32_t localeID) {
    if (!FFilterTokens) return;
    std::vector<TExpToken*> pending{FFilterTokens};
    while (!pending.empty()) {
        TExpToken* token = pending.back();
        pending.pop_back();
        if (!token) continue;
        if (token->FTokenType == etCONST && token->FParamExpToken) {
            // The holder owns the evaluated tree; its value is copied into the token, which stays
            // a constant in place, so pointers to it and its index use remain valid.
            TExpTreeHolder value(
                EvaluateToConstant(token, token->FParamExpToken, recordBuffer, clientData, fieldCallback, localeID));
            // When the evaluation yields no tree, the constant keeps its previous value and NULL
            // flag.
            if (value.Tree) {
                token->CopyValue(*value.Tree);
                token->FIsNull = value.Tree->FIsNull;
            }
            // The parameter expression is not walked itself; it was just evaluated as a whole.
            continue;
        }
        switch (token->FTokenType) {
            // Children may be pushed as null, since the loop skips null entries when it pops them.
            case etUNARY:
                pending.push_back(token->FLeftExpToken);
                break;
            case etBINARY:
            case etCOMPARE:
                pending.push_back(token->FLeftExpToken);
                pending.push_back(token->FRightExpToken);
                break;
            case etEXTBINARY:
            case etFUNC:
                for (TExpToken* argument : token->FArgumentExpTokens) pending.push_back(argument);
                break;
            default:
                break;
        }
    }
}

// ---- the owner's list of filters ----

TCursorTextSource* TDataCursor::FilterTextSource() {
    // Created on first use and then shared by later calls; the filter list owns it and deletes it
    // in its destructor.
    if (!FFilters.TextSource) FFilters.TextSource = new TCursorTextSource(*this);
    return FFilters.TextSource;
}

TDataCursor::TFilterList::~TFilterList() {
    // Each filter's destructor removes itself from the cursor's FFilterHandles, so that table must
    // still exist while this list is destroyed.
    for (TFilter* filter : Items) delete filter;
    Items.clear();
    delete Parser;
    delete Verifier;
    delete Prepared;
    delete TextSource;
}

}  // namespace quarry
