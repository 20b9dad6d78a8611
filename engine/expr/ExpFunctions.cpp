// The built-in functions: their evaluators and the table that describes them
// (ExpFunctionTable.h), and the call of custom functions.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/core/engine/DataEngine.h"
#include "engine/core/locales/Calendar.h"
#include "engine/core/routines/NumberRoutines.h"
#include "engine/core/routines/StringRoutines.h"
#include "engine/core/tables/FieldDefinition.h"
#include "engine/expr/ExpEvalInternal.h"
#include "engine/expr/ExpFunctionTable.h"
#include "engine/expr/ExpValueAccess.h"
#include "engine/expr/ExpValues.h"
#include "engine/expr/ExpressionNames.h"
#include "platform/os/OSLocale.h"
#include "platform/os/SystemInfo.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Strings.h"

namespace quarry::detail {

namespace {

// Common exit of the text functions. The size is checked before the node is touched, and
// emptyIsNull makes an empty result NULL.
void SetText(TExpToken* node, const std::string& text, bool emptyIsNull) {
    if (int64_t(text.size()) >= MaxExpValueSize) RaiseEvaluationError("String result too large");
    node->SetText(text);
    node->FIsNull = emptyIsNull && text.empty();
}

// Clears the value as well as setting the flag, so that code reading the buffer without testing
// FIsNull finds zeros and not the value of the previous record.
void SetNull(TExpToken* node) {
    node->FIsNull = true;
    node->ZeroValue();
}

int32_t IntArg(const TExpToken* t) { return SmallIntegerValue(t->FDataType, t->Value()); }

// Evaluates one argument in place and returns its node, which then holds the value. A missing
// argument is an error here; evaluators with an optional argument ask GetArgumentExpToken first,
// which lets them leave it out.
TExpToken* Eval(TExpToken* node, size_t index, const TEvalContext& c, int depth) {
    TExpToken* a = Argument(node, index);
    Evaluate(a, c, depth);
    return a;
}

// The calculation runs in long double, which may hold numbers beyond the range of double. The test
// comes before the cast, so an infinity, a NaN or such a number ends the evaluation and is not
// stored.
void WriteFloat(TExpToken* node, long double v) {
    if (!std::isfinite(v) || std::fabs(v) > std::numeric_limits<double>::max())
        RaiseEvaluationError("Invalid floating-point operation in " + node->FTokenLiteral);
    node->Set<double>(double(v));
}

// One generator for each thread, seeded on first use, so concurrent evaluations need no lock and
// share no sequence.
std::mt19937_64& Random() {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return generator;
}

// Serves every function of one or two Float arguments: evaluates, passes NULL through, computes in
// long double and then decides between NULL, an error and a stored value.
void Mathematics(TExpToken* node, const TEvalContext& c, int depth) {
    const auto op = node->FTokenOperator;
    // These two take a second argument; for the others b stays nullptr and y is not used.
    const bool two = op == eoATAN2 || op == eoPOWER;
    TExpToken* a = Eval(node, 0, c, depth);
    TExpToken* b = two ? Eval(node, 1, c, depth) : nullptr;
    if (a->FIsNull || (b && b->FIsNull)) {
        SetNull(node);
        return;
    }
    long double x = FloatValue(a->FDataType, a->Value());
    long double y = b ? FloatValue(b->FDataType, b->Value()) : 0;
    long double v = 0;
    // Domain errors of these give NULL; those of the others end the evaluation.
    const bool caught = op == eoACOS || op == eoASIN || op == eoCOT || op == eoEXP || op == eoLOG || op == eoLOG10;
    switch (op) {
        case eoACOS: v = std::acos(x); break;
        case eoASIN: v = std::asin(x); break;
        case eoATAN: v = std::atan(x); break;
        case eoCOS: v = std::cos(x); break;
        // COT(0) divides by zero and gives an infinity, which the check after the switch turns
        // into NULL.
        case eoCOT: v = 1.0L / std::tan(x); break;
        case eoDEGREES: v = x * 57.295779513082320877L; break;
        case eoEXP: v = std::exp(x); break;
        // Zero and negative numbers are sent to NAN explicitly, so LOG(0) and LOG(-1) take the
        // same way to NULL.
        case eoLOG: v = x > 0 ? std::log(x) : NAN; break;
        case eoLOG10: v = x > 0 ? std::log10(x) : NAN; break;
        case eoRADIANS: v = x * 0.017453292519943295769L; break;
        case eoSIN: v = std::sin(x); break;
        // SQRT is not among the caught operators: SQRT(-1) becomes NAN here and WriteFloat raises
        // the error.
        case eoSQRT: v = x >= 0 ? std::sqrt(x) : NAN; break;
        case eoTAN: v = std::tan(x); break;
        case eoATAN2: v = std::atan2(x, y); break;
        case eoPOWER: v = std::pow(x, y); break;
        default: break;
    }
    // Covers ACOS(2), which is NaN, as well as EXP(1000), which is too large for a double even
    // where long double can still hold it.
    if (caught && (!std::isfinite(v) || std::fabs(v) > std::numeric_limits<double>::max())) {
        SetNull(node);
        return;
    }
    WriteFloat(node, v);
}

// Splits the argument into a day number and milliseconds of the day, then reads the requested part
// from one of the two. A part the value does not have gives 0: the hour of a date, for instance,
// or the year of a time.
void Extract(TExpToken* node, const TEvalContext& c, int depth) {
    TExpToken* a = Eval(node, 0, c, depth);
    if (a->FIsNull) {
        SetNull(node);
        return;
    }
    int32_t day = 0, ms = 0;
    bool hasDate = false, hasTime = false;
    switch (a->FDataType) {
        case ftDate: day = a->Get<int32_t>(); hasDate = true; break;
        case ftTime: {
            // A time moved past midnight (T + 86400000) is a time of day again.
            const int32_t raw = a->Get<int32_t>();
            ms = raw % 86400000;
            // The remainder of a negative number is negative in C++. A time of -1000 becomes
            // 86399000, which is 23:59:59.
            if (ms < 0) ms += 86400000;
            hasTime = true;
            break;
        }
        case ftTimestamp: {
            long double whole = std::round((long double)a->Get<double>());
            // The upper limit keeps the day number below about 1.16 billion, so the casts to 32
            // bits that follow cannot overflow. NaN fails the finite test.
            if (!std::isfinite(whole) || whole < 0 || whole > 1e17L) RaiseEvaluationError("Invalid timestamp");
            day = int32_t(int64_t(whole) / 86400000);
            ms = int32_t(int64_t(whole) % 86400000);
            hasDate = hasTime = true;
            break;
        }
        default: break;
    }
    int32_t result = 0;
    const auto op = node->FTokenOperator;
    // Relies on the order of the operators: the date parts lie up to eoEXTRACTDAYOFYEAR and the
    // time parts from eoEXTRACTHOUR on. A new part has to be placed on the proper side. Day
    // numbers below 1 are not decoded and leave 0.
    if (hasDate && day >= 1 && op <= eoEXTRACTDAYOFYEAR) {
        int year, month, dayOfMonth;
        rtl::DecodeDayNumber(day, year, month, dayOfMonth);
        rtl::TDateTime dt = rtl::TimeStampToDateTime(rtl::TTimeStamp{0, day});
        switch (op) {
            case eoEXTRACTYEAR: result = year; break;
            case eoEXTRACTMONTH: result = month; break;
            case eoEXTRACTDAY: result = dayOfMonth; break;
            case eoEXTRACTWEEK: result = IsoWeekOfYear(dt); break;
            case eoEXTRACTDAYOFWEEK: result = IsoDayOfWeek(dt); break;
            case eoEXTRACTDAYOFYEAR: result = DayOfYearNumber(dt); break;
            default: break;
        }
    } else if (hasTime && op >= eoEXTRACTHOUR) {
        switch (op) {
            // Worked example: 45296789 gives hour 12, minute 754 % 60 = 34, second 45296 % 60 = 56
            // and 789 milliseconds, the time 12:34:56.789.
            case eoEXTRACTHOUR: result = ms / 3600000; break;
            case eoEXTRACTMINUTE: result = ms / 60000 % 60; break;
            case eoEXTRACTSECOND: result = ms / 1000 % 60; break;
            case eoEXTRACTMSECOND: result = ms % 1000; break;
            default: break;
        }
    }
    node->Set<int32_t>(result);
}

// Takes any numeric argument, drops its fraction and lets the operator choose the unit that is
// returned.
void FromMSecs(TExpToken* node, const TEvalContext& c, int depth) {
    TExpToken* a = Eval(node, 0, c, depth);
    if (a->FIsNull) {
        SetNull(node);
        return;
    }
    long double v = std::trunc(FloatValue(a->FDataType, a->Value()));
    // Checked before the cast, since converting a long double outside the 64-bit range to int64_t
    // is undefined.
    if (!std::isfinite(v) || std::fabs(v) >= 9.2e18L) RaiseEvaluationError("Invalid millisecond count");
    int64_t m = int64_t(v);
    int64_t r = 0;
    switch (node->FTokenOperator) {
        case eoMSECSYEARS: r = YearsFromMSecs(m); break;
        case eoMSECSDAYS: r = DaysFromMSecs(m); break;
        case eoMSECSHOURS: r = HoursFromMSecs(m); break;
        case eoMSECSMINS: r = MinsFromMSecs(m); break;
        case eoMSECSSECS: r = SecsFromMSecs(m); break;
        default: r = MSecsFromMSecs(m); break;
    }
    // The result is declared as a 32-bit Integer. Going through the unsigned types keeps the low
    // 32 bits in a defined way.
    node->Set<int32_t>(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(r))));
}

