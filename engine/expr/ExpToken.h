#pragma once
// TExpToken: one node of an expression tree, and the operations on whole trees
// (copy, compare, free, old token numbering, node predicates).
//
// Ownership: a node owns its left and right operands and its argument
// sub-trees; FreeExpression frees a whole tree. FUpperExpToken, FParamExpToken,
// FDataSource and FSourceObject are references only. A tree belongs to one
// thread at a time (its cursor's or statement's).
//
// The value buffer follows one sizing rule (SetValueBufferSize): a request of
// 1 to 1024 bytes gives exactly 1024 bytes, a larger request grows the buffer
// and never shrinks it, 0 frees it; new bytes are zero. FDataSize may be
// smaller than the buffer.
#include <bitset>
#include <cstring>
#include <initializer_list>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/hooks/EngineHooks.h"

namespace quarry {

// Kinds of node (the number crosses the wire).
enum TExpTokenType : uint8_t {
    etNULL = 0, etUNARY = 1, etBINARY = 2, etCOMPARE = 3, etEXTBINARY = 4, etFIELD = 5, etCONST = 6,
    etTUPLE = 7, etFUNC = 8
};

// Operators and functions (the number crosses the wire).
enum TExpOperator : uint8_t {
    eoNOTDEFINED, eoISBLANK, eoNOTBLANK, eoEQ, eoNE, eoGT, eoLT, eoGE, eoLE, eoNOT, eoAND, eoOR, eoTUPLE,
    eoFIELD, eoCONST, eoMINUS, eoPLUS, eoADD, eoSUB, eoMUL, eoDIV, eoSUM, eoRUNSUM, eoCOUNT, eoMIN, eoMAX,
    eoAVG, eoSTDDEV, eoLIKE, eoIN, eoSUBIN, eoUPPER, eoLOWER, eoBETWEEN, eoNOTBETWEEN, eoNOTLIKE, eoNOTIN,
    eoNOTSUBIN, eoSUBSTRING, eoREPLACE, eoPOS, eoOCCURS, eoTRIMLEADING, eoTRIMTRAILING, eoTRIMBOTH, eoLENGTH,
    eoLEFT, eoRIGHT, eoREPEAT, eoCONCAT, eoCAST, eoEXTRACTYEAR, eoEXTRACTMONTH, eoEXTRACTWEEK, eoEXTRACTDAY,
    eoEXTRACTDAYOFWEEK, eoEXTRACTDAYOFYEAR, eoEXTRACTHOUR, eoEXTRACTMINUTE, eoEXTRACTSECOND, eoEXTRACTMSECOND,
    eoMSECSYEARS, eoMSECSDAYS, eoMSECSHOURS, eoMSECSMINS, eoMSECSSECS, eoMSECSMSECS, eoIF, eoCOALESCE,
    eoIFNULL, eoABS, eoROUND, eoMOD, eoACOS, eoASIN, eoATAN, eoATAN2, eoCEILING, eoCOS, eoCOT, eoDEGREES,
    eoEXP, eoFLOOR, eoLOG, eoLOG10, eoPI, eoPOWER, eoRADIANS, eoRAND, eoSIGN, eoSIN, eoSQRT, eoTAN,
    eoTRUNCATE, eoTEXTSEARCH, eoTEXTOCCURS, eoLASTAUTOINC, eoIDENTCURRENT, eoCUSTOMFUNC, eoCURDATE,
    eoCURTIME, eoCURTIMESTAMP, eoCURGUID, eoSUBEXISTS, eoNOTSUBEXISTS, eoNULLIF, eoCASE, eoCASEOPTION,
    eoCASERESULT, eoLIST
};
constexpr uint8_t ExpOperatorCount = 110;
static_assert(eoLIST == 109);

enum TOptimizeLevel : uint8_t { olNone = 0, olPartial = 1, olFull = 2 };

enum TParseModifiers : uint8_t {
    pmAllowAggregates = 0, pmAllowAllFields = 1, pmAllowExtPredicates = 2, pmAllowParameters = 3,
    pmAllowSubSelects = 4, pmAllowTableQualifier = 5
};
// A set of TParseModifiers in one byte: bit n is modifier n.
struct TParseOptions {
    uint8_t Bits = 0;
    constexpr TParseOptions() = default;
    constexpr explicit TParseOptions(uint8_t bits) : Bits(bits) {}
    constexpr TParseOptions(std::initializer_list<TParseModifiers> list) {
        for (auto m : list) Bits |= uint8_t(1u << m);
    }
    constexpr bool Has(TParseModifiers m) const { return (Bits >> m) & 1u; }
    constexpr TParseOptions With(TParseModifiers m) const { return TParseOptions(uint8_t(Bits | (1u << m))); }
    constexpr TParseOptions Without(TParseModifiers m) const {
        return TParseOptions(uint8_t(Bits & ~(1u << m)));
    }
};

enum TSubSelectType : uint8_t { stNone = 0, stInsertSelect = 1, stSubSelect = 2 };

// Sets of data type and sub-type codes (TFieldDataType, TFieldSubType).
using TDataTypeSet = std::bitset<256>;
using TSubTypeSet = std::bitset<256>;
TDataTypeSet MakeTypeSet(std::initializer_list<int> codes);

// Base of every object a node refers to without owning it (a cursor, a query,
// a sub-query, a source table): DataSource and SourceObject hold these.
class TExpTableSource;

class TExpObject {
public:
    virtual ~TExpObject() = default;
    // The table the full-text functions ask about a column of this source, or
    // nullptr when the source stands for none.
    virtual TExpTableSource* TextTable() { return nullptr; }
};

// Largest value a node holds (bytes), and deepest tree the parser, the
// unpacking and the evaluator accept.
constexpr int64_t MaxExpValueSize = 64 * 1024 * 1024;
constexpr int32_t MaxExpTreeDepth = 1024;

class TExpToken {
public:
    TExpToken();
    ~TExpToken();
    TExpToken(const TExpToken&) = delete;
    TExpToken& operator=(const TExpToken&) = delete;

