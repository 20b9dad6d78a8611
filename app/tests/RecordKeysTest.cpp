// Record keys: their text form, the key file's record, and uniqueness across
// processes and a clock set back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <vector>

#include "app/rules/RecordKeys.h"
#include "platform/rtl/DateTime.h"
#include "tests/support/TestSupport.h"

namespace penwick {
namespace {

rtl::TDateTime At(int y, int mo, int d, int h, int mi, int s, int ms) {
    return rtl::EncodeDate(y, mo, d) + rtl::EncodeTime(h, mi, s, ms);
}

TEST(RecordKeysTest, TextForm) {
    struct {
        rtl::TDateTime When;
        const char* Key;
    } cases[] = {
        {At(2024, 3, 3, 9, 5, 7, 350), "zlQXl79t"},
        {At(2013, 1, 1, 0, 0, 0, 0), "zaOVc22q"},
        {At(2030, 12, 31, 23, 59, 59, 999), "zrZzzzzz"},
        {At(2012, 6, 6, 12, 30, 0, 100), "zZTaoW2r"},
        {At(2031, 1, 1, 0, 0, 0, 0), "zs000000"},
        {At(2031, 1, 1, 0, 0, 6, 200), "zs000010"},  // 62 tenths
    };
    for (const auto& c : cases) {
        const std::string key = EncodeRecordKey(KeyTick(c.When));
        EXPECT_EQ(key.size(), 8u);
        EXPECT_EQ(key, c.Key);
    }
    // Keys of later times sort later, across the change of form in 2031 too.
    const rtl::TDateTime times[] = {At(2012, 12, 31, 23, 59, 59, 900), At(2013, 1, 1, 0, 0, 0, 0),
                                    At(2024, 1, 5, 0, 0, 0, 0),        At(2024, 1, 6, 0, 0, 0, 0),
                                    At(2030, 12, 31, 23, 59, 59, 900), At(2031, 1, 1, 0, 0, 0, 0),
                                    At(2032, 1, 1, 0, 0, 0, 0),        At(2099, 7, 1, 0, 0, 0, 0),
                                    At(2210, 1, 1, 0, 0, 0, 0)};
    for (size_t i = 1; i < std::size(times); ++i)
        EXPECT_LT(EncodeRecordKey(KeyTick(times[i - 1])), EncodeRecordKey(KeyTick(times[i]))) << i;
    // Two years after 2031 no longer share keys.
    EXPECT_NE(EncodeRecordKey(KeyTick(At(2032, 5, 5, 5, 5, 5, 0))), EncodeRecordKey(KeyTick(At(2033, 5, 5, 5, 5, 5, 0))));
    EXPECT_ANY_THROW(EncodeRecordKey(KeyTick(At(2300, 1, 1, 0, 0, 0, 0))));
}

TEST(RecordKeysTest, KeyFileRecordLayout) {
    const auto bytes = EncodeKeySequence(0x0102030405060708LL);
    const std::vector<uint8_t> expected = {'P', 'W', 'K', 'E', 'Y', 'S', 'E', 'Q', 8, 7, 6, 5, 4, 3, 2, 1};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), expected);
    int64_t tick = 0;
    EXPECT_TRUE(DecodeKeySequence(bytes.data(), bytes.size(), tick));
    EXPECT_EQ(tick, 0x0102030405060708LL);
    EXPECT_FALSE(DecodeKeySequence(bytes.data(), bytes.size() - 1, tick));
    auto wrong = bytes;
    wrong[0] = 'X';
    EXPECT_FALSE(DecodeKeySequence(wrong.data(), wrong.size(), tick));
    auto negative = EncodeKeySequence(-5);
    EXPECT_FALSE(DecodeKeySequence(negative.data(), negative.size(), tick));
}

