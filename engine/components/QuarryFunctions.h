#pragma once
// The custom SQL functions of the engine component: a collection of
// declarations (name, result type, parameter types) that the engine reads
// when it becomes active, and the bridge that computes a call through the
// engine component's OnCustomFunction event.
//
// Items that share a name share one name and result type: an item reads and
// writes those of the first item with its name. Every change of the
// collection, an item or its parameters needs an inactive engine ("Cannot
// perform this operation when the engine is active").
//
// Limits: at most MaxCustomFunctions functions (the engine's slots less one)
// and MaxFunctionParams (64) parameters each; more is refused when added and
// again when the engine reads the declarations.
// Threads: changed on the main thread while the engine is inactive; the
// bridge runs on the thread of the statement that calls the function.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "engine/core/hooks/EngineHooks.h"
#include "platform/db/DBTypes.h"
#include "platform/rtl/Collection.h"

namespace quarry {

class TQuarryFunction;
class TQuarryComponentInstance;

constexpr int MaxCustomFunctions = 1023;

class TQuarryFunctionParam : public rtl::TCollectionItem {
public:
    db::TFieldType DataType() const { return FDataType; }
    void SetDataType(db::TFieldType value);
    void Assign(const rtl::TCollectionItem& source) override;

private:
    db::TFieldType FDataType = db::ftUnknown;
};

class TQuarryFunctionParams : public rtl::TCollection {
public:
    explicit TQuarryFunctionParams(TQuarryFunction* owner = nullptr) : FOwner(owner) {}
    TQuarryFunctionParam* CreateFunctionParam(db::TFieldType dataType);
    TQuarryFunctionParam* Items(int index) const {
        return static_cast<TQuarryFunctionParam*>(rtl::TCollection::Items(index));
    }
    bool IsEqual(const TQuarryFunctionParams& value) const;
    void Assign(const rtl::TCollection& source) override;
    void* GetOwner() const override { return FOwner; }

protected:
    std::unique_ptr<rtl::TCollectionItem> CreateItem() override { return std::make_unique<TQuarryFunctionParam>(); }

private:
    TQuarryFunction* FOwner;
};

class TQuarryFunction : public rtl::TCollectionItem {
public:
    TQuarryFunction() : FFunctionParams(this) {}
    // Name and result type of the item that holds them (the first of this name).
    const std::string& Name() const;
    void SetName(const std::string& value);
    db::TFieldType ResultType() const;
    void SetResultType(db::TFieldType value);
    TQuarryFunctionParams& Params() { return FFunctionParams; }
    const TQuarryFunctionParams& Params() const { return FFunctionParams; }
    void SetParams(const TQuarryFunctionParams& value) { FFunctionParams.Assign(value); }
    std::string GetDisplayName() const override;
    void Assign(const rtl::TCollectionItem& source) override;

private:
    friend class TQuarryFunctions;
    const TQuarryFunction& Holder() const;
    TQuarryFunction& Holder() { return const_cast<TQuarryFunction&>(std::as_const(*this).Holder()); }

    std::string FName;
    db::TFieldType FResultType = db::ftUnknown;
    TQuarryFunctionParams FFunctionParams;
};

class TQuarryFunctions : public rtl::TCollection {
public:
    TQuarryFunctions() = default;
    TQuarryFunction* CreateFunction(db::TFieldType resultType, const std::string& functionName);
    TQuarryFunction* Items(int index) const { return static_cast<TQuarryFunction*>(rtl::TCollection::Items(index)); }
    TQuarryFunction* FindFunction(const std::string& value) const;
    TQuarryFunction* FunctionByName(const std::string& value) const;  // "Function '%s' not found"
    bool IsEqual(const TQuarryFunctions& value) const;
    void Assign(const rtl::TCollection& source) override;

    // Fills the engine's definition slots (definitions[0 .. highestIndex]).
    uint16_t FillDefinitions(TFunctionDefinition** definitions, uint16_t highestIndex) const;

protected:
    std::unique_ptr<rtl::TCollectionItem> CreateItem() override { return std::make_unique<TQuarryFunction>(); }
};

// The custom-function callback: raises the instance's OnCustomFunction and
// turns its result into an engine value (a malloc block; nullptr is NULL).
bool CustomFunctionBridge(void* clientData, const std::string& functionName, uint16_t inParamCount,
                          const TFieldDefinition* inParamDefinitions, const uint8_t* inRecordBuffer,
                          uint8_t resultDataType, uint8_t resultSubType, int32_t& resultSize, uint8_t*& resultBuffer);

}  // namespace quarry
