// The built-in functions and the call of custom functions.
#include <algorithm>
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
#include "engine/expr/ExpValueAccess.h"
#include "engine/expr/ExpValues.h"
#include "engine/expr/ExpressionNames.h"
#include "platform/os/OSLocale.h"
#include "platform/os/SystemInfo.h"
#include "platform/rtl/DateTime.h"

namespace quarry::detail {

namespace {

void SetText(TExpToken* node, const std::string& text, bool emptyIsNull) {
    if (int64_t(text.size()) >= MaxExpValueSize) RaiseEvaluationError("String result too large");
    node->SetText(text);
    node->FIsNull = emptyIsNull && text.empty();
}

void SetNull(TExpToken* node) {
    node->FIsNull = true;
    node->ZeroValue();
}

int32_t IntArg(const TExpToken* t) { return SmallIntegerValue(t->FDataType, t->Value()); }

TExpToken* Eval(TExpToken* node, size_t index, const TEvalContext& c, int depth) {
    TExpToken* a = Argument(node, index);
    Evaluate(a, c, depth);
    return a;
}

void WriteFloat(TExpToken* node, long double v) {
    if (!std::isfinite(v) || std::fabs(v) > std::numeric_limits<double>::max())
        RaiseEvaluationError("Invalid floating-point operation in " + node->FTokenLiteral);
    node->Set<double>(double(v));
}

std::mt19937_64& Random() {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return generator;
}

void Mathematics(TExpToken* node, const TEvalContext& c, int depth) {
    const auto op = node->FTokenOperator;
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
        case eoCOT: v = 1.0L / std::tan(x); break;
        case eoDEGREES: v = x * 57.295779513082320877L; break;
        case eoEXP: v = std::exp(x); break;
        case eoLOG: v = x > 0 ? std::log(x) : NAN; break;
        case eoLOG10: v = x > 0 ? std::log10(x) : NAN; break;
        case eoRADIANS: v = x * 0.017453292519943295769L; break;
        case eoSIN: v = std::sin(x); break;
        case eoSQRT: v = x >= 0 ? std::sqrt(x) : NAN; break;
        case eoTAN: v = std::tan(x); break;
        case eoATAN2: v = std::atan2(x, y); break;
        case eoPOWER: v = std::pow(x, y); break;
        default: break;
    }
    if (caught && (!std::isfinite(v) || std::fabs(v) > std::numeric_limits<double>::max())) {
        SetNull(node);
        return;
    }
    WriteFloat(node, v);
}

void Extract(TExpToken* node, const TEvalContext& c, int depth) {
    TExpToken* a = Eval(node, 0, c, depth);
    if (a->FIsNull) {
        SetNull(node);
        return;
    }
    int32_t day = 0, ms = 0;
    bool hasDate = false, hasTime = false;
    switch (a->FDataType) {
        case 2: day = a->Get<int32_t>(); hasDate = true; break;
        case 10: {
            // A time moved past midnight (T + 86400000) is a time of day again.
            const int32_t raw = a->Get<int32_t>();
            ms = raw % 86400000;
            if (ms < 0) ms += 86400000;
            hasTime = true;
            break;
        }
        case 11: {
            long double whole = std::round((long double)a->Get<double>());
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
            case eoEXTRACTHOUR: result = ms / 3600000; break;
            case eoEXTRACTMINUTE: result = ms / 60000 % 60; break;
            case eoEXTRACTSECOND: result = ms / 1000 % 60; break;
            case eoEXTRACTMSECOND: result = ms % 1000; break;
            default: break;
        }
    }
    node->Set<int32_t>(result);
}

void FromMSecs(TExpToken* node, const TEvalContext& c, int depth) {
    TExpToken* a = Eval(node, 0, c, depth);
    if (a->FIsNull) {
        SetNull(node);
        return;
    }
    long double v = std::trunc(FloatValue(a->FDataType, a->Value()));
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
    node->Set<int32_t>(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(r))));
}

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
                case 5: { int16_t v = a->Get<int16_t>(); node->Set<int16_t>(v == INT16_MIN ? v : int16_t(std::abs(v))); break; }
                case 6: { int32_t v = a->Get<int32_t>(); node->Set<int32_t>(v == INT32_MIN ? v : std::abs(v)); break; }
                case 12: node->Set<uint16_t>(a->Get<uint16_t>()); break;
                case 18: { int64_t v = a->Get<int64_t>(); node->Set<int64_t>(v == INT64_MIN ? v : std::llabs(v)); break; }
                case 7: node->Set<double>(std::fabs(a->Get<double>())); break;
                case 8: {
                    int64_t v;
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
            if (node->GetArgumentExpToken(1)) digits = uint8_t(IntArg(Eval(node, 1, c, depth)));  // an unsigned byte
            const bool round = op == eoROUND;
            if (IsIntType(t)) {
                node->CopyValue(*a);
            } else if (t == 7) {
                double v = a->Get<double>();
                node->Set<double>(round ? RoundFloat(digits, v) : TruncateFloat(digits, v));
            } else if (t == 8) {
                int64_t v;
                if (!CurrencyOf(a, v)) RaiseEvaluationError("Invalid BCD value");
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
    if (!node->FFunctionDefinition && engine)
        node->FFunctionDefinition = engine->Hooks().GetFunctionDefinitionByName(node->FTokenLiteral);
    const TFunctionDefinition* definition = node->FFunctionDefinition;
    if (!definition || !engine) {
        SetNull(node);
        return;
    }
    const size_t count = std::min<size_t>(definition->ParamCount, MaxFunctionParams);
    std::vector<TExpToken*> args;
    for (size_t i = 0; i < count; ++i) args.push_back(Eval(node, i, c, depth));
    size_t recordSize = 0;
    for (TExpToken* a : args) recordSize += size_t(std::max(a->GetFieldDataSize(), 0)) + 1;
    if (recordSize > 0xFFFF) {  // offsets are 16-bit
        SetNull(node);
        return;
    }
    std::vector<uint8_t> record(std::max<size_t>(recordSize, 1), 0);
    std::vector<TFieldDefinition> definitions(count, EmptyFieldDefinition());
    auto* source = dynamic_cast<TExpTableSource*>(node->FDataSource);
    size_t offset = 0;
    for (size_t i = 0; i < count; ++i) {
        TExpToken* a = args[i];
        const int32_t size = std::max(a->GetFieldDataSize(), 0);
        uint8_t* slot = record.data() + offset;
        a->CopyToFieldBuffer(slot + 1);
        bool hasValue = !a->FIsNull;
        if (a->GetFieldDataType() == 1) {
            // Trailing blanks go, except for fixed-length text.
            char* text = reinterpret_cast<char*>(slot + 1);
            size_t length = strnlen(text, size_t(size));
            if (a->FSubType != fstFixedChar)
                while (length > 0 && text[length - 1] == ' ') text[--length] = 0;
            hasValue = hasValue && length > 0;
        }
        slot[0] = hasValue ? 1 : 0;
        TFieldDefinition& d = definitions[i];
        d.FieldNum = uint16_t(i + 1);
        std::string name;
        if (a->FTokenType == etFIELD) {
            auto* argumentSource = dynamic_cast<TExpTableSource*>(a->FDataSource);
            std::string table = source && argumentSource ? argumentSource->TableName() : a->FSourceAlias;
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
        offset += size_t(size) + 1;
    }
    uint8_t* result = nullptr;
    int32_t resultSize = 0;
    try {
        engine->Hooks().CustomFunction(UpperCaseAscii(node->FTokenLiteral), uint16_t(count), definitions.data(),
                                       record.data(), node->FDataType, node->FSubType, resultSize, result);
        if (!result || resultSize < 0 || resultSize > MaxExpValueSize) {
            SetNull(node);
        } else {
            node->SetDataSize(resultSize);
            node->SetValueBufferSize(resultSize + 1);
            node->ZeroValue();
            if (resultSize > 0) std::memcpy(node->Value(), result, size_t(resultSize));
            node->Value()[resultSize] = 0;
        }
    } catch (...) {
        SetNull(node);  // a failing function yields NULL
    }
    std::free(result);
}

}  // namespace

void EvaluateFunction(TExpToken* node, const TEvalContext& c, int depth) {
    const auto op = node->FTokenOperator;
    switch (op) {
        case eoSUM: case eoRUNSUM: case eoCOUNT: case eoMIN: case eoMAX: case eoAVG: case eoSTDDEV: case eoLIST: {
            TExpToken* a = Eval(node, 0, c, depth);
            node->CopyValue(*a);
            if (op == eoLIST && node->GetArgumentExpToken(1)) Eval(node, 1, c, depth);
            return;
        }
        case eoUPPER:
        case eoLOWER: {
            TExpToken* a = Eval(node, 0, c, depth);
            node->CopyValue(*a);
            std::string text(TextOf(node));
            if (op == eoUPPER) os::LocaleUpperCase(c.LocaleID, text);
            else os::LocaleLowerCase(c.LocaleID, text);
            if (!text.empty()) std::memcpy(node->Value(), text.data(), text.size());
            return;
        }
        case eoSUBSTRING: {
            std::string a(TextOf(Eval(node, 0, c, depth)));
            int64_t start = std::max<int64_t>(IntArg(Eval(node, 1, c, depth)), 1);
            int64_t n = int64_t(a.size()) - start + 1;
            if (node->GetArgumentExpToken(2)) n = std::min<int64_t>(n, IntArg(Eval(node, 2, c, depth)));
            n = std::max<int64_t>(n, 0);
            SetText(node, n > 0 ? a.substr(size_t(start - 1), size_t(n)) : std::string(), true);
            return;
        }
        case eoREPLACE: {
            std::string a(TextOf(Eval(node, 2, c, depth)));
            std::string replacement(TextOf(Eval(node, 1, c, depth)));
            std::string find(TextOf(Eval(node, 0, c, depth)));
            int64_t length = int64_t(SQLReplaceLength(a.c_str(), find.c_str(), replacement.c_str()));
            if (length >= MaxExpValueSize) RaiseEvaluationError("String result too large");
            SetText(node, SQLReplace(a.c_str(), find.c_str(), replacement.c_str()), true);
            return;
        }
        case eoPOS:
        case eoOCCURS: {
            TExpToken* f = Eval(node, 0, c, depth);
            TExpToken* a = Eval(node, 1, c, depth);
            std::string find(TextOf(f)), text(TextOf(a));
            int32_t r = 0;
            if (!a->FIsNull) r = op == eoPOS ? SQLPosition(find.c_str(), text.c_str()) : SQLOccurs(find.c_str(), text.c_str());
            if (op == eoPOS && find.empty()) r = 0;
            node->Set<int32_t>(r);
            return;
        }
        case eoTRIMLEADING: case eoTRIMTRAILING: case eoTRIMBOTH: {
            TExpToken* trim = Argument(node, 0);
            char ch = trim->Value() ? static_cast<char>(trim->Value()[0]) : 0;
            std::string text(TextOf(Eval(node, 1, c, depth)));
            std::vector<char> buffer(text.begin(), text.end());
            buffer.push_back(0);
            if (op == eoTRIMLEADING) SQLTrimLeading(buffer.data(), ch);
            else if (op == eoTRIMTRAILING) SQLTrimTrailing(buffer.data(), ch);
            else SQLTrimBoth(buffer.data(), ch);
            SetText(node, std::string(buffer.data()), true);
            return;
        }
        case eoLENGTH: {
            TExpToken* a = Eval(node, 0, c, depth);
            node->Set<int32_t>(a->FIsNull ? 0 : int32_t(TextOf(a).size()));
            return;
        }
        case eoLEFT:
        case eoRIGHT: {
            std::string a(TextOf(Eval(node, 0, c, depth)));
            int32_t n = std::max(IntArg(Eval(node, 1, c, depth)), 0);
            SetText(node, op == eoLEFT ? SQLLeft(a.c_str(), n) : SQLRight(a.c_str(), n), true);
            return;
        }
        case eoREPEAT: {
            std::string a(TextOf(Eval(node, 0, c, depth)));
            int64_t n = std::max(IntArg(Eval(node, 1, c, depth)), 0);
            // An empty text repeated any number of times stays empty: no
            // loop over a count of up to 2^31.
            if (a.empty()) n = 0;
            // 64-bit size, bounded: a huge count is an error, never a wrapped size.
            if (int64_t(a.size()) * n >= MaxExpValueSize) RaiseEvaluationError("REPEAT result too large");
            std::string text;
            text.reserve(size_t(int64_t(a.size()) * n));
            for (int64_t i = 0; i < n; ++i) text += a;
            SetText(node, text, true);
            return;
        }
        case eoCONCAT: {
            TExpToken* a = Eval(node, 0, c, depth);
            TExpToken* b = Eval(node, 1, c, depth);
            int64_t size = int64_t(a->FDataSize) + b->FDataSize - 1;
            if (size > MaxExpValueSize) RaiseEvaluationError("String result too large");
            node->SetDataSize(int32_t(std::max<int64_t>(size, 1)));
            node->FDataDecimals = 0;
            EvaluateBinaryOperator(eoADD, a, b, node, c.LocaleID);
            return;
        }
        case eoCAST:
            EvaluateCast(node, Eval(node, 0, c, depth));
            return;
        case eoEXTRACTYEAR: case eoEXTRACTMONTH: case eoEXTRACTWEEK: case eoEXTRACTDAY: case eoEXTRACTDAYOFWEEK:
        case eoEXTRACTDAYOFYEAR: case eoEXTRACTHOUR: case eoEXTRACTMINUTE: case eoEXTRACTSECOND:
        case eoEXTRACTMSECOND:
            Extract(node, c, depth);
            return;
        case eoMSECSYEARS: case eoMSECSDAYS: case eoMSECSHOURS: case eoMSECSMINS: case eoMSECSSECS:
        case eoMSECSMSECS:
            FromMSecs(node, c, depth);
            return;
        case eoCURDATE:
        case eoCURTIME:
        case eoCURTIMESTAMP: {
            rtl::TTimeStamp now = rtl::DateTimeToTimeStamp(rtl::Now());
            if (op == eoCURDATE) node->Set<int32_t>(now.Date);
            else if (op == eoCURTIME) node->Set<int32_t>(now.Time);
            else node->Set<double>(double(now.Date) * 86400000.0 + now.Time);
            return;
        }
        case eoIF: {
            TExpToken* condition = Eval(node, 0, c, depth);
            EvaluateCast(node, Eval(node, condition->Get<uint16_t>() != 0 ? 1 : 2, c, depth));
            return;
        }
        case eoIFNULL: {
            TExpToken* a = Eval(node, 0, c, depth);
            EvaluateCast(node, Eval(node, a->FIsNull ? 1 : 2, c, depth));
            return;
        }
        case eoCOALESCE:
            for (size_t i = 0; i < node->ArgumentCount(); ++i) {
                TExpToken* a = Eval(node, i, c, depth);
                if (!a->FIsNull) {
                    EvaluateCast(node, a);
                    return;
                }
            }
            SetNull(node);
            return;
        case eoNULLIF: {
            TExpToken* a = Eval(node, 0, c, depth);
            TExpToken* b = Eval(node, 1, c, depth);
            TExpToken* work = Argument(node, 2);
            EvaluateBinaryOperator(eoEQ, a, b, work, c.LocaleID);
            if (work->Get<uint16_t>() != 0) {
                SetNull(node);
            } else {
                node->CopyValue(*a);
            }
            return;
        }
        case eoCASE: {
            TExpToken* options = Argument(node, 0);
            TExpToken* results = Argument(node, 1);
            size_t i = 0;
            for (; i < options->ArgumentCount(); ++i)
                if (Eval(options, i, c, depth)->Get<uint16_t>() != 0) break;
            if (i < options->ArgumentCount() || i < results->ArgumentCount()) {
                if (i < results->ArgumentCount()) {
                    EvaluateCast(node, Eval(results, i, c, depth));
                    return;
                }
            }
            SetNull(node);
            return;
        }
        case eoCASEOPTION:
        case eoCASERESULT:
            for (size_t i = 0; i < node->ArgumentCount(); ++i) Eval(node, i, c, depth);
            return;
        case eoABS: case eoROUND: case eoTRUNCATE: case eoCEILING: case eoFLOOR: case eoSIGN:
            Numeric(node, c, depth);
            return;
        case eoMOD: {
            TExpToken* a = Eval(node, 0, c, depth);
            TExpToken* b = Eval(node, 1, c, depth);
            EvaluateBinaryOperator(eoMOD, a, b, node, c.LocaleID);
            return;
        }
        case eoACOS: case eoASIN: case eoATAN: case eoCOS: case eoCOT: case eoDEGREES: case eoEXP: case eoLOG:
        case eoLOG10: case eoRADIANS: case eoSIN: case eoSQRT: case eoTAN: case eoATAN2: case eoPOWER:
            Mathematics(node, c, depth);
            return;
        case eoPI:
            node->Set<double>(3.141592653589793);
            return;
        case eoRAND: {
            TExpToken* a = node->GetArgumentExpToken(0);
            if (a) Evaluate(a, c, depth);
            if (!a || a->FIsNull) {
                node->Set<double>(std::uniform_real_distribution<double>(0.0, 1.0)(Random()));
            } else {
                int32_t n = IntArg(a);
                node->Set<double>(n > 0 ? double(std::uniform_int_distribution<int32_t>(0, n - 1)(Random())) : 0.0);
            }
            return;
        }
        case eoTEXTSEARCH:
        case eoTEXTOCCURS: {
            TExpToken* words = Eval(node, 0, c, depth);
            TExpToken* column = Eval(node, 1, c, depth);
            auto* source = dynamic_cast<TExpTableSource*>(column->FDataSource);
            std::string search(TextOf(words)), value(TextOf(column));
            if (op == eoTEXTSEARCH) {
                bool found = source && source->TextSearch(column->FFieldNumber, column->FFieldName, search.c_str(),
                                                          int32_t(search.size()), value.c_str(), int32_t(value.size()));
                node->Set<uint16_t>(found ? 1 : 0);
            } else {
                int32_t n = source ? source->TextOccurs(column->FFieldNumber, column->FFieldName, search.c_str(),
                                                        int32_t(search.size()), value.c_str(), int32_t(value.size()))
                                   : 0;
                if (node->FDataType == 12) node->Set<uint16_t>(uint16_t(n)); else node->Set<int32_t>(n);
            }
            return;
        }
        case eoLASTAUTOINC:
        case eoIDENTCURRENT: {
            auto* source = dynamic_cast<TExpTableSource*>(node->FDataSource);
            node->Set<int32_t>(source ? source->LastAutoIncID() : 0);
            return;
        }
        case eoCURGUID:
            SetText(node, os::CreateGUIDStr(), false);
            node->SetDataSize(39);
            return;
        case eoCUSTOMFUNC:
            CallFunction(node, c, depth);
            return;
        default:
            return;  // extended-operator codes met as functions compute nothing
    }
}

}  // namespace quarry::detail
