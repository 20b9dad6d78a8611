/*
 * Turns text into a chain of hexadecimal byte pairs and back, each byte depending on the one
 * before it. Execute picks the direction from Action and passes Input and Key to the static
 * functions, which keep no state of their own. Both directions must step through the key and carry
 * the previous cipher byte alike, or the text no longer matches.
 */
#include "app/output/Encryp.h"

#include <QString>

#include "platform/os/RandomBytes.h"
#include "platform/rtl/Exceptions.h"

namespace penwick {
namespace {

const char* const HexDigits = "0123456789ABCDEF";

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Callers must ensure that at + 1 lies inside text, since the indexing is unchecked. HexValue's -1
// for a non-digit becomes an exception here.
int PairAt(const std::string& text, size_t at) {
    const int hi = HexValue(text[at]), lo = HexValue(text[at + 1]);
    if (hi < 0 || lo < 0) throw rtl::EConvertError("'" + text.substr(at, 2) + "' is not a valid hexadecimal number");
    return hi * 16 + lo;
}

void AppendHex(std::string& out, int value) {
    out += HexDigits[(value >> 4) & 15];
    out += HexDigits[value & 15];
}

}  // namespace

std::string TQuillEncryption::Encipher(const std::string& plain, const std::string& key, uint8_t seed) {
    if (plain.empty()) return {};
    if (key.empty()) return plain;
    const std::u16string p = QString::fromStdString(plain).toStdU16String();
    const std::u16string k = QString::fromStdString(key).toStdU16String();
    std::string out;
    out.reserve(2 + 2 * p.size());
    AppendHex(out, seed);
    int previous = seed;
    for (size_t i = 0; i < p.size(); ++i) {
        // The modulo comes before the xor, so a cipher byte can still reach 255. Seed 200, 'A'
        // (65) and key 'K' (75): 265 % 255 = 10, 10 ^ 75 = 65, giving "C841".
        const int e = ((previous + p[i]) % 255) ^ (k[i % k.size()] & 0xFF);
        AppendHex(out, e);
        previous = e;
    }
    return out;
}

std::string TQuillEncryption::Decipher(const std::string& cipher, const std::string& key) {
    if (cipher.empty()) return {};
    if (key.empty()) return cipher;
    if (cipher.size() < 2) throw rtl::EConvertError("'" + cipher + "' is not a valid hexadecimal number");
    const std::u16string k = QString::fromStdString(key).toStdU16String();
    std::u16string plain;
    int previous = PairAt(cipher, 0);
    size_t n = 0;
    for (size_t at = 2; at + 1 < cipher.size(); at += 2, ++n) {
        const int v = PairAt(cipher, at);
        const int d = v ^ (k[n % k.size()] & 0xFF);
        // Undoes the modulo: 255 is added back when the sum had wrapped. For "C841" and key 'K', d
        // is 65 ^ 75 = 10, below 200, so 10 - 200 + 255 = 65, 'A'.
        plain += static_cast<char16_t>(previous < d ? d - previous : d - previous + 255);
        previous = v;
    }
    return QString::fromStdU16String(plain).toStdString();
}

void TQuillEncryption::Execute() {
    if (Input.empty()) {
        Output.clear();
        return;
    }
    if (Action == atDecryption) {
        Output = Decipher(Input, Key);
        return;
    }
    uint8_t seed = 0;
    if (Seed) seed = *Seed;
    else if (!os::RandomBytes(&seed, 1)) seed = static_cast<uint8_t>(reinterpret_cast<uintptr_t>(&seed) >> 4);
    Output = Encipher(Input, Key, seed);
}

}  // namespace penwick