// ABS, ROUND and TRUNCATE answer in the type of their argument, so they branch on it; CEILING,
// FLOOR and SIGN have a fixed result type and work on the argument as a long double.
void Numeric(TExpToken* node, const TEvalContext& c, int depth) {
    const auto op = node->FTokenOperator;
    TExpToken* a = Eval(node, 0, c, depth);
    if (a->FIsNull) {
        SetNull(node);
        return;
    }
    const uint8_t t = a->FDataType;
    switch (op) {
        case eoABS:
            switch (t) {
                case ftSmallInt: {
                    int16_t v = a->Get<int16_t>();
                    // The lowest value has no positive counterpart in its type and is returned
                    // unchanged; the Integer and LargeInt cases do the same, where taking the
                    // absolute value would be undefined.
                    node->Set<int16_t>(v == INT16_MIN ? v : int16_t(std::abs(v)));
                    break;
                }
                case ftInteger: {
                    int32_t v = a->Get<int32_t>();
                    node->Set<int32_t>(v == INT32_MIN ? v : std::abs(v));
                    break;
                }
                case ftWord: node->Set<uint16_t>(a->Get<uint16_t>()); break;
                case ftLargeInt: {
                    int64_t v = a->Get<int64_t>();
                    node->Set<int64_t>(v == INT64_MIN ? v : std::llabs(v));
                    break;
                }
                case ftFloat: node->Set<double>(std::fabs(a->Get<double>())); break;
                case ftBCD: {
                    int64_t v;
                    // CurrencyOf reports failure for a BCD it cannot express. INT64_MIN is refused
                    // as well, because the negation below would overflow.
                    if (!CurrencyOf(a, v) || v == INT64_MIN) RaiseEvaluationError("Invalid BCD value");
                    node->Set(CurrToBcdValue(a->FDataDecimals, v < 0 ? -v : v));
                    break;
                }
                default: break;
            }
            return;
        case eoROUND:
        case eoTRUNCATE: {
            int digits = 0;
            // The number of digits is optional and stays 0 without a second argument, so
            // ROUND(2.7) rounds to a whole number.
            if (node->GetArgumentExpToken(1)) digits = uint8_t(IntArg(Eval(node, 1, c, depth)));  // an unsigned byte
            const bool round = op == eoROUND;
            if (IsIntType(t)) {
                // An integer has no fraction to round, so its value is copied and the digits have
                // no effect.
                node->CopyValue(*a);
            } else if (t == ftFloat) {
                double v = a->Get<double>();
                node->Set<double>(round ? RoundFloat(digits, v) : TruncateFloat(digits, v));
            } else if (t == ftBCD) {
                int64_t v;
                if (!CurrencyOf(a, v)) RaiseEvaluationError("Invalid BCD value");
                // Both the rounding and the conversion back to BCD may throw; either way the
                // caller sees an evaluation error.
                try {
                    v = round ? RoundCurrency(digits, v) : TruncateCurrency(digits, v);
                    node->Set(CurrToBcdValue(a->FDataDecimals, v));
                } catch (const std::exception&) {
                    RaiseEvaluationError("Currency overflow");
                }
            }
            return;
        }
        case eoCEILING:
        case eoFLOOR: {
            // In 64 bits: a value outside the LargeInt range is an error, never a wrapped number.
            long double x = FloatValue(t, a->Value());
            long double v = op == eoCEILING ? std::ceil(x) : std::floor(x);
            // The upper bound is excluded because 2 to the power 63 is one more than the largest
            // int64_t, while the lower bound is itself a valid value.
            if (!std::isfinite(v) || v < -9223372036854775808.0L || v >= 9223372036854775808.0L)
                RaiseEvaluationError("Numeric overflow in " + node->FTokenLiteral);
            node->Set<int64_t>(int64_t(v));
            return;
        }
        case eoSIGN: {
            long double x = FloatValue(t, a->Value());
            node->Set<int32_t>(x < 0 ? -1 : x > 0 ? 1 : 0);
            return;
        }
        default:
            return;
    }
}

