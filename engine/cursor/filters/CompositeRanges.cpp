// One key range of a composite index for the conditions of an AND chain that
// fix its leading fields and bound the next one: a register's
// "FileID = x AND TransDate BETWEEN a AND b" over (FileID, TransDate, ...)
// reads only the keys of that file and those dates.
#include <cstring>

#include "engine/core/database/DataTable.h"
#include "engine/core/tables/FieldTypes.h"
#include "engine/core/tables/IndexFile.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "engine/expr/ExpAnalysis.h"

namespace quarry {

namespace {

// Whole values whose keys order as the values and meet only when equal.
bool OrderedType(uint8_t dataType) {
    switch (dataType) {
        case ftDate: case ftTime: case ftTimestamp: case ftSmallInt: case ftInteger: case ftWord: case ftLargeInt:
        case ftBoolean:
            return true;
        default:
            return false;
    }
}

// One condition in the form the range can take: field op constant(s).
struct TShape {
    uint16_t FieldNum = 0;
    TExpOperator Op = eoNOTDEFINED;
    const TExpToken* Low = nullptr;   // the constant, or BETWEEN's lower bound
    const TExpToken* High = nullptr;  // BETWEEN's upper bound
};

// The field must be the left operand, so "5 = FileID" is not taken. Whether the constant suits the
// field is left to Fits, which needs the field's definition.
bool ShapeOf(const TExpToken* c, TShape& shape) {
    if (!c) return false;
    // Relies on the enumeration placing the comparison operators together from eoEQ to eoLE. eoNE
    // is left out because its matches lie on both sides of the constant and form no single key
    // range.
    if ((c->FTokenType == etBINARY || c->FTokenType == etCOMPARE) && c->FTokenOperator >= eoEQ &&
        c->FTokenOperator <= eoLE && c->FTokenOperator != eoNE) {
        // A case-insensitive or partial-length comparison also accepts values that differ from the
        // constant, so a key built from the constant would not cover them.
        if (c->FCaseInsensitive || (c->FTokenType == etCOMPARE && c->FPartialLength != 0)) return false;
        const TExpToken* field = c->FLeftExpToken;
        if (!field || field->FTokenType != etFIELD || !c->FRightExpToken) return false;
        shape.FieldNum = field->FFieldNumber;
        shape.Op = c->FTokenOperator;
        shape.Low = c->FRightExpToken;
        return shape.FieldNum != 0;
    }
    if (c->FTokenType == etEXTBINARY && c->FTokenOperator == eoBETWEEN && c->ArgumentCount() == 3 &&
        !c->FCaseInsensitive) {
        const TExpToken* field = c->GetArgumentExpToken(0);
        if (!field || field->FTokenType != etFIELD) return false;
        shape.FieldNum = field->FFieldNumber;
        shape.Op = eoBETWEEN;
        shape.Low = c->GetArgumentExpToken(1);
        shape.High = c->GetArgumentExpToken(2);
        return shape.FieldNum != 0;
    }
    return false;
}

// A non-NULL constant of the field's type that its key holds exactly.
bool Fits(const TFieldDefinition& field, const TExpToken* constant) {
    if (!constant || constant->FTokenType != etCONST || constant->FIsNull) return false;
    // The types must be identical, since part copies the constant's bytes into the key value
    // without converting them.
    if (constant->FDataType != field.DataType || field.DataSize == 0) return false;
    if (field.DataType == ftString) {
        const size_t limit = size_t(std::max(constant->ValueBufferSize(), 0));
        // The terminator has to fit as well: with a DataSize of 11, ten characters pass (10 + 1 <=
        // 11) and eleven do not. A cut text would make a key that equals other values.
        return constant->Value() && strnlen(constant->Text(), limit) + 1 <= field.DataSize;
    }
    // part copies DataSize bytes out of the constant, so its buffer must hold at least that many.
    return OrderedType(field.DataType) && constant->Value() && constant->ValueBufferSize() >= int32_t(field.DataSize);
}

}  // namespace

// Flattens nested ANDs with an explicit stack instead of recursion and appends to conditions
// without clearing it. A node that is not a complete AND, such as an OR, goes in whole as one
// condition.
void TDataCursor::AndChainConditions(TExpToken* node, std::vector<TExpToken*>& conditions) {
    std::vector<TExpToken*> pending{node};
    while (!pending.empty()) {
        TExpToken* n = pending.back();
        pending.pop_back();
        if (!n) continue;
        if (n->FTokenType == etBINARY && n->FTokenOperator == eoAND && n->FLeftExpToken && n->FRightExpToken) {
            // The right side is pushed first so that the left is popped first and the written
            // order survives: (A AND B) AND C gives A, B, C. TCompositeRange::Answered holds
            // positions in that order.
            pending.push_back(n->FRightExpToken);
            pending.push_back(n->FLeftExpToken);
            continue;
        }
        conditions.push_back(n);
    }
}

// Chooses the index that answers the most conditions and builds the key range for them. It
// switches the cursor to that index and may still return false afterwards, so callers save the
// position before the call and restore it after.
bool TDataCursor::FindCompositeRange(const std::vector<TExpToken*>& conditions, TCompositeRange& range) {
    if (!FDataTable || conditions.size() < 2) return false;
    std::vector<TShape> shapes(conditions.size());
    std::vector<bool> usable(conditions.size(), false);
    for (size_t i = 0; i < conditions.size(); ++i) usable[i] = ShapeOf(conditions[i], shapes[i]);
    // The conditions an index answers, field by field.
    auto cover = [&](const TIndexDefinition& d, std::vector<size_t>& answered) {
        answered.clear();
        if (d.KeyDescending != 0) return;
        for (int j = 0; j < d.KeyFieldCount && j < 128; ++j) {
            // Stopping here keeps what the earlier fields already answered; a descending field
            // ends the usable prefix and does not reject the index.
            if (d.KeyDescendingFields[j] != 0) return;
            const TFieldDefinition* field = FDataTable->GetFieldDefinitionByPos(d.KeyFields[j]);
            if (!field) return;
            const bool text = field->DataType == ftString;
            // Keys of a case-insensitive index do not tell "Abc" from "ABC", so an exact text
            // comparison cannot be answered from them.
            if (text && d.KeyCaseInsensitive != 0) return;
            int equal = -1, bound = -1;
            for (size_t i = 0; i < shapes.size(); ++i) {
                if (!usable[i] || shapes[i].FieldNum != d.KeyFields[j]) continue;
                // A condition that does not fit is passed over, not fatal: it stays out of
                // answered and the caller tests it separately.
                if (!Fits(*field, shapes[i].Low) || (shapes[i].High && !Fits(*field, shapes[i].High))) continue;
                if (shapes[i].Op == eoEQ) {
                    // The first equality on a field is taken. A second one, as in "A = 1 AND A =
                    // 2", is not answered and remains to be tested by the caller.
                    if (equal < 0) equal = int(i);
                } else if (!text && bound < 0) {
                    bound = int(i);
                }
            }
            // An equality wins over a bound on the same field, because with the field fixed the
            // keys stay contiguous and the next field can narrow them further.
            if (equal >= 0) {
                answered.push_back(size_t(equal));
                continue;
            }
            // A bound ends the prefix, since under several values of this field the next field's
            // keys no longer lie together. For "A = 7 AND B >= 3 AND C = 1" over (A, B, C), A and
            // B are answered and C is left.
            if (bound >= 0) answered.push_back(size_t(bound));
            return;
        }
    };
    int best = -1;
    uint16_t bestSize = 0;
    std::vector<size_t> answered, bestAnswered;
    for (int pos = 0; pos <= FDataTable->IndexCount(); ++pos) {
        const TIndexDefinition* d = FDataTable->GetIndexDefinition(uint8_t(pos));
        if (!d || d->KeyFieldCount < 2) continue;
        cover(*d, answered);
        // With a single answered condition there is nothing composite to gain, so the caller's
        // ordinary index paths take it.
        if (answered.size() < 2) continue;
        // More answered conditions win; on a tie the shorter key does, and on a full tie the index
        // found first stays.
        if (best < 0 || answered.size() > bestAnswered.size() ||
            (answered.size() == bestAnswered.size() && d->KeySize < bestSize)) {
            best = pos;
            bestSize = d->KeySize;
            bestAnswered = answered;
        }
    }
    if (best < 0) return false;
    // The key field definitions and key size used from here on are those of the active index, so
    // the switch must come before any key part is built.
    InternalSetIndexPos(uint8_t(best));
    if (FKeyFieldCount < int(bestAnswered.size())) return false;
    // The key parts of the fixed fields, then the bounds of the last one.
    std::vector<uint8_t> begin(MaxKeyBufferSize, 0), end(MaxKeyBufferSize, 0);
    size_t offset = 0;
    // Writes one key part at the current offset, which is captured by reference and advanced by
    // the loop below.
    auto part = [&](size_t j, const TExpToken* constant, uint8_t* key) {
        const TFieldDefinition& field = FKeyFieldDefinitions[j];
        std::vector<uint8_t> value(size_t(field.DataSize) + 1, 0);
        if (field.DataType == ftString) {
            const char* text = constant->Text();
            // At most DataSize - 1 characters are copied into the zeroed buffer, so the value
            // keeps its terminator.
            std::memcpy(value.data(), text, strnlen(text, size_t(field.DataSize) - 1));
        } else {
            std::memcpy(value.data(), constant->Value(), field.DataSize);
        }
        key[offset] = 1;
        FieldValueToKey(field, value.data(), key + offset, FLocaleID, FKeyCaseInsensitive);
    };
    const size_t last = bestAnswered.size() - 1;
    for (size_t j = 0; j < last; ++j) {
        part(j, shapes[bestAnswered[j]].Low, begin.data());
        part(j, shapes[bestAnswered[j]].Low, end.data());
        // Each part takes the field's key size plus one leading has-value byte, so a field with a
        // 4-byte key moves the offset by 5.
        offset += size_t(GetFieldKeySize(FKeyFieldDefinitions[j])) + 1;
    }
    const TShape& bound = shapes[bestAnswered[last]];
    const size_t width = size_t(GetFieldKeySize(FKeyFieldDefinitions[last])) + 1;
    if (offset + width > FKeySize) return false;
    // The range itself includes the constant even for > and <; Strict tells the scan and the count
    // to take the keys equal to it out again.
    range.Strict = bound.Op == eoGT || bound.Op == eoLT;
    // Values only: NULLs pass none of these comparisons.
    auto lowest = [&](uint8_t* key) {
        key[offset] = 1;
        std::memset(key + offset + 1, 0, width - 1);
    };
    auto highest = [&](uint8_t* key) {
        key[offset] = 1;
        std::memset(key + offset + 1, 0xFF, width - 1);
    };
    switch (bound.Op) {
        case eoEQ: part(last, bound.Low, begin.data()); part(last, bound.Low, end.data()); break;
        case eoGE: case eoGT: part(last, bound.Low, begin.data()); highest(end.data()); break;
        case eoLE: case eoLT: lowest(begin.data()); part(last, bound.Low, end.data()); break;
        case eoBETWEEN: part(last, bound.Low, begin.data()); part(last, bound.High, end.data()); break;
        default: return false;
    }
    if (range.Strict) {
        // Both copies keep the fixed leading parts, and then both get the constant as their last
        // part: "A = 7 AND B > 5" excludes the keys with A = 7 and B = 5. For > the constant
        // stands in begin, for < in end.
        range.ExcludeBegin = begin;
        range.ExcludeEnd = end;
        const uint8_t* at = bound.Op == eoGT ? begin.data() : end.data();
        std::memcpy(range.ExcludeBegin.data() + offset, at + offset, width);
        std::memcpy(range.ExcludeEnd.data() + offset, at + offset, width);
        FillKeyLowFrom(range.ExcludeBegin.data(), int32_t(offset + width));
        FillKeyHighFrom(range.ExcludeEnd.data(), int32_t(offset + width));
    }
    // The fields behind the last bound are unconstrained, so the remainder of the key is filled
    // low in begin and high in end to take in whatever they hold.
    FillKeyLowFrom(begin.data(), int32_t(offset + width));
    FillKeyHighFrom(end.data(), int32_t(offset + width));
    range.Begin = std::move(begin);
    range.End = std::move(end);
    range.Answered = std::move(bestAnswered);
    return true;
}

// A trial run that reports which conditions a range would answer, as positions in conditions, or
// an empty list when there is none. The cursor is back at its saved position even when the search
// throws.
std::vector<size_t> TDataCursor::CompositeRangeAnswers(const std::vector<TExpToken*>& conditions) {
    TSavedPosition saved = SavePosition();
    TCompositeRange range;
    bool found = false;
    try {
        found = FindCompositeRange(conditions, range);
    } catch (...) {
        RestorePosition(saved);
        throw;
    }
    RestorePosition(saved);
    return found ? range.Answered : std::vector<size_t>{};
}

// Needs the index that FindCompositeRange made active to be still active, because the key bytes
// have a meaning in that index alone.
void TDataCursor::CompositeRangeScan(const TCompositeRange& range, TDataBitmap& bitmap) {
    SetBitsForKeyRange(range.Begin.data(), range.End.data(), bitmap);
    if (!range.Strict) return;
    TDataBitmap equal;
    equal.SetBitCount(bitmap.BitCount());
    SetBitsForKeyRange(range.ExcludeBegin.data(), range.ExcludeEnd.data(), equal);
    // Inverting the tied records and ANDing removes them: if the range found 3, 5 and 8 and the
    // constant itself is in 5, then 3 and 8 remain.
    equal.NotBits();
    bitmap.AndBits(equal);
}

// Subtracts the tied keys as the scan does, for example 40 in the range less 6 equal to the bound
// gives 34. Like the scan, it needs the range's index active.
int32_t TDataCursor::CountCompositeRange(const TCompositeRange& range) {
    const int32_t all = CountKeysInRange(range.Begin.data(), range.End.data());
    if (!range.Strict) return all;
    return std::max(0, all - CountKeysInRange(range.ExcludeBegin.data(), range.ExcludeEnd.data()));
}

}  // namespace quarry
