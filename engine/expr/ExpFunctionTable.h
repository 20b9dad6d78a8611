#pragma once
// The built-in functions of the expression language, one descriptor each: the
// name it is called by, the operator of its node, its syntax form, how many
// arguments it takes, the rule of its result type and its evaluator. The
// parser finds a function by name; the verifier and the evaluator find a
// node's descriptor by its operator. The table is constant: read it from any
// thread. Internal to engine/expr.
#include <cstdint>
#include <span>
#include <string_view>

#include "engine/expr/ExpToken.h"

namespace quarry {

namespace detail {
struct TEvalContext;
}

// How the parser reads the arguments after the name.
enum class TFunctionForm : uint8_t {
    Aggregate, OneString, StringCount, Concat, Length, Substring, Replace, FindIn, Cast, Trim, TrimShort,
    Extract, FromMSecs, Abs, RoundTrunc, TwoComma, Math1, Ceiling, Pi, Power, Rand, Sign, If, IfNull, NullIf,
    Case, Coalesce, TextSearch, TableInfo, Current,
    Internal  // a node only the parser or the verifier makes: never found by name
};

// How the verifier types the result once the arguments are checked.
enum class TResultRule : uint8_t {
    Fixed,             // ResultType with ResultSize
    StringOfArgument,  // the string (or memo) type and size of argument ResultArgument
    TypeOfArgument,    // type, sub-type, size and decimals of argument ResultArgument
    Own                // the verifier's own rule for the function
};

using TFunctionEvaluator = void (*)(TExpToken* node, const detail::TEvalContext& context, int depth);

// Argument counts of a function whose list has no upper bound.
constexpr uint8_t AnyArgumentCount = 255;

struct TFunctionDescriptor {
    const char* Name;          // nullptr for TFunctionForm::Internal
    TExpOperator Operator;     // the operator the parser gives the node
    TExpOperator LastOperator; // Operator..LastOperator share the entry (EXTRACT's parts)
    TFunctionForm Form;
    uint8_t MinArguments, MaxArguments;
    uint8_t ParsedType;        // data type set when parsed (0 none)
    int32_t ParsedSize;        // its size (0 none)
    TResultRule Result;
    uint8_t ResultType;        // Fixed: the verified type and size
    int32_t ResultSize;
    uint8_t ResultArgument;    // StringOfArgument, TypeOfArgument: which argument
    TFunctionEvaluator Evaluate;
};

// Every descriptor, in the table's order.
std::span<const TFunctionDescriptor> FunctionDescriptors();
// The function called name (ASCII letters compared without regard to case), or nullptr.
const TFunctionDescriptor* FindFunctionByName(std::string_view name);
// The descriptor of a function node's operator, or nullptr for an operator that is no function.
const TFunctionDescriptor* FindFunctionByOperator(TExpOperator op);

}  // namespace quarry
