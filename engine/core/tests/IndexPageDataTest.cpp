/*
 * Builds index pages key by key, packs them into byte buffers, reads them back and checks the
 * compression counts and sizes the page keeps on the way. Leaf and Append make many of the pages,
 * and ExpectRoundTrip compares a page with its unpacked copy. Keys are numbered from 1, and a
 * key's prefix count is taken against the key before it. A reading page needs its key size,
 * uniqueness, compression, type and key count before UnpackKeys, because the packed bytes hold
 * none of these.
 */
#include "engine/core/tables/IndexPageData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

namespace quarry {
namespace {

// A type of its own, so that EXPECT_THROW passes on a call to the raiser and not on some other
// exception.
struct Corrupt : std::runtime_error {
    Corrupt() : std::runtime_error("corrupt") {}
};
const TIndexPageData::TCorruptRaiser kRaise = [] { throw Corrupt(); };

TIndexPageData Leaf(uint16_t keySize, bool unique, uint8_t compression) {
    TIndexPageData page;
    page.Initialize(keySize, unique, compression, false);
    page.SetPageType(ptLeaf);
    return page;
}

// Adds a key after the last one. InsertKey takes the number of keys before the new one and changes
// at to the new key's own number, so on an empty page at goes from 0 to 1 and the calls after it
// address key 1.
void Append(TIndexPageData& page, std::vector<uint8_t> key, int32_t number) {
    uint16_t at = page.NumberOfKeys();
    page.InsertKey(key.data(), at);
    page.SetRecordNumber(at, number);
    page.UpdateKeyCompression(at, true, false);
}

void ExpectRoundTrip(const TIndexPageData& page, uint32_t bufferSize) {
    // The non-zero filler keeps bytes that PackKeys did not write from passing for zero counts or
    // zero key bytes.
    std::vector<uint8_t> body(bufferSize, 0xCC);
    page.PackKeys(body.data(), body.size());
    TIndexPageData back;
    back.Initialize(page.KeySize(), page.KeyUnique(), page.KeyCompressionType(), page.NoKeyStatistics());
    back.SetPageType(page.PageType());
    back.SetNumberOfKeys(page.NumberOfKeys());
    back.UnpackKeys(body.data(), body.size(), kRaise);
    // ASSERT leaves this helper at once, so the loop below does not ask back for keys it lacks;
    // the calling test goes on.
    ASSERT_EQ(back.NumberOfKeys(), page.NumberOfKeys());
    EXPECT_EQ(back.CompressedSize(), page.CompressedSize());
    for (uint16_t k = 1; k <= page.NumberOfKeys(); ++k) {
        EXPECT_EQ(std::memcmp(back.GetKey(k), page.GetKey(k), page.KeySize()), 0) << "key " << k;
        EXPECT_EQ(back.GetRecordNumber(k), page.GetRecordNumber(k)) << "key " << k;
    }
}

TEST(IndexPageDataTest, DuplicateByteCompressionPacksSharedPrefixes) {
    TIndexPageData page = Leaf(4, true, icDuplicateByte);
    Append(page, {0x41, 0x41, 0x41, 0x42}, 1);
    Append(page, {0x41, 0x41, 0x42, 0x42}, 2);
    Append(page, {0x41, 0x41, 0x42, 0x43}, 3);
    EXPECT_EQ(page.Dup(1), 0);
    EXPECT_EQ(page.Dup(2), 2);
    EXPECT_EQ(page.Dup(3), 3);
    // An entry is one count byte, the key bytes after the shared prefix and a four-byte record
    // number: 1 + 4 + 4, 1 + 2 + 4 and 1 + 1 + 4.
    EXPECT_EQ(page.CompressedSize(), 9 + 7 + 6);
    std::vector<uint8_t> body(64, 0);
    EXPECT_EQ(page.PackKeys(body.data(), body.size()), 22u);
    const std::vector<uint8_t> expected = {0, 0x41, 0x41, 0x41, 0x42, 1, 0, 0, 0,
                                           2, 0x42, 0x42, 2, 0, 0, 0,
                                           3, 0x43, 3, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(body.begin(), body.begin() + 22), expected);
    ExpectRoundTrip(page, 64);
}

TEST(IndexPageDataTest, TrailingCompressionKeepsRecordIdOfNonUniqueKeys) {
    TIndexPageData page = Leaf(8, false, icTrailingByte);
    Append(page, {0x41, 0, 0, 0, 0, 0, 0, 7}, 5);
    // The last four bytes of a non-unique key are the record ID and are not counted. Counting back
    // from byte 3 finds zeros at bytes 3, 2 and 1 and stops at 0x41, although bytes 4 to 6 are
    // zero too.
    EXPECT_EQ(page.Trail(1), 3);
    std::vector<uint8_t> body(32, 0);
    EXPECT_EQ(page.PackKeys(body.data(), body.size()), 10u);
    const std::vector<uint8_t> expected = {3, 0x41, 0, 0, 0, 7, 5, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(body.begin(), body.begin() + 10), expected);
    ExpectRoundTrip(page, 32);
}

TEST(IndexPageDataTest, EveryCompressionRoundTripsRandomSortedKeys) {
    std::mt19937 random(7);
    for (uint8_t compression : {icNone, icDuplicateByte, icTrailingByte, icFull}) {
        for (bool unique : {true, false}) {
            for (uint16_t keySize : {5, 9, 40}) {
                std::vector<std::vector<uint8_t>> keys(60, std::vector<uint8_t>(keySize, 0));
                for (auto& key : keys) {
                    int used = int(random() % keySize);
                    for (int i = 0; i < used; ++i) key[i] = uint8_t(random() % 3);  // many shared bytes, many zeros
                }
                std::sort(keys.begin(), keys.end());
                TIndexPageData page = Leaf(keySize, unique, compression);
                int32_t n = 0;
                for (auto& key : keys) Append(page, key, ++n);
                // This is the size that Append kept up key by key; a calculation over the whole
                // page must give the same.
                uint16_t before = page.CompressedSize();
                page.CalculateCompressedSize();
                EXPECT_EQ(page.CompressedSize(), before) << int(compression) << unique << keySize;
                ExpectRoundTrip(page, 8192);
                // Deleting keeps the counts consistent with a fresh computation.
                for (uint16_t k : {uint16_t(30), uint16_t(1), uint16_t(0)}) {
                    // Zero stands for the last key, looked up only now because the page has
                    // shrunk: with keys 30 and 1 gone, 58 of the 60 remain.
                    if (k == 0) k = page.NumberOfKeys();
                    // This has to come before the deletion, while key k is still there: the key
                    // after it gets a new predecessor and so another prefix count.
                    page.UpdateKeyCompression(k, false, false);
                    uint16_t counter = k;
                    page.DeleteKey(counter);
                }
                before = page.CompressedSize();
                page.CalculateCompressedSize();
                EXPECT_EQ(page.CompressedSize(), before) << int(compression) << unique << keySize;
                ExpectRoundTrip(page, 8192);
            }
        }
    }
}

// The prefix and trailing-zero counts, checked byte by byte against every key
// size around the word boundaries the counting steps over.
TEST(IndexPageDataTest, CompressionCountsMatchAByteByByteCount) {
    std::mt19937 random(11);
    for (bool unique : {true, false}) {
        for (uint16_t keySize : {1, 4, 5, 7, 8, 9, 15, 16, 17, 24, 33, 300}) {
            std::vector<std::vector<uint8_t>> keys(40, std::vector<uint8_t>(keySize, 0));
            for (auto& key : keys) {
                const int used = int(random() % (keySize + 1u));
                // Within the used part, bytes 10, 21, 32 and so on become 1 or 2, which breaks
                // runs of zeros at places that do not follow the word size.
                for (int i = 0; i < used; ++i) key[size_t(i)] = uint8_t(random() % 2 + (i % 11 == 10 ? 1 : 0));
            }
            std::sort(keys.begin(), keys.end());
            TIndexPageData page = Leaf(keySize, unique, icFull);
            int32_t n = 0;
            for (auto& key : keys) Append(page, key, ++n);
            for (uint16_t k = 1; k <= page.NumberOfKeys(); ++k) {
                const std::vector<uint8_t>& key = keys[k - 1u];
                int dup = 0;
                // The first key has no predecessor, so its prefix count stays 0. Counting stops at
                // 254, even for two equal keys of 300 bytes.
                if (k > 1) {
                    const std::vector<uint8_t>& prior = keys[k - 2u];
                    while (dup < std::min<int>(keySize, 254) && key[size_t(dup)] == prior[size_t(dup)]) ++dup;
                }
                // The rightmost byte that may count as a trailing zero lies before the record ID
                // in a non-unique key: for 9 bytes it is byte 8 if unique, else byte 4.
                int trail = 0, last = unique ? keySize - 1 : keySize - 5;
                // The trail may only use what the prefix leaves. For an all-zero 300-byte key
                // after an equal one, dup is 254 and the trail is 46 if unique, or 42 when four
                // bytes go to the record ID.
                const int limit = unique ? std::min(keySize - dup, 254) : std::min(keySize - dup - 4, 254);
                // With fewer than five bytes left, a non-unique key has only record ID bytes to
                // store, so its trail is 0. This also covers key sizes 1 and 4, where last is
                // negative.
                if (unique || keySize - dup >= 5)
                    while (trail < limit && last - trail >= 0 && key[size_t(last - trail)] == 0) ++trail;
                EXPECT_EQ(page.Dup(k), dup) << unique << " " << keySize << " " << k;
                EXPECT_EQ(page.Trail(k), trail) << unique << " " << keySize << " " << k;
            }
        }
    }
}

TEST(IndexPageDataTest, CountsNeverExceed254ForLongKeys) {
    TIndexPageData page = Leaf(4106, true, icFull);
    Append(page, std::vector<uint8_t>(4106, 0), 1);
    Append(page, std::vector<uint8_t>(4106, 0), 2);
    // Both keys are all zeros, so only the limit ends the counting. A count has a single byte in
    // the packed form, which could not hold 4106.
    EXPECT_LE(page.Dup(2), 254);
    EXPECT_LE(page.Trail(1), 254);
    EXPECT_LE(page.Trail(2), 254);
    ExpectRoundTrip(page, 16384);
}

// In the first body a sound nine-byte entry comes before the bad prefix count of 9. In the third,
// the counts 3 and 3 each fit a four-byte key but add up to 6. Without compression an entry takes
// 8 bytes, so 3 keys need 24 and 60000 need 480000, where the body has 8.
TEST(IndexPageDataTest, DamagedBodiesAreRefused) {
    const struct {
        const char* what;
        uint8_t compression;
        bool unique;
        uint16_t keys;
        std::vector<uint8_t> body;
    } cases[] = {
        {"dup above key size", icDuplicateByte, true, 2, {0, 1, 2, 3, 4, 0, 0, 0, 0, 9, 1, 0, 0, 0, 0}},
        {"trail above key size", icTrailingByte, true, 1, {5, 1, 1, 1, 1}},
        {"dup + trail above key size", icFull, true, 2, {0, 0, 1, 2, 3, 4, 1, 0, 0, 0, 3, 3, 1, 0, 0, 0}},
        {"non-unique trail leaves no room for the record ID", icTrailingByte, false, 1, {6, 1, 2, 3, 4, 5, 6}},
        {"keys run past the page", icNone, true, 3, {1, 2, 3, 4, 1, 0, 0, 0}},
        {"absurd key count", icNone, true, 60000, {1, 2, 3, 4, 1, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        TIndexPageData page;
        page.Initialize(c.unique ? 4 : 5, c.unique, c.compression, false);
        page.SetPageType(ptLeaf);
        page.SetNumberOfKeys(c.keys);
        EXPECT_THROW(page.UnpackKeys(c.body.data(), c.body.size(), kRaise), Corrupt) << c.what;
    }
}

// The counts of every key, recounted the way a writer did before it kept them
// current: key by key over the whole page.
void RecountWholePage(TIndexPageData& page) {
    for (uint16_t k = 1; k <= page.NumberOfKeys(); ++k) page.UpdateKeyCompression(k, true, true);
    page.CalculateCompressedSize();
}

std::vector<uint8_t> Packed(const TIndexPageData& page) {
    // Enough for 400 keys of 300 bytes, each with two count bytes and a four-byte record number:
    // 400 x 306 = 122400 of 131072 bytes.
    std::vector<uint8_t> body(1 << 17, 0);
    body.resize(page.PackKeys(body.data(), body.size()));
    return body;
}

// A page whose counts are kept current through inserts, deletes and key updates
// packs to the same bytes, with the same compressed size, as the page recounted
// whole after every change.
TEST(IndexPageDataTest, CurrentCountsPackLikeAWholePageRecount) {
    std::mt19937 random(23);
    for (uint8_t compression : {icDuplicateByte, icTrailingByte, icFull}) {
        for (bool unique : {true, false}) {
            for (uint16_t keySize : {5, 9, 17, 300}) {
                TIndexPageData page = Leaf(keySize, unique, compression);
                // The loop asserts CountsCurrent after its very first change, so the counts have
                // to be made current while the page is still empty.
                page.RecountCompression();
                page.CalculateCompressedSize();
                std::vector<std::vector<uint8_t>> keys;  // the page's keys, in order
                auto randomKey = [&] {
                    std::vector<uint8_t> key(keySize, 0);
                    const int used = int(random() % (keySize + 1u));
                    for (int i = 0; i < used; ++i) key[size_t(i)] = uint8_t(random() % 3);
                    return key;
                };
                for (int step = 0; step < 400; ++step) {
                    // Six steps in ten insert, three delete and one replaces a key, so the page
                    // tends to grow. An empty page must get an insert, as the other branches
                    // divide by keys.size().
                    const unsigned what = random() % 10;
                    if (keys.empty() || what < 6) {
                        std::vector<uint8_t> key = randomKey();
                        uint16_t at = uint16_t(std::upper_bound(keys.begin(), keys.end(), key) - keys.begin());
                        keys.insert(keys.begin() + at, key);
                        // Unlike in Append, no UpdateKeyCompression follows: once the counts are
                        // current, InsertKey, DeleteKey and UpdateKey have to keep them so by
                        // themselves.
                        page.InsertKey(key.data(), at);
                        page.SetRecordNumber(at, step);
                    } else if (what < 9) {
                        uint16_t at = uint16_t(random() % keys.size() + 1);
                        keys.erase(keys.begin() + (at - 1));
                        page.DeleteKey(at);
                    } else {
                        // A new key between its neighbours (or equal to one).
                        const uint16_t at = uint16_t(random() % keys.size() + 1);
                        // The key itself or a copy of a neighbour keeps the page sorted. As at
                        // counts from 1, keys[at] is the next key and keys[at - 2] the one before.
                        std::vector<uint8_t> key = keys[at - 1u];
                        if (at < keys.size() && random() % 2) key = keys[at];
                        else if (at > 1 && random() % 2) key = keys[at - 2u];
                        keys[at - 1u] = key;
                        page.UpdateKey(key.data(), at);
                    }
                    ASSERT_TRUE(page.CountsCurrent());
                    page.CalculateCompressedSize();
                    // The recount works on a copy, since it would otherwise correct wrong counts
                    // in page and hide them from later steps.
                    TIndexPageData whole = page;
                    RecountWholePage(whole);
                    ASSERT_EQ(Packed(page), Packed(whole))
                        << int(compression) << " " << unique << " " << keySize << " step " << step;
                    ASSERT_EQ(page.CompressedSize(), whole.CompressedSize()) << step;
                    ASSERT_EQ(page.CompressedSize(), Packed(page).size()) << step;
                }
            }
        }
    }
}

// Counts read from a file, or left by a resize or a change of page type, are
// the file's or stale: a writer has to recount them before it relies on them.
TEST(IndexPageDataTest, CountsAreNotCurrentAfterReadResizeOrRetype) {
    TIndexPageData page = Leaf(4, true, icFull);
    Append(page, {1, 2, 0, 0}, 1);
    Append(page, {1, 3, 0, 0}, 2);
    // Append updates the counts of single keys, which does not make the page's counts current.
    EXPECT_FALSE(page.CountsCurrent());
    page.RecountCompression();
    EXPECT_TRUE(page.CountsCurrent());
    const std::vector<uint8_t> body = Packed(page);

    // The copy starts with current counts, so a false result comes from the calls made on it.
    TIndexPageData read = page;
    read.LoadHeader(page.Header());
    read.UnpackKeys(body.data(), body.size(), kRaise);
    EXPECT_FALSE(read.CountsCurrent());

    TIndexPageData resized = page;
    resized.SetNumberOfKeys(3);
    EXPECT_FALSE(resized.CountsCurrent());

    TIndexPageData retyped = page;
    retyped.SetPageType(ptRootLeaf);
    EXPECT_FALSE(retyped.CountsCurrent());
    retyped.RecountCompression();
    retyped.SetPageType(ptRootLeaf);  // the same type again changes nothing
    EXPECT_TRUE(retyped.CountsCurrent());
}

TEST(IndexPageDataTest, NodeCountsAndCapacity) {
    TIndexPageData node;
    node.Initialize(4, true, icNone, false);
    node.SetPageType(ptNode);
    uint8_t key[4] = {1, 2, 3, 4};
    uint16_t at = 0;
    node.InsertKey(key, at);
    node.SetLowerKeyCount(at, 10);
    node.InsertKey(key, at);
    node.SetLowerKeyCount(at, 5);
    EXPECT_EQ(node.TotalLowerKeyCount(), 15);
    // For key 2 this gives the 10 set on key 1, without key 2's own 5.
    EXPECT_EQ(node.GetPageKeyCount(2), 10);
    // A node entry takes 12 bytes, four more than a leaf entry for its lower-key count, so 1011
    // bytes hold 84 node keys or 126 leaf keys.
    EXPECT_EQ(node.MaximumKeys(1011), 1011 / 12);
    TIndexPageData leaf = Leaf(4, true, icNone);
    EXPECT_EQ(leaf.MaximumKeys(1011), 1011 / 8);
    EXPECT_EQ(leaf.GetLowerKeyCount(1), 0);  // empty page
    ExpectRoundTrip(node, 1011);
}

// Nodes with and without lower-key counts and plain leaves read back key for
// key, and a count their body cannot hold is refused.
TEST(IndexPageDataTest, FixedSizeKeysRoundTripAndOverlongCountsAreRefused) {
    for (bool noStatistics : {false, true}) {
        for (uint8_t type : {ptNode, ptRoot, ptLeaf}) {
            TIndexPageData page;
            page.Initialize(6, true, icNone, noStatistics);
            page.SetPageType(type);
            for (uint8_t n = 1; n <= 20; ++n) {
                const uint8_t key[6] = {n, uint8_t(n * 3), 0, 0, uint8_t(255 - n), 1};
                uint16_t at = uint16_t(n - 1);
                page.InsertKey(key, at);
                page.SetRecordNumber(at, 1000 + n);
                // Leaves and pages without statistics get the call too, although their packed
                // entries have no room for the count.
                page.SetLowerKeyCount(at, n * 7);
            }
            ExpectRoundTrip(page, 1011);
            std::vector<uint8_t> body(1011, 0);
            page.PackKeys(body.data(), body.size());
            TIndexPageData back;
            back.Initialize(6, true, icNone, noStatistics);
            back.LoadHeader(page.Header());
            back.UnpackKeys(body.data(), body.size(), kRaise);
            for (uint16_t k = 1; k <= 20; ++k)
                EXPECT_EQ(back.GetLowerKeyCount(k), page.GetLowerKeyCount(k)) << noStatistics << int(type) << k;
            // Six key bytes and a four-byte record number, plus four bytes for the lower-key count
            // in nodes that keep statistics.
            const size_t perKey = type == ptLeaf || noStatistics ? 10 : 14;
            TPageHeader header = page.Header();
            // One key more than fits: 102 keys of 10 bytes need 1020 bytes, and 73 keys of 14
            // bytes need 1022.
            header.NumberOfKeys = uint16_t(body.size() / perKey + 1);
            back.LoadHeader(header);
            EXPECT_THROW(back.UnpackKeys(body.data(), body.size(), kRaise), Corrupt) << noStatistics << int(type);
            // A refused body has to leave the page empty, or the header's count would promise keys
            // that were not read.
            EXPECT_EQ(back.NumberOfKeys(), 0);
        }
    }
}

}  // namespace
}  // namespace quarry
