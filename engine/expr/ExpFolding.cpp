/*
 * Rewrites an expression tree into one that is cheaper to run against many records, and converts
 * single values between data types for that purpose. Folder walks the input and builds a new tree
 * beside it. Operands without a column are evaluated through MakeConstant, and in comparisons they
 * take the type of the operand beside them when ConvertConstantValue reports no loss. Trailing
 * wildcards recognised by IsPartialPattern become a length on an etCOMPARE node. Nodes under
 * construction sit in a TExpTreeHolder until Release passes them on. The walk recurses, so
 * FoldConstantExpressions checks the depth first.
 */
#include "engine/expr/ExpFolding.h"

#include <cmath>
#include <cstring>
#include <string>

#include "engine/core/routines/NumberRoutines.h"
#include "engine/core/tables/FieldDefinition.h"
#include "engine/expr/ExpAnalysis.h"
#include "engine/expr/ExpEvalInternal.h"
#include "engine/expr/ExpValueAccess.h"
#include "platform/rtl/Bcd.h"

namespace quarry {

using namespace detail;

namespace {

// Goes through memcpy because p is a plain byte position with no promise of alignment for T;
// reading through a cast pointer would be undefined.
template <typename T>
T Read(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}
// Puts exactly sizeof(T) bytes at p, so the destination needs room for the whole type, whatever
// data size the token declares.
template <typename T>
void Write(uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof(T));
}

// Saturates v into [low, high]; overflow when it had to.
int64_t Saturate(long double v, int64_t low, int64_t high, bool& overflow) {
    // NaN is tested first because it compares false with both bounds and would otherwise reach the
    // integer cast, which is undefined for it.
    if (std::isnan(v)) {
        overflow = true;
        return 0;
    }
    if (v < (long double)low) {
        overflow = true;
        return low;
    }
    // For a SmallInt target, 40000 against the bounds -32768 and 32767 returns 32767 with overflow
    // set.
    if (v > (long double)high) {
        overflow = true;
        return high;
    }
    // The cast drops a fraction without reporting it, so callers pass a value that is already
    // truncated or rounded and note the lost part themselves.
    return int64_t(v);
}

// Widens numeric sources to one common type, so that the conversions below need a case per
// destination and not one per pair. Date types fall to the default and give 0; their conversions
// read the source bytes directly.
long double SourceNumber(uint8_t type, const uint8_t* p) {
    switch (type) {
        case ftBoolean: return Read<uint16_t>(p) != 0 ? 1 : 0;
        case ftSmallInt: return Read<int16_t>(p);
        case ftInteger: return Read<int32_t>(p);
        case ftWord: return Read<uint16_t>(p);
        case ftLargeInt: return (long double)Read<int64_t>(p);
        case ftFloat: return Read<double>(p);
        case ftBCD: {
            rtl::TBcd bcd;
            std::memcpy(&bcd, p, sizeof(bcd));
            // Currency counts ten-thousandths in an integer: a BCD of 1.5 arrives as 15000 and
            // leaves as 1.5.
            rtl::Currency c;
            return rtl::BCDToCurr(bcd, c) ? (long double)c / 10000.0L : 0;
        }
        default: return 0;
    }
}

}  // namespace