// The custom function call: a parameter record laid out like a stored record
// and one field definition per parameter.
void CallFunction(TExpToken* node, const TEvalContext& c, int depth) {
    TDataEngine* engine = CurrentDataEngine();
    // The definition is looked up by name on the first call and kept on the node, so later records
    // skip the search.
    if (!node->FFunctionDefinition && engine)
        node->FFunctionDefinition = engine->Hooks().GetFunctionDefinitionByName(node->FTokenLiteral);
    const TFunctionDefinition* definition = node->FFunctionDefinition;
    // Without an engine or a definition there is nothing to call, and the result is NULL, not an
    // error.
    if (!definition || !engine) {
        SetNull(node);
        return;
    }
    const size_t count = std::min<size_t>(definition->ParamCount, MaxFunctionParams);
    std::vector<TExpToken*> args;
    // The definition determines how many arguments are evaluated. A call with fewer raises an
    // error in Eval; arguments beyond that number are not evaluated.
    for (size_t i = 0; i < count; ++i) args.push_back(Eval(node, i, c, depth));
    size_t recordSize = 0;
    // Each parameter takes its data size plus one byte in front that tells whether it has a value.
    // An Integer of 4 bytes followed by a text of size 21 needs 5 + 22 = 27 bytes.
    for (TExpToken* a : args) recordSize += size_t(std::max(a->GetFieldDataSize(), 0)) + 1;
    if (recordSize > 0xFFFF) {  // offsets are 16-bit
        SetNull(node);
        return;
    }
    // Never empty, so the function receives a valid pointer even without parameters; the zeros
    // mark every parameter as having no value until its slot is filled.
    std::vector<uint8_t> record(std::max<size_t>(recordSize, 1), 0);
    std::vector<TFieldDefinition> definitions(count, EmptyFieldDefinition());
    auto* source = dynamic_cast<TExpTableSource*>(node->FDataSource);
    size_t offset = 0;
    for (size_t i = 0; i < count; ++i) {
        TExpToken* a = args[i];
        const int32_t size = std::max(a->GetFieldDataSize(), 0);
        // The slot starts with the presence byte and the value follows it. In the example of an
        // Integer and a text, the slots start at 0 and 5.
        uint8_t* slot = record.data() + offset;
        a->CopyToFieldBuffer(slot + 1);
        bool hasValue = !a->FIsNull;
        if (a->GetFieldDataType() == ftString) {
            // Trailing blanks go, except for fixed-length text.
            char* text = reinterpret_cast<char*>(slot + 1);
            // The search for the end is bounded by the field size, so a text that fills its field
            // without a closing zero is not read past.
            size_t length = strnlen(text, size_t(size));
            if (a->FSubType != fstFixedChar)
                while (length > 0 && text[length - 1] == ' ') text[--length] = 0;
            // A text that is empty once its blanks are gone is passed as having no value.
            hasValue = hasValue && length > 0;
        }
        slot[0] = hasValue ? 1 : 0;
        TFieldDefinition& d = definitions[i];
        // Field numbers start at 1, and the number at the end of the parameter's name is the same
        // one.
        d.FieldNum = uint16_t(i + 1);
        std::string name;
        if (a->FTokenType == etFIELD) {
            auto* argumentSource = dynamic_cast<TExpTableSource*>(a->FDataSource);
            std::string table = source && argumentSource ? argumentSource->TableName() : a->FSourceAlias;
            // The position is part of the name, so the same column passed twice still gives two
            // different names, unless the length limit below cuts the number off.
            name = table + "_" + a->FFieldName + "_" + std::to_string(i + 1);
        } else {
            name = "Param_" + std::to_string(i + 1);
        }
        d.FieldName.Set(name.substr(0, MaxFieldNameLength));
        d.DataType = a->GetFieldDataType();
        d.SubType = a->GetFieldSubType();
        d.DataSize = uint16_t(size);
        d.DataDecimals = a->FDataDecimals;
        d.Offset = uint16_t(offset);
        // Must advance by the same amount that recordSize was summed from, or the last slots would
        // run beyond the record.
        offset += size_t(size) + 1;
    }
    uint8_t* result = nullptr;
    int32_t resultSize = 0;
    try {
        engine->Hooks().CustomFunction(UpperCaseAscii(node->FTokenLiteral), uint16_t(count), definitions.data(),
                                       record.data(), node->FDataType, node->FSubType, resultSize, result);
        // Checked before anything is copied: a function that supplied no buffer or an impossible
        // size yields NULL.
        if (!result || resultSize < 0 || resultSize > MaxExpValueSize) {
            SetNull(node);
        } else {
            node->SetDataSize(resultSize);
            // One byte more than the data, for the closing zero written below; the buffer is
            // cleared before the copy so that nothing of an earlier result remains.
            node->SetValueBufferSize(resultSize + 1);
            node->ZeroValue();
            if (resultSize > 0) std::memcpy(node->Value(), result, size_t(resultSize));
            node->Value()[resultSize] = 0;
        }
    } catch (...) {
        SetNull(node);  // a failing function yields NULL
    }
    // The result buffer passes to this function and must come from malloc or its relatives. The
    // call stands after the try block so that it also runs when the function failed; free accepts
    // a null pointer.
    std::free(result);
}

// The evaluators of the table, one per function or family of functions.

