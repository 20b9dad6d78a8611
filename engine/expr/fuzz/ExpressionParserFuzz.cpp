// The expression parser, verifier, display text and packed round trip on
// fuzzed text, and the delimited-text tokenizer on the same bytes. Input: one
// byte of parse options, then the text. Engine errors are the allowed
// outcome; a tree that parses and verifies must pack and unpack to an equal tree.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/expr/ExpFolding.h"
#include "engine/expr/ExpPacking.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/ExpressionParser.h"
#include "engine/expr/ExpressionText.h"
#include "engine/expr/ExpressionVerifier.h"
#include "engine/expr/ImportParser.h"
#include "engine/expr/fuzz/FuzzSupport.h"

using namespace quarry;
using namespace quarry::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Engine();
    if (size < 1) return 0;
    TParseOptions options(uint8_t(data[0] & 0x2F));  // no sub-selects: no owner here
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    TExpressionParser parser;
    parser.ErrorCode = 10051;
    parser.ErrorContext = "filter expression";
    TExpToken* tree = nullptr;
    Allowed([&] {
        parser.SetExpression(text);
        parser.NextToken();
        tree = parser.ParseExpression1(options);
    });
    if (tree) {
        (void)ExpressionToText(tree);
        TExpressionVerifier verifier;
        verifier.ErrorCode = 10051;
        verifier.SetFieldCallback(nullptr, ResolveFuzzColumn);
        bool verified = false;
        Allowed([&] {
            verifier.VerifyExpression(tree, (data[0] & 0x40) != 0, true);
            verified = true;
        });
        // The packed form carries no table alias: compare the rest.
        std::vector<TExpToken*> nodes{tree};
        while (!nodes.empty()) {
            TExpToken* n = nodes.back();
            nodes.pop_back();
            n->FSourceAlias.clear();
            for (TExpToken* c : {n->FLeftExpToken, n->FRightExpToken})
                if (c) nodes.push_back(c);
            for (TExpToken* c : n->FArgumentExpTokens)
                if (c) nodes.push_back(c);
        }
        std::vector<uint8_t> packed;
        bool packedOk = false;
        Allowed([&] {
            PackExpression(tree, packed);
            packedOk = true;
        });
        if (packedOk && verified) {
            TExpToken* back = nullptr;
            UnpackExpression(packed.data(), packed.size(), back);
            if (!SameExpression(tree, back)) std::abort();
            FreeExpression(back);
        }
        // After the round trip, since evaluation writes the nodes' values and sizes.
        Allowed([&] { EvaluateExpression(tree, nullptr, nullptr, ReadFuzzColumn, 0); });
        Allowed([&] {
            TExpTreeHolder folded(FoldConstantExpressions(tree, nullptr, ReadFuzzColumn, 0, false, false));
            if (folded.Tree) EvaluateExpression(folded.Tree, nullptr, nullptr, ReadFuzzColumn, 0);
        });
        FreeExpression(tree);
    }

    std::string zeroTerminated(text.c_str());
    TImportParser import;
    import.ErrorCode = 11309;
    import.FieldDelimiter = static_cast<char>(data[0]);
    Allowed([&] {
        import.SetExpression(zeroTerminated.c_str());
        for (int i = 0; i < 100000 && import.NextToken() != 0; ++i) {
            (void)import.TokenAsString();
            if (import.CheckToken(10)) import.IncLine();
        }
    });
    return 0;
}