    // Shallow copy: the same children and argument nodes (see the fields it
    // leaves alone: Line, Column, ParamExpToken, FunctionDefinition, pack fields).
    void Copy(const TExpToken& other);
    void CopyValue(const TExpToken& other);
    // Node-level equality (children are not looked at).
    bool Compare(const TExpToken& other) const;

    void SetValueBufferSize(int32_t size);
    int32_t ValueBufferSize() const { return FValueBufferSize; }
    void SetDataSize(int32_t value);
    uint8_t* Value() { return FValue.get(); }
    const uint8_t* Value() const { return FValue.get(); }
    // The value as a zero-terminated text ("" when there is no buffer).
    const char* Text() const { return FValue ? reinterpret_cast<const char*>(FValue.get()) : ""; }
    void ZeroValue();  // zero-fills DataSize bytes (at most the buffer)

    TExpToken* GetArgumentExpToken(size_t index) const {
        return index < FArgumentExpTokens.size() ? FArgumentExpTokens[index] : nullptr;
    }
    void SetArgumentExpToken(size_t index, TExpToken* value);
    size_t ArgumentCount() const { return FArgumentExpTokens.size(); }

    // Field view handed to custom functions: a String above 512 characters
    // is a Memo BLOB; BLOBs take 12 bytes (a 32-bit length and the 64-bit
    // address of the node's bytes).
    uint8_t GetFieldDataType() const;
    uint8_t GetFieldSubType() const;
    int32_t GetFieldDataSize() const;
    void CopyToFieldBuffer(uint8_t* dest) const;

    // Typed reads and writes of the value (little-endian, unaligned-safe).
    template <typename T>
    T Get() const;
    template <typename T>
    void Set(T v);
    void SetText(const std::string& text);  // sizes to length + 1

    std::string FTokenLiteral;
    TExpTokenType FTokenType = etNULL;
    TExpOperator FTokenOperator = eoNOTDEFINED;
    TOptimizeLevel FOptimizeLevel = olNone;
    int32_t FOptimizeCount = 0;
    int64_t FOptimizeCost = 0;
    int32_t FLevel = 0;
    std::string FFieldName;
    uint16_t FFieldNumber = 0;
    std::string FSourceAlias;
    TExpObject* FDataSource = nullptr;
    TExpObject* FSourceObject = nullptr;
    bool FIsNull = false;
    bool FInvalidValue = false;
    int32_t FPartialLength = 0;
    bool FCaseInsensitive = false;
    bool FDescending = false;
    uint8_t FDataType = 0;
    uint8_t FSubType = 0;
    int32_t FDataSize = 0;
    uint8_t FDataDecimals = 0;
    int32_t FLine = 0, FColumn = 0;
    TExpToken* FUpperExpToken = nullptr;
    TExpToken* FLeftExpToken = nullptr;
    TExpToken* FRightExpToken = nullptr;
    TExpToken* FParamExpToken = nullptr;
    std::vector<TExpToken*> FArgumentExpTokens;
    int32_t FLeftPackOffset = 0, FRightPackOffset = 0, FExtraPackOffset = 0, FArgumentsPackOffset = 0;
    const TFunctionDefinition* FFunctionDefinition = nullptr;

private:
    int32_t FValueBufferSize = 0;
    std::unique_ptr<uint8_t[]> FValue;
};

template <typename T>
T TExpToken::Get() const {
    T v{};
    if (FValue && FValueBufferSize >= int32_t(sizeof(T))) std::memcpy(&v, FValue.get(), sizeof(T));
    return v;
}
template <typename T>
void TExpToken::Set(T v) {
    if (FValueBufferSize < int32_t(sizeof(T))) SetValueBufferSize(sizeof(T));
    std::memcpy(FValue.get(), &v, sizeof(T));
}

// Whole trees (nullptr stands for no tree).
TExpToken* CopyExpression(const TExpToken* token);
inline TExpToken* CopyExpressionOrNil(const TExpToken* token) { return token ? CopyExpression(token) : nullptr; }
bool SameExpression(const TExpToken* a, const TExpToken* b);
bool SameExpressionOrNil(const TExpToken* a, const TExpToken* b);
// Frees the tree without recursion (any depth) and clears the reference.
void FreeExpression(TExpToken*& token);
// Depth of a tree (a single node is 1), counted without recursion.
int32_t ExpressionDepth(const TExpToken* token);

// Token numbering of peers of engine version 40500 or lower.
void ConvertToOldTokenTypes(TExpToken* token);
void ConvertFromOldTokenTypes(TExpToken* token);

bool IsUpperLowerFunction(const TExpToken* token);
bool IsUpperLowerOfField(const TExpToken* token);
bool IsTextSearchCall(const TExpToken* token);
bool IsAggregateOperator(TExpOperator op);  // SUM .. STDDEV, LIST

// Owns a tree for the length of a scope.
struct TExpTreeHolder {
    TExpToken* Tree = nullptr;
    explicit TExpTreeHolder(TExpToken* tree = nullptr) : Tree(tree) {}
    ~TExpTreeHolder() { FreeExpression(Tree); }
    TExpTreeHolder(const TExpTreeHolder&) = delete;
    TExpTreeHolder& operator=(const TExpTreeHolder&) = delete;
    TExpToken* Release() { auto* t = Tree; Tree = nullptr; return t; }
};

}  // namespace quarry
