#pragma once
// TQuillEncryption: the keyed text cipher of the sister edition's ".pwk"
// register files. Cipher text is two hexadecimal digits of a seed byte, then
// two per character of the plain text, each the previous cipher byte (the
// seed first) plus the character's code, modulo 255, xor the next key
// character (the key is used in turn, cycling). Characters are 16-bit code
// units; texts come and go as UTF-8. An empty key leaves the text as it is;
// an empty input gives an empty output.
//
// Round trips hold for character codes 1 to 254 and key characters up to
// U+00FF; a larger key character is taken modulo 256 so that every cipher
// byte keeps its two digits. The key is held only while the object lives and
// never written anywhere. This is obfuscation, not protection: the known
// heading of the files gives the key away.
// Errors: Execute raises rtl::EConvertError when a text to decipher holds
// something other than hexadecimal digits. Pure except for the seed drawn
// when enciphering (os::RandomBytes, or the seed a test sets).
#include <cstdint>
#include <optional>
#include <string>

namespace penwick {

enum TActionType { atEncryption, atDecryption };

class TQuillEncryption {
public:
    std::string Input, Output, Key;
    TActionType Action = atEncryption;
    // A fixed seed byte for enciphering (tests); none draws a random one.
    std::optional<uint8_t> Seed;

    void Execute();

    // The same as functions.
    static std::string Encipher(const std::string& plain, const std::string& key, uint8_t seed);
    static std::string Decipher(const std::string& cipher, const std::string& key);
};

}  // namespace penwick