void Aggregate(TExpToken* node, const TEvalContext& c, int depth) {
    // The aggregate's value was accumulated into its argument.
    TExpToken* a = Eval(node, 0, c, depth);
    // Evaluating the argument makes the accumulated value available; the node merely takes it
    // over.
    node->CopyValue(*a);
    // LIST may have a second argument. It is evaluated so that its value is present in its own
    // node; the result does not depend on it here.
    if (node->FTokenOperator == eoLIST && node->GetArgumentExpToken(1)) Eval(node, 1, c, depth);
}

// Copies the argument's value into the node first and then changes the letters according to the
// locale of the evaluation.
void ChangeCase(TExpToken* node, const TEvalContext& c, int depth) {
    TExpToken* a = Eval(node, 0, c, depth);
    node->CopyValue(*a);
    std::string text(TextOf(node));
    if (node->FTokenOperator == eoUPPER) os::LocaleUpperCase(c.LocaleID, text);
    else os::LocaleLowerCase(c.LocaleID, text);
    if (!text.empty()) std::memcpy(node->Value(), text.data(), text.size());
}

// Positions count from 1. SUBSTRING('abcdef', 3, 2) has 6 - 3 + 1 = 4 characters left, takes the
// smaller of 4 and 2, and returns "cd".
void Substring(TExpToken* node, const TEvalContext& c, int depth) {
    std::string a(TextOf(Eval(node, 0, c, depth)));
    // A start of zero or less is moved to the first character; the requested length is not
    // shortened for it.
    int64_t start = std::max<int64_t>(IntArg(Eval(node, 1, c, depth)), 1);
    int64_t n = int64_t(a.size()) - start + 1;
    if (node->GetArgumentExpToken(2)) n = std::min<int64_t>(n, IntArg(Eval(node, 2, c, depth)));
    // A start beyond the end makes n negative: position 10 in a text of 6 gives -3, which becomes
    // 0, and the empty result becomes NULL.
    n = std::max<int64_t>(n, 0);
    SetText(node, n > 0 ? a.substr(size_t(start - 1), size_t(n)) : std::string(), true);
}

// The arguments are the text to find, its replacement and the text searched, in this order; this
// is why the table names argument 2 as the source of the result type.
void Replace(TExpToken* node, const TEvalContext& c, int depth) {
    std::string a(TextOf(Eval(node, 2, c, depth)));
    std::string replacement(TextOf(Eval(node, 1, c, depth)));
    std::string find(TextOf(Eval(node, 0, c, depth)));
    // The length is computed before the text is built, so an oversized result is refused without
    // allocating it.
    int64_t length = int64_t(SQLReplaceLength(a.c_str(), find.c_str(), replacement.c_str()));
    if (length >= MaxExpValueSize) RaiseEvaluationError("String result too large");
    SetText(node, SQLReplace(a.c_str(), find.c_str(), replacement.c_str()), true);
}

// Handles both POS, which gives the position of a text, and OCCURS, which counts how often it
// appears. The text to find comes first, the text searched second.
void FindIn(TExpToken* node, const TEvalContext& c, int depth) {
    const bool pos = node->FTokenOperator == eoPOS;
    TExpToken* f = Eval(node, 0, c, depth);
    TExpToken* a = Eval(node, 1, c, depth);
    std::string find(TextOf(f)), text(TextOf(a));
    int32_t r = 0;
    // A NULL text gives 0 and not NULL for both functions.
    if (!a->FIsNull) r = pos ? SQLPosition(find.c_str(), text.c_str()) : SQLOccurs(find.c_str(), text.c_str());
    if (pos && find.empty()) r = 0;
    node->Set<int32_t>(r);
}

// The character to remove is argument 0 and the text is argument 1, hence the 1 in the result
// column of the table. The operator selects the side.
void Trim(TExpToken* node, const TEvalContext& c, int depth) {
    const auto op = node->FTokenOperator;
    TExpToken* trim = Argument(node, 0);
    // Argument 0 is read and not evaluated, so its value must already be in the node. Only its
    // first byte is used; with no value the character is 0.
    char ch = trim->Value() ? static_cast<char>(trim->Value()[0]) : 0;
    std::string text(TextOf(Eval(node, 1, c, depth)));
    // The trimming routines change the text in place and expect a closing zero, so they get a
    // writable copy.
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back(0);
    if (op == eoTRIMLEADING) SQLTrimLeading(buffer.data(), ch);
    else if (op == eoTRIMTRAILING) SQLTrimTrailing(buffer.data(), ch);
    else SQLTrimBoth(buffer.data(), ch);
    SetText(node, std::string(buffer.data()), true);
}

void Length(TExpToken* node, const TEvalContext& c, int depth) {
    TExpToken* a = Eval(node, 0, c, depth);
    // Counts the chars of the stored text, which are bytes, not letters of a multi-byte encoding.
    // NULL has length 0.
    node->Set<int32_t>(a->FIsNull ? 0 : int32_t(TextOf(a).size()));
}

void LeftRight(TExpToken* node, const TEvalContext& c, int depth) {
    std::string a(TextOf(Eval(node, 0, c, depth)));
    // A negative count is treated as 0, which gives an empty text and therefore NULL.
    int32_t n = std::max(IntArg(Eval(node, 1, c, depth)), 0);
    SetText(node, node->FTokenOperator == eoLEFT ? SQLLeft(a.c_str(), n) : SQLRight(a.c_str(), n), true);
}

void Repeat(TExpToken* node, const TEvalContext& c, int depth) {
    std::string a(TextOf(Eval(node, 0, c, depth)));
    int64_t n = std::max(IntArg(Eval(node, 1, c, depth)), 0);
    // An empty text repeated any number of times stays empty: no
    // loop over a count of up to 2^31.
    if (a.empty()) n = 0;
    // 64-bit size, bounded: a huge count is an error, never a wrapped size.
    if (int64_t(a.size()) * n >= MaxExpValueSize) RaiseEvaluationError("REPEAT result too large");
    std::string text;
    // The exact size is known and already checked against the limit, so the loop below appends
    // without reallocating.
    text.reserve(size_t(int64_t(a.size()) * n));
    for (int64_t i = 0; i < n; ++i) text += a;
    SetText(node, text, true);
}

