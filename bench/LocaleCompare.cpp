// bench-libs: platform_os
// String comparison under a locale (the engine's hottest path: index keys,
// sorted lists, filters) against a plain byte compare of the same texts.
//
// Texts are word-like, 8 to 40 characters, of windows-1252, drawn once from a
// fixed seed; each iteration compares one pair. "Same prefix" pairs share all
// but the last character, as neighbouring index keys do.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/os/OSLocale.h"

namespace {

// Measures the cost of one comparison at a time over 1,024 prepared text pairs. Each benchmark
// takes its pair set from a shared cache before its timed loop, so building texts stays out of the
// figures. The loop then steps round the set by index, and the registrations at the end choose
// locale, case rule and pair kind.
struct TPairs {
    std::vector<std::string> Left, Right;
};

// Builds a set on its first request and returns the same one afterwards, so repeated runs of a
// benchmark compare identical texts. The static cache keeps the reference valid.
const TPairs& Pairs(bool samePrefix, bool accents) {
    static TPairs cache[2][2];
    TPairs& pairs = cache[samePrefix][accents];
    if (!pairs.Left.empty()) return pairs;
    // A new generator for each set keeps its texts independent of which benchmarks ran before.
    std::mt19937 random(42);
    const std::string letters = accents ? "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ \xE9\xE8\xFC\xF6\xE4\xC5\xD8"
                                        : "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ ";
    // Both bounds are inclusive, hence size minus one.
    std::uniform_int_distribution<size_t> length(8, 40), letter(0, letters.size() - 1);
    auto word = [&] {
        std::string text(length(random), ' ');
        for (char& c : text) c = letters[letter(random)];
        return text;
    };
    for (int i = 0; i < 1024; ++i) {
        std::string left = word();
        // The redrawn last letter may match the old one, so a few pairs can be equal.
        std::string right = samePrefix ? left.substr(0, left.size() - 1) + letters[letter(random)] : word();
        pairs.Left.push_back(left);
        pairs.Right.push_back(right);
    }
    return pairs;
}

void ByteCompare(benchmark::State& state) {
    const TPairs& pairs = Pairs(state.range(0) != 0, state.range(1) != 0);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::strcmp(pairs.Left[i].c_str(), pairs.Right[i].c_str()));
        // The mask wraps 1023 to 0. It works because the set holds 1,024 pairs, a power of two;
        // change both together.
        i = (i + 1) & 1023;
    }
}

void LocaleCompare(benchmark::State& state, int32_t localeID, bool caseInsensitive) {
    const TPairs& pairs = Pairs(state.range(0) != 0, state.range(1) != 0);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            os::LocaleCompareStr(localeID, pairs.Left[i].c_str(), pairs.Right[i].c_str(), caseInsensitive));
        i = (i + 1) & 1023;
    }
}

void CharCompare(benchmark::State& state, int32_t localeID) {
    // Registered without Arguments, so state.range must not be read here; the pair kind is fixed
    // instead.
    const TPairs& pairs = Pairs(false, true);
    size_t i = 0;
    for (auto _ : state) {
        const std::string& left = pairs.Left[i];
        const std::string& right = pairs.Right[i];
        // Words have at least 8 characters, so index 0 exists.
        benchmark::DoNotOptimize(os::LocaleCompareChar(localeID, left[0], right[0]));
        i = (i + 1) & 1023;
    }
}

void CompareNamesBench(benchmark::State& state) {
    const TPairs& pairs = Pairs(state.range(0) != 0, state.range(1) != 0);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(os::CompareNames(pairs.Left[i], pairs.Right[i]));
        i = (i + 1) & 1023;
    }
}

// Arguments: same prefix (0/1), accents (0/1).
void Arguments(benchmark::internal::Benchmark* b) {
    // The order matters: state.range(0) reads the prefix flag and state.range(1) the accents flag.
    b->ArgNames({"prefix", "accents"})->Args({0, 0})->Args({1, 0})->Args({1, 1});
}

}  // namespace

BENCHMARK(ByteCompare)->Apply(Arguments);
BENCHMARK_CAPTURE(LocaleCompare, ansi_ci, 0, true)->Apply(Arguments);
BENCHMARK_CAPTURE(LocaleCompare, ansi_cs, 0, false)->Apply(Arguments);
BENCHMARK_CAPTURE(LocaleCompare, english_ci, 0x0409, true)->Apply(Arguments);
BENCHMARK_CAPTURE(LocaleCompare, english_cs, 0x0409, false)->Apply(Arguments);
BENCHMARK_CAPTURE(LocaleCompare, german_phonebook_ci, 0x10407, true)->Apply(Arguments);
BENCHMARK_CAPTURE(LocaleCompare, swedish_ci, 0x041D, true)->Apply(Arguments);
BENCHMARK_CAPTURE(CharCompare, ansi, 0);
BENCHMARK_CAPTURE(CharCompare, english, 0x0409);
BENCHMARK(CompareNamesBench)->Apply(Arguments);

BENCHMARK_MAIN();
