/*
 * Converts file names between single-byte ANSI text and UTF-8, and finds or matches UTF-8 names
 * without regard to case. Conversions go through a pair of replaceable function pointers, the only
 * state shared between calls, and fall back to windows-1252 while a pointer is null. Path lookup
 * and mask matching expect names already converted to UTF-8 and rest on one folding step, so two
 * names that fold to the same bytes count as equal everywhere here. Nothing read from disk is
 * kept: each lookup asks the file system again.
 */
#include "platform/os/FileNames.h"

#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/os/Utf8.h"

namespace os {

namespace {

// Code points of windows-1252 bytes 0x80-0x9F; the five bytes the code page
// leaves undefined map to the C1 control of the same number, as Windows does.
constexpr char32_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Decodes one UTF-8 sequence at text[i]; an invalid byte decodes as itself
// with the flag set, so callers can tell.
char32_t DecodeUtf8(const std::string& text, size_t& i, bool& invalid) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t lead = byte(i);
    // Needs i below text.size(). For E2 82 AC the lead gives 2, the next byte 0x82 and the last
    // 0x20AC, and i moves on by 3.
    invalid = false;
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    int extra = 0;
    char32_t c = 0;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        c = lead & 0x07;
    } else {
        invalid = true;
        ++i;
        return lead;
    }
    // The last byte of the sequence sits at i + extra, so that index must lie inside the text. On
    // a bad sequence i moves by one byte only, so the caller's loop always advances and decoding
    // starts afresh at the next byte.
    if (i + extra >= text.size()) {
        invalid = true;
        ++i;
        return lead;
    }
    for (int k = 1; k <= extra; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            invalid = true;
            ++i;
            return lead;
        }
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    i += extra + 1;
    return c;
}

// Covers just the capitals that windows-1252 can hold; any other letter, Greek for instance, stays
// as it is and so matches only in its exact case.
char32_t FoldCase(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    // 0xC9 becomes 0xE9. 0xD7 is the multiplication sign and would otherwise turn into 0xF7, the
    // division sign.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    switch (c) {
    case 0x0160: return 0x0161;
    case 0x0152: return 0x0153;
    case 0x017D: return 0x017E;
    case 0x0178: return 0x00FF;
    default: return c;
    }
}

std::string FoldName(const std::string& name) {
    std::string folded;
    folded.reserve(name.size());
    for (size_t i = 0; i < name.size();) {
        bool invalid = false;
        const size_t start = i;
        const char32_t c = DecodeUtf8(name, i, invalid);
        if (invalid) {
            // An undecodable byte is copied raw and unfolded: a lone 0xC9 must not become equal to
            // a properly encoded letter.
            folded.append(name, start, 1);
        } else {
            AppendUtf8(folded, FoldCase(c));
        }
    }
    return folded;
}

std::atomic<std::string (*)(const std::string&)> toNative{nullptr};
std::atomic<bool (*)(const std::string&, std::string&)> fromNative{nullptr};

bool Exists(const std::string& path) {
    // lstat looks at the link itself, so a symbolic link whose target is gone still counts as
    // existing. A failure of any kind counts as not there.
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The entry of folder whose name equals component without regard to case, the
// first in byte order when several do.
bool FindEntryNoCase(const std::string& folder, const std::string& component, std::string& found) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return false;
    const std::string wanted = FoldName(component);
    bool any = false;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        // readdir promises no order, so keeping the smallest name makes the choice repeatable:
        // with "README" and "Readme" both present, "README" wins. found is left untouched when
        // nothing matches.
        if (FoldName(name) == wanted && (!any || name < found)) {
            found = name;
            any = true;
        }
    }
    ::closedir(dir);
    return any;
}

// Matches name from byte n against mask from byte m. Both must be folded already, since plain
// characters are compared byte by byte.
bool MatchMaskFrom(const std::string& name, size_t n, const std::string& mask, size_t m) {
    while (m < mask.size()) {
        const char mc = mask[m];
        if (mc == '*') {
            while (m < mask.size() && mask[m] == '*') ++m;
            if (m == mask.size()) return true;
            // Tries every length for the star, including k == name.size(), where it swallows the
            // rest and the remaining mask meets an empty tail.
            for (size_t k = n; k <= name.size(); ++k) {
                if (MatchMaskFrom(name, k, mask, m)) return true;
            }
            return false;
        }
        // The name is used up but the mask is not: "readme.*" still matches "readme", while
        // "readme?" does not, as a question mark needs a character.
        if (n >= name.size()) {
            // Windows lets a trailing ".*" or "." match a name without extension.
            if (mask.compare(m, std::string::npos, ".*") == 0 || mask.compare(m, std::string::npos, ".") == 0)
                return true;
            return false;
        }
        if (mc == '?') {
            // One character: skip a whole UTF-8 sequence.
            bool invalid = false;
            DecodeUtf8(name, n, invalid);
            ++m;
            continue;
        }
        if (name[n] != mc) return false;
        ++n;
        ++m;
    }
    return n == name.size();
}

}  // namespace

