// Unpacking of packed expression trees from fuzzed bytes (what a remote peer
// may send), then verification, display text and packing of what unpacked.
// Input: one flag byte (bit 0: the old token numbering), then the buffer.
// Engine errors are the allowed outcome; no crash, no huge allocation. A tree
// that unpacks packs again to a form that unpacks to the same tree and packs to
// the same bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/expr/ExpFolding.h"
#include "engine/expr/ExpPacking.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/ExpressionText.h"
#include "engine/expr/ExpressionVerifier.h"
#include "engine/expr/fuzz/FuzzSupport.h"

using namespace quarry;
using namespace quarry::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Engine();
    if (size < 1) return 0;
    bool old = data[0] & 1;
    TExpToken* tree = nullptr;
    Allowed([&] { UnpackExpression(data + 1, size - 1, tree, old); });
    if (!tree) return 0;
    if (old) ConvertFromOldTokenTypes(tree);
    (void)ExpressionToText(tree);
    std::vector<uint8_t> packed;
    bool packedOk = false;
    Allowed([&] {
        PackExpression(tree, packed);
        packedOk = true;
    });
    // What unpacked packs to a form that unpacks to the same tree and packs to
    // the same bytes again.
    if (packedOk) {
        TExpToken* back = nullptr;
        UnpackExpression(packed.data(), packed.size(), back);
        if (!SameExpression(tree, back)) std::abort();
        std::vector<uint8_t> again;
        PackExpression(back, again);
        if (again != packed) std::abort();
        FreeExpression(back);
    }
    TExpressionVerifier verifier;
    verifier.ErrorCode = 11949;
    verifier.SetFieldCallback(nullptr, ResolveFuzzColumn);
    Allowed([&] { verifier.VerifyExpression(tree, (data[0] & 2) != 0, true); });
    // Evaluation and folding of whatever verified (and, for hostile trees, of
    // what did not): errors are allowed, crashes are not.
    Allowed([&] { EvaluateExpression(tree, nullptr, nullptr, ReadFuzzColumn, 0); });
    Allowed([&] {
        TExpToken* folded = FoldConstantExpressions(tree, nullptr, ReadFuzzColumn, 0, false, false);
        TExpTreeHolder holder(folded);
        if (folded) EvaluateExpression(folded, nullptr, nullptr, ReadFuzzColumn, 0);
    });
    FreeExpression(tree);
    return 0;
}