void Concat(TExpToken* node, const TEvalContext& c, int depth) {
    TExpToken* a = Eval(node, 0, c, depth);
    TExpToken* b = Eval(node, 1, c, depth);
    // Each text size includes its closing zero and the result needs only one: 'abc' with size 4
    // and 'de' with size 3 give 6, five characters and the zero.
    int64_t size = int64_t(a->FDataSize) + b->FDataSize - 1;
    if (size > MaxExpValueSize) RaiseEvaluationError("String result too large");
    // The size is set before the operator runs, because the result is written into this node.
    node->SetDataSize(int32_t(std::max<int64_t>(size, 1)));
    node->FDataDecimals = 0;
    EvaluateBinaryOperator(eoADD, a, b, node, c.LocaleID);
}

void Cast(TExpToken* node, const TEvalContext& c, int depth) { EvaluateCast(node, Eval(node, 0, c, depth)); }

void Current(TExpToken* node, const TEvalContext&, int) {
    const auto op = node->FTokenOperator;
    // The clock is read once, so the date and time parts of a timestamp belong to the same moment.
    rtl::TTimeStamp now = rtl::DateTimeToTimeStamp(rtl::Now());
    if (op == eoCURDATE) node->Set<int32_t>(now.Date);
    else if (op == eoCURTIME) node->Set<int32_t>(now.Time);
    else node->Set<double>(double(now.Date) * 86400000.0 + now.Time);
}

void CurrentGuid(TExpToken* node, const TEvalContext&, int) {
    SetText(node, os::CreateGUIDStr(), false);
    // The declared size is fixed at 39, matching the table's entry for CURRENT_GUID.
    node->SetDataSize(39);
}

void If(TExpToken* node, const TEvalContext& c, int depth) {
    TExpToken* condition = Eval(node, 0, c, depth);
    // Only the chosen branch is evaluated, so an error in the other one does not surface. The null
    // flag of the condition is not consulted; its stored Boolean decides. The cast brings the
    // branch to the type of the node.
    EvaluateCast(node, Eval(node, condition->Get<uint16_t>() != 0 ? 1 : 2, c, depth));
}

// Takes three arguments: the value tested, the result when it is NULL and the result when it is
// not. As with IF, the branch not chosen is never evaluated.
void IfNull(TExpToken* node, const TEvalContext& c, int depth) {
    TExpToken* a = Eval(node, 0, c, depth);
    EvaluateCast(node, Eval(node, a->FIsNull ? 1 : 2, c, depth));
}

// Evaluates from left to right and stops at the first value that is not NULL, leaving the later
// arguments untouched. When all are NULL, so is the result.
void Coalesce(TExpToken* node, const TEvalContext& c, int depth) {
    for (size_t i = 0; i < node->ArgumentCount(); ++i) {
        TExpToken* a = Eval(node, i, c, depth);
        if (!a->FIsNull) {
            EvaluateCast(node, a);
            return;
        }
    }
    SetNull(node);
}

void NullIf(TExpToken* node, const TEvalContext& c, int depth) {
    TExpToken* a = Eval(node, 0, c, depth);
    TExpToken* b = Eval(node, 1, c, depth);
    // The comparison needs a node for its Boolean result. Using this function's own node would
    // overwrite the result type, so a separate third argument serves, which must exist by the time
    // of evaluation.
    TExpToken* work = Argument(node, 2);
    EvaluateBinaryOperator(eoEQ, a, b, work, c.LocaleID);
    if (work->Get<uint16_t>() != 0) {
        SetNull(node);
    } else {
        node->CopyValue(*a);
    }
}

// Reads the two list nodes directly and does not evaluate them as a whole, since that would run
// every condition and every result.
void Case(TExpToken* node, const TEvalContext& c, int depth) {
    TExpToken* options = Argument(node, 0);
    TExpToken* results = Argument(node, 1);
    size_t i = 0;
    // Stops at the first condition that holds; i is then also the index of its result.
    for (; i < options->ArgumentCount(); ++i)
        if (Eval(options, i, c, depth)->Get<uint16_t>() != 0) break;
    if (i < options->ArgumentCount() || i < results->ArgumentCount()) {
        // When no condition holds, i equals the number of conditions. With two conditions and
        // three results, results[2] is the ELSE value; with only two results there is no ELSE and
        // the outcome is NULL.
        if (i < results->ArgumentCount()) {
            EvaluateCast(node, Eval(results, i, c, depth));
            return;
        }
    }
    SetNull(node);
}

// For the list nodes of CASE when they are evaluated on their own: each child gets its value and
// the list node itself receives none.
void EveryArgument(TExpToken* node, const TEvalContext& c, int depth) {
    for (size_t i = 0; i < node->ArgumentCount(); ++i) Eval(node, i, c, depth);
}

// MOD(a, b) uses the same operator code as the binary form, so both spellings give the same
// results.
void Mod(TExpToken* node, const TEvalContext& c, int depth) {
    TExpToken* a = Eval(node, 0, c, depth);
    TExpToken* b = Eval(node, 1, c, depth);
    EvaluateBinaryOperator(eoMOD, a, b, node, c.LocaleID);
}

void Pi(TExpToken* node, const TEvalContext&, int) { node->Set<double>(3.141592653589793); }

// RAND() and RAND(NULL) give a fraction from 0 up to but not including 1. RAND(6) gives a whole
// number from 0 to 5, stored as a Float.
void Rand(TExpToken* node, const TEvalContext& c, int depth) {
    TExpToken* a = node->GetArgumentExpToken(0);
    if (a) Evaluate(a, c, depth);
    if (!a || a->FIsNull) {
        node->Set<double>(std::uniform_real_distribution<double>(0.0, 1.0)(Random()));
    } else {
        int32_t n = IntArg(a);
        // A count of zero or less gives 0, because the distribution requires an upper bound that
        // is not below its lower one.
        node->Set<double>(n > 0 ? double(std::uniform_int_distribution<int32_t>(0, n - 1)(Random())) : 0.0);
    }
}

