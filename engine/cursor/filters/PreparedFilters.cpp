// The cursor's kept filter trees: lookup, keeping, what may be kept and the
// whole-tree copy.
#include "engine/cursor/filters/PreparedFilters.h"

#include <utility>
#include <vector>

namespace quarry {

namespace {

// Operators whose value is not a function of the text and the record alone.
bool IsVolatileOperator(TExpOperator op) {
    // Any operator not listed counts as stable, so a new one whose value can change between calls
    // must be added here, or Keepable lets its trees be kept.
    switch (op) {
        case eoCURDATE:
        case eoCURTIME:
        case eoCURTIMESTAMP:
        case eoCURGUID:
        case eoRAND:
        case eoLASTAUTOINC:
        case eoIDENTCURRENT:
        case eoCUSTOMFUNC:
        case eoTEXTSEARCH:
        case eoTEXTOCCURS:
        case eoSUBIN:
        case eoNOTSUBIN:
        case eoSUBEXISTS:
        case eoNOTSUBEXISTS:
            return true;
        default:
            return false;
    }
}

void FreeTree(TExpToken* tree) { FreeExpression(tree); }

}  // namespace

// Walks the tree with an explicit stack and refuses it at the first node that rules it out. Null
// links are pushed too and dropped when popped, so they don't count as nodes.
bool TPreparedFilters::Keepable(const TExpToken* verified) {
    if (!verified) return false;
    std::vector<const TExpToken*> pending{verified};
    size_t nodes = 0;
    while (!pending.empty()) {
        const TExpToken* node = pending.back();
        pending.pop_back();
        if (!node) continue;
        // Counted before the test: with MaxNodes at 64, a tree of 64 nodes passes and a 65th node
        // refuses it.
        if (++nodes > MaxNodes) return false;
        if (node->FParamExpToken || node->FSourceObject || node->FFunctionDefinition) return false;
        if (IsVolatileOperator(node->FTokenOperator)) return false;
        // A function token without a defined operator tells IsVolatileOperator nothing, so it is
        // refused here.
        if (node->FTokenType == etFUNC && node->FTokenOperator == eoNOTDEFINED) return false;
        pending.push_back(node->FLeftExpToken);
        pending.push_back(node->FRightExpToken);
        for (const TExpToken* argument : node->FArgumentExpTokens) pending.push_back(argument);
    }
    return true;
}

TExpToken* TPreparedFilters::CopyTree(const TExpToken* tree) {
    if (!tree) return nullptr;
    auto copyNode = [](const TExpToken& source, TExpToken* parent) {
        auto* node = new TExpToken;
        node->Copy(source);
        node->FLine = source.FLine;
        node->FColumn = source.FColumn;
        node->FFunctionDefinition = source.FFunctionDefinition;
        node->FUpperExpToken = parent;
        return node;
    };
    TExpToken* root = copyNode(*tree, nullptr);
    // Iterative: the copies whose links still name the source's nodes.
    std::vector<TExpToken*> work{root};
    try {
        while (!work.empty()) {
            TExpToken* node = work.back();
            work.pop_back();
            // Takes the link by reference: it still names the source's child, which is read once
            // and then replaced by the copy in the same place, be it a left, right or argument
            // link.
            auto copyChild = [&](TExpToken*& link) {
                if (!link) return;
                const TExpToken* source = link;
                link = nullptr;
                link = copyNode(*source, node);
                work.push_back(link);
            };
            copyChild(node->FLeftExpToken);
            copyChild(node->FRightExpToken);
            for (auto& argument : node->FArgumentExpTokens) copyChild(argument);
        }
    } catch (...) {
        for (TExpToken* node : work) {
            node->FLeftExpToken = node->FRightExpToken = nullptr;
            node->FArgumentExpTokens.clear();
        }
        FreeTree(root);
        throw;
    }
    return root;
}

TExpToken* TPreparedFilters::Find(const TKey& key) {
    for (auto at = FEntries.begin(); at != FEntries.end(); ++at) {
        if (!(at->Key == key)) continue;
        // Moving the hit to the front keeps the order Keep evicts by. splice relinks the entry
        // without copying key or tree, and front() is then the hit in either case.
        if (at != FEntries.begin()) FEntries.splice(FEntries.begin(), FEntries, at);
        return CopyTree(FEntries.front().Tree);
    }
    return nullptr;
}

void TPreparedFilters::Keep(const TKey& key, const TExpToken* folded) {
    if (!folded || key.Text.size() > MaxTextLength) return;
    // Drops the entry of the same key, so a key has at most one tree. The loop must end after
    // erase, which invalidates the iterator.
    for (auto at = FEntries.begin(); at != FEntries.end(); ++at) {
        if (!(at->Key == key)) continue;
        FreeTree(at->Tree);
        FEntries.erase(at);
        break;
    }
    TExpTreeHolder copy(CopyTree(folded));
    // Comes after the copy, so a copy that throws costs no other key its tree. With 16 kept, the
    // last one goes and the new one makes 16 again.
    if (FEntries.size() >= MaxTrees) {
        FreeTree(FEntries.back().Tree);
        FEntries.pop_back();
    }
    FEntries.push_front(TEntry{key, copy.Tree});
    // Only after push_front has returned, so the holder still has the copy if adding the entry
    // throws.
    copy.Release();
}

void TPreparedFilters::Clear() {
    for (TEntry& entry : FEntries) FreeTree(entry.Tree);
    FEntries.clear();
}

}  // namespace quarry
