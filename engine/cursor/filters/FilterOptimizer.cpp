// The filter optimiser: per condition, whether an index of the table answers
// it (olFull), narrows it (olPartial) or not at all (olNone), with estimated
// counts and costs that put the cheapest condition of every AND chain first,
// and the choice of the index for a field.
#include <cmath>
#include <cstring>

#include "engine/core/database/DataTable.h"
#include "engine/core/tables/FieldTypes.h"
#include "engine/core/tables/IndexFile.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "engine/expr/ExpAnalysis.h"

namespace quarry {

// One indexed side is enough to narrow an AND, since the other can be tested on the records that
// are left: olFull with olNone gives olPartial.
TOptimizeLevel TDataCursor::EvaluateAndOptimizeLevels(TOptimizeLevel leftLevel, TOptimizeLevel rightLevel) {
    if (leftLevel == olNone && rightLevel == olNone) return olNone;
    if (leftLevel == olFull && rightLevel == olFull) return olFull;
    return olPartial;
}

// An OR needs an index on both sides. With olFull and olNone the result is olNone, because a
// record may pass through the side without an index and so all records have to be looked at.
TOptimizeLevel TDataCursor::EvaluateOrOptimizeLevels(TOptimizeLevel leftLevel, TOptimizeLevel rightLevel) {
    if (leftLevel == olFull && rightLevel == olFull) return olFull;
    if (leftLevel != olNone && rightLevel != olNone) return olPartial;
    return olNone;
}

// Moves the cursor to an index whose first key field is the given field and returns true; on false
// the index position is unchanged. The caller has to save and restore the position, as
// GetExpressionOptimizeLevel does.
bool TDataCursor::ChangeToIndexForFields(uint16_t fieldNum, bool isCaseInsensitive, bool anyIndex) {
    const TFieldDefinition* field = !FDataTable || fieldNum == 0 ? nullptr : FDataTable->GetFieldDefinitionByPos(fieldNum);
    if (!field) return false;
    const bool isString = field->DataType == ftString;
    int best = -1;
    uint16_t bestSize = 0;
    for (int pos = 0; pos <= FDataTable->IndexCount(); ++pos) {
        const TIndexDefinition* d = FDataTable->GetIndexDefinition(uint8_t(pos));
        if (!d || d->KeyFieldCount == 0 || d->KeyFields[0] != fieldNum) continue;
        // The case setting of an index matters for text columns alone; an integer column accepts
        // an index of either kind, and anyIndex drops the test for text too.
        if (!anyIndex && (d->KeyCaseInsensitive != 0) != isCaseInsensitive && isString) continue;
        // The shortest key wins, as it costs the fewest bytes to read, and the first one found
        // wins a tie: of key sizes 20, 12 and 12 the second index is taken.
        if (best < 0 || d->KeySize < bestSize) {
            best = pos;
            bestSize = d->KeySize;
        }
    }
    if (best < 0) return false;
    InternalSetIndexPos(uint8_t(best));
    return true;
}

namespace {

// Whole values whose keys order as the values and meet only when equal.
bool SecondFieldType(uint8_t dataType) {
    switch (dataType) {
        case ftDate: case ftTime: case ftTimestamp: case ftSmallInt: case ftInteger: case ftWord: case ftLargeInt:
        case ftBoolean:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Looks for an index such as (Region, Day) when the condition is on Day. Both leading fields must
// be ascending and the first must be a different field. A result of true means SecondFieldRanges
// can work on the index now selected.
bool TDataCursor::ChangeToIndexForSecondField(uint16_t fieldNum) {
    const TFieldDefinition* field = !FDataTable || fieldNum == 0 ? nullptr : FDataTable->GetFieldDefinitionByPos(fieldNum);
    if (!field || !SecondFieldType(field->DataType)) return false;
    int best = -1;
    uint16_t bestSize = 0;
    for (int pos = 0; pos <= FDataTable->IndexCount(); ++pos) {
        const TIndexDefinition* d = FDataTable->GetIndexDefinition(uint8_t(pos));
        if (!d || d->KeyFieldCount < 2 || d->KeyFields[1] != fieldNum || d->KeyFields[0] == fieldNum) continue;
        if (d->KeyDescendingFields[0] != 0 || d->KeyDescendingFields[1] != 0) continue;
        if (best < 0 || d->KeySize < bestSize) {
            best = pos;
            bestSize = d->KeySize;
        }
    }
    if (best < 0) return false;
    InternalSetIndexPos(uint8_t(best));
    // Checked once more on the key definition the cursor has after the switch. A false at this
    // point leaves the new index selected, which the RestorePosition of the optimiser undoes.
    return FKeyFieldCount >= 2 && FKeyDescendingFields[0] == 0 && FKeyDescendingFields[1] == 0 &&
           FKeyFieldDefinitions[1].FieldNum == fieldNum;
}

namespace {

// Yields the column a condition tests: the operand itself or, where allowed, the column inside an
// upper or lower call. Null for anything else, such as Age + 1, which makes the condition count as
// not indexed.
const TExpToken* ConditionField(const TExpToken* operand, bool allowUpperLower) {
    if (!operand) return nullptr;
    if (operand->FTokenType == etFIELD) return operand;
    if (allowUpperLower && IsUpperLowerOfField(operand)) return operand->FArgumentExpTokens[0];
    return nullptr;
}

// Whether a constant can be put in key form for the field exactly: the same
// type (the fold converts constants to the column's type where that is
// exact), and a text that fits the field; NULL always can.
bool ConstantFitsField(const TFieldDefinition& field, const TExpToken* constant) {
    if (!constant || constant->FTokenType != etCONST) return false;
    // Tested before the types, so a NULL passes for a column of any type, including those refused
    // just below.
    if (constant->FIsNull) return true;
    switch (field.DataType) {
        case ftBlob: case ftBCD: case ftBytes: case ftVarBytes: case ftUnknown: return false;
        default: break;
    }
    if (constant->FDataType != field.DataType) return false;
    if (field.DataType == ftString) {
        const size_t limit = size_t(std::max(constant->ValueBufferSize(), 0));
        const size_t length = strnlen(constant->Text(), limit);
        // The data size of a text column has to hold the closing zero byte as well: with size 11 a
        // text of 10 bytes fits and one of 11 does not. The scan is bounded by the buffer, so a
        // value without a closing zero is not read past its end.
        return length + 1 <= field.DataSize;
    }
    // A value buffer shorter than the column's data could not supply all the bytes of a key.
    return constant->ValueBufferSize() >= int32_t(field.DataSize);
}

}  // namespace

// Estimates how many records a comparison selects by counting keys of the current index. The index
// must already be chosen, since the first key field is the one compared and fieldToken is not
// used. Without key statistics or without a key the count is 0.
int32_t TDataCursor::GetOptimizationCount(TExpOperator op, TExpToken* fieldToken, TExpToken* constantToken,
                                          int32_t partialLength) {
    (void)fieldToken;
    if (FNoKeyStatistics || FKeyFieldCount == 0) return 0;
    const TFieldDefinition& field = FKeyFieldDefinitions[0];
    const bool isString = field.DataType == ftString;
    const uint16_t size = GetFieldKeySize(field);
    std::vector<uint8_t> key(MaxKeyBufferSize, 0);
    // ConstantToKey returning false is taken as a NULL constant.
    const bool isNull = !ConstantToKey(constantToken, key.data());
    // Nothing is counted for less than NULL, nor for greater than NULL on a column that is not
    // text.
    if (isNull && ((!isString && (op == eoGT || op == eoLT)) || (isString && op == eoLT))) return 0;
    auto count = [&](TExpOperator o, bool includeNulls, int32_t p) {
        // Each count works on its own copy of the key, because the range builder gets writable
        // buffers and the plain not-equal case below counts twice from the same constant.
        std::vector<uint8_t> b(key), e(MaxKeyBufferSize, 0);
        BuildFilterKeyRange(o, field.DataType, includeNulls, isNull, b.data(), e.data(), p, size);
        return CountKeysInRange(b.data(), e.data());
    };
    if (op == eoNE && !isNull) {
        // For not equal with a prefix, the records outside the prefix are what remains of the
        // table: 1000 records with 40 keys in the prefix give 960. The result is held at 0 or
        // above.
        if (partialLength > 0) return std::max(0, FDataTable->PhysicalRecordsUsed() - count(eoNE, true, partialLength));
        // Not equal is everything below the value plus everything above it, as one range cannot
        // leave out its middle.
        return count(eoLT, true, 0) + count(eoGT, true, 0);
    }
    return count(op, false, partialLength);
}

namespace {
// Estimated bytes for reading the keys, with a surcharge of 0.4 without compression and 0.3 with
// it. 100 keys of 20 bytes are 2000 bytes, so the cost is 2800 or 2600. The product is formed in
// 64 bits so that large counts do not overflow.
int64_t IndexCost(int64_t count, uint16_t keySize, uint8_t compression) {
    const int64_t bytes = count * keySize;
    return bytes + int64_t(std::trunc(double(bytes) * (compression == icNone ? 0.4 : 0.3)));
}
}  // namespace

// Walks the tree from the bottom up and writes level and, if asked, count and cost into each node
// it visits; RewriteExpression and CompareCosts read them from there. The walk moves the cursor
// from index to index, so the position is saved first and restored on both ways out.
TOptimizeLevel TDataCursor::GetExpressionOptimizeLevel(TExpToken* nextToken, bool calculateCosts) {
    if (!nextToken || !FDataTable) return olNone;
    TSavedPosition saved = SavePosition();
    const int32_t used = FDataTable->PhysicalRecordsUsed();
    const int64_t recordSize = FRecordSize;
    // Decides one node; the walk is as deep as the tree, which the parser bounds.
    std::function<TOptimizeLevel(TExpToken*)> level = [&](TExpToken* node) -> TOptimizeLevel {
        if (!node) return olNone;
        if (calculateCosts) {
            // The starting figure is a scan of the whole table: 10000 records of 200 bytes cost
            // 2000000. A node keeps it unless an index or its operands supply something better.
            node->FOptimizeCount = used;
            node->FOptimizeCost = int64_t(used) * recordSize;
        }
        node->FOptimizeLevel = olNone;
        // Tells whether an index can answer one condition, leaves that index selected and fills in
        // the node's figures. All constants have to fit the column; a single one that does not
        // sends the whole condition to the record test.
        auto indexed = [&](TExpOperator op, const TExpToken* fieldNode, const std::vector<TExpToken*>& constants,
                           bool caseInsensitive, int32_t partialLength) -> bool {
            const TFieldDefinition* tableField = !fieldNode || fieldNode->FFieldNumber == 0
                                                     ? nullptr
                                                     : FDataTable->GetFieldDefinitionByPos(fieldNode->FFieldNumber);
            if (!tableField) return false;
            const TFieldDefinition& field = *tableField;
            for (const TExpToken* c : constants)
                if (!ConstantFitsField(field, c)) return false;
            // Under a locale's collation the strings that share a prefix do
            // not lie together in the index (case and accents order after the
            // letters), so a prefix comparison is tested record by record.
            if (field.DataType == ftString && FLocaleID != 0 && partialLength > 0) return false;
            if (!ChangeToIndexForFields(fieldNode->FFieldNumber, caseInsensitive, false)) {
                // The second field of an index whose first has few values.
                if (caseInsensitive || partialLength > 0 || !ChangeToIndexForSecondField(fieldNode->FFieldNumber))
                    return false;
                int64_t count = 0;
                const std::vector<const TExpToken*> bounds(constants.begin(), constants.end());
                // Called even when no costs are wanted, because its result decides whether the
                // index is usable. With costs, the keys of each range it reports are added up.
                if (!SecondFieldRanges(op, bounds, [&](const uint8_t* b, const uint8_t* e) {
                        if (calculateCosts) count += CountKeysInRange(b, e);
                    }))
                    return false;
                if (calculateCosts) {
                    // The node's count has 32 bits, so the 64-bit sum is capped before it is
                    // stored.
                    count = std::min<int64_t>(count, INT32_MAX);
                    node->FOptimizeCount = int32_t(count);
                    node->FOptimizeCost = IndexCost(count, FKeySize, FKeyCompressionType);
                }
                return true;
            }
            if (calculateCosts) {
                int64_t count = 0;
                if (op == eoIN || op == eoNOTIN) {
                    // The counts of the single values are added: IN (1, 2, 3) with 10, 5 and 20
                    // keys gives 35.
                    for (TExpToken* c : constants)
                        count += GetOptimizationCount(op == eoIN ? eoEQ : eoNE, const_cast<TExpToken*>(fieldNode), c,
                                                      0);
                } else if (op == eoBETWEEN || op == eoNOTBETWEEN) {
                    // Both bounds hold at once, so the range cannot have more keys than either
                    // side alone: with 700 keys from the lower bound up and 400 keys up to the
                    // upper bound, the estimate is 400.
                    count = std::min(
                        GetOptimizationCount(eoGE, const_cast<TExpToken*>(fieldNode), constants[0], 0),
                        GetOptimizationCount(eoLE, const_cast<TExpToken*>(fieldNode), constants[1], 0));
                } else {
                    count = GetOptimizationCount(op, const_cast<TExpToken*>(fieldNode), constants[0], partialLength);
                }
                count = std::min<int64_t>(count, INT32_MAX);
                node->FOptimizeCount = int32_t(count);
                node->FOptimizeCost = IndexCost(count, FKeySize, FKeyCompressionType);
            }
            return true;
        };
        TOptimizeLevel result = olNone;
        if (!ExpressionHasField(node)) {
            // A part without a column has the same value for all records, so no index is needed to
            // decide it.
            result = olFull;
        } else if (node->FTokenType == etUNARY && node->FTokenOperator == eoNOT) {
            const TOptimizeLevel operand = level(node->FLeftExpToken);
            // A NOT reaches olPartial at best, even over an operand that is olFull. Its cost
            // therefore adds reading the counted records: 50 records of 200 bytes add 10000.
            result = operand != olNone ? olPartial : olNone;
            if (calculateCosts && node->FLeftExpToken) {
                node->FOptimizeCount = node->FLeftExpToken->FOptimizeCount;
                node->FOptimizeCost =
                    node->FLeftExpToken->FOptimizeCost + int64_t(node->FLeftExpToken->FOptimizeCount) * recordSize;
            }
        } else if (node->FTokenType == etUNARY && (node->FTokenOperator == eoMINUS || node->FTokenOperator == eoPLUS)) {
            // A sign does not change which records are read, so level and figures pass through
            // from the operand.
            result = level(node->FLeftExpToken);
            if (calculateCosts && node->FLeftExpToken) {
                node->FOptimizeCount = node->FLeftExpToken->FOptimizeCount;
                node->FOptimizeCost = node->FLeftExpToken->FOptimizeCost;
            }
        } else if (node->FTokenType == etBINARY && (node->FTokenOperator == eoAND || node->FTokenOperator == eoOR)) {
            TExpToken* l = node->FLeftExpToken;
            TExpToken* r = node->FRightExpToken;
            // The returned levels are not used, because the composite range and the cost
            // comparison below may still change them; the result is formed from the nodes' fields
            // afterwards.
            level(l);
            level(r);
            if (node->FTokenOperator == eoAND) {
                // Conditions that one range of a composite index answers
                // cost that range's keys each.
                std::vector<TExpToken*> chain;
                // With an index on (A, B), the condition A = 1 AND B = 2 is one range, so both
                // conditions become olFull with the same count and cost instead of the figures of
                // two separate lookups.
                AndChainConditions(node, chain);
                TCompositeRange composite;
                if (FindCompositeRange(chain, composite)) {
                    const int32_t count = calculateCosts ? CountCompositeRange(composite) : 0;
                    for (size_t i : composite.Answered) {
                        chain[i]->FOptimizeLevel = olFull;
                        if (!calculateCosts) continue;
                        chain[i]->FOptimizeCount = count;
                        chain[i]->FOptimizeCost = IndexCost(count, FKeySize, FKeyCompressionType);
                    }
                }
                if (calculateCosts && l && r) {
                    if (r->FOptimizeCost > l->FOptimizeCost) {
                        // Once the cheaper side has run, its records may cost less to read than
                        // the other side's index. Say left has count 10 and cost 280, right costs
                        // 50000 and a record has 200 bytes: 10 * 200 = 2000 is less than 50000, so
                        // right becomes olNone with count 10 and cost 2000, and the AND costs
                        // 2280.
                        if (int64_t(l->FOptimizeCount) * recordSize < r->FOptimizeCost) {
                            r->FOptimizeLevel = olNone;
                            r->FOptimizeCount = l->FOptimizeCount;
                            r->FOptimizeCost = int64_t(l->FOptimizeCount) * recordSize;
                        }
                        // An AND cannot select more records than its smaller side does.
                        node->FOptimizeCount = std::min(l->FOptimizeCount, r->FOptimizeCount);
                        node->FOptimizeCost = l->FOptimizeCost + r->FOptimizeCost;
                    } else if (r->FOptimizeCost == l->FOptimizeCost) {
                        node->FOptimizeCount = std::min(l->FOptimizeCount, r->FOptimizeCount);
                        // Equal costs are counted once. This is the case for two conditions
                        // answered by the same composite range, whose keys are read a single time.
                        node->FOptimizeCost = l->FOptimizeCost;
                    } else {
                        // The same test with the sides exchanged: here the right side is cheaper
                        // and the left one may give up its index.
                        if (int64_t(r->FOptimizeCount) * recordSize < l->FOptimizeCost) {
                            l->FOptimizeLevel = olNone;
                            l->FOptimizeCount = r->FOptimizeCount;
                            l->FOptimizeCost = int64_t(r->FOptimizeCount) * recordSize;
                        }
                        node->FOptimizeCount = std::min(l->FOptimizeCount, r->FOptimizeCount);
                        node->FOptimizeCost = l->FOptimizeCost + r->FOptimizeCost;
                    }
                }
                // Read after a side may have lost its index: olFull beside a side set to olNone
                // gives olPartial, so the records are still tested.
                result = EvaluateAndOptimizeLevels(l ? l->FOptimizeLevel : olNone, r ? r->FOptimizeLevel : olNone);
            } else {
                result = EvaluateOrOptimizeLevels(l ? l->FOptimizeLevel : olNone, r ? r->FOptimizeLevel : olNone);
                if (calculateCosts && result != olNone && l && r) {
                    // Both sides have to be read, so counts and costs add up, and a record found
                    // by both is counted twice. The sum is formed in 64 bits and capped. With
                    // olNone the figures of the full scan stay.
                    node->FOptimizeCount = int32_t(std::min<int64_t>(
                        int64_t(l->FOptimizeCount) + int64_t(r->FOptimizeCount), INT32_MAX));
                    node->FOptimizeCost = l->FOptimizeCost + r->FOptimizeCost;
                }
            }
        } else if (node->FTokenType == etBINARY && node->FTokenOperator >= eoEQ && node->FTokenOperator <= eoLE) {
            // A full-text search is answered from the full-text index when its
            // words narrow it (else record by record, as every record passes).
            if (IsTextSearchCall(node->FLeftExpToken)) {
                uint16_t fieldNum = 0;
                std::string fieldName, text;
                if (TextSearchCondition(node, fieldNum, fieldName, text)) {
                    // No ranges means the words do not narrow the search, and the node stays at
                    // olNone with the figures of the full scan.
                    const std::vector<std::vector<uint8_t>> ranges = TextSearchKeyRanges(fieldNum, fieldName, text);
                    if (!ranges.empty()) {
                        result = olFull;
                        // The index's key counts are its only figure: no
                        // statistics, and no I/O cost is shown for it.
                        if (calculateCosts) {
                            node->FOptimizeCount = TextSearchCount(ranges);
                            node->FOptimizeCost = 0;
                        }
                    }
                }
            } else {
                // An index that ignores case is asked for only if the column stands inside an
                // upper or lower call and the comparison ignores case. A bare column looks for a
                // case-sensitive index.
                const bool upperLower = node->FCaseInsensitive && IsUpperLowerOfField(node->FLeftExpToken);
                const TExpToken* field = ConditionField(node->FLeftExpToken, node->FCaseInsensitive);
                if (indexed(node->FTokenOperator, field, {node->FRightExpToken}, upperLower, 0)) result = olFull;
            }
        } else if (node->FTokenType == etCOMPARE) {
            const TExpToken* field = ConditionField(node->FLeftExpToken, node->FCaseInsensitive);
            // Here the node's own flag is enough to ask for an index that ignores case, even on a
            // bare column.
            const bool caseInsensitive = node->FCaseInsensitive || IsUpperLowerOfField(node->FLeftExpToken);
            if (indexed(node->FTokenOperator, field, {node->FRightExpToken}, caseInsensitive,
                        node->FPartialLength)) {
                // Not equal with a prefix stays olPartial, so the cost of reading the counted
                // records is added to that of the keys.
                result = node->FTokenOperator == eoNE && node->FPartialLength > 0 ? olPartial : olFull;
                if (calculateCosts && result == olPartial)
                    node->FOptimizeCost += int64_t(node->FOptimizeCount) * recordSize;
            }
        } else if (node->FTokenType == etEXTBINARY &&
                   (node->FTokenOperator == eoIN || node->FTokenOperator == eoNOTIN ||
                    node->FTokenOperator == eoBETWEEN || node->FTokenOperator == eoNOTBETWEEN)) {
            const bool between = node->FTokenOperator == eoBETWEEN || node->FTokenOperator == eoNOTBETWEEN;
            const TExpToken* tested = node->GetArgumentExpToken(0);
            const bool upperLower = node->FCaseInsensitive && IsUpperLowerOfField(tested);
            const TExpToken* field = ConditionField(tested, node->FCaseInsensitive);
            // Argument 0 is the tested operand and the rest are the constants. The check on the
            // count keeps the start from passing the end when there are no arguments.
            std::vector<TExpToken*> constants(node->FArgumentExpTokens.begin() + (node->ArgumentCount() > 0 ? 1 : 0),
                                              node->FArgumentExpTokens.end());
            // BETWEEN needs exactly its two bounds, as the estimate reads constants[0] and
            // constants[1]; a list needs at least one value.
            const bool shape = between ? constants.size() == 2 : !constants.empty();
            if (shape && indexed(node->FTokenOperator, field, constants, upperLower, 0)) result = olFull;
        }
        node->FOptimizeLevel = result;
        return result;
    };
    TOptimizeLevel result;
    try {
        result = level(nextToken);
    } catch (...) {
        // Restored here too, so an error during the walk does not leave the cursor on an index
        // picked for an estimate.
        RestorePosition(saved);
        throw;
    }
    RestorePosition(saved);
    return result;
}

// Returns the operand that should run first. Ties go to the left, which keeps the written order.
// Without costs, or with equal ones, the right side wins only by a better level, olFull before
// olPartial before olNone.
TExpToken* TDataCursor::CompareCosts(TExpToken* leftToken, TExpToken* rightToken, bool useCosts) {
    const bool leftOptimised = leftToken->FOptimizeLevel != olNone;
    const bool rightOptimised = rightToken->FOptimizeLevel != olNone;
    if (useCosts && leftToken->FOptimizeCost != rightToken->FOptimizeCost) {
        // Being cheaper is not enough for the right side if it has no index while the left one
        // does.
        if (rightToken->FOptimizeCost < leftToken->FOptimizeCost && (rightOptimised || !leftOptimised))
            return rightToken;
        return leftToken;
    }
    if ((!leftOptimised && rightOptimised) ||
        (leftToken->FOptimizeLevel == olPartial && rightToken->FOptimizeLevel == olFull))
        return rightToken;
    return leftToken;
}

// Finds the best single condition in a chain of ANDs; any other node, an OR for instance, counts
// as one condition with all that is below it. On the way down it renews parent and level, which
// earlier exchanges may have left out of date.
TExpToken* TDataCursor::GetSmallestCost(TExpToken* upperToken, TExpToken* nextToken, bool useCosts) {
    nextToken->FUpperExpToken = upperToken;
    nextToken->FLevel = upperToken->FLevel + 1;
    if (nextToken->FTokenType != etBINARY || nextToken->FTokenOperator != eoAND || !nextToken->FLeftExpToken ||
        !nextToken->FRightExpToken)
        return nextToken;
    TExpToken* left = GetSmallestCost(nextToken, nextToken->FLeftExpToken, useCosts);
    TExpToken* right = GetSmallestCost(nextToken, nextToken->FRightExpToken, useCosts);
    return CompareCosts(left, right, useCosts);
}

// Brings the cheapest condition of an AND chain to the left of its top node, then does the same
// for both operands. It reads the levels and costs stored by GetExpressionOptimizeLevel, which has
// to run first. The result tells whether anything moved.
bool TDataCursor::RewriteExpression(TExpToken* nextToken, bool useCosts) {
    if (!nextToken) return false;
    nextToken->FLevel = 1;
    if (nextToken->FTokenType != etBINARY || nextToken->FTokenOperator != eoAND || !nextToken->FLeftExpToken ||
        !nextToken->FRightExpToken)
        return false;
    TExpToken* left = GetSmallestCost(nextToken, nextToken->FLeftExpToken, useCosts);
    TExpToken* right = GetSmallestCost(nextToken, nextToken->FRightExpToken, useCosts);
    bool moved = false;
    if (CompareCosts(left, right, useCosts) == left) {
        // The left condition is best but lies deeper than the right one. In (a AND b) AND c with a
        // best, exchanging a and c gives (c AND b) AND a, and the swap then gives a AND (c AND b).
        if (right->FLevel < left->FLevel) {
            ExchangeExpressionNodes(left, right);
            SwapOperands(nextToken);
            moved = true;
        }
    } else {
        // The right condition is best. In a AND (b AND c) with c best, exchanging a and c gives c
        // AND (b AND a). If the left one is not higher up, swapping the operands is enough: (a AND
        // b) AND c becomes c AND (a AND b).
        if (left->FLevel < right->FLevel)
            ExchangeExpressionNodes(left, right);
        else
            SwapOperands(nextToken);
        moved = true;
    }
    // Both results are stored before they are joined, since calling the second inside the || would
    // skip the right operand whenever something had already moved.
    const bool leftMoved = RewriteExpression(nextToken->FLeftExpToken, useCosts);
    const bool rightMoved = RewriteExpression(nextToken->FRightExpToken, useCosts);
    return moved || leftMoved || rightMoved;
}

}  // namespace quarry