// The search is delegated to the table the column belongs to; this function only gathers the
// search words, the column and its current text. Without such a table nothing is found and the
// count is 0.
void TextSearch(TExpToken* node, const TEvalContext& c, int depth) {
    TExpToken* words = Eval(node, 0, c, depth);
    TExpToken* column = Eval(node, 1, c, depth);
    TExpTableSource* source = column->FDataSource ? column->FDataSource->TextTable() : nullptr;
    std::string search(TextOf(words)), value(TextOf(column));
    if (node->FTokenOperator == eoTEXTSEARCH) {
        bool found = source && source->TextSearch(column->FFieldNumber, column->FFieldName, search.c_str(),
                                                  int32_t(search.size()), value.c_str(), int32_t(value.size()));
        node->Set<uint16_t>(found ? 1 : 0);
    } else {
        int32_t n = source ? source->TextOccurs(column->FFieldNumber, column->FFieldName, search.c_str(),
                                                int32_t(search.size()), value.c_str(), int32_t(value.size()))
                           : 0;
        // TEXTOCCURS is typed as Word when parsed and as Integer once verified, so the count is
        // written in whichever type the node has at this moment.
        if (node->FDataType == ftWord) node->Set<uint16_t>(uint16_t(n)); else node->Set<int32_t>(n);
    }
}

void LastAutoInc(TExpToken* node, const TEvalContext&, int) {
    auto* source = dynamic_cast<TExpTableSource*>(node->FDataSource);
    // A node without a table source gives 0; dynamic_cast also turns a null pointer into null.
    node->Set<int32_t>(source ? source->LastAutoIncID() : 0);
}

using F = TFunctionForm;
using R = TResultRule;
constexpr uint8_t N = AnyArgumentCount;