std::string Windows1252ToUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto b = static_cast<uint8_t>(ch);
        if (b < 0x80) {
            out += ch;
        } else if (b < 0xA0) {
            AppendUtf8(out, kHighControls[b - 0x80]);
        } else {
            AppendUtf8(out, b);
        }
    }
    return out;
}

// All or nothing: result is written only when every character has a windows-1252 byte, otherwise
// it keeps its old value.
bool Utf8ToWindows1252(const std::string& text, std::string& result) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        bool invalid = false;
        const char32_t c = DecodeUtf8(text, i, invalid);
        if (invalid) return false;
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            out += static_cast<char>(c);
            continue;
        }
        bool mapped = false;
        // Reverse lookup in the table, where the index gives the byte: U+20AC is found at 0 and
        // becomes 0x80, U+0178 at 31 and becomes 0x9F.
        for (int k = 0; k < 32; ++k) {
            if (kHighControls[k] == c) {
                out += static_cast<char>(0x80 + k);
                mapped = true;
                break;
            }
        }
        if (!mapped) return false;
    }
    result = std::move(out);
    return true;
}

// A null pointer in codec brings back the built-in windows-1252 conversion for that direction. The
// two pointers are stored one after the other, so a thread converting meanwhile can meet the new
// one beside the old one.
void SetFileNameCodec(const TFileNameCodec& codec) {
    toNative.store(codec.ToNative);
    fromNative.store(codec.FromNative);
}

std::string AnsiToNativeName(const std::string& ansi) {
    if (auto convert = toNative.load()) return convert(ansi);
    return Windows1252ToUtf8(ansi);
}

bool NativeToAnsiName(const std::string& native, std::string& ansi) {
    if (auto convert = fromNative.load()) return convert(native, ansi);
    return Utf8ToWindows1252(native, ansi);
}

bool SameNativeNameNoCase(const std::string& a, const std::string& b) { return FoldName(a) == FoldName(b); }

// Returns whether the path exists under some spelling. resolved is filled in on failure too: the
// parts that were found in their disk spelling, the rest as given. The exact spelling is tried
// first and wins over entries differing in case.
bool ResolveNativePath(const std::string& path, std::string& resolved) {
    if (path.empty() || Exists(path)) {
        resolved = path;
        return !path.empty();
    }
    // A folder that exists as written leaves only the last name to be found
    // without regard to case (the common case of a file not there at all).
    const size_t last = path.find_last_of('/');
    // Paths such as "name", "/name" or "folder/" have no separate folder and last name to split
    // here and take the walk below.
    if (last != std::string::npos && last > 0 && last + 1 < path.size()) {
        const std::string folder = path.substr(0, last), name = path.substr(last + 1);
        if (name != "." && name != ".." && Exists(folder)) {
            std::string entry;
            if (FindEntryNoCase(folder, name, entry)) {
                resolved = folder + "/" + entry;
                return Exists(resolved);
            }
            resolved = path;
            return false;
        }
    }
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t slash = path.find('/', start);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        parts.push_back(path.substr(start, end - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    std::string current;
    bool found = true;
    for (size_t k = 0; k < parts.size(); ++k) {
        const std::string& part = parts[k];
        if (k > 0) current += '/';
        // Empty parts come from a leading, doubled or trailing slash. They are copied as they
        // stand, so "/a//b/" keeps its slashes, and dot parts are left to the system.
        if (part.empty() || part == "." || part == "..") {
            current += part;
            continue;
        }
        if (found && !Exists(current + part)) {
            std::string entry;
            const std::string folder = current.empty() ? "." : current;
            if (FindEntryNoCase(folder, part, entry)) {
                current += entry;
                continue;
            }
            // From here on nothing is looked up and the parts are appended as written. If the disk
            // has "/data" without a "new" in it, "/Data/New/x" gives "/data/New/x" and false.
            found = false;
        }
        current += part;
    }
    resolved = current;
    return found && Exists(current);
}

bool MatchFileMask(const std::string& name, const std::string& mask) {
    if (mask == "*.*" || mask == "*") return true;
    // Folding both sides once up front lets the recursive matcher compare bytes: "*.TXT" matches
    // "notes.txt".
    return MatchMaskFrom(FoldName(name), 0, FoldName(mask), 0);
}

}  // namespace os