// Chooses by destination type first, then accepts or refuses the source type. Callers compare the
// types beforehand, because some identical pairs, such as Integer to Integer, are refused here. On
// false, inexact is left unwritten, so the caller has to decide what a refused pair means.
bool ConvertConstantValue(uint8_t st, const uint8_t* source, uint8_t dt, uint8_t destDecimals, uint8_t* dest,
                          bool& overflow, bool* inexact) {
    overflow = false;
    bool changed = false;
    const bool integerSource = st == ftSmallInt || st == ftInteger || st == ftWord || st == ftLargeInt;
    // These two can carry a fraction, so every integer destination sends them through toInteger.
    const bool truncatable = st == ftFloat || st == ftBCD;
    const long double v = SourceNumber(st, source);
    // Cuts toward zero, then clamps. For an Integer target 2.9 gives 2 with changed set and no
    // overflow, while 1e12 gives 2147483647 with overflow set.
    auto toInteger = [&](int64_t low, int64_t high) {
        long double t = std::trunc(v);
        if (t != v) changed = true;
        int64_t r = Saturate(t, low, high, overflow);
        return r;
    };
    switch (dt) {
        case ftDate:
            if (st != ftTimestamp) return false;
            {
                // A timestamp is a count of milliseconds held in a double and a date is a count of
                // days, 86400000 milliseconds each. The value 176400000 gives day 2 with 3600000
                // left over, so changed is set for the dropped hour.
                long double ms = std::round((long double)Read<double>(source));
                int64_t whole = int64_t(ms);
                if (whole % 86400000 != 0 || ms != (long double)Read<double>(source)) changed = true;
                Write<int32_t>(dest, int32_t(whole / 86400000));
            }
            break;
        case ftBoolean:
            if (!integerSource) return false;
            Write<uint16_t>(dest, v != 0 ? 1 : 0);
            // Any non-zero number is stored as 1, but only 0 and 1 survive the trip unchanged; 5
            // counts as inexact and so keeps its own type in a comparison.
            if (v != 0 && v != 1) changed = true;
            break;
        case ftSmallInt:
            if (st == ftBoolean) Write<int16_t>(dest, int16_t(v));
            else if (st == ftWord) {
                // A Word reaches 65535, beyond SmallInt's 32767: 40000 is stored as 32767 and
                // reported as overflow. It cannot be too low, so one bound is enough.
                if (v > 32767) { overflow = true; Write<int16_t>(dest, 32767); }
                else Write<int16_t>(dest, int16_t(v));
            } else if (integerSource || truncatable) Write<int16_t>(dest, int16_t(toInteger(-32768, 32767)));
            else return false;
            break;
        case ftInteger:
            if (st == ftBoolean || st == ftSmallInt || st == ftWord) Write<int32_t>(dest, int32_t(v));
            else if (st == ftLargeInt || truncatable) Write<int32_t>(dest, int32_t(toInteger(INT32_MIN, INT32_MAX)));
            else return false;
            break;
        case ftFloat:
            // Boolean is refused here as well as the date types, because integerSource does not
            // include it.
            if (!integerSource && st != ftBCD) return false;
            Write<double>(dest, double(v));
            if ((long double)double(v) != v) changed = true;
            break;
        case ftBCD: {
            if (!integerSource && st != ftFloat) return false;
            // Scales to ten-thousandths, the unit of Currency; a fifth decimal does not survive
            // the rounding and marks the value as changed.
            long double scaled = RoundEven(v * 10000.0L);
            if (scaled != v * 10000.0L) changed = true;
            // The low bound leaves out INT64_MIN, whose negation does not fit in 64 bits.
            int64_t c = Saturate(scaled, INT64_MIN + 1, INT64_MAX, overflow);
            rtl::TBcd bcd{};
            try {
                bcd = CurrToBcdValue(destDecimals, c);
                // Converting back shows whether destDecimals could hold every digit of c; a
                // difference means that some were lost.
                rtl::Currency back;
                if (!rtl::BCDToCurr(bcd, back) || back != c) changed = true;
            } catch (const std::exception&) {
                // When the conversion throws, bcd still has its initial value and that is what
                // gets stored; overflow tells the caller not to take it for the real number.
                overflow = true;
            }
            std::memcpy(dest, &bcd, sizeof(bcd));
            break;
        }
        case ftTimestamp:
            if (st != ftDate) return false;
            // Day 2 becomes 172800000.0, the first millisecond of that day.
            Write<double>(dest, double(Read<int32_t>(source)) * 86400000.0);
            break;
        case ftWord:
            if (st == ftBoolean) Write<uint16_t>(dest, uint16_t(v));
            else if (st == ftSmallInt) {
                Write<uint16_t>(dest, Read<uint16_t>(source));  // the same 16 bits
                // A negative SmallInt reads as a large Word: -1 becomes 65535. It is marked as
                // changed, not as overflow.
                if (v < 0) changed = true;
            } else if (integerSource || truncatable) Write<uint16_t>(dest, uint16_t(toInteger(0, 65535)));
            else return false;
            break;
        case ftLargeInt:
            if (st == ftBoolean || st == ftSmallInt || st == ftInteger || st == ftWord)
                Write<int64_t>(dest, int64_t(v));
            else if (truncatable) Write<int64_t>(dest, toInteger(INT64_MIN, INT64_MAX));
            else return false;
            break;
        default:
            return false;
    }
    // Saturation always counts as inexact, so a caller that passes inexact needs to test only that
    // flag to know whether the value survived whole.
    if (inexact) *inexact = changed || overflow;
    return true;
}