// name, operator (and the last one of its family), form, arguments (least, most),
// type and size when parsed, result rule (type and size, or argument), evaluator.
#define ONE(op) op, op
// Order matters: both lookups keep the first entry they meet. Entries that share an operator, such
// as LOWER and LCASE, need the same result rule and evaluator, because a node remembers its
// operator and not the name it was called by.
const TFunctionDescriptor Table[] = {
    {"SUM", ONE(eoSUM), F::Aggregate, 1, 1, 0, 0, R::Own, 0, 0, 0, Aggregate},
    {"RUNSUM", ONE(eoRUNSUM), F::Aggregate, 1, 1, 0, 0, R::Own, 0, 0, 0, Aggregate},
    {"AVG", ONE(eoAVG), F::Aggregate, 1, 1, 0, 0, R::Own, 0, 0, 0, Aggregate},
    {"STDDEV", ONE(eoSTDDEV), F::Aggregate, 1, 1, 0, 0, R::Fixed, ftFloat, 8, 0, Aggregate},
    {"MIN", ONE(eoMIN), F::Aggregate, 1, 1, 0, 0, R::Own, 0, 0, 0, Aggregate},
    {"MAX", ONE(eoMAX), F::Aggregate, 1, 1, 0, 0, R::Own, 0, 0, 0, Aggregate},
    {"COUNT", ONE(eoCOUNT), F::Aggregate, 1, 1, 0, 0, R::Fixed, ftInteger, 4, 0, Aggregate},
    {"LIST", ONE(eoLIST), F::Aggregate, 1, 2, 0, 0, R::Own, 0, 0, 0, Aggregate},
    {"LOWER", ONE(eoLOWER), F::OneString, 1, 1, ftString, 0, R::StringOfArgument, 0, 0, 0, ChangeCase},
    {"LCASE", ONE(eoLOWER), F::OneString, 1, 1, ftString, 0, R::StringOfArgument, 0, 0, 0, ChangeCase},
    {"UPPER", ONE(eoUPPER), F::OneString, 1, 1, ftString, 0, R::StringOfArgument, 0, 0, 0, ChangeCase},
    {"UCASE", ONE(eoUPPER), F::OneString, 1, 1, ftString, 0, R::StringOfArgument, 0, 0, 0, ChangeCase},
    {"LEFT", ONE(eoLEFT), F::StringCount, 2, 2, ftString, 0, R::StringOfArgument, 0, 0, 0, LeftRight},
    {"RIGHT", ONE(eoRIGHT), F::StringCount, 2, 2, ftString, 0, R::StringOfArgument, 0, 0, 0, LeftRight},
    {"REPEAT", ONE(eoREPEAT), F::StringCount, 2, 2, ftString, 0, R::Own, 0, 0, 0, Repeat},
    {"CONCAT", ONE(eoCONCAT), F::Concat, 2, 2, ftString, 0, R::Own, 0, 0, 0, Concat},
    {"LENGTH", ONE(eoLENGTH), F::Length, 1, 1, ftInteger, 4, R::Fixed, ftInteger, 4, 0, Length},
    {"SUBSTRING", ONE(eoSUBSTRING), F::Substring, 2, 3, ftString, 0, R::StringOfArgument, 0, 0, 0, Substring},
    {"REPLACE", ONE(eoREPLACE), F::Replace, 3, 3, ftString, 0, R::StringOfArgument, 0, 0, 2, Replace},
    {"POS", ONE(eoPOS), F::FindIn, 2, 2, ftInteger, 4, R::Fixed, ftInteger, 4, 0, FindIn},
    {"POSITION", ONE(eoPOS), F::FindIn, 2, 2, ftInteger, 4, R::Fixed, ftInteger, 4, 0, FindIn},
    {"OCCURS", ONE(eoOCCURS), F::FindIn, 2, 2, ftInteger, 4, R::Fixed, ftInteger, 4, 0, FindIn},
    {"CAST", ONE(eoCAST), F::Cast, 1, 1, 0, 0, R::Own, 0, 0, 0, Cast},
    // TRIM's node takes the operator of the side named (LEADING, TRAILING, BOTH).
    {"TRIM", eoTRIMLEADING, eoTRIMBOTH, F::Trim, 2, 2, ftString, 0, R::StringOfArgument, 0, 0, 1, Trim},
    {"ALLTRIM", ONE(eoTRIMBOTH), F::TrimShort, 2, 2, ftString, 0, R::StringOfArgument, 0, 0, 1, Trim},
    {"LTRIM", ONE(eoTRIMLEADING), F::TrimShort, 2, 2, ftString, 0, R::StringOfArgument, 0, 0, 1, Trim},
    {"RTRIM", ONE(eoTRIMTRAILING), F::TrimShort, 2, 2, ftString, 0, R::StringOfArgument, 0, 0, 1, Trim},
    // EXTRACT's node takes the operator of the part named (YEAR .. MSECOND).
    {"EXTRACT", eoEXTRACTYEAR, eoEXTRACTMSECOND, F::Extract, 1, 1, ftInteger, 4, R::Fixed, ftInteger, 4, 0, Extract},
    {"YEARSFROMMSECS", ONE(eoMSECSYEARS), F::FromMSecs, 1, 1, ftInteger, 4, R::Fixed, ftInteger, 4, 0, FromMSecs},
    {"DAYSFROMMSECS", ONE(eoMSECSDAYS), F::FromMSecs, 1, 1, ftInteger, 4, R::Fixed, ftInteger, 4, 0, FromMSecs},
    {"HOURSFROMMSECS", ONE(eoMSECSHOURS), F::FromMSecs, 1, 1, ftInteger, 4, R::Fixed, ftInteger, 4, 0, FromMSecs},
    {"MINSFROMMSECS", ONE(eoMSECSMINS), F::FromMSecs, 1, 1, ftInteger, 4, R::Fixed, ftInteger, 4, 0, FromMSecs},
    {"SECSFROMMSECS", ONE(eoMSECSSECS), F::FromMSecs, 1, 1, ftInteger, 4, R::Fixed, ftInteger, 4, 0, FromMSecs},
    {"MSECSFROMMSECS", ONE(eoMSECSMSECS), F::FromMSecs, 1, 1, ftInteger, 4, R::Fixed, ftInteger, 4, 0, FromMSecs},
    {"ABS", ONE(eoABS), F::Abs, 1, 1, 0, 0, R::TypeOfArgument, 0, 0, 0, Numeric},
    {"ROUND", ONE(eoROUND), F::RoundTrunc, 1, 2, 0, 0, R::TypeOfArgument, 0, 0, 0, Numeric},
    {"TRUNCATE", ONE(eoTRUNCATE), F::RoundTrunc, 1, 2, 0, 0, R::TypeOfArgument, 0, 0, 0, Numeric},
    {"TRUNC", ONE(eoTRUNCATE), F::RoundTrunc, 1, 2, 0, 0, R::TypeOfArgument, 0, 0, 0, Numeric},
    {"MOD", ONE(eoMOD), F::TwoComma, 2, 2, 0, 0, R::Own, 0, 0, 0, Mod},
    {"ACOS", ONE(eoACOS), F::Math1, 1, 1, ftFloat, 8, R::Fixed, ftFloat, 8, 0, Mathematics},
    {"ASIN", ONE(eoASIN), F::Math1, 1, 1, ftFloat, 8, R::Fixed, ftFloat, 8, 0, Mathematics},
    {"ATAN", ONE(eoATAN), F::Math1, 1, 1, ftFloat, 8, R::Fixed, ftFloat, 8, 0, Mathematics},
    {"COS", ONE(eoCOS), F::Math1, 1, 1, ftFloat, 8, R::Fixed, ftFloat, 8, 0, Mathematics},
    {"COT", ONE(eoCOT), F::Math1, 1, 1, ftFloat, 8, R::Fixed, ftFloat, 8, 0, Mathematics},
    {"DEGREES", ONE(eoDEGREES), F::Math1, 1, 1, ftFloat, 8, R::Fixed, ftFloat, 8, 0, Mathematics},
    {"EXP", ONE(eoEXP), F::Math1, 1, 1, ftFloat, 8, R::Fixed, ftFloat, 8, 0, Mathematics},
    {"LOG", ONE(eoLOG), F::Math1, 1, 1, ftFloat, 8, R::Fixed, ftFloat, 8, 0, Mathematics},
    {"LOG10", ONE(eoLOG10), F::Math1, 1, 1, ftFloat, 8, R::Fixed, ftFloat, 8, 0, Mathematics},
    {"RADIANS", ONE(eoRADIANS), F::Math1, 1, 1, ftFloat, 8, R::Fixed, ftFloat, 8, 0, Mathematics},
    {"SIN", ONE(eoSIN), F::Math1, 1, 1, ftFloat, 8, R::Fixed, ftFloat, 8, 0, Mathematics},
    {"SQRT", ONE(eoSQRT), F::Math1, 1, 1, ftFloat, 8, R::Fixed, ftFloat, 8, 0, Mathematics},
    {"TAN", ONE(eoTAN), F::Math1, 1, 1, ftFloat, 8, R::Fixed, ftFloat, 8, 0, Mathematics},
    {"ATAN2", ONE(eoATAN2), F::TwoComma, 2, 2, ftFloat, 8, R::Fixed, ftFloat, 8, 0, Mathematics},
    {"CEILING", ONE(eoCEILING), F::Ceiling, 1, 1, ftLargeInt, 8, R::Fixed, ftLargeInt, 8, 0, Numeric},
    {"CEIL", ONE(eoCEILING), F::Ceiling, 1, 1, ftLargeInt, 8, R::Fixed, ftLargeInt, 8, 0, Numeric},
    {"FLOOR", ONE(eoFLOOR), F::Ceiling, 1, 1, ftLargeInt, 8, R::Fixed, ftLargeInt, 8, 0, Numeric},
    {"PI", ONE(eoPI), F::Pi, 0, 0, ftFloat, 8, R::Fixed, ftFloat, 8, 0, Pi},
    {"POWER", ONE(eoPOWER), F::Power, 2, 2, ftFloat, 8, R::Fixed, ftFloat, 8, 0, Mathematics},
    {"RAND", ONE(eoRAND), F::Rand, 0, 1, ftFloat, 8, R::Fixed, ftFloat, 8, 0, Rand},
    {"SIGN", ONE(eoSIGN), F::Sign, 1, 1, ftInteger, 4, R::Fixed, ftInteger, 4, 0, Numeric},
    {"IF", ONE(eoIF), F::If, 3, 3, 0, 0, R::Own, 0, 0, 0, If},
    {"IFNULL", ONE(eoIFNULL), F::IfNull, 3, 3, 0, 0, R::Own, 0, 0, 0, IfNull},
    // NULLIF's third argument is the verifier's work node of the comparison.
    {"NULLIF", ONE(eoNULLIF), F::NullIf, 2, 3, 0, 0, R::Own, 0, 0, 0, NullIf},
    // CASE's arguments: the node of its conditions and the node of its results.
    {"CASE", ONE(eoCASE), F::Case, 2, 2, 0, 0, R::TypeOfArgument, 0, 0, 1, Case},
    {"COALESCE", ONE(eoCOALESCE), F::Coalesce, 1, N, 0, 0, R::Own, 0, 0, 0, Coalesce},
    {"TEXTSEARCH", ONE(eoTEXTSEARCH), F::TextSearch, 2, 2, ftBoolean, 2, R::Own, 0, 0, 0, TextSearch},
    {"TEXTOCCURS", ONE(eoTEXTOCCURS), F::TextSearch, 2, 2, ftWord, 2, R::Fixed, ftInteger, 4, 0, TextSearch},
    {"LASTAUTOINC", ONE(eoLASTAUTOINC), F::TableInfo, 1, 1, ftInteger, 4, R::Fixed, ftInteger, 4, 0, LastAutoInc},
    {"IDENT_CURRENT", ONE(eoIDENTCURRENT), F::TableInfo, 1, 1, ftInteger, 4, R::Fixed, ftInteger, 4, 0, LastAutoInc},
    {"CURRENT_DATE", ONE(eoCURDATE), F::Current, 0, 0, ftDate, 4, R::Own, 0, 0, 0, Current},
    {"CURRENT_TIME", ONE(eoCURTIME), F::Current, 0, 0, ftTime, 4, R::Own, 0, 0, 0, Current},
    {"CURRENT_TIMESTAMP", ONE(eoCURTIMESTAMP), F::Current, 0, 0, ftTimestamp, 8, R::Own, 0, 0, 0, Current},
    {"CURRENT_GUID", ONE(eoCURGUID), F::Current, 0, 0, ftString, 39, R::Own, 0, 0, 0, CurrentGuid},
    // The verifier leaves the four CURRENT_ values as parsed.
    // Nodes no name calls: CASE's conditions and results, a custom function.
    {nullptr, ONE(eoCASEOPTION), F::Internal, 0, N, 0, 0, R::Own, 0, 0, 0, EveryArgument},
    {nullptr, ONE(eoCASERESULT), F::Internal, 0, N, 0, 0, R::Own, 0, 0, 0, EveryArgument},
    {nullptr, ONE(eoCUSTOMFUNC), F::Internal, 0, N, 0, 0, R::Own, 0, 0, 0, CallFunction},
};
#undef ONE


}  // namespace

