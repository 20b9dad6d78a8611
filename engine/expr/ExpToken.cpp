/*
 * Manages the value held by an expression node and provides the operations on whole trees:
 * copying, comparing, measuring, freeing and renumbering. A node's declared data size and its
 * buffer size are separate, and the methods that write a value keep the buffer large enough for
 * it. Copy and Compare deal with a single node, while CopyExpression and SameExpression apply them
 * across a tree. The tree functions keep their own work list instead of recursing, so a deep tree
 * does not use up the call stack. Child links are plain pointers, and FreeExpression is what
 * releases them.
 */
#include "engine/expr/ExpToken.h"

#include <algorithm>
#include <cstring>

#include "engine/core/tables/FieldDefinition.h"
#include "platform/os/OSLocale.h"

namespace quarry {

// Switches on one bit per code, so a repeated code changes nothing.
TDataTypeSet MakeTypeSet(std::initializer_list<int> codes) {
    TDataTypeSet set;
    for (int c : codes) set.set(size_t(c));
    return set;
}

// Every token starts with the smallest buffer, so short values can be written without another
// allocation.
TExpToken::TExpToken() { SetValueBufferSize(1024); }

// Releases the node's own members but not its children; a whole tree has to go through
// FreeExpression.
TExpToken::~TExpToken() = default;

// Zero or less frees the buffer. Otherwise it holds at least 1024 bytes, and a request above that
// only makes it grow: 10 gives 1024, 3000 gives 3000, a later 2000 keeps 3000, and a later 500
// goes back to 1024. Bytes that fit are kept.
void TExpToken::SetValueBufferSize(int32_t size) {
    if (size <= 0) {
        FValue.reset();
        FValueBufferSize = 0;
        return;
    }
    int32_t wanted = size <= 1024 ? 1024 : size;
    if (wanted == FValueBufferSize) return;
    if (size > 1024 && size <= FValueBufferSize) return;  // never shrinks above 1024
    auto fresh = std::make_unique<uint8_t[]>(size_t(wanted));  // zero-filled
    if (FValue) std::memcpy(fresh.get(), FValue.get(), size_t(std::min(wanted, FValueBufferSize)));
    FValue = std::move(fresh);
    FValueBufferSize = wanted;
}

void TExpToken::SetDataSize(int32_t value) {
    // An unchanged size returns before the buffer is looked at, so the buffer may not match it if
    // it was resized separately.
    if (value == FDataSize) return;
    SetValueBufferSize(value);
    FDataSize = value;
}

void TExpToken::ZeroValue() {
    // The clamp covers a negative declared size and one larger than the buffer.
    if (FValue) std::memset(FValue.get(), 0, size_t(std::clamp(FDataSize, 0, FValueBufferSize)));
}

void TExpToken::SetText(const std::string& text) {
    // The declared size counts the terminating zero, so "abc" has size 4.
    SetDataSize(int32_t(text.size() + 1));
    // Needed because SetDataSize does nothing when the size is unchanged, even if the buffer has
    // since become too small.
    if (FValueBufferSize < FDataSize) SetValueBufferSize(FDataSize);
    std::memcpy(FValue.get(), text.data(), text.size());
    FValue[text.size()] = 0;
}

// The child links are copied as pointers, so both nodes then name the same children.
// CopyExpression replaces them; a caller that does not must never free both trees.
void TExpToken::Copy(const TExpToken& other) {
    FTokenLiteral = other.FTokenLiteral;
    FTokenType = other.FTokenType;
    FTokenOperator = other.FTokenOperator;
    FOptimizeLevel = other.FOptimizeLevel;
    FOptimizeCount = other.FOptimizeCount;
    FOptimizeCost = other.FOptimizeCost;
    FLevel = other.FLevel;
    FFieldName = other.FFieldName;
    FFieldNumber = other.FFieldNumber;
    FSourceAlias = other.FSourceAlias;
    FDataSource = other.FDataSource;
    FSourceObject = other.FSourceObject;
    CopyValue(other);
    FPartialLength = other.FPartialLength;
    FCaseInsensitive = other.FCaseInsensitive;
    FDescending = other.FDescending;
    FUpperExpToken = other.FUpperExpToken;
    FLeftExpToken = other.FLeftExpToken;
    FRightExpToken = other.FRightExpToken;
    FArgumentExpTokens = other.FArgumentExpTokens;
}

void TExpToken::CopyValue(const TExpToken& other) {
    // Copying a token onto itself is skipped, since memcpy may not be given overlapping memory.
    if (this != &other) {
        if (other.FValueBufferSize == 0) {
            SetValueBufferSize(0);
        } else {
            // exactly the other's buffer size
            if (FValueBufferSize != other.FValueBufferSize) {
                FValue = std::make_unique<uint8_t[]>(size_t(other.FValueBufferSize));
                FValueBufferSize = other.FValueBufferSize;
            }
            std::memcpy(FValue.get(), other.FValue.get(), size_t(other.FValueBufferSize));
        }
    }
    FIsNull = other.FIsNull;
    FInvalidValue = other.FInvalidValue;
    FDataType = other.FDataType;
    FSubType = other.FSubType;
    // Set directly, not through SetDataSize, which would resize the buffer just matched to the
    // other token's.
    FDataSize = other.FDataSize;
    FDataDecimals = other.FDataDecimals;
}

// Compares this node without its children. The literal, the field number and the optimizer's
// figures are left out, so two spellings of the same thing can match.
bool TExpToken::Compare(const TExpToken& other) const {
    if (FTokenType != other.FTokenType || FTokenOperator != other.FTokenOperator) return false;
    if (os::CompareNames(FFieldName, other.FFieldName) != 0) return false;
    if (os::CompareNames(FSourceAlias, other.FSourceAlias) != 0) return false;
    if (FPartialLength != other.FPartialLength || FCaseInsensitive != other.FCaseInsensitive ||
        FDescending != other.FDescending || FDataType != other.FDataType || FSubType != other.FSubType ||
        FDataSize != other.FDataSize || FDataDecimals != other.FDataDecimals)
        return false;
    // Only a constant's value is part of its identity; what other nodes currently hold is ignored.
    if (FTokenType == etCONST) {
        if (FIsNull != other.FIsNull) return false;
        if (FDataSize > 0) {
            // Keeps memcmp inside both buffers; a constant whose declared size exceeds its buffer
            // matches nothing.
            if (FDataSize > FValueBufferSize || FDataSize > other.FValueBufferSize) return false;
            if (std::memcmp(FValue.get(), other.FValue.get(), size_t(FDataSize)) != 0) return false;
        }
    }
    return true;
}

// Setting index 2 on an empty list makes three slots, the first two null. The tree walks skip null
// slots, but PackNode refuses them. A token replaced here is not freed.
void TExpToken::SetArgumentExpToken(size_t index, TExpToken* value) {
    if (index >= FArgumentExpTokens.size()) FArgumentExpTokens.resize(index + 1, nullptr);
    FArgumentExpTokens[index] = value;
}

// A string of more than 512 characters, not counting its terminating zero, is presented as a blob:
// size 513 stays a string, 514 does not.
uint8_t TExpToken::GetFieldDataType() const {
    if (FDataType == ftString && FDataSize - 1 > 512) return ftBlob;
    return FDataType;
}
uint8_t TExpToken::GetFieldSubType() const {
    // Must use the same limit as GetFieldDataType, or a long string would be a blob without its
    // memo subtype.
    if (FDataType == ftString && FDataSize - 1 > 512) return fstMemo;
    return FSubType;
}
int32_t TExpToken::GetFieldDataSize() const {
    // 12 bytes are the 4-byte length and the 8-byte address that CopyToFieldBuffer writes for a
    // blob.
    if (GetFieldDataType() == ftBlob) return 12;
    return FDataSize;
}
void TExpToken::CopyToFieldBuffer(uint8_t* dest) const {
    if (GetFieldDataType() == ftBlob) {
        // The value handed on is the text alone. A long string counts its
        // terminating zero in its size; a memo may or may not (a memo column
        // read by a query does not), so the zero is dropped where it is there.
        int32_t length = std::clamp(FDataSize, 0, FValueBufferSize);
        const bool text = FDataType == ftString || FSubType == fstMemo;
        if (text && length > 0 && FValue && FValue[size_t(length - 1)] == 0) --length;
        std::memcpy(dest, &length, 4);
        const uint8_t* address = FValue.get();
        // The address is handed over, not the bytes, so the field is good only while this token
        // keeps its buffer; resizing or freeing it leaves the address dangling.
        std::memcpy(dest + 4, &address, sizeof(address));
        return;
    }
    // The caller's buffer needs room for the declared size, though fewer bytes are copied when the
    // token's own buffer is shorter.
    if (FDataSize > 0 && FValue) std::memcpy(dest, FValue.get(), size_t(std::min(FDataSize, FValueBufferSize)));
}

namespace {

// Children of a node in search order: left, right, then the arguments.
template <typename F>
void ForEachChild(const TExpToken* t, F&& f) {
    // The link in FUpperExpToken is not followed, so the walks below go downwards only.
    if (t->FLeftExpToken) f(t->FLeftExpToken);
    if (t->FRightExpToken) f(t->FRightExpToken);
    for (auto* a : t->FArgumentExpTokens)
        if (a) f(a);
}

}  // namespace

// The source must not be null. Each node is first copied with its links still naming source
// children, and those are replaced when the node is taken from the list. FUpperExpToken is carried
// over unchanged.
TExpToken* CopyExpression(const TExpToken* token) {
    // Iterative: pairs of (source, copy) whose children still need copies.
    auto* root = new TExpToken;
    root->Copy(*token);
    std::vector<TExpToken*> work{root};
    try {
        while (!work.empty()) {
            TExpToken* node = work.back();
            work.pop_back();
            auto copyChild = [&](TExpToken*& link) {
                if (!link) return;
                const TExpToken* source = link;
                link = nullptr;
                auto* c = new TExpToken;
                c->Copy(*source);
                link = c;
                // The new copy still points at source children, so it has to be queued for its own
                // turn.
                work.push_back(c);
            };
            copyChild(node->FLeftExpToken);
            copyChild(node->FRightExpToken);
            for (auto& a : node->FArgumentExpTokens) copyChild(a);
        }
    } catch (...) {
        // Links not yet replaced still name source nodes: cut them before freeing.
        for (auto* node : work) {
            node->FLeftExpToken = node->FRightExpToken = nullptr;
            node->FArgumentExpTokens.clear();
        }
        FreeExpression(root);
        throw;
    }
    return root;
}

// Neither argument may be null. Children are matched by position, so a + b and b + a are different
// expressions.
bool SameExpression(const TExpToken* a, const TExpToken* b) {
    std::vector<std::pair<const TExpToken*, const TExpToken*>> work{{a, b}};
    while (!work.empty()) {
        auto [x, y] = work.back();
        work.pop_back();
        // The shapes are compared before anything is queued, so a queued pair always has a node on
        // both sides.
        if ((x->FLeftExpToken == nullptr) != (y->FLeftExpToken == nullptr)) return false;
        if ((x->FRightExpToken == nullptr) != (y->FRightExpToken == nullptr)) return false;
        if (x->FArgumentExpTokens.size() != y->FArgumentExpTokens.size()) return false;
        if (!x->Compare(*y)) return false;
        if (x->FLeftExpToken) work.push_back({x->FLeftExpToken, y->FLeftExpToken});
        if (x->FRightExpToken) work.push_back({x->FRightExpToken, y->FRightExpToken});
        for (size_t i = 0; i < x->FArgumentExpTokens.size(); ++i) {
            auto* p = x->FArgumentExpTokens[i];
            auto* q = y->FArgumentExpTokens[i];
            if ((p == nullptr) != (q == nullptr)) return false;
            if (p) work.push_back({p, q});
        }
    }
    return true;
}

bool SameExpressionOrNil(const TExpToken* a, const TExpToken* b) {
    // Two missing expressions are the same; a missing one never equals a present one.
    if (!a || !b) return a == b;
    return SameExpression(a, b);
}

void FreeExpression(TExpToken*& token) {
    if (!token) return;
    std::vector<TExpToken*> work{token};
    // The caller's pointer is cleared at once, so it does not go on naming a deleted tree.
    token = nullptr;
    while (!work.empty()) {
        TExpToken* node = work.back();
        work.pop_back();
        // The children are queued before the node is deleted, because its links go with it. Each
        // node must hang in one place only, or it would be deleted twice.
        ForEachChild(node, [&](TExpToken* c) { work.push_back(c); });
        delete node;
    }
}

// The root counts as level 1, so a lone constant has depth 1 and a + b has depth 2. Each queued
// node carries its own level.
int32_t ExpressionDepth(const TExpToken* token) {
    if (!token) return 0;
    int32_t deepest = 0;
    std::vector<std::pair<const TExpToken*, int32_t>> work{{token, 1}};
    while (!work.empty()) {
        const TExpToken* node = work.back().first;
        const int32_t depth = work.back().second;
        work.pop_back();
        deepest = std::max(deepest, depth);
        ForEachChild(node, [&](const TExpToken* c) { work.push_back({c, depth + 1}); });
    }
    return deepest;
}

namespace {
// The function is called on a node before its children are queued, so a parent is handled before
// what hangs below it.
template <typename F>
void ForEachNode(TExpToken* token, F&& f) {
    if (!token) return;
    std::vector<TExpToken*> work{token};
    while (!work.empty()) {
        TExpToken* node = work.back();
        work.pop_back();
        f(node);
        ForEachChild(node, [&](TExpToken* c) { work.push_back(c); });
    }
}
}  // namespace

// Convert a tree only once: on a second pass a 5 that had become 4 would be changed again, to 12.
void ConvertToOldTokenTypes(TExpToken* token) {
    ForEachNode(token, [](TExpToken* n) {
        switch (uint8_t(n->FTokenType)) {
            case 4: n->FTokenType = TExpTokenType(12); break;
            case 5: n->FTokenType = TExpTokenType(4); break;
            case 6: n->FTokenType = TExpTokenType(5); break;
            case 7: n->FTokenType = TExpTokenType(6); break;
            case 8: n->FTokenType = TExpTokenType(10); break;
            default: break;
        }
    });
}

// Meant for trees unpacked with oldTokenTypes, whose tokens still hold the numbers as received.
// The pairs agree with KindOf, and 0 to 3 need no change.
void ConvertFromOldTokenTypes(TExpToken* token) {
    ForEachNode(token, [](TExpToken* n) {
        switch (uint8_t(n->FTokenType)) {
            case 4: n->FTokenType = etFIELD; break;
            case 5: n->FTokenType = etCONST; break;
            case 6: n->FTokenType = etTUPLE; break;
            case 10: n->FTokenType = etFUNC; break;
            case 12: n->FTokenType = etEXTBINARY; break;
            default: break;
        }
    });
}

bool IsUpperLowerFunction(const TExpToken* token) {
    return token && token->FTokenType == etFUNC &&
           (token->FTokenOperator == eoUPPER || token->FTokenOperator == eoLOWER);
}

bool IsUpperLowerOfField(const TExpToken* token) {
    // The function test comes first because it also rules out a null token before the arguments
    // are read.
    return IsUpperLowerFunction(token) && token->FArgumentExpTokens.size() == 1 &&
           token->FArgumentExpTokens[0] && token->FArgumentExpTokens[0]->FTokenType == etFIELD;
}

bool IsTextSearchCall(const TExpToken* token) {
    return token && token->FTokenType == etFUNC && token->FTokenOperator == eoTEXTSEARCH;
}

bool IsAggregateOperator(TExpOperator op) {
    // Relies on the order of the enumeration: an operator placed between eoSUM and eoSTDDEV counts
    // as an aggregate. eoLIST is tested by itself.
    return (op >= eoSUM && op <= eoSTDDEV) || op == eoLIST;
}

}  // namespace quarry