namespace {

// The constant of expression converted to model's type; exact tells whether
// the value kept all of itself (the fold keeps the value's own type when not).
TExpToken* MakeConstant(const TExpToken* model, TExpToken* expression, void* clientData,
                        pEvaluateFieldCallback fieldCallback, int32_t localeID, bool* exact) {
    // Evaluates without a record, so the expression must not need a column; Folder asks
    // ExpressionHasField before it comes here. The value lands in expression's own buffer and is
    // copied from there.
    EvaluateExpression(expression, nullptr, clientData, fieldCallback, localeID);
    TExpTreeHolder constant(new TExpToken);
    TExpToken* c = constant.Tree;
    c->FTokenType = etCONST;
    c->CopyValue(*expression);
    c->FTokenLiteral = expression->FTokenLiteral;
    c->FLine = expression->FLine;
    c->FColumn = expression->FColumn;
    if (exact) *exact = true;
    // Text is not converted, whatever type the model has, and exact stays true for it. When model
    // is the expression itself, as Own passes it, the types agree and the function ends here.
    if (c->FDataType == ftString || c->FDataType == model->FDataType) return constant.Release();
    bool overflow = false, inexact = false;
    if (!c->FIsNull) {
        // ConvertConstantValue writes the full width of the destination type, not FDataSize bytes.
        // The scratch buffer has a minimum size so that a model with a small or zero size cannot
        // cause an overrun.
        std::vector<uint8_t> converted(size_t(std::max(model->FDataSize, 34)) + 8, 0);
        if (ConvertConstantValue(c->FDataType, c->Value(), model->FDataType, model->FDataDecimals, converted.data(),
                                 overflow, &inexact)) {
            c->SetValueBufferSize(std::max(model->FDataSize, 1));
            std::memcpy(c->Value(), converted.data(), size_t(std::max(model->FDataSize, 0)));
        } else {
            inexact = true;  // a pair that does not convert keeps nothing exact
        }
    }
    // A null constant skipped the conversion, so it counts as exact and simply takes the model's
    // type.
    if (exact) *exact = !inexact;
    c->FDataType = model->FDataType;
    c->FSubType = model->FSubType;
    c->FDataSize = model->FDataSize;
    c->FDataDecimals = model->FDataDecimals;
    c->FInvalidValue = overflow;
    return constant.Release();
}

// State of one fold. The first three fields are handed on to the evaluation unchanged; the two
// options matter only to Comparison.
struct Folder {
    void* ClientData;
    pEvaluateFieldCallback FieldCallback;
    int32_t LocaleID;
    bool CaseInsensitive;
    bool NoPartialMatch;

    // A copy of the node without its links.
    TExpToken* Bare(const TExpToken* source) {
        auto* n = new TExpToken;
        n->Copy(*source);
        // Cleared whatever Copy brought along: the caller attaches nodes of the new tree and
        // appends arguments to an empty list.
        n->FLeftExpToken = n->FRightExpToken = nullptr;
        n->FArgumentExpTokens.clear();
        n->FLine = source->FLine;
        n->FColumn = source->FColumn;
        n->FFunctionDefinition = source->FFunctionDefinition;
        return n;
    }

    // Passing t as its own model means that no conversion takes place: the constant keeps the type
    // the evaluation gave it.
    TExpToken* Own(TExpToken* t) { return MakeConstant(t, t, ClientData, FieldCallback, LocaleID, nullptr); }

    // The operand folded when it refers to a column, else its constant;
    // compared with model, the constant takes model's type where exact.
    TExpToken* Operand(TExpToken* t, const TExpToken* model) {
        if (ExpressionHasField(t)) return Fold(t);
        if (!model) return Own(t);
        // A number compares with a Boolean as "non-zero": TRUE made the
        // column's 1 would keep only the ones.
        if (t->FDataType == ftBoolean && model->FDataType != ftBoolean) return Own(t);
        // Against an Integer column, 5.0 becomes the Integer 5, while 5.5 would be cut to 5 and
        // match the wrong records. The second result is discarded and 5.5 stays a Float.
        bool exact = true;
        TExpTreeHolder converted(MakeConstant(model, t, ClientData, FieldCallback, LocaleID, &exact));
        if (exact) return converted.Release();
        return Own(t);  // the column's type cannot hold it exactly: compare in its own type
    }

