// Deciphers the input with a key taken from its first bytes; a text of codes
// 1 to 254 enciphered again with the same key and seed deciphers to itself.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/output/Encryp.h"
#include "platform/rtl/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t keyLength = data[0] % 9;
    if (size < 1 + keyLength) return 0;
    std::string key;
    for (size_t i = 0; i < keyLength; ++i) key += char(0x20 + data[1 + i] % 0x5F);
    const std::string input(reinterpret_cast<const char*>(data + 1 + keyLength), size - 1 - keyLength);
    try {
        (void)penwick::TQuillEncryption::Decipher(input, key);
    } catch (const rtl::EConvertError&) {
    }
    std::u16string plain;
    for (unsigned char c : input) plain += char16_t(c % 254 + 1);
    const std::string text = QString::fromStdU16String(plain).toStdString();
    const std::string cipher = penwick::TQuillEncryption::Encipher(text, key, data[0]);
    if (penwick::TQuillEncryption::Decipher(cipher, key) != text) std::abort();
    return 0;
}
