/*
 * Walks an expression tree depth first, leaving each result in the node that produced it. Both
 * public entry points end in one context holding the record pointer, callback and locale, which is
 * handed down unchanged. Evaluate picks the work by node type, evaluates the operands it needs and
 * then passes them to the operator functions, with the node itself as the result. Operands skipped
 * by a short cut keep whatever value they held before.
 */
#include "engine/expr/ExpressionEvaluator.h"

#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/expr/ExpEvalInternal.h"
#include "engine/expr/ExpLikePattern.h"
#include "engine/expr/ExpValueAccess.h"
#include "engine/expr/ExpressionNames.h"

namespace quarry {

namespace detail {

// Raises for an index past the end as well as for an empty slot, so callers may dereference the
// result unchecked.
TExpToken* Argument(const TExpToken* token, size_t index) {
    TExpToken* a = token->GetArgumentExpToken(index);
    if (!a) RaiseEvaluationError("Missing argument of " + token->FTokenLiteral);
    return a;
}

namespace {

TExpToken* Operand(TExpToken* link, const TExpToken* token) {
    if (!link) RaiseEvaluationError("Missing operand of " + token->FTokenLiteral);
    return link;
}

// Any nonzero word counts as true; a node without a large enough buffer reads as 0, hence false.
bool Word(const TExpToken* t) { return t->Get<uint16_t>() != 0; }
void SetBool(TExpToken* t, bool v) { t->Set<uint16_t>(v ? 1 : 0); }

void EvaluateExtended(TExpToken* token, const TEvalContext& c, int depth) {
    const auto op = token->FTokenOperator;
    switch (op) {
        case eoLIKE:
        case eoNOTLIKE: {
            TExpToken* value = Argument(token, 0);
            TExpToken* pattern = Argument(token, 1);
            Evaluate(value, c, depth);
            Evaluate(pattern, c, depth);
            char escape = 0;
            // The escape argument is optional and is read without being evaluated, so its buffer
            // must already hold the character, as a constant's does. 0 stands for no escape given.
            if (TExpToken* e = token->GetArgumentExpToken(2)) escape = e->Value() ? static_cast<char>(e->Value()[0]) : 0;
            bool match = false;
            // A NULL on either side leaves match false, so LIKE gives false and NOT LIKE gives
            // true.
            if (!value->FIsNull && !pattern->FIsNull)
                match = CachedLikePattern(TextOf(pattern), escape).Matches(c.LocaleID, TextOf(value));
            SetBool(token, op == eoLIKE ? match : !match);
            return;
        }
        case eoIN:
        case eoNOTIN: {
            TExpToken* value = Argument(token, 0);
            Evaluate(value, c, depth);
            bool found = false;
            for (size_t i = 1; i < token->ArgumentCount() && !found; ++i) {
                TExpToken* item = Argument(token, i);
                Evaluate(item, c, depth);
                // The node's own buffer takes each comparison's result, and the final SetBool
                // overwrites it. The loop stops at the first hit: for 5 IN (3, 5, 7) the 7 is
                // never evaluated.
                EvaluateBinaryOperator(eoEQ, value, item, token, c.LocaleID);
                found = Word(token);
            }
            SetBool(token, op == eoIN ? found : !found);
            return;
        }
        case eoSUBIN:
        case eoNOTSUBIN: {
            // The cast gives null for a missing or different source object, which then counts as
            // no rows. Argument 0 is not evaluated here; the sub-query receives the whole node.
            auto* query = dynamic_cast<TExpSubQuery*>(Argument(token, 1)->FSourceObject);
            bool rows = query && query->SubSelectRecordCount(*token) > 0;
            SetBool(token, op == eoSUBIN ? rows : !rows);
            return;
        }
        case eoBETWEEN:
        case eoNOTBETWEEN: {
            TExpToken* value = Argument(token, 0);
            TExpToken* low = Argument(token, 1);
            TExpToken* high = Argument(token, 2);
            Evaluate(value, c, depth);
            Evaluate(low, c, depth);
            Evaluate(high, c, depth);
            EvaluateBinaryOperator(eoGE, value, low, token, c.LocaleID);
            // When the lower bound fails, the node already holds false and the upper test is
            // skipped: 5 BETWEEN 7 AND 9 stops at 5 >= 7, and the negated form turns that 0 into
            // 1.
            if (Word(token)) EvaluateBinaryOperator(eoLE, value, high, token, c.LocaleID);
            bool between = Word(token);
            SetBool(token, op == eoBETWEEN ? between : !between);
            return;
        }
        default:
            return;
    }
}

}  // namespace

void Evaluate(TExpToken* token, const TEvalContext& c, int depth) {
    // depth is passed by value, so it counts levels on one path, not nodes. The root counts as 1;
    // level 1024 passes and 1025 raises, which bounds the recursion.
    if (++depth > MaxExpTreeDepth) RaiseEvaluationError("Expression is nested too deeply");
    token->FInvalidValue = false;
    switch (token->FTokenType) {
        case etUNARY: {
            // The tree is reused from record to record, so a NULL left by the previous one must be
            // cleared before the operator runs.
            token->FIsNull = false;
            TExpToken* operand = Operand(token->FLeftExpToken, token);
            Evaluate(operand, c, depth);
            EvaluateUnaryOperator(token->FTokenOperator, operand, token);
            return;
        }
        case etBINARY: {
            token->FIsNull = false;
            TExpToken* left = Operand(token->FLeftExpToken, token);
            TExpToken* right = Operand(token->FRightExpToken, token);
            Evaluate(left, c, depth);
            const auto op = token->FTokenOperator;
            // The left side alone settles a false AND or a true OR, so the right side is not
            // evaluated, nor can it raise.
            if ((op == eoAND && !Word(left)) || (op == eoOR && Word(left))) {
                SetBool(token, Word(left));
                return;
            }
            Evaluate(right, c, depth);
            if (op == eoADD && IsTextType(left->FDataType) && IsTextType(right->FDataType)) {
                // Each string size includes its zero byte and the result needs just one: sizes 3
                // and 4 give 6. The sum is 64-bit so that it cannot overflow before the limit
                // check, and the size is set before the operator runs.
                int64_t size = int64_t(left->FDataSize) + right->FDataSize - 1;
                if (size > MaxExpValueSize) RaiseEvaluationError("String result too large");
                token->SetDataSize(int32_t(std::max<int64_t>(size, 1)));
                token->FDataDecimals = 0;
            }
            EvaluateBinaryOperator(op, left, right, token, c.LocaleID);
            return;
        }
        case etCOMPARE: {
            token->FIsNull = false;
            TExpToken* left = Operand(token->FLeftExpToken, token);
            TExpToken* right = Operand(token->FRightExpToken, token);
            Evaluate(left, c, depth);
            Evaluate(right, c, depth);
            // The left operand's type alone picks the path; partial length and case folding apply
            // only to text.
            if (IsTextType(left->FDataType))
                CompareTokenValues(token->FTokenOperator, token->FPartialLength, token->FCaseInsensitive, left, right,
                                   token, c.LocaleID);
            else
                EvaluateBinaryOperator(token->FTokenOperator, left, right, token, c.LocaleID);
            return;
        }
        case etEXTBINARY:
            token->FIsNull = false;
            EvaluateExtended(token, c, depth);
            return;
        case etFIELD:
            token->FIsNull = false;
            if (!c.FieldCallback) {
                TErrorContext context;
                context.Message = "Internal error: Column \"" + token->FFieldName + "\" specified illegally";
                CurrentDataEngine()->RaiseError(QUARRY_SQLPARSE, context);
            }
            // FIsNull was cleared above, so the callback has to set it for a NULL column. Its bool
            // result is not used.
            c.FieldCallback(c.ClientData, c.RecordData, *token);
            return;
        case etFUNC:
            token->FIsNull = false;
            EvaluateFunction(token, c, depth);
            return;
        // FIsNull is left alone here, so a NULL constant stays NULL for every record.
        default:
            return;  // constants keep their values
    }
}

}  // namespace detail

void EvaluateExpression(TExpToken* token, const void* recordData, void* clientData,
                        pEvaluateFieldCallback fieldCallback, int32_t localeID) {
    if (!token) return;
    detail::TEvalContext context{recordData, clientData, fieldCallback, localeID};
    detail::Evaluate(token, context, 0);
}

namespace {
// Casts the client data straight back to a record, so it may only be paired with a
// TExpressionRecord pointer, as the overload below does.
bool RecordCallback(void* clientData, const void*, TExpToken& field) {
    static_cast<TExpressionRecord*>(clientData)->GetFieldValue(field);
    return true;
}
}  // namespace

void EvaluateExpression(TExpToken* token, TExpressionRecord& record, int32_t localeID) {
    EvaluateExpression(token, nullptr, &record, RecordCallback, localeID);
}

}  // namespace quarry