    static TExpToken* TrueConstant() {
        auto* t = new TExpToken;
        t->FTokenLiteral = "TRUE";
        t->FTokenType = etCONST;
        t->FDataType = ftBoolean;
        t->SetDataSize(2);
        t->Set<uint16_t>(1);
        return t;
    }

    // UPPER(Name) against UPPER('ab') qualifies, because both sides use the same call; UPPER(Name)
    // against LOWER('ab') does not. The order matters: a must be the call on a column, while b may
    // be any such call.
    static bool SameCaseCall(const TExpToken* a, const TExpToken* b) {
        return IsUpperLowerOfField(a) && IsUpperLowerFunction(b) && a->FTokenOperator == b->FTokenOperator;
    }

    static bool AllChars(std::string_view s, char c) {
        return !s.empty() && s.find_first_not_of(c) == std::string_view::npos;
    }

    // The right operand is converted to the left one's type, never the reverse; the left side is
    // only folded.
    TExpToken* Comparison(TExpToken* t) {
        TExpTreeHolder n(Bare(t));
        // Asks the input's operands, because in the new tree a call such as UPPER('ab') has
        // already become a plain constant.
        if (SameCaseCall(t->FLeftExpToken, t->FRightExpToken)) n.Tree->FCaseInsensitive = true;
        n.Tree->FLeftExpToken = Fold(t->FLeftExpToken);
        n.Tree->FRightExpToken = Operand(t->FRightExpToken, t->FLeftExpToken);
        TExpToken* right = n.Tree->FRightExpToken;
        n.Tree->FPartialLength = 0;
        if (right && right->FTokenType == etCONST && right->FDataType == ftString && !right->FIsNull &&
            (t->FTokenOperator == eoEQ || t->FTokenOperator == eoNE)) {
            std::string_view text = TextOf(right);
            // A constant of wildcards only is an ordinary text.
            bool partial = IsPartialPattern(text, '*', 0) && !AllChars(text, '*');
            // With NoPartialMatch a pattern still becomes etCOMPARE, but FPartialLength stays 0
            // and the text keeps its asterisks.
            if (CaseInsensitive || partial) {
                n.Tree->FTokenType = etCOMPARE;
                n.Tree->FCaseInsensitive = CaseInsensitive;
            }
            if (partial && !NoPartialMatch) {
                // For "AB**" the last other character is at 1, so kept is 2, the text is ended
                // after "AB" and the data size becomes 3 with the closing zero. The AllChars test
                // above guarantees that kept is at least 1.
                size_t kept = text.find_last_not_of('*') + 1;
                n.Tree->FPartialLength = int32_t(kept);
                right->Value()[kept] = 0;
                right->FDataSize = int32_t(kept + 1);
            }
        }
        return n.Release();
    }

