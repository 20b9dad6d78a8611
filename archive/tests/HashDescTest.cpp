/*
 * Checks the table of hash descriptors: lookup by id and by name, what registration refuses, and a
 * one-call digest through a found descriptor. The table outlives a single test, so the copy that
 * one test registers under id 7 stays there for whatever runs after it in the same process. That
 * is why the ids expected to be missing skip 7.
 */
#include "archive/HashDesc.h"

#include <gtest/gtest.h>

#include "archive/Sha1.h"
#include "archive/tests/CipherTestHex.h"

namespace archive {
namespace {

TEST(HashDesc, Sha1IsRegisteredUnderIdThreeWithItsDescriptor) {
    PHashDesc desc = FindHashDescById(kHashIdSha1);
    ASSERT_NE(desc, nullptr);
    EXPECT_EQ(desc->HSig, 0x3D7A);
    EXPECT_EQ(desc->HDVersion, 0x00010003u);
    EXPECT_EQ(desc->HBlockLen, 64);
    EXPECT_EQ(desc->HDigestlen, 20);
    EXPECT_STREQ(desc->HName, "SHA1");
    ASSERT_EQ(desc->HLenOID, 6);
    const uint32_t oid[] = {1, 3, 14, 3, 2, 26};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(desc->HPtrOID[i], oid[i]);
}

TEST(HashDesc, LookUpByIdAndName) {
    for (int id : {-1, 0, 1, 2, 4, 8, 9, 1000}) EXPECT_EQ(FindHashDescById(id), nullptr) << id;
    PHashDesc sha1 = FindHashDescById(kHashIdSha1);
    for (const char* name : {"SHA1", "sha1", "ShA1"}) EXPECT_EQ(FindHashDescByName(name), sha1) << name;
    for (const char* name : {"SHA-1", "SHA", "SHA11", "", "MD5"}) EXPECT_EQ(FindHashDescByName(name), nullptr) << name;
    EXPECT_EQ(FindHashDescByName(nullptr), nullptr);
}

TEST(HashDesc, RegisterRefusesInvalidDescriptors) {
    THashDesc copy = *FindHashDescById(kHashIdSha1);
    copy.HAlgNum = 5;
    copy.HSig = 0x1234;
    // HAlgNum already matches the id here, so the signature alone can cause the refusal.
    RegisterHashDesc(5, &copy);  // wrong signature
    EXPECT_EQ(FindHashDescById(5), nullptr);
    copy.HSig = kHashSig;
    RegisterHashDesc(6, &copy);  // id differs from HAlgNum
    EXPECT_EQ(FindHashDescById(6), nullptr);
    copy.HAlgNum = 9;
    RegisterHashDesc(9, &copy);  // id beyond the table
    EXPECT_EQ(FindHashDescById(9), nullptr);
}

TEST(HashDesc, RegisteredCopyIsFoundAndFirstInIdOrderWinsByName) {
    // Static because the table hands back this very address, so the descriptor must outlive the
    // test body.
    static THashDesc copy = *FindHashDescById(kHashIdSha1);
    copy.HAlgNum = 7;
    RegisterHashDesc(7, &copy);
    EXPECT_EQ(FindHashDescById(7), &copy);
    // The copy is named SHA1 too, so ids 3 and 7 both match and 3 wins.
    EXPECT_EQ(FindHashDescByName("sha1"), FindHashDescById(kHashIdSha1));
}

TEST(HashDesc, HashFullDigestsAWholeMessage) {
    THashDigest digest{};
    HashFull(FindHashDescById(kHashIdSha1), digest, "abc", 3);
    EXPECT_EQ(testhex::ToHex(digest.Bytes, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
    THashDigest untouched{};
    HashFull(nullptr, untouched, "abc", 3);
    for (uint8_t b : untouched.Bytes) EXPECT_EQ(b, 0);
}

}  // namespace
}  // namespace archive
