/*
 * Encrypts and decrypts buffers in place with three 32-bit keys that change with each plaintext
 * byte. The password seeds the keys, the 12 header bytes run through them first, and the entry's
 * data goes on from the keys as the header left them. One keys object must therefore pass from the
 * header call to the data calls, with bytes handled in order.
 */
#include "archive/TraditionalCrypt.h"

#include "archive/ArchiveFileSystem.h"
#include "archive/Crc32.h"

namespace archive {

void InitTraditionalKeys(const std::string& password, TTraditionalKeys& keys) {
    keys.Key0 = 0x12345678u;
    keys.Key1 = 0x23456789u;
    keys.Key2 = 0x34567890u;
    for (unsigned char c : password) UpdateTraditionalKeys(c, keys);
}

// The order matters: the new Key0 feeds Key1, and the top byte of the new Key1 feeds Key2.
// Arithmetic wraps at 32 bits.
void UpdateTraditionalKeys(uint8_t byte, TTraditionalKeys& keys) {
    keys.Key0 = Crc32Step(byte, keys.Key0);
    keys.Key1 = (keys.Key1 + (keys.Key0 & 0xFF)) * 134775813u + 1;
    keys.Key2 = Crc32Step(static_cast<uint8_t>(keys.Key1 >> 24), keys.Key2);
}

// Leaves the keys unchanged. For Key2 = 0x34567890, t is 0x7892 and the product with 0x7893 yields
// 0xAB. With t at most 0xFFFF the product fits 32 bits.
uint8_t TraditionalKeyByte(const TTraditionalKeys& keys) {
    uint32_t t = (keys.Key2 | 2) & 0xFFFF;
    return static_cast<uint8_t>(((t * (t ^ 1)) >> 8) & 0xFF);
}

uint8_t EncryptTraditionalByte(uint8_t plain, TTraditionalKeys& keys) {
    uint8_t c = plain ^ TraditionalKeyByte(keys);
    // The update takes the plain byte, as decryption does, so both sides step through the same
    // keys.
    UpdateTraditionalKeys(plain, keys);
    return c;
}

void EncryptTraditionalBuffer(size_t count, size_t offset, uint8_t* buffer, TTraditionalKeys& keys) {
    for (size_t i = offset; i < offset + count; ++i) buffer[i] = EncryptTraditionalByte(buffer[i], keys);
}

void DecryptTraditionalBuffer(uint8_t* buffer, size_t count, TTraditionalKeys& keys) {
    for (size_t i = 0; i < count; ++i) {
        uint8_t plain = buffer[i] ^ TraditionalKeyByte(keys);
        UpdateTraditionalKeys(plain, keys);
        buffer[i] = plain;
    }
}

void DecryptTraditionalHeader(const std::string& password, TTraditionalKeys& keys, uint8_t header[12]) {
    InitTraditionalKeys(password, keys);
    DecryptTraditionalBuffer(header, kTraditionalHeaderSize, keys);
}

uint8_t TraditionalCheckByte(uint32_t crc32, uint16_t modTime, uint16_t flags) {
    return (flags & 0x0008) ? static_cast<uint8_t>(modTime >> 8) : static_cast<uint8_t>(crc32 >> 24);
}

bool CheckTraditionalHeader(TStream& stream, const std::string& password, TTraditionalKeys& keys, uint32_t crc32,
                            uint16_t modTime, uint16_t flags) {
    uint8_t header[kTraditionalHeaderSize];
    // A short read returns before the keys are touched.
    if (stream.Read(header, sizeof header) != static_cast<int64_t>(sizeof header)) return false;
    DecryptTraditionalHeader(password, keys, header);
    // Only one byte is compared, so about one wrong password in 256 also gives true.
    return header[11] == TraditionalCheckByte(crc32, modTime, flags);
}

void MakeTraditionalHeader(const std::string& password, uint32_t crc32, TTraditionalKeys& keys, uint8_t header[12]) {
    FillRandomBytes(header, 10);
    // For CRC 0x12345678 these are 0x34 and 0x12; both must be set before encryption below.
    header[10] = static_cast<uint8_t>(crc32 >> 16);
    header[11] = static_cast<uint8_t>(crc32 >> 24);
    InitTraditionalKeys(password, keys);
    EncryptTraditionalBuffer(kTraditionalHeaderSize, 0, header, keys);
}

}  // namespace archive
