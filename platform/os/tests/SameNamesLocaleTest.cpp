// SameNames must give the collator's answer in every user locale, also where
// the locale's rules make different plain letters the same name (contractions
// that stand for a doubled letter pair, dotted and dotless i).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "platform/os/OSLocale.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr std::pair<const char*, const char*> kPairs[] = {
    {"ccs", "cscs"}, {"ssz", "szsz"}, {"nny", "nyny"}, {"FILE", "file"}, {"Title", "TITLE"},
    {"strasse", "STRASSE"}, {"a_1", "A_1"}, {"a_1", "a_2"}, {"id", "ids"}, {"Amount", "amount"},
};

// Run in a child process whose user locale comes from SAME_NAMES_LOCALE.
TEST(SameNamesChild, DISABLED_AgreesWithTheCollator) {
    const char* locale = std::getenv("SAME_NAMES_LOCALE");
    if (locale == nullptr) GTEST_SKIP();
    for (auto [a, b] : kPairs) EXPECT_EQ(os::SameNames(a, b), os::CompareNames(a, b) == 0) << locale << ": " << a << " / " << b;
}

TEST(SameNamesLocaleTest, AgreesWithTheCollatorInEveryUserLocale) {
    for (const char* locale : {"hu_HU.UTF-8", "tr_TR.UTF-8", "de_DE.UTF-8", "en_US.UTF-8"}) {
        testsupport::TChildProcess child;
        ASSERT_TRUE(child.Start("SameNamesChild.DISABLED_AgreesWithTheCollator",
                                {{"SAME_NAMES_LOCALE", locale}, {"LC_ALL", locale}, {"LANG", locale}}));
        EXPECT_EQ(child.Wait(60), 0) << locale << "\n" << child.Output();
    }
}

}  // namespace
