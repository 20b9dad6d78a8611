/*
 * Converts between bytes and lowercase hex text, so that failed comparisons print readable values.
 */
#pragma once
// Hex helpers for the hash and cipher tests.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace archive::testhex {

inline std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // Holds the first digit of a pair, or -1 when none is waiting. A last digit without a partner
    // is dropped, so "abc" gives the single byte 0xAB.
    int high = -1;
    for (char c : hex) {
        int v = nibble(c);
        // Every character that is not a hex digit is skipped, even inside a pair: "0 a" gives
        // 0x0A. Typing errors are therefore not reported.
        if (v < 0) continue;  // spaces allowed
        if (high < 0) {
            high = v;
        } else {
            out.push_back(uint8_t(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

inline std::string ToHex(const void* data, size_t len) {
    static const char digits[] = "0123456789abcdef";
    const uint8_t* p = static_cast<const uint8_t*>(data);
    std::string out;
    for (size_t i = 0; i < len; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

inline std::string ToHex(const std::vector<uint8_t>& v) { return ToHex(v.data(), v.size()); }

}  // namespace archive::testhex
