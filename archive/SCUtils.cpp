/*
 * Turns disk paths into stored entry names, tests names against masks, and maps compression modes
 * to levels, buffer sizes and zlib headers. ExpandPath gives MakeStoredName its full path, which
 * is then shaped by the chosen path mode; EncodeEntryName can turn such a name into archive bytes,
 * and DecodeEntryName goes the other way. The case helpers fold ASCII letters only, so UTF-8 bytes
 * above 0x7F pass through them unchanged.
 */
#include "archive/SCUtils.h"

#include "archive/ArchiveFileSystem.h"
#include "archive/CodePages.h"
#include "platform/rtl/Wildcard.h"

namespace archive {

// The way back through ModeForLevel is lossy: mode 5 gives clNormal, which gives mode 6. A mode
// outside 1 to 9 counts as no compression.
TSCCompressionLevel LevelForMode(int mode) {
    if (mode >= 1 && mode <= 3) return clFastest;
    if (mode >= 4 && mode <= 6) return clNormal;
    if (mode >= 7 && mode <= 9) return clMax;
    return clNone;
}

int ModeForLevel(TSCCompressionLevel level) {
    switch (level) {
        case clFastest: return 1;
        case clNormal: return 6;
        case clMax: return 9;
        default: return 0;
    }
}

// Mode 0 and modes out of range share the middle size of 1 MiB with modes 4 to 6.
int CompressionBufferSize(int mode) {
    if (mode >= 1 && mode <= 3) return 524288;
    if (mode >= 7 && mode <= 9) return 1572864;
    return 1048576;
}

// The bands differ from those of LevelForMode: mode 3 is clFastest there but shares its header
// with mode 4 here, and mode 0 shares one with 7 to 9.
uint16_t ZlibHeaderForMode(int mode) {
    if (mode == 1 || mode == 2) return 0x7801;
    if (mode == 3 || mode == 4) return 0x785E;
    if (mode == 5 || mode == 6) return 0x789C;
    if (mode == 0 || (mode >= 7 && mode <= 9)) return 0x78DA;
    return 0;
}

std::string BaseDirOrCurrent(const std::string& base, const std::string& currentDir) {
    return IncludeTrailingDelimiter(base.empty() ? currentDir : base);
}

// With base "docs", name "a.txt" and currentDir "/home/u" the joined path is "/home/u/docs/a.txt".
// A name starting with "/" ignores base, and an empty name asks for the folder itself, which comes
// back with a trailing "/".
std::string ExpandPath(const std::string& base, const std::string& name, const std::string& currentDir) {
    std::string cur = currentDir.empty() ? GetCurrentDir() : currentDir;
    std::string b = BaseDirOrCurrent(base, cur);
    if (!name.empty()) {
        if (name[0] == '/') return FullPathName(name);
        std::string bb = b[0] == '/' ? b : IncludeTrailingDelimiter(cur) + b;
        return FullPathName(bb + name);
    }
    if (b == "/") return "/";
    std::string bb = b[0] == '/' ? b : IncludeTrailingDelimiter(cur) + b;
    return IncludeTrailingDelimiter(FullPathName(bb));
}

// With baseDir "/data" and file "sub/a.txt", f becomes "/data/sub/a.txt", and spRelativePath then
// stores "sub/a.txt".
std::string MakeStoredName(const std::string& fileName, const std::string& baseDir, TSCStorePathMode storePath,
                           const std::string& currentDir) {
    std::string t = ExpandPath(baseDir, "", currentDir);
    std::string f = ExpandPath(t, fileName, currentDir);
    if (!f.empty() && f.back() == '/') f.pop_back();
    if (!f.empty() && f.back() == '.') f.pop_back();
    switch (storePath) {
        case spNoPath: f = ExtractFileName(f); break;
        case spRelativePath: {
            std::string folder = BaseDirOrCurrent(t, currentDir);
            std::string r = RelativePathFrom(folder, f);
            // Only a relative path that stays below the base is used. A file outside it keeps its
            // full path, so "/etc/x" ends up as "etc/x" once the leading slashes are cut below.
            if (!r.empty() && r != "." && r != ".." && r.rfind("../", 0) != 0 && r.find("/../") == std::string::npos)
                f = r;
            break;
        }
        case spFullPath:
        case spFullPathWithDrive: break;
    }
    if (storePath != spFullPathWithDrive) {
        size_t start = 0;
        while (start < f.size() && f[start] == '/') ++start;
        f = f.substr(start);
    }
    for (char& c : f)
        if (c == '\\') c = '/';
    return f;
}

bool EncodeEntryName(const std::string& name, bool oem, std::string& bytes) {
    // Names outside ASCII are written in UTF-8: the tools of this platform read
    // names in UTF-8 and cannot know an archive's 8-bit code page. The 8-bit
    // forms stay for reading archives made elsewhere.
    (void)oem;
    bool ascii = true;
    for (unsigned char c : name)
        if (c > 0x7F) ascii = false;
    if (ascii) {
        bytes = name;
        return false;
    }
    bytes = CutUtf8(name, kMaxUtf8NameBytes);
    return true;
}

// The flag alone is not enough: bytes flagged as UTF-8 but malformed fall through to the code
// page. The result is high, so a flagged name that is pure ASCII gives false.
bool DecodeEntryName(const std::string& bytes, bool utf8Flag, bool oem, std::string& name) {
    bool high = false;
    for (unsigned char c : bytes)
        if (c > 0x7F) high = true;
    if (utf8Flag || (high && IsValidUtf8(bytes))) {
        if (IsValidUtf8(bytes)) {
            name = bytes;
            return high;
        }
    }
    name = oem ? OemToUtf8(bytes) : AnsiToUtf8(bytes);
    return false;
}

static inline char LowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool MatchesWildcard(const std::string& text, const std::string& mask, bool ignoreCase) {
    if (mask == "*.*") return true;
    // The archive's rule for stars left at the end of the mask: a single one
    // takes any rest of the text, the empty rest included; a run of two or more
    // takes only a rest of at least one character ("a" does not match "a**").
    size_t stars = 0;
    while (stars < mask.size() && mask[mask.size() - 1 - stars] == '*') ++stars;
    if (stars < 2) return rtl::MatchWildcard(text, mask, ignoreCase);
    // The mask "a**" becomes "a?*": "ab" matches, "a" does not.
    std::string m = mask.substr(0, mask.size() - stars) + "?*";
    return rtl::MatchWildcard(text, m, ignoreCase);
}

bool MatchesFileMask(const std::string& name, const std::string& mask) {
    if (mask.empty()) return false;
    std::string m = mask;
    size_t p = m.find("*.*");
    if (p != std::string::npos) m.replace(p, 3, "*");
    bool dotEnd = mask.back() == '.';
    if (dotEnd) m.pop_back();
    std::string n = name;
    if (!n.empty() && n.back() == '.') n.pop_back();
    if (!MatchesWildcard(n, m, true)) return false;
    // A mask ending in a dot asks for names without an extension: "read*." takes "readme" and
    // "readme." but not "readme.txt".
    if (dotEnd) {
        std::string ext = ExtractFileExt(ExtractFileName(name));
        return ext.empty() || ext == ".";
    }
    return true;
}

std::string LowerAscii(std::string s) {
    for (char& c : s) c = LowerChar(c);
    return s;
}

std::string UpperAscii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

bool SameTextAscii(const std::string& a, const std::string& b) { return LowerAscii(a) == LowerAscii(b); }

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    // An empty from would be found at every position.
    if (from.empty()) return text;
    size_t p = 0;
    while ((p = text.find(from, p)) != std::string::npos) {
        text.replace(p, from.size(), to);
        // Stepping over the inserted text keeps a replacement of "a" by "aa" from running forever.
        p += to.size();
    }
    return text;
}

