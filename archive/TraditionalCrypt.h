#pragma once
// The traditional ZIP stream cipher and its 12-byte encryption header. Every
// password byte counts; nothing here throws: a wrong password shows only as a
// failed header check.
#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/ArchiveStreams.h"

namespace archive {

struct TTraditionalKeys {
    uint32_t Key0 = 0, Key1 = 0, Key2 = 0;
};

constexpr size_t kTraditionalHeaderSize = 12;

void InitTraditionalKeys(const std::string& password, TTraditionalKeys& keys);
void UpdateTraditionalKeys(uint8_t byte, TTraditionalKeys& keys);
uint8_t TraditionalKeyByte(const TTraditionalKeys& keys);
uint8_t EncryptTraditionalByte(uint8_t plain, TTraditionalKeys& keys);
void EncryptTraditionalBuffer(size_t count, size_t offset, uint8_t* buffer, TTraditionalKeys& keys);
void DecryptTraditionalBuffer(uint8_t* buffer, size_t count, TTraditionalKeys& keys);
void DecryptTraditionalHeader(const std::string& password, TTraditionalKeys& keys, uint8_t header[12]);

// The value byte 11 of the decrypted header must equal: the high byte of the
// DOS time with flag bit 3 (data descriptor), else the CRC's top byte.
uint8_t TraditionalCheckByte(uint32_t crc32, uint16_t modTime, uint16_t flags);

// Reads the 12 header bytes from the stream's position, decrypts them with the
// password and compares byte 11; the stream is left behind the header and the
// keys ready for the data. False also when fewer than 12 bytes can be read.
bool CheckTraditionalHeader(TStream& stream, const std::string& password, TTraditionalKeys& keys, uint32_t crc32,
                            uint16_t modTime, uint16_t flags);

// Builds the encrypted header for an entry with the given final CRC: ten random
// bytes from the system's random source, then CRC bits 16-23 and 24-31.
void MakeTraditionalHeader(const std::string& password, uint32_t crc32, TTraditionalKeys& keys, uint8_t header[12]);

}  // namespace archive