    // Builds an ordinary LIKE node first and returns it as it is whenever the pattern does not
    // qualify; only at the end is the same node turned into a comparison.
    TExpToken* Like(TExpToken* t) {
        TExpTreeHolder n(Bare(t));
        TExpToken* a0 = Argument(t, 0);
        TExpToken* a1 = Argument(t, 1);
        if (SameCaseCall(a0, a1)) n.Tree->FCaseInsensitive = true;
        n.Tree->FArgumentExpTokens.push_back(Fold(a0));
        n.Tree->FArgumentExpTokens.push_back(Operand(a1, a0));
        char escape = 0;
        if (TExpToken* a2 = t->GetArgumentExpToken(2)) {
            n.Tree->FArgumentExpTokens.push_back(Fold(a2));
            const TExpToken* e = n.Tree->FArgumentExpTokens.back();
            // Only the first byte of the third argument counts as the escape character; 0 means
            // that there is none.
            escape = e && e->Value() ? static_cast<char>(e->Value()[0]) : 0;
        }
        // A part that folds to nothing (a tree that never passed the verifier) stays as it is.
        TExpToken* pattern = n.Tree->FArgumentExpTokens[1];
        if (!pattern || pattern->FTokenType != etCONST || pattern->FDataType != ftString || pattern->FIsNull)
            return n.Release();
        // A copy of its own, because SetText later replaces the pattern's text.
        std::string text(TextOf(pattern));
        if (text.find('_') != std::string::npos || !IsPartialPattern(text, '%', escape)) return n.Release();
        // Only one trailing unescaped "%" after at least one character.
        size_t last = text.size() - 1;
        if (text[last] != '%' || last == 0) return n.Release();
        bool escapedBefore = last >= 1 && escape != 0 && text[last - 1] == escape &&
                             !(last >= 2 && text[last - 2] == escape);
        if (escapedBefore) return n.Release();
        if (text[last - 1] == '%') {
            bool pairEscaped = last >= 2 && escape != 0 && text[last - 2] == escape;
            if (!pairEscaped) return n.Release();  // "%%": a run, not one
        }
        // The kept prefix with its escaped percent signs made literal.
        std::string prefix;
        for (size_t i = 0; i < last; ++i) {
            // With a backslash as escape, the pattern 5\%% has last at 3: the loop takes 5, then
            // skips the backslash and keeps the percent sign behind it. The prefix is "5%" with
            // length 2, and the final percent sign is the wildcard.
            if (escape != 0 && text[i] == escape && i + 1 < last) {
                prefix += text[++i];
                continue;
            }
            prefix += text[i];
        }
        if (prefix.empty()) return n.Release();
        TExpToken* value = n.Tree->FArgumentExpTokens[0];
        auto* compare = n.Tree;
        compare->FTokenType = etCOMPARE;
        compare->FTokenOperator = t->FTokenOperator == eoLIKE ? eoEQ : eoNE;
        compare->FLeftExpToken = value;
        pattern->SetText(prefix);
        compare->FRightExpToken = pattern;
        // Value and pattern now hang from the left and right links. The escape argument has no
        // place in a comparison and is freed, and clearing the list leaves one link to each node.
        for (size_t i = 2; i < compare->FArgumentExpTokens.size(); ++i) FreeExpression(compare->FArgumentExpTokens[i]);
        compare->FArgumentExpTokens.clear();
        compare->FPartialLength = int32_t(prefix.size());
        return n.Release();
    }

    // Returns a new node for every type it handles. A binary or function node without any column
    // is still rebuilt here; it becomes one constant only when a parent passes it to Operand.
    TExpToken* Fold(TExpToken* t) {
        switch (t->FTokenType) {
            case etUNARY: {
                if (!ExpressionHasField(t->FLeftExpToken)) return Own(t);
                TExpTreeHolder n(Bare(t));
                n.Tree->FLeftExpToken = Fold(t->FLeftExpToken);
                return n.Release();
            }
            case etBINARY: {
                auto op = t->FTokenOperator;
                if (op >= eoEQ && op <= eoLE) return Comparison(t);
                TExpTreeHolder n(Bare(t));
                // No model is given: these operators do not compare, so each constant keeps its
                // own type.
                n.Tree->FLeftExpToken = Operand(t->FLeftExpToken, nullptr);
                n.Tree->FRightExpToken = Operand(t->FRightExpToken, nullptr);
                return n.Release();
            }
            case etEXTBINARY: {
                auto op = t->FTokenOperator;
                if (op == eoLIKE || op == eoNOTLIKE) return Like(t);
                TExpTreeHolder n(Bare(t));
                if (op == eoIN || op == eoNOTIN || op == eoBETWEEN || op == eoNOTBETWEEN) {
                    TExpToken* a0 = Argument(t, 0);
                    // The flag covers the whole node, so one list entry without the same call
                    // switches it off for all of them.
                    bool same = IsUpperLowerOfField(a0) && t->ArgumentCount() > 1;
                    for (size_t i = 1; i < t->ArgumentCount(); ++i)
                        same = same && SameCaseCall(a0, t->FArgumentExpTokens[i]);
                    if (same) n.Tree->FCaseInsensitive = true;
                    n.Tree->FArgumentExpTokens.push_back(Fold(a0));
                    for (size_t i = 1; i < t->ArgumentCount(); ++i)
                        n.Tree->FArgumentExpTokens.push_back(Operand(Argument(t, i), a0));
                } else if (op == eoSUBIN || op == eoNOTSUBIN) {
                    n.Tree->FArgumentExpTokens.push_back(Fold(Argument(t, 0)));
                    n.Tree->FArgumentExpTokens.push_back(Fold(Argument(t, 1)));
                }
                return n.Release();
            }
            case etFIELD:
            case etCONST: {
                TExpToken* n = Bare(t);
                return n;
            }
            case etFUNC: {
                TExpTreeHolder n(Bare(t));
                for (size_t i = 0; i < t->ArgumentCount(); ++i) {
                    TExpToken* a = t->FArgumentExpTokens[i];
                    // The parts of a CASE keep their shape: a constant in their place
                    // would leave CASE without its conditions and results.
                    bool part = t->FTokenOperator == eoCASE && a &&
                                (a->FTokenOperator == eoCASEOPTION || a->FTokenOperator == eoCASERESULT);
                    // An absent argument stays as an empty place, since evaluators find their
                    // arguments by position.
                    n.Tree->FArgumentExpTokens.push_back(!a ? nullptr : part ? Fold(a) : Operand(a, nullptr));
                }
                return n.Release();
            }
            default:
                // Other token types yield nullptr, which is why Comparison and Like test a folded
                // part before using it.
                return nullptr;
        }
    }
};

}  // namespace

