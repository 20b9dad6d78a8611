#include "engine/expr/ExpFunctionTable.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quarry {
namespace {

// The parser finds an entry by name and gives the node an operator of the
// entry's range; the verifier and the evaluator find the entry back by that
// operator. An operator that found no entry, or another function's, would be
// typed or evaluated as something else (or not at all).
TEST(FunctionTable, EveryNameAndEveryOperatorOfItsRangeFindTheirEntry) {
    std::set<std::string> names;
    for (const TFunctionDescriptor& d : FunctionDescriptors()) {
        ASSERT_NE(d.Evaluate, nullptr) << int(d.Operator);
        ASSERT_LE(d.Operator, d.LastOperator);
        ASSERT_LE(d.MinArguments, d.MaxArguments);
        for (int op = d.Operator; op <= d.LastOperator; ++op) {
            const TFunctionDescriptor* back = FindFunctionByOperator(TExpOperator(op));
            ASSERT_NE(back, nullptr) << op;
            EXPECT_EQ(back->Evaluate, d.Evaluate) << op;
            EXPECT_EQ(back->Result, d.Result) << op;
        }
        if (d.Name == nullptr) {
            EXPECT_EQ(d.Form, TFunctionForm::Internal);
            continue;
        }
        EXPECT_TRUE(names.insert(d.Name).second) << d.Name;
        std::string lower(d.Name);
        for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(FindFunctionByName(lower), &d) << d.Name;
    }
    EXPECT_EQ(FindFunctionByName("NOSUCHFUNCTION"), nullptr);
    EXPECT_EQ(FindFunctionByName("SUMX"), nullptr);
    EXPECT_EQ(FindFunctionByOperator(eoADD), nullptr);
    EXPECT_EQ(FindFunctionByOperator(eoLIKE), nullptr);
}

}  // namespace
}  // namespace quarry
