/*
 * Holds the custom functions an application defines, describes them to the engine and runs them
 * when an expression calls one. The collections keep names, result types and parameter types, and
 * refuse changes while the default component instance is active. The engine gets the descriptions
 * through DoGetFunctions, which has FillDefinitions build one TFunctionDefinition per function. A
 * call arrives in CustomFunctionBridge, which unpacks the argument record into TQuarryParams, runs
 * the OnCustomFunction handler and converts its Variant to the declared result type.
 */
#include "engine/components/QuarryFunctions.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/components/FieldDefsTypeMap.h"
#include "engine/components/QuarryEngine.h"
#include "engine/components/QuarryParams.h"
#include "engine/core/tables/FieldTypes.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "platform/os/AnsiCodePage.h"
#include "platform/os/OSLocale.h"
#include "platform/rtl/Bcd.h"

namespace quarry {

namespace {

[[noreturn]] void Fail(const std::string& message) { throw rtl::EDatabaseError(message); }

// Without a default instance there is nothing to check, and the change goes ahead.
void CheckEngineInactive() {
    if (TQuarryComponentInstance* instance = DefaultComponentInstance()) instance->CheckInactive();
}

// The value buffer of a converted result: every engine value fits in it.
constexpr size_t ResultValueBufferSize = 513;
// A text of 512 bytes and its terminator just fill the 513-byte value buffer; a longer string
// result is returned by CustomFunctionBridge without conversion.
constexpr size_t LongStringLength = 512;

// The block comes from the C heap, so it must be released with free. It is zeroed, which makes the
// bytes past size a ready terminator, and is at least one byte long even for an empty value.
uint8_t* CopyToMalloc(const void* data, size_t size, size_t allocated) {
    auto* block = static_cast<uint8_t*>(std::calloc(std::max<size_t>(allocated, 1), 1));
    if (block == nullptr) throw std::bad_alloc();
    if (size > 0) std::memcpy(block, data, size);
    return block;
}

}  // namespace

// Parameters.
void TQuarryFunctionParam::SetDataType(db::TFieldType value) {
    // Writing the value already held returns before the check, so it is allowed while the engine
    // is active.
    if (value == FDataType) return;
    CheckEngineInactive();
    FDataType = value;
    Changed(false);
}

void TQuarryFunctionParam::Assign(const rtl::TCollectionItem& source) {
    const auto* param = dynamic_cast<const TQuarryFunctionParam*>(&source);
    if (param == nullptr) return rtl::TCollectionItem::Assign(source);
    SetDataType(param->FDataType);
}

TQuarryFunctionParam* TQuarryFunctionParams::CreateFunctionParam(db::TFieldType dataType) {
    CheckEngineInactive();
    // Tested before Add, so a refused parameter leaves no item behind.
    if (Count() >= MaxFunctionParams)
        Fail("A function can have at most " + std::to_string(MaxFunctionParams) + " parameters");
    auto* param = static_cast<TQuarryFunctionParam*>(Add());
    param->SetDataType(dataType);
    return param;
}

// Parameters are compared by position, so the same types in another order are not equal.
bool TQuarryFunctionParams::IsEqual(const TQuarryFunctionParams& value) const {
    if (Count() != value.Count()) return false;
    for (int i = 0; i < Count(); ++i)
        if (Items(i)->DataType() != value.Items(i)->DataType()) return false;
    return true;
}

void TQuarryFunctionParams::Assign(const rtl::TCollection& source) {
    // Assigning a collection to itself changes nothing and passes even while the engine is active.
    if (&source == this) return;
    CheckEngineInactive();
    if (source.Count() > MaxFunctionParams)
        Fail("A function can have at most " + std::to_string(MaxFunctionParams) + " parameters");
    rtl::TCollection::Assign(source);
}

// Functions.
const TQuarryFunction& TQuarryFunction::Holder() const {
    // Items with the same name share the name and result type of the first one in the collection:
    // if items 0 and 2 are both "Total", ResultType of item 2 reads item 0. An unnamed item, or
    // one outside a TQuarryFunctions, stands for itself.
    const auto* functions = dynamic_cast<const TQuarryFunctions*>(Collection());
    if (functions == nullptr || FName.empty()) return *this;
    const TQuarryFunction* first = functions->FindFunction(FName);
    return first != nullptr ? *first : *this;
}

const std::string& TQuarryFunction::Name() const { return Holder().FName; }

void TQuarryFunction::SetName(const std::string& value) {
    TQuarryFunction& holder = Holder();
    if (value == holder.FName) return;
    CheckEngineInactive();
    holder.FName = value;
    Changed(false);
}

db::TFieldType TQuarryFunction::ResultType() const { return Holder().FResultType; }

void TQuarryFunction::SetResultType(db::TFieldType value) {
    TQuarryFunction& holder = Holder();
    // Compared with and written to the holder, so a later item of the same name changes the value
    // they share.
    if (value == holder.FResultType) return;
    CheckEngineInactive();
    holder.FResultType = value;
    Changed(false);
}

std::string TQuarryFunction::GetDisplayName() const {
    return Name().empty() ? rtl::TCollectionItem::GetDisplayName() : Name();
}

void TQuarryFunction::Assign(const rtl::TCollectionItem& source) {
    const auto* function = dynamic_cast<const TQuarryFunction*>(&source);
    if (function == nullptr) return rtl::TCollectionItem::Assign(source);
    CheckEngineInactive();
    // The source is read through its holder, but this item's own fields are written directly, so
    // another item with the same name stays untouched.
    FName = function->Name();
    FResultType = function->ResultType();
    FFunctionParams.Assign(function->Params());
}

TQuarryFunction* TQuarryFunctions::CreateFunction(db::TFieldType resultType, const std::string& functionName) {
    CheckEngineInactive();
    if (Count() >= MaxCustomFunctions)
        Fail("At most " + std::to_string(MaxCustomFunctions) + " custom functions can be defined");
    auto* function = static_cast<TQuarryFunction*>(Add());
    function->SetName(functionName);
    function->SetResultType(resultType);
    return function;
}

// Returns the first match in collection order, which is what makes that item the holder. An empty
// value matches nothing.
TQuarryFunction* TQuarryFunctions::FindFunction(const std::string& value) const {
    for (int i = 0; i < Count(); ++i) {
        // The item's own name: the holder lookup comes through here.
        TQuarryFunction* function = Items(i);
        if (!value.empty() && os::CompareNames(function->FName, value) == 0) return function;
    }
    return nullptr;
}

TQuarryFunction* TQuarryFunctions::FunctionByName(const std::string& value) const {
    TQuarryFunction* function = FindFunction(value);
    if (function == nullptr) Fail("Function '" + value + "' not found");
    return function;
}

bool TQuarryFunctions::IsEqual(const TQuarryFunctions& value) const {
    if (Count() != value.Count()) return false;
    for (int i = 0; i < Count(); ++i)
        if (Items(i)->Name() != value.Items(i)->Name() || Items(i)->ResultType() != value.Items(i)->ResultType())
            return false;
    return true;
}

void TQuarryFunctions::Assign(const rtl::TCollection& source) {
    if (&source == this) return;
    CheckEngineInactive();
    if (source.Count() > MaxCustomFunctions)
        Fail("At most " + std::to_string(MaxCustomFunctions) + " custom functions can be defined");
    rtl::TCollection::Assign(source);
}

uint16_t TQuarryFunctions::FillDefinitions(TFunctionDefinition** definitions, uint16_t highestIndex) const {
    // highestIndex is the last usable index, not a count: 9 means 10 slots, unless
    // MaxCustomFunctions is lower.
    const size_t slots = std::min<size_t>(size_t(highestIndex) + 1, MaxCustomFunctions);
    if (size_t(Count()) > slots)
        Fail("At most " + std::to_string(slots) + " custom functions can be defined, not " + std::to_string(Count()));
    uint16_t filled = 0;
    for (int i = 0; i < Count(); ++i) {
        const TQuarryFunction& function = *Items(i);
        // Checked before the loop below, whose index p runs straight into the fixed
        // ParamDefinitions array.
        if (function.Params().Count() > MaxFunctionParams)
            Fail("The function '" + function.Name() + "' has more than " + std::to_string(MaxFunctionParams) +
                 " parameters");
        const TEngineFieldType result = FieldTypeToEngine(function.ResultType());
        if (result.DataType == ftUnknown) Fail("No function result type for function '" + function.Name() + "'");
        auto definition = std::make_unique<TFunctionDefinition>();
        std::memset(definition.get(), 0, sizeof(TFunctionDefinition));
        // The cut comes after the conversion, so the limit is 128 ANSI bytes, not UTF-8 bytes.
        definition->FunctionName.Set(os::Utf8ToAnsi(function.Name()).substr(0, 128));
        definition->ResultType = result.DataType;
        definition->ResultSubType = result.SubType;
        definition->ParamCount = uint8_t(function.Params().Count());
        for (int p = 0; p < function.Params().Count(); ++p) {
            const TEngineFieldType type = FieldTypeToEngine(function.Params().Items(p)->DataType());
            if (type.DataType == ftUnknown)
                Fail("Function parameter data type missing for function '" + function.Name() + "'");
            definition->ParamDefinitions[p][0] = type.DataType;
            definition->ParamDefinitions[p][1] = type.SubType;
        }
        // Ownership passes to the caller's array only once the definition is complete; a Fail
        // above still frees the one being built.
        definitions[filled++] = definition.release();
    }
    return filled;
}

// The instance's side of the functions.
bool TQuarryComponentInstance::DoGetFunctions(void* clientData, uint16_t& functionCount,
                                              TFunctionDefinition** definitions, uint16_t highestIndex) {
    auto* self = static_cast<TQuarryComponentInstance*>(clientData);
    // Keeps the count at zero if FillDefinitions throws.
    functionCount = 0;
    functionCount = self->FFunctions->FillDefinitions(definitions, highestIndex);
    return true;
}

void TQuarryComponentInstance::SetOnCustomFunction(TCustomFunctionEvent handler) {
    FOnCustomFunction = std::move(handler);
    // The instance is registered as the client data that the bridge casts back. An empty handler
    // removes the callback.
    Engine().Hooks().SetCustomFunctionCallback(this, FOnCustomFunction ? &CustomFunctionBridge : nullptr);
}

// Every return is true, and a missing value is reported as a null resultBuffer with resultSize 0:
// no handler, an empty or null result, or one that cannot be converted. A non-null buffer comes
// from CopyToMalloc and belongs to the caller.
bool CustomFunctionBridge(void* clientData, const std::string& functionName, uint16_t inParamCount,
                          const TFieldDefinition* inParamDefinitions, const uint8_t* inRecordBuffer,
                          uint8_t resultDataType, uint8_t resultSubType, int32_t& resultSize,
                          uint8_t*& resultBuffer) {
    auto* instance = static_cast<TQuarryComponentInstance*>(clientData);
    resultSize = 0;
    resultBuffer = nullptr;
    if (!instance->OnCustomFunction()) return true;

    std::vector<TFieldDefinition> definitions(inParamDefinitions, inParamDefinitions + inParamCount);
    size_t recordSize = 0;
    // Each field takes a flag byte at Offset and then its data, and the furthest end counts: a
    // 4-byte field at offset 0 ends at 5, an 8-byte field at offset 5 ends at 14, so 14 bytes are
    // copied.
    for (const TFieldDefinition& d : definitions)
        recordSize = std::max<size_t>(recordSize, size_t(d.Offset) + 1 + d.DataSize);
    // The evaluator hands a BLOB argument over as its length (4 bytes) and the
    // address of its bytes in the evaluator's own value, not as a reference to
    // a parameter BLOB: those are read here, the rest by the parameters.
    std::vector<uint8_t> record(inRecordBuffer, inRecordBuffer + recordSize);
    // Clears the flag byte in the copy only, so the unpacking sees a null BLOB while
    // inRecordBuffer keeps the real flag for the loop below.
    for (const TFieldDefinition& d : definitions)
        if (d.DataType == ftBlob) record[d.Offset] = 0;
    TQuarryParams params(nullptr);
    params.UnpackFromDefinitions(definitions, record.data(), record.size());
    for (size_t i = 0; i < definitions.size(); ++i) {
        const TFieldDefinition& d = definitions[i];
        // The field must have room for the length and a pointer, 12 bytes with 64-bit addresses;
        // otherwise the parameter stays as unpacked.
        if (d.DataType != ftBlob || inRecordBuffer[d.Offset] == 0 || d.DataSize < 4 + sizeof(const uint8_t*))
            continue;
        int32_t length = 0;
        const uint8_t* address = nullptr;
        // Copied bytewise because the data follows a flag byte and need not be aligned for an
        // integer or a pointer.
        std::memcpy(&length, inRecordBuffer + d.Offset + 1, 4);
        std::memcpy(&address, inRecordBuffer + d.Offset + 1 + 4, sizeof(address));
        if (length > 0 && address != nullptr) params.Items(int(i))->SetData(address, size_t(length));
    }
    rtl::Variant result;
    // params and result are locals of this call, so the handler must not keep references to them.
    instance->OnCustomFunction()(instance, os::AnsiToUtf8(functionName), params, result);

    if (result.IsEmpty() || result.IsNull()) return true;
    const bool isString = result.Type() == rtl::TVarType::varString;
    if (resultDataType == ftBlob) {
        if (!isString) return true;
        const std::string bytes = os::Utf8ToAnsi(result.AsString());
        const bool memo = resultSubType == fstMemo;
        // A memo's size counts the terminator: "abc" gives 4 for a memo and 3 for another BLOB,
        // though 4 bytes are allocated in both cases.
        resultSize = int32_t(bytes.size() + (memo ? 1 : 0));
        resultBuffer = CopyToMalloc(bytes.data(), bytes.size(), bytes.size() + 1);
        return true;
    }
    std::string text;
    if (isString) text = os::Utf8ToAnsi(result.AsString());
    // A text of 600 bytes goes back whole with size 601; one of up to 512 bytes goes through the
    // conversion to the declared type below.
    if (resultDataType == ftString && isString && text.size() > LongStringLength) {
        resultSize = int32_t(text.size() + 1);
        resultBuffer = CopyToMalloc(text.data(), text.size(), text.size() + 1);
        return true;
    }

    // The value by its variant type; a long text for another result type gets
    // a buffer of its own size instead of being copied past the value buffer.
    std::vector<uint8_t> value(std::max(ResultValueBufferSize, text.size() + 1), 0);
    uint8_t sourceType = ftUnknown;
    int32_t sourceSize = 0;
    auto put = [&](const auto& v) {
        std::memcpy(value.data(), &v, sizeof(v));
        sourceSize = int32_t(sizeof(v));
    };
    switch (result.Type()) {
        case rtl::TVarType::varSmallint:
        case rtl::TVarType::varByte: sourceType = ftSmallInt; put(int16_t(result.AsInteger())); break;
        case rtl::TVarType::varInteger: sourceType = ftInteger; put(int32_t(result.AsInteger())); break;
        case rtl::TVarType::varSingle:
        case rtl::TVarType::varDouble: sourceType = ftFloat; put(result.AsDouble()); break;
        case rtl::TVarType::varCurrency: {
            rtl::TBcd bcd{};
            // An amount that does not convert to BCD ends as a NULL result.
            if (!rtl::CurrToBCD(result.AsCurrency(), bcd)) return true;
            sourceType = ftBCD;
            put(bcd);
            break;
        }
        case rtl::TVarType::varDate: {
            const rtl::TTimeStamp stamp = rtl::DateTimeToTimeStamp(result.AsDate());
            sourceType = ftTimestamp;
            // A timestamp is held as milliseconds in a double: Date 2 with Time 1000 gives
            // 172801000.
            put(double(stamp.Date) * 86400000.0 + double(stamp.Time));
            break;
        }
        case rtl::TVarType::varBoolean: sourceType = ftBoolean; put(uint16_t(result.AsBoolean() ? 1 : 0)); break;
        case rtl::TVarType::varInt64: sourceType = ftLargeInt; put(result.AsInt64()); break;
        case rtl::TVarType::varString:
            sourceType = ftString;
            std::memcpy(value.data(), text.data(), text.size());
            // The buffer was zeroed and has at least one byte more than the text, so the
            // terminator counted here is already in place.
            sourceSize = int32_t(text.size() + 1);
            break;
        default: return true;  // no engine form: NULL
    }
    const int32_t targetSize = GetResultDataSize(resultDataType, resultSubType);
    // The conversion works in place, so the buffer has to hold the target form too, which may be
    // larger than the source.
    if (value.size() < size_t(targetSize)) value.resize(size_t(targetSize), 0);
    // The out parameters are still 0 and null here, so a failed conversion yields NULL.
    if (!ConvertFieldValue(sourceType, sourceSize, 0, resultDataType, targetSize, 0, value.data(), value.size()))
        return true;
    resultSize = targetSize;
    // One spare zero byte follows the value; resultSize does not count it.
    resultBuffer = CopyToMalloc(value.data(), size_t(targetSize), size_t(targetSize) + 1);
    return true;
}

}  // namespace quarry