TExpToken* FoldConstantExpressions(TExpToken* token, void* clientData, pEvaluateFieldCallback fieldCallback,
                                   int32_t localeID, bool caseInsensitive, bool noPartialMatch) {
    if (!token) return nullptr;
    if (ExpressionDepth(token) > MaxExpTreeDepth) RaiseEvaluationError("Expression is nested too deeply");
    Folder folder{clientData, fieldCallback, localeID, caseInsensitive, noPartialMatch};
    return folder.Fold(token);
}

TExpToken* EvaluateToConstant(const TExpToken* typeModel, TExpToken* expression, const void* recordData,
                              void* clientData, pEvaluateFieldCallback fieldCallback, int32_t localeID) {
    // The type of the result is unknown until the evaluation has run, so it comes before the
    // comparison of types in either branch.
    EvaluateExpression(expression, recordData, clientData, fieldCallback, localeID);
    // MakeConstant evaluates again without a record; with a record, take the value now.
    if (recordData) {
        TExpToken copy;
        copy.CopyValue(*expression);
        auto* c = new TExpToken;
        c->FTokenType = etCONST;
        c->CopyValue(copy);
        if (c->FDataType == ftString || c->FDataType == typeModel->FDataType) return c;
        bool overflow = false;
        if (!c->FIsNull) {
            std::vector<uint8_t> converted(size_t(std::max(typeModel->FDataSize, 34)) + 8, 0);
            if (ConvertConstantValue(c->FDataType, c->Value(), typeModel->FDataType, typeModel->FDataDecimals,
                                     converted.data(), overflow)) {
                // Sized by the model, with at least one byte, because the constant is read as the
                // model's type from here on.
                c->SetValueBufferSize(std::max(typeModel->FDataSize, 1));
                std::memcpy(c->Value(), converted.data(), size_t(std::max(typeModel->FDataSize, 0)));
            }
        }
        c->FDataType = typeModel->FDataType;
        c->FSubType = typeModel->FSubType;
        c->FDataSize = typeModel->FDataSize;
        c->FDataDecimals = typeModel->FDataDecimals;
        c->FInvalidValue = overflow;
        return c;
    }
    return MakeConstant(typeModel, expression, clientData, fieldCallback, localeID, nullptr);
}

bool IsPartialPattern(std::string_view text, char w, char escape) {
    if (text.empty()) return false;
    // "***" is a pattern and "*abc" is not: a text that starts with the wildcard qualifies only
    // when nothing else follows.
    if (text[0] == w && w != escape) return text.find_first_not_of(w) == std::string_view::npos;
    size_t p = text.find(w);
    if (p == std::string_view::npos) return false;
    const size_t last = text.size() - 1;
    // A single wildcard at the end: "abc*" qualifies unless the character before the wildcard is
    // the escape.
    if (p == last) return !(p > 0 && escape != 0 && text[p - 1] == escape);
    // Every wildcard before the last character is followed by another one or escaped.
    for (size_t i = p; i < last; ++i) {
        if (text[i] != w) continue;
        bool escaped = i > 0 && escape != 0 && text[i - 1] == escape;
        // "a*b*" fails here, because the asterisk at 1 is followed by "b"; "a**" passes, because
        // its first asterisk leads into the run at the end.
        if (!escaped && text[i + 1] != w) return false;
    }
    if (text[last] != w) return false;
    return !(escape != 0 && text[last - 1] == escape);
}

}  // namespace quarry
