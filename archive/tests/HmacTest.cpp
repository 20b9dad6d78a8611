/*
 * Checks HMAC over SHA-1 against the RFC 2202 vectors, then the two edges of the interface: how
 * long keys are reduced and what happens without a hash. The calls run in the order HmacInit,
 * HmacUpdate, HmacFinal on one context, which carries the state between them.
 */
#include "archive/Hmac.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/Sha1.h"
#include "archive/tests/CipherTestHex.h"

namespace archive {
namespace {

using testhex::ToHex;

// The MAC buffer starts uninitialised, so HmacFinal must fill all 20 bytes that are turned into
// hex.
std::string HmacSha1Hex(const std::vector<uint8_t>& key, const std::string& data) {
    THMAC_Context context;
    HmacInit(context, FindHashDescById(kHashIdSha1), key.data(), key.size());
    HmacUpdate(context, data.data(), uint32_t(data.size()));
    THashDigest mac;
    HmacFinal(context, mac);
    return ToHex(mac.Bytes, 20);
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Key lengths run from 4 to 80 bytes. The 80-byte keys exceed the 64-byte block and are hashed
// first, and the last message, 73 bytes, also needs more than one block.
TEST(Hmac, Rfc2202Sha1Vectors) {
    std::vector<uint8_t> key4;
    for (int i = 1; i <= 25; ++i) key4.push_back(uint8_t(i));
    struct Case {
        std::vector<uint8_t> key;
        std::string data;
        const char* mac;
    } cases[] = {
        {std::vector<uint8_t>(20, 0x0b), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {Bytes("Jefe"), "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::vector<uint8_t>(20, 0xaa), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {key4, std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {std::vector<uint8_t>(20, 0x0c), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {std::vector<uint8_t>(80, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {std::vector<uint8_t>(80, 0xaa), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    for (const Case& c : cases) EXPECT_EQ(HmacSha1Hex(c.key, c.data), c.mac) << c.data;
}

TEST(Hmac, KeyLongerThanABlockActsAsItsDigest) {
    std::vector<uint8_t> longKey(100);
    // The cast keeps the value modulo 256, for example 9 * 31 = 279 becomes 23.
    for (size_t i = 0; i < longKey.size(); ++i) longKey[i] = uint8_t(i * 31);
    THashDigest digest;
    HashFull(FindHashDescById(kHashIdSha1), digest, longKey.data(), uint32_t(longKey.size()));
    std::vector<uint8_t> digestKey(digest.Bytes, digest.Bytes + 20);
    EXPECT_EQ(HmacSha1Hex(longKey, "message"), HmacSha1Hex(digestKey, "message"));
    // A key of exactly one block is used as it is.
    std::vector<uint8_t> blockKey(64, 0x11);
    HashFull(FindHashDescById(kHashIdSha1), digest, blockKey.data(), 64);
    // The two MACs would be equal if keys of 64 bytes were hashed as well, so this pins the limit
    // at longer than a block, not at least a block.
    EXPECT_NE(HmacSha1Hex(blockKey, "message"), HmacSha1Hex(std::vector<uint8_t>(digest.Bytes, digest.Bytes + 20), "message"));
}

TEST(Hmac, ContextWithoutHashDoesNothing) {
    THMAC_Context context;
    HmacInit(context, nullptr, "key", 3);
    HmacUpdate(context, "data", 4);
    // Zeroed beforehand so that a write by HmacFinal would show.
    THashDigest mac{};
    HmacFinal(context, mac);
    for (uint8_t b : mac.Bytes) EXPECT_EQ(b, 0);
}

}  // namespace
}  // namespace archive
