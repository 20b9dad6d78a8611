/*
 * Converts text between UTF-8, UTF-16 and the two 8-bit code pages. Reading UTF-8 goes through
 * DecodeUtf8At, which moves the index on by at least one byte even for bad input, so its callers'
 * loops end. The ANSI mapping is asked of the platform layer; the OEM one comes from a table that
 * is searched by value for the way back. A character without a byte does not stop a conversion, it
 * only turns the result false.
 */
#include "archive/CodePages.h"

#include <cstdint>

#include "platform/os/AnsiCodePage.h"
#include "platform/os/Utf8.h"

namespace archive {

namespace {

// Indexed by byte - 0x80, so the order of the entries is the mapping itself; bytes below 0x80
// never reach it.
const char16_t kOemHigh[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The installation's ANSI code page (windows-1252 unless set otherwise).
char32_t AnsiChar(unsigned char b) { return os::AnsiCharToUnicode(b); }

char32_t OemChar(unsigned char b) { return b < 0x80 ? b : kOemHigh[b - 0x80]; }

// Decodes one UTF-8 character at i; -1 for an invalid sequence.
int32_t DecodeUtf8At(const std::string& s, size_t& i) {
    // The lead byte gives the length and the top bits, and each further byte adds six. For C3 A9,
    // cp starts as 3 and becomes (3 << 6) | 0x29 = 0xE9. A failure skips one byte only, so a valid
    // character right after a bad byte is still found.
    unsigned char c = static_cast<unsigned char>(s[i]);
    int len;
    char32_t cp;
    if (c < 0x80) {
        ++i;
        return c;
    } else if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
    } else {
        ++i;
        return -1;
    }
    // Checked before the loop, so a sequence cut off by the end of the text is never read past it.
    if (i + len > s.size()) {
        ++i;
        return -1;
    }
    for (int k = 1; k < len; ++k) {
        unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) {
            ++i;
            return -1;
        }
        cp = (cp << 6) | (d & 0x3F);
    }
    // Smallest value that needs each length, indexed by len. It rejects overlong forms: C0 80
    // decodes to 0, which is below 0x80. Surrogates and values above 0x10FFFF are refused as well.
    static const char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return -1;
    }
    i += len;
    return static_cast<int32_t>(cp);
}

using os::AppendUtf8;

template <typename F>
bool FromUtf8(const std::string& text, std::string& out, F charOf) {
    out.clear();
    bool ok = true;
    size_t i = 0;
    while (i < text.size()) {
        int32_t cp = DecodeUtf8At(text, i);
        // ASCII is copied directly, without asking charOf.
        if (cp >= 0 && cp < 0x80) {
            out += static_cast<char>(cp);
            continue;
        }
        // Stays -1 both for an invalid sequence and for a character missing from the page; either
        // way one '?' is written. If several bytes matched, the lowest would win.
        int found = -1;
        if (cp >= 0)
            for (int b = 0x80; b < 0x100 && found < 0; ++b)
                if (charOf(static_cast<unsigned char>(b)) == static_cast<char32_t>(cp)) found = b;
        if (found < 0) {
            ok = false;
            out += '?';
        } else {
            out += static_cast<char>(found);
        }
    }
    return ok;
}

}  // namespace

bool Utf8ToAnsi(const std::string& text, std::string& out) {
    out.clear();
    bool ok = true;
    size_t i = 0;
    while (i < text.size()) {
        int32_t cp = DecodeUtf8At(text, i);
        int b = cp >= 0 ? os::UnicodeToAnsiChar(static_cast<char32_t>(cp)) : -1;
        if (b < 0) {
            ok = false;
            out += '?';
        } else {
            out += static_cast<char>(b);
        }
    }
    return ok;
}
bool Utf8ToOem(const std::string& text, std::string& out) { return FromUtf8(text, out, OemChar); }

std::string AnsiToUtf8(const std::string& bytes) {
    std::string out;
    for (unsigned char b : bytes) AppendUtf8(out, AnsiChar(b));
    return out;
}

std::string OemToUtf8(const std::string& bytes) {
    std::string out;
    for (unsigned char b : bytes) AppendUtf8(out, OemChar(b));
    return out;
}

bool IsValidUtf8(const std::string& bytes) {
    size_t i = 0;
    while (i < bytes.size())
        if (DecodeUtf8At(bytes, i) < 0) return false;
    return true;
}

std::u16string Utf8ToUtf16(const std::string& text) {
    std::u16string out;
    size_t i = 0;
    while (i < text.size()) {
        int32_t cp = DecodeUtf8At(text, i);
        if (cp < 0) cp = 0xFFFD;
        // Values beyond 16 bits become a surrogate pair. U+1F600 less 0x10000 is 0xF600; its upper
        // ten bits, 0x3D, give D83D and its lower ten, 0x200, give DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string Utf16ToUtf8(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // Joins a high surrogate with the low one behind it, and the extra step of i keeps the low
        // half from being read again. A half without its partner, also at the end of the text,
        // becomes U+FFFD.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        AppendUtf8(out, c);
    }
    return out;
}

std::string CutUtf8(const std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    // text[end] is the first byte to be dropped. While it is a continuation byte the cut lies
    // inside a character, so end moves back. Cutting 61 C3 A9 to 2 bytes starts on A9, steps back
    // to C3 and returns only 61.
    size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace archive
