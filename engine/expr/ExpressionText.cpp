/*
 * Turns an expression tree into one line of readable text by a recursive, in-order walk.
 * ExpressionToText hands an empty string to Write, which appends to it node by node, while
 * WriteArg passes a numbered argument back to Write. The token type decides the layout: operators
 * go between their operands, predicates follow their first argument, and functions put their
 * arguments in parentheses. Other tokens contribute their literal as it stands.
 */
#include "engine/expr/ExpressionText.h"

#include "engine/core/engine/TypeNames.h"

namespace quarry {

namespace {

// Indexed by the distance of an operator from eoEXTRACTYEAR, so the names must stay in the order
// of the eoEXTRACT operators. An operator two places after eoEXTRACTYEAR prints WEEK.
const char* const ExtractPartNames[] = {"YEAR", "MONTH", "WEEK", "DAY", "DAYOFWEEK", "DAYOFYEAR",
                                        "HOUR", "MINUTE", "SECOND", "MSECOND"};

void Write(const TExpToken* t, std::string& out, int depth);

void WriteArg(const TExpToken* t, size_t i, std::string& out, int depth) {
    Write(t->GetArgumentExpToken(i), out, depth);
}

// A null node adds nothing, and so does a node below MaxExpTreeDepth, which bounds the recursion.
// The depth is passed by value, so siblings start from the same level and only nesting raises it.
void Write(const TExpToken* t, std::string& out, int depth) {
    if (!t || depth > MaxExpTreeDepth) return;
    ++depth;
    switch (t->FTokenType) {
        case etUNARY:
            if (t->FTokenOperator == eoNOT) {
                out += t->FTokenLiteral;
                out += ' ';
                Write(t->FLeftExpToken, out, depth);
            } else {
                out += t->FTokenLiteral;
            }
            return;
        case etBINARY:
        case etCOMPARE:
            Write(t->FLeftExpToken, out, depth);
            out += ' ';
            out += t->FTokenLiteral;
            out += ' ';
            Write(t->FRightExpToken, out, depth);
            return;
        case etEXTBINARY: {
            WriteArg(t, 0, out, depth);
            out += ' ';
            out += t->FTokenLiteral;
            size_t n = t->ArgumentCount();
            switch (t->FTokenOperator) {
                // The list starts at argument 1, as argument 0 was written before the operator.
                // Four arguments a, b, c, d give "a IN (b , c , d)" when the literal is IN.
                case eoIN:
                case eoNOTIN:
                    out += " (";
                    WriteArg(t, 1, out, depth);
                    for (size_t i = 2; i < n; ++i) {
                        out += " , ";
                        WriteArg(t, i, out, depth);
                    }
                    out += ")";
                    break;
                case eoBETWEEN:
                case eoNOTBETWEEN:
                    out += ' ';
                    WriteArg(t, 1, out, depth);
                    for (size_t i = 2; i < n; ++i) {
                        out += " AND ";
                        WriteArg(t, i, out, depth);
                    }
                    break;
                default:
                    for (size_t i = 1; i < n; ++i) {
                        out += ' ';
                        WriteArg(t, i, out, depth);
                    }
                    break;
            }
            return;
        }
        case etFUNC: {
            out += t->FTokenLiteral;
            out += '(';
            auto op = t->FTokenOperator;
            // The side to trim is held in the operator and not in an argument, so its keyword is
            // written from there before the two arguments.
            if (op == eoTRIMLEADING || op == eoTRIMTRAILING || op == eoTRIMBOTH) {
                out += op == eoTRIMLEADING ? "LEADING" : op == eoTRIMTRAILING ? "TRAILING" : "BOTH";
                out += ' ';
                WriteArg(t, 0, out, depth);
                out += ',';
                WriteArg(t, 1, out, depth);
            } else if (op == eoCAST) {
                WriteArg(t, 0, out, depth);
                out += ',';
                out += DataTypeToSQLStr(t->FDataType, t->FSubType, t->FDataSize, t->FDataDecimals);
            } else if (op >= eoEXTRACTYEAR && op <= eoEXTRACTMSECOND) {
                out += ExtractPartNames[op - eoEXTRACTYEAR];
                out += ',';
                WriteArg(t, 0, out, depth);
            } else {
                for (size_t i = 0; i < t->ArgumentCount(); ++i) {
                    if (i > 0) out += ',';
                    WriteArg(t, i, out, depth);
                }
            }
            out += ')';
            return;
        }
        default:
            out += t->FTokenLiteral;
            return;
    }
}

}  // namespace

std::string ExpressionToText(const TExpToken* token) {
    std::string out;
    Write(token, out, 0);
    return out;
}

}  // namespace quarry
