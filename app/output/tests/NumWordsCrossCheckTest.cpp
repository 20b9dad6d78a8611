// A loose cross-check of the cardinal words against an independent
// implementation (the npm package n2words, installed in tests/xcheck by
// "npm ci --prefix app/output/tests/xcheck"). Skipped when node or the package
// is missing.
//
// Both sides are brought to a plain form before they are compared: lower case,
// no blanks, hyphens or commas. Each language then has a few known
// differences, each one explained where it is normalised away below; any
// other difference fails the test.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <sstream>
#include <vector>

#include "app/output/NumWordsDeutch.h"
#include "app/output/NumWordsEnglish.h"
#include "app/output/NumWordsEspanol.h"
#include "app/output/NumWordsFrancais.h"
#include "app/output/NumWordsItaliano.h"
#include "app/output/NumWordsTurkce.h"
#include "tests/support/TestSupport.h"

using namespace penwick;

namespace {

const std::string kCheckDir = std::string(TEST_SOURCE_DIR) + "/xcheck";

using Tokens = std::vector<std::string>;

// Words of a text, lower case (ASCII letters), split at blanks, hyphens and commas.
Tokens Words(const std::string& text) {
    Tokens tokens;
    std::string word;
    for (char c : text) {
        if (c == ' ' || c == '-' || c == ',') {
            if (!word.empty()) tokens.push_back(word);
            word.clear();
        } else {
            word += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
        }
    }
    if (!word.empty()) tokens.push_back(word);
    return tokens;
}

std::string Joined(const Tokens& tokens) {
    std::string text;
    for (const auto& t : tokens) text += t;
    return text;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The numbers compared (0 is left out: English and Turkish write it as the
// empty text, by the rule that money with no whole units says "no"): every
// number to 1100, the round and edge values of the
// tables, and a fixed spread of larger values.
std::vector<int> SampleNumbers() {
    std::vector<int> numbers;
    for (int n = 1; n <= 1100; ++n) numbers.push_back(n);
    for (int n : {1999, 2000, 16000, 21000, 31000, 71000, 80000, 81000, 100000, 101000, 200000, 201000,
                  999999, 1000000, 1000001, 1001000, 1234567, 2000000, 21000000, 80000000, 81000000,
                  100000000, 101000000, 200000000, 999999999})
        numbers.push_back(n);
    uint32_t state = 12345;
    for (int i = 0; i < 400; ++i) {
        state = state * 1103515245u + 12345u;
        const uint32_t digits = 4 + (state >> 8) % 6;  // 4 to 9 digits
        uint32_t limit = 1;
        for (uint32_t d = 0; d < digits; ++d) limit *= 10;
        state = state * 1103515245u + 12345u;
        numbers.push_back(static_cast<int>((uint64_t(state) * 2654435761u) % limit));
    }
    return numbers;
}

// The independent words for each number, or an empty list when the tool is missing.
std::vector<std::string> OutsideWords(const std::string& locale, const std::vector<int>& numbers) {
    testsupport::TempDir dir;
    std::ostringstream input;
    for (int n : numbers) input << n << "\n";
    testsupport::WriteFileText(dir.File("numbers.txt"), input.str());
    const auto result = testsupport::RunCommand("node " + testsupport::ShellQuote(kCheckDir + "/words.mjs") + " " +
                                                locale + " < " + testsupport::ShellQuote(dir.File("numbers.txt")));
    std::vector<std::string> lines;
    if (result.exitCode != 0) return lines;
    std::istringstream output(result.output);
    for (std::string line; std::getline(output, line);) lines.push_back(line);
    return lines;
}

bool HaveOutsideImplementation() {
    return testsupport::HaveProgram("node") &&
           std::filesystem::exists(kCheckDir + "/node_modules/n2words/src/en-US.js");
}

struct Language {
    const char* locale;
    std::function<std::string(int)> ours;
    // Brings one side's words to the form compared.
    std::function<std::string(const Tokens&)> normaliseOurs, normaliseTheirs;
};

void CrossCheck(const Language& language) {
    if (!HaveOutsideImplementation()) GTEST_SKIP() << "node or the n2words package in " << kCheckDir << " is missing";
    const auto numbers = SampleNumbers();
    const auto theirs = OutsideWords(language.locale, numbers);
    ASSERT_EQ(theirs.size(), numbers.size()) << "the independent implementation did not answer for " << language.locale;
    int differences = 0;
    for (size_t i = 0; i < numbers.size(); ++i) {
        const std::string ourWords = language.ours(numbers[i]);
        const std::string a = language.normaliseOurs(Words(ourWords));
        const std::string b = language.normaliseTheirs(Words(theirs[i]));
        if (a != b && ++differences <= 20)
            ADD_FAILURE() << language.locale << " " << numbers[i] << ": ours \"" << ourWords << "\", theirs \""
                          << theirs[i] << "\" (" << a << " / " << b << ")";
    }
    EXPECT_EQ(differences, 0);
}

}  // namespace

TEST(NumWordsCrossCheck, English) {
    TNumWordsEnglish english(1);
    CrossCheck({"en-US", [&](int n) { return english.NumberInWords(n, genMale); },
                // The British "and" after the hundreds is not written by the other side.
                [](Tokens t) {
                    std::erase(t, "and");
                    return Joined(t);
                },
                [](const Tokens& t) { return Joined(t); }});
}
TEST(NumWordsCrossCheck, German) {
    TNumWordsDeutch german(49);
    auto plain = [](const Tokens& t) {
        std::string s = Joined(t);
        // The other side writes the sharp s of standard spelling: "dreißig" for
        // the "dreissig" of our table.
        ReplaceAll(s, "ß", "ss");
        // A final one is "ein" in our compounds ("einhundertein", "einemillionein"),
        // "eins" on the other side, which also says "eins" before "tausend"
        // ("einhunderteinstausend"). Both become "ein".
        ReplaceAll(s, "eins", "ein");
        return s;
    };
    CrossCheck({"de-DE", [&](int n) { return german.NumberInWords(n, genMale); }, plain, plain});
}

namespace {

// Accented vowels as plain ones (UTF-8 input).
std::string WithoutAccents(std::string s) {
    for (const char* pair : {"áa", "ée", "íi", "óo", "úu"}) {
        const std::string accented(pair, 2);
        ReplaceAll(s, accented, std::string(1, pair[2]));
    }
    return s;
}

}  // namespace

TEST(NumWordsCrossCheck, Spanish) {
    TNumWordsEspanol spanish(52);
    CrossCheck({"es-ES", [&](int n) { return spanish.NumberInWords(n, genMale); },
                [](const Tokens& t) { return Joined(t); },
                [](Tokens t) {
                    // Our word table writes no accents ("VeintiDOS", "MILLON"); the
                    // other side writes "veintidós", "millón".
                    for (auto& word : t) word = WithoutAccents(word);
                    // Before "mil" our words shorten one to "un" ("VEINTIUN MIL",
                    // "TREINTA y un MIL", "CIENTO UN MIL"), as Spanish does; the
                    // other side keeps "uno" there. Before "millones" both keep "uno".
                    for (size_t i = 0; i + 1 < t.size(); ++i)
                        if (t[i + 1] == "mil" && t[i].ends_with("uno")) t[i].pop_back();
                    return Joined(t);
                }});
}

TEST(NumWordsCrossCheck, Italian) {
    TNumWordsItaliano italian(41);
    CrossCheck({"it-IT", [&](int n) { return italian.NumberInWords(n, genMale); },
                [](const Tokens& t) { return Joined(t); },
                [](Tokens t) {
                    // The other side joins the last group after thousands or millions
                    // with "e" ("...quattromila e cinquecento..."); ours writes one word.
                    std::erase(t, "e");
                    std::string s = Joined(t);
                    // It accents a final three ("ventitré"); ours writes "Tre".
                    ReplaceAll(s, "tré", "tre");
                    // Ours drops the final vowel of "cento" before every vowel
                    // ("CentUno", "CentUndici"); the other side keeps it before the
                    // u of "uno" and "undici" ("centouno") and drops it before the o
                    // of "otto" and "ottanta" as ours does.
                    ReplaceAll(s, "centou", "centu");
                    return s;
                }});
}

TEST(NumWordsCrossCheck, French) {
    TNumWordsFrancais french(33);
    CrossCheck({"fr-FR", [&](int n) { return french.NumberInWords(n, genMale); },
                [](const Tokens& t) {
                    std::string s = Joined(t);
                    // Ours keeps the plural of "quatre-vingts" before "mille"
                    // ("quatre-vingts mille"); the other side writes it invariable
                    // there, as French grammar does.
                    ReplaceAll(s, "quatrevingtsmille", "quatrevingtmille");
                    return s;
                },
                [](const Tokens& t) {
                    std::string s = Joined(t);
                    // Ours writes "cent" without the s before millions and milliards
                    // ("deux cent millions"); the other side writes "deux cents millions".
                    ReplaceAll(s, "centsmilli", "centmilli");
                    return s;
                }});
}

TEST(NumWordsCrossCheck, Turkish) {
    TNumWordsTurkce turkish(90);
    CrossCheck({"tr-TR", [&](int n) { return turkish.NumberInWords(n, genMale); },
                [](Tokens t) {
                    // Ours leaves "bir" out before "bin" only from 1000 to 1999, so a
                    // thousands group of one after millions reads "milyon bir bin";
                    // the other side writes "milyon bin".
                    for (size_t i = 1; i + 1 < t.size(); ++i)
                        if (t[i - 1] == "milyon" && t[i] == "bir" && t[i + 1] == "bin") t.erase(t.begin() + i);
                    return Joined(t);
                },
                [](const Tokens& t) { return Joined(t); }});
}
