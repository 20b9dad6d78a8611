/*
 * Takes path and file names apart and puts them together as plain text, without touching the file
 * system. The functions that add or remove delimiters trim blanks from the name first, while those
 * that extract a part or remove an extension take the text as it is. Extension handling rests on
 * one helper that finds the dot, and the extension includes that dot.
 */
#include "engine/core/routines/PathRoutines.h"

#include "engine/core/routines/StringRoutines.h"
#include "platform/os/OSLocale.h"

namespace quarry {
namespace {

// Position of the extension's dot, or npos when the name part has none.
size_t ExtensionPos(std::string_view name) {
    // A dot before the last delimiter belongs to a folder, so "/a.b/c" has no extension. A leading
    // dot does count: in ".cfg" the whole name is the extension.
    const size_t dot = name.rfind(ExtensionDelimiter);
    if (dot == std::string_view::npos) return dot;
    const size_t slash = name.rfind(PathDelimiter);
    if (slash != std::string_view::npos && slash > dot) return std::string_view::npos;
    return dot;
}

}  // namespace

std::string SlashesToBackslashes(std::string_view path) {
    std::string result(path);
    for (char& c : result)
        if (c == AltPathDelimiter) c = PathDelimiter;
    return result;
}

std::string RemoveFileExt(std::string_view name, std::string_view ext) {
    const size_t dot = ExtensionPos(name);
    if (dot == std::string_view::npos) return std::string(name);
    // An empty ext accepts whatever extension was found; otherwise a different one leaves the name
    // whole.
    if (!ext.empty() && os::CompareNames(name.substr(dot), ext) != 0) return std::string(name);
    return std::string(name.substr(0, dot));
}

std::string ReplaceFileExt(std::string_view name, std::string_view oldExt, std::string_view newExt) {
    const std::string trimmed = TrimStr(name);
    const size_t dot = ExtensionPos(trimmed);
    // From ".dat" to ".idx", "a.dat" becomes "a.idx", but "a.b" becomes "a.b.idx".
    if (dot != std::string::npos &&
        os::CompareNames(std::string_view(trimmed).substr(dot), oldExt) == 0)
        return trimmed.substr(0, dot) + std::string(newExt);
    return trimmed + std::string(newExt);
}

std::string AddTrailingBackslash(std::string_view path) {
    std::string result = TrimStr(path);
    // An empty path stays empty, since a delimiter alone would turn it into the root folder.
    if (!result.empty() && result.back() != PathDelimiter) result.push_back(PathDelimiter);
    return result;
}

std::string RemoveTrailingBackslash(std::string_view name) {
    std::string result = TrimStr(name);
    // The root path "/" becomes empty here.
    if (!result.empty() && result.back() == PathDelimiter) result.pop_back();
    return result;
}

std::string RemoveLeadingBackslash(std::string_view name) {
    std::string result = TrimStr(name);
    if (!result.empty() && result.front() == PathDelimiter) result.erase(0, 1);
    return result;
}

std::string RemoveTrailingBackslashes(std::string_view name) {
    std::string result = TrimStr(name);
    while (!result.empty() && result.back() == PathDelimiter) result.pop_back();
    return result;
}

std::string RemoveLeadingBackslashes(std::string_view name) {
    std::string result = TrimStr(name);
    size_t skip = 0;
    while (skip < result.size() && result[skip] == PathDelimiter) ++skip;
    return result.substr(skip);
}

std::string TrimBackslashes(std::string_view name) {
    return RemoveTrailingBackslashes(RemoveLeadingBackslashes(name));
}

bool IsPathName(std::string_view name) {
    return name.find(DriveDelimiter) != std::string_view::npos ||
           name.find(PathDelimiter) != std::string_view::npos;
}

bool IsMemoryDatabaseName(std::string_view name) {
    // TrimBackslashes without its copies: every table open asks this.
    const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    const auto trim = [&](std::string_view& v) {
        while (!v.empty() && blank(v.front())) v.remove_prefix(1);
        while (!v.empty() && blank(v.back())) v.remove_suffix(1);
    };
    std::string_view bare = name;
    trim(bare);
    while (!bare.empty() && bare.front() == PathDelimiter) bare.remove_prefix(1);
    // Blanks bared by removing the leading delimiters go too, as in the second TrimStr of
    // TrimBackslashes: "/ memory/" still matches. The order of these steps must stay the same as
    // there.
    trim(bare);
    while (!bare.empty() && bare.back() == PathDelimiter) bare.remove_suffix(1);
    if (bare.size() != 6) return false;
    static constexpr char Memory[] = "MEMORY";
    for (size_t i = 0; i < 6; ++i) {
        // Folds only a to z, so the answer doesn't depend on the locale.
        const char c = bare[i] >= 'a' && bare[i] <= 'z' ? char(bare[i] - 'a' + 'A') : bare[i];
        if (c != Memory[i]) return false;
    }
    return true;
}

std::string ExtractFileName(std::string_view path) {
    // A path ending in a delimiter has an empty name part, and one without a delimiter is all
    // name. ExtractFilePath splits at the same place, so folder and name joined give the path
    // back.
    const size_t slash = path.rfind(PathDelimiter);
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string ExtractFilePath(std::string_view path) {
    const size_t slash = path.rfind(PathDelimiter);
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::string ExtractBaseFileName(std::string_view path, std::string_view ext) {
    return RemoveFileExt(ExtractFileName(path), ext);
}

}  // namespace quarry
