/*
 * Tests the CRC-32 routines and the traditional ZIP cipher built on three running keys. The cipher
 * test writes a 12-byte header, encrypts data with the keys that the header has advanced, then
 * repeats the same path in the reading direction. Header first and data second is the order both
 * sides must follow.
 */
#include <gtest/gtest.h>

#include <vector>

#include "archive/Crc32.h"
#include "archive/TraditionalCrypt.h"

using namespace archive;

TEST(ArchiveCrc32, CheckValue) {
    EXPECT_EQ(Crc32Of("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(Crc32Of("", 0), 0u);
    // The step and update routines work on the raw register, so the caller starts it at all ones
    // and inverts it at the end; Crc32Of returns the finished value.
    uint32_t reg = 0xFFFFFFFFu;
    for (char c : std::string("123456789")) reg = Crc32Step(static_cast<uint8_t>(c), reg);
    EXPECT_EQ(~reg, 0xCBF43926u);
    EXPECT_EQ(~Crc32Update(Crc32Update(0xFFFFFFFFu, "1234", 4), "56789", 5), 0xCBF43926u);
}

TEST(ArchiveTraditionalCipher, HeaderAndDataRoundTrip) {
    // The last password holds the byte 0xFF, which is negative where char is signed, so a wrong
    // widening in the key setup could show up here.
    for (const std::string& password : {std::string(""), std::string("secret"), std::string("\xFF\x01pw")}) {
        const uint32_t crc = 0xA1B2C3D4u;
        TTraditionalKeys enc;
        uint8_t header[12];
        MakeTraditionalHeader(password, crc, enc, header);
        std::vector<uint8_t> data(1000);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
        std::vector<uint8_t> cipher = data;
        EncryptTraditionalBuffer(cipher.size(), 0, cipher.data(), enc);
        EXPECT_NE(cipher, data);

        TMemoryStream s;
        s.WriteBuffer(header, 12);
        s.SetPosition(0);
        TTraditionalKeys dec;
        // Besides checking the password, this call consumes the 12 header bytes and leaves dec at
        // the point where the data begins.
        ASSERT_TRUE(CheckTraditionalHeader(s, password, dec, crc, 0, 0));
        EXPECT_EQ(s.Position(), 12);
        std::vector<uint8_t> plain = cipher;
        DecryptTraditionalBuffer(plain.data(), plain.size(), dec);
        EXPECT_EQ(plain, data);

        // Keys that skipped the header give garbage.
        TTraditionalKeys fresh;
        InitTraditionalKeys(password, fresh);
        std::vector<uint8_t> wrong = cipher;
        DecryptTraditionalBuffer(wrong.data(), wrong.size(), fresh);
        EXPECT_NE(wrong, data);
    }
}

TEST(ArchiveTraditionalCipher, CheckByteFollowsTheDescriptorFlag) {
    EXPECT_EQ(TraditionalCheckByte(0xAB000000u, 0x1234, 0), 0xAB);
    // With flag 0x0008 the check byte is the high byte of the second argument, 0x12 of 0x1234;
    // without it, the top byte of the CRC, 0xAB.
    EXPECT_EQ(TraditionalCheckByte(0xAB000000u, 0x1234, 0x0008), 0x12);
    TTraditionalKeys k;
    InitTraditionalKeys("", k);
    EXPECT_EQ(k.Key0, 0x12345678u);
    EXPECT_EQ(k.Key1, 0x23456789u);
    EXPECT_EQ(k.Key2, 0x34567890u);
}
