// The commit record and its marks: their bytes against the layout, and what
// the readers refuse.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/database/CommitRecord.h"
#include "engine/core/routines/MD5.h"

namespace quarry {
namespace {

// Copies through memcpy because fields sit at unaligned offsets, such as the 8-byte ID at 4. The
// caller must make sure that offset plus the size of T lies within the buffer.
template <typename T>
T At(const std::vector<uint8_t>& bytes, size_t offset) {
    T value{};
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// The last 20 bytes are a 16-byte MD5 of everything before them, then DONE. The size check comes
// first because the subtraction below is unsigned and would wrap on a shorter buffer.
void ExpectSealed(const std::vector<uint8_t>& bytes) {
    ASSERT_GE(bytes.size(), 20u);
    const size_t body = bytes.size() - 20;
    const TMD5Digest digest = MD5Digest(bytes.data(), body);
    EXPECT_EQ(std::memcmp(&digest, bytes.data() + body, 16), 0);
    EXPECT_EQ(std::string(bytes.end() - 4, bytes.end()), "DONE");
}

// The name lengths (9 and 10) and the journal sizes (3 and 0) fix every offset used in the tests
// below, so changing them here means recomputing those offsets.
TCommitRecord TwoMembers() {
    TCommitRecord record;
    record.CommitID = 0x1122334455667788ull;
    record.Members.push_back({"outgo.dat", {1, 2, 3}});
    record.Members.push_back({"income.dat", {}});
    return record;
}

// Sixteen bytes of tag, ID and member count come first. Each member is then a length byte, the
// name, a 4-byte journal length and the journal. The first member fills 16 to 32 (1 + 9 + 4 + 3
// bytes), the second starts at 33, and its empty journal ends the body at 48.
TEST(CommitRecord, BytesFollowTheLayout) {
    const std::vector<uint8_t> bytes = EncodeCommitRecord(TwoMembers());
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "QCMT");
    EXPECT_EQ(At<uint64_t>(bytes, 4), 0x1122334455667788ull);
    EXPECT_EQ(At<uint32_t>(bytes, 12), 2u);
    EXPECT_EQ(bytes[16], 9);
    EXPECT_EQ(std::string(bytes.begin() + 17, bytes.begin() + 26), "outgo.dat");
    EXPECT_EQ(At<uint32_t>(bytes, 26), 3u);
    EXPECT_EQ(bytes[30], 1);
    EXPECT_EQ(bytes[32], 3);
    EXPECT_EQ(bytes[33], 10);
    EXPECT_EQ(std::string(bytes.begin() + 34, bytes.begin() + 44), "income.dat");
    EXPECT_EQ(At<uint32_t>(bytes, 44), 0u);
    EXPECT_EQ(bytes.size(), 48u + 20u);
    ExpectSealed(bytes);

    // A mark holds the tag, the ID and one length-prefixed name: 4 + 8 + 1 + 16 = 29 bytes before
    // the seal.
    TCommitMark mark{77, "outgo.dat-commit"};
    const std::vector<uint8_t> markBytes = EncodeCommitMark(mark);
    EXPECT_EQ(std::string(markBytes.begin(), markBytes.begin() + 4), "QJCM");
    EXPECT_EQ(At<uint64_t>(markBytes, 4), 77u);
    EXPECT_EQ(markBytes[12], 16);
    EXPECT_EQ(std::string(markBytes.begin() + 13, markBytes.begin() + 29), "outgo.dat-commit");
    EXPECT_EQ(markBytes.size(), 29u + 20u);
    ExpectSealed(markBytes);
}

TEST(CommitRecord, ReadsBackWhatWasWritten) {
    const TCommitRecord written = TwoMembers();
    TCommitRecord read;
    const std::vector<uint8_t> bytes = EncodeCommitRecord(written);
    ASSERT_TRUE(DecodeCommitRecord(bytes.data(), bytes.size(), read));
    EXPECT_EQ(read.CommitID, written.CommitID);
    ASSERT_EQ(read.Members.size(), 2u);
    EXPECT_EQ(read.Members[0].DataFileName, "outgo.dat");
    EXPECT_EQ(read.Members[0].Journal, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(read.Members[1].DataFileName, "income.dat");
    TCommitMark mark;
    const std::vector<uint8_t> markBytes = EncodeCommitMark({5, "a.dat-commit"});
    ASSERT_TRUE(DecodeCommitMark(markBytes.data(), markBytes.size(), mark));
    EXPECT_EQ(mark.CommitID, 5u);
    EXPECT_EQ(mark.RecordFileName, "a.dat-commit");
    EXPECT_TRUE(LooksLikeCommitMark(markBytes.data(), markBytes.size()));
    EXPECT_FALSE(LooksLikeCommitMark(bytes.data(), bytes.size()));
}

// Re-seals a changed body so that only the changed field can be refused.
std::vector<uint8_t> Resealed(std::vector<uint8_t> bytes) {
    // Drops the old 20-byte seal first, so the new digest covers the body alone.
    bytes.resize(bytes.size() - 20);
    const TMD5Digest digest = MD5Digest(bytes.data(), bytes.size());
    const auto* d = reinterpret_cast<const uint8_t*>(&digest);
    bytes.insert(bytes.end(), d, d + 16);
    bytes.insert(bytes.end(), {'D', 'O', 'N', 'E'});
    return bytes;
}

TEST(CommitRecord, RefusesWhatDoesNotFit) {
    const std::vector<uint8_t> good = EncodeCommitRecord(TwoMembers());
    TCommitRecord read;
    // Cut anywhere: the end mark or the digest no longer fits.
    for (size_t cut = 0; cut < good.size(); ++cut)
        EXPECT_FALSE(DecodeCommitRecord(good.data(), cut, read)) << "cut at " << cut;
    // Offsets refer to the TwoMembers layout: 12 is the low byte of the member count, 16 and 33
    // are name lengths, and 26 is the low byte of the first journal length. Offset 20 lies inside
    // the first name, where X still leaves a plausible name, so without resealing only the digest
    // can give the change away.
    struct TCase {
        const char* what;
        size_t offset;
        uint8_t value;
        bool reseal;
    } cases[] = {
        {"a flipped byte under the digest", 20, 'X', false},
        {"no members", 12, 0, true},
        {"more members than written", 12, 3, true},
        {"a name running past the end", 33, 200, true},
        {"a journal longer than what is left", 26, 250, true},
        {"an empty name", 16, 0, true},
    };
    for (const TCase& c : cases) {
        std::vector<uint8_t> bad = good;
        bad[c.offset] = c.value;
        if (c.reseal) bad = Resealed(bad);
        EXPECT_FALSE(DecodeCommitRecord(bad.data(), bad.size(), read)) << c.what;
    }
    // The encoders write these names unchecked and seal them properly, so the refusal has to come
    // from the decoders' own name check: a stored name may not contain a slash or be a dot entry.
    for (const char* name : {"../outgo.dat", "a/b.dat", "..", "."}) {
        TCommitRecord record = TwoMembers();
        record.Members[0].DataFileName = name;
        const std::vector<uint8_t> bytes = EncodeCommitRecord(record);
        EXPECT_FALSE(DecodeCommitRecord(bytes.data(), bytes.size(), read)) << name;
        const std::vector<uint8_t> mark = EncodeCommitMark({1, name});
        TCommitMark m;
        EXPECT_FALSE(DecodeCommitMark(mark.data(), mark.size(), m)) << name;
    }
}

}  // namespace
}  // namespace quarry