// Dispatches on the operator through the table, so a new function needs an entry and an evaluator
// but no change here.
void EvaluateFunction(TExpToken* node, const TEvalContext& c, int depth) {
    // Extended-operator codes met as functions compute nothing.
    if (const TFunctionDescriptor* d = FindFunctionByOperator(node->FTokenOperator)) d->Evaluate(node, c, depth);
}

}  // namespace quarry::detail

namespace quarry {

// A view of a table with static storage: it stays valid for the whole run, as do the descriptor
// pointers that the two lookups return.
std::span<const TFunctionDescriptor> FunctionDescriptors() { return detail::Table; }

namespace {

// Works on ASCII alone and ignores the locale, so a function name is found the same way under
// every language setting; other bytes pass through unchanged.
char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

std::string FoldedName(std::string_view name) {
    std::string folded(name);
    for (char& c : folded) c = FoldAscii(c);
    return folded;
}

}  // namespace

const TFunctionDescriptor* FindFunctionByName(std::string_view name) {
    // Every identifier the parser meets is looked up here: the names are
    // sorted once (folded to lower case, the first entry of a name kept) and
    // searched by halves instead of compared one by one.
    struct TNamed {
        std::string Folded;
        const TFunctionDescriptor* Descriptor;
    };
    // Initialised on the first call; the language guarantees that this happens once even when
    // several threads arrive together. Afterwards it is only read.
    static const std::vector<TNamed> byName = [] {
        std::vector<TNamed> names;
        for (const TFunctionDescriptor& d : detail::Table)
            if (d.Name != nullptr) names.push_back({FoldedName(d.Name), &d});
        // The sort must be stable: among equal names the entry that comes first in the table stays
        // first, and unique keeps exactly that one.
        std::stable_sort(names.begin(), names.end(),
                         [](const TNamed& a, const TNamed& b) { return a.Folded < b.Folded; });
        names.erase(std::unique(names.begin(), names.end(),
                                [](const TNamed& a, const TNamed& b) { return a.Folded == b.Folded; }),
                    names.end());
        return names;
    }();
    // Must be declared after byName, which it reads. It lets most long identifiers be rejected
    // before any folding.
    static const size_t longest = [] {
        size_t n = 0;
        for (const TNamed& named : byName) n = std::max(n, named.Folded.size());
        return n;
    }();
    if (name.empty() || name.size() > longest) return nullptr;
    // Folding into a local buffer avoids a heap allocation for each identifier looked up.
    char buffer[64];
    // Guards the buffer independently of the table: if a name longer than 64 characters were
    // added, longest would grow past the buffer and no longer protect it.
    if (name.size() > sizeof buffer) return nullptr;
    for (size_t i = 0; i < name.size(); ++i) buffer[i] = FoldAscii(name[i]);
    const std::string_view folded(buffer, name.size());
    // The key is folded by the same function as the sorted names, which the binary search depends
    // on: "SubString" becomes "substring" and matches the entry SUBSTRING.
    auto it = std::lower_bound(byName.begin(), byName.end(), folded,
                               [](const TNamed& named, std::string_view key) { return named.Folded < key; });
    // lower_bound returns the first name not less than the key, which may be a different name or
    // the end, so equality still has to be checked.
    return it != byName.end() && it->Folded == folded ? it->Descriptor : nullptr;
}

const TFunctionDescriptor* FindFunctionByOperator(TExpOperator op) {
    // The first entry of each operator, built once (an operator is one byte).
    static const std::array<const TFunctionDescriptor*, 256> byOperator = [] {
        std::array<const TFunctionDescriptor*, 256> index{};
        // An entry fills every operator from its first to its last, so EXTRACT covers all its
        // parts. A slot already filled is kept: TRIM claims the three trimming operators before
        // ALLTRIM, LTRIM and RTRIM are reached. The counter is an int, so it can step past the
        // last one-byte value without wrapping.
        for (const TFunctionDescriptor& d : detail::Table)
            for (int o = d.Operator; o <= d.LastOperator; ++o)
                if (index[size_t(o)] == nullptr) index[size_t(o)] = &d;
        return index;
    }();
    // Operators that no entry covers were left as nullptr, and EvaluateFunction relies on that to
    // leave such nodes alone.
    return byOperator[op];
}

}  // namespace quarry