// A clock that the test moves: within one tenth, then back by an hour.
TEST(RecordKeysTest, AClockSetBackGivesNoRepeatedKey) {
    testsupport::TempDir dir;
    rtl::TDateTime now = At(2026, 10, 25, 2, 30, 0, 0);
    TRecordKeys keys(dir.Path(), [&] { return now; });
    std::vector<std::string> made;
    for (int i = 0; i < 50; ++i) made.push_back(keys.NewID());  // all in one tenth of a second
    now -= 1.0 / 24;                                             // the clock goes back an hour
    for (int i = 0; i < 50; ++i) made.push_back(keys.NewID());
    // A second generator on the same folder (another process's) continues the sequence.
    TRecordKeys other(dir.Path(), [&] { return now; });
    for (int i = 0; i < 50; ++i) made.push_back(other.NewID());
    EXPECT_TRUE(std::is_sorted(made.begin(), made.end()));
    EXPECT_EQ(std::set<std::string>(made.begin(), made.end()).size(), made.size());

    // A damaged key file gives the clock back its say and is rewritten whole.
    testsupport::WriteFileText(dir.File(KeyFileName), "garbage that is longer than a record");
    TRecordKeys fresh(dir.Path(), [&] { return now + 1; });
    EXPECT_GT(fresh.NewID(), made.back());
    EXPECT_EQ(testsupport::ReadFileBytes(dir.File(KeyFileName)).size(), KeySequenceRecordSize);
}

// A block of keys is the keys that as many calls in a row would make: the
// same keys, the same record in the key file after them.
TEST(RecordKeysTest, ABlockIsTheKeysOfAsManyCallsInARow) {
    testsupport::TempDir one, other;
    const rtl::TDateTime now = At(2026, 3, 1, 9, 0, 0, 0);
    TRecordKeys calls(one.Path(), [&] { return now; }), block(other.Path(), [&] { return now; });
    std::vector<std::string> made;
    for (int i = 0; i < 300; ++i) made.push_back(calls.NewID());
    EXPECT_TRUE(block.NewIDs(0).empty());
    EXPECT_EQ(block.NewIDs(300), made);
    EXPECT_EQ(testsupport::ReadFileBytes(other.File(KeyFileName)), testsupport::ReadFileBytes(one.File(KeyFileName)));
    // Another generator on the folder (another process's) continues after the block.
    TRecordKeys next(other.Path(), [&] { return now; });
    EXPECT_GT(next.NewID(), made.back());
    EXPECT_GT(block.NewID(), made.back());
}

// The child: makes 10,000 keys on the folder named in the environment, one at
// a time and in blocks by turns, and writes them to its own file.
TEST(RecordKeysTest, DISABLED_ChildMakesKeys) {
    const char* folder = std::getenv("PENWICK_KEYS_FOLDER");
    const char* out = std::getenv("PENWICK_KEYS_OUT");
    ASSERT_TRUE(folder && out);
    TRecordKeys keys(folder);
    std::ofstream file(out);
    for (int i = 0; i < 100; ++i) {
        for (int k = 0; k < 50; ++k) file << keys.NewID() << "\n";
        for (const std::string& key : keys.NewIDs(50)) file << key << "\n";
    }
}

TEST(RecordKeysTest, FourProcessesAtOnceMakeNoDuplicate) {
    testsupport::TempDir dir;
    testsupport::TChildProcess children[4];
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(children[i].Start("RecordKeysTest.DISABLED_ChildMakesKeys",
                                      {{"PENWICK_KEYS_FOLDER", dir.Path()},
                                       {"PENWICK_KEYS_OUT", dir.File("keys" + std::to_string(i))}}));
    }
    for (auto& child : children) EXPECT_EQ(child.Wait(60), 0) << child.Output();
    std::set<std::string> all;
    size_t count = 0;
    for (int i = 0; i < 4; ++i) {
        std::ifstream file(dir.File("keys" + std::to_string(i)));
        std::vector<std::string> own;
        for (std::string key; std::getline(file, key);) {
            EXPECT_EQ(key.size(), 8u);
            own.push_back(key);
            all.insert(key);
            ++count;
        }
        EXPECT_EQ(own.size(), 10000u);
        EXPECT_TRUE(std::is_sorted(own.begin(), own.end())) << "process " << i;
    }
    EXPECT_EQ(count, 40000u);
    EXPECT_EQ(all.size(), count);
}

}  // namespace
}  // namespace penwick