std::string ReplaceAllIgnoreCase(const std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    std::string lower = LowerAscii(text), lf = LowerAscii(from), out;
    size_t p = 0, q;
    while ((q = lower.find(lf, p)) != std::string::npos) {
        out += text.substr(p, q - p) + to;
        // Offsets found in lower are used on text, which works because LowerAscii changes bytes in
        // place and never their number.
        p = q + from.size();
    }
    return out + text.substr(p);
}

std::string ExtractFileExt(const std::string& name) {
    std::string base = ExtractFileName(name);
    // The last dot counts: "a.tar.gz" gives ".gz", and ".profile" gives itself whole.
    size_t p = base.rfind('.');
    return p == std::string::npos ? "" : base.substr(p);
}

bool RemoveDirTree(const std::string& dir) {
    std::string d = IncludeTrailingDelimiter(dir);
    // Subfolders go first, since a folder must be empty to be removed. No file is deleted here; a
    // failure stops the walk, and subfolders removed before it stay removed.
    for (const TFoundFile& f : ListFolder(d))
        if (f.IsDir && !RemoveDirTree(d + f.Name + "/")) return false;
    if (!RemoveDirectory(ExcludeTrailingDelimiter(d))) return !DirExists(d);
    return true;
}

std::recursive_mutex& ComponentLock() {
    // Built on the first call, and only once even when threads race for it.
    static std::recursive_mutex lock;
    return lock;
}

}  // namespace archive
