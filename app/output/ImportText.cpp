/*
 * Turns the bytes of an import file into UTF-8 lines and supplies the error type and small text
 * helpers for doing so. LoadImportLines runs the whole path: read, decode, split. Decoding comes
 * before splitting because in UTF-16 a line break is not a single byte. The size limit applies to
 * the raw file, the line limit to the decoded text.
 */
#include "app/output/ImportText.h"

#include <QString>
#include <QUtf8StringView>

#include "platform/os/AnsiCodePage.h"
#include "platform/os/WholeFiles.h"

namespace penwick {

EImportError::EImportError(const std::string& file, size_t line, const std::string& what)
    : rtl::Exception(FileTitle(file) + ", line " + std::to_string(line) + ": " + what) {}
EImportError::EImportError(const std::string& file, const std::string& what)
    : rtl::Exception(FileTitle(file) + ": " + what) {}

std::string FileTitle(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string CutToChars(const std::string& text, size_t size) {
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character and are not counted, so a cut falls only
        // in front of a character's first byte. With "aéb" and size 2, the b at index 3 is the
        // third character and the first three bytes, "aé", are returned.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (chars++ == size) return text.substr(0, i);
    }
    return text;
}

std::string TrimText(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
    return text.substr(b, e - b);
}

std::string DecodeImportText(const std::string& bytes) {
    auto starts = [&](const char* bom, size_t n) { return bytes.size() >= n && bytes.compare(0, n, bom, n) == 0; };
    if (starts("\xEF\xBB\xBF", 3)) return QString::fromUtf8(bytes.data() + 3, qsizetype(bytes.size() - 3)).toStdString();
    if (starts("\xFF\xFE", 2) || starts("\xFE\xFF", 2)) {
        const bool little = bytes[0] == '\xFF';
        std::u16string units;
        units.reserve(bytes.size() / 2);
        // Starts behind the two-byte mark and takes whole pairs; an odd last byte is ignored. The
        // bytes 41 00 in little-endian order and 00 41 in big-endian order both give 0x0041.
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
            units += static_cast<char16_t>(little ? a | (b << 8) : (a << 8) | b);
        }
        return QString::fromStdU16String(units).toStdString();
    }
    // Tested before the code page because plain ASCII passes here unchanged, while accented ANSI
    // text rarely happens to form valid UTF-8.
    if (QUtf8StringView(bytes.data(), qsizetype(bytes.size())).isValidUtf8()) return bytes;
    return os::AnsiToUtf8(bytes);
}

std::vector<std::string> SplitImportLines(const std::string& text, const std::string& file,
                                          const TImportLimits& limits) {
    std::vector<std::string> lines;
    size_t start = 0;
    auto add = [&](size_t end) {
        // The length excludes the line break. The line is not stored yet, so its number, counted
        // from 1, is the size plus one.
        if (end - start > limits.MaxLineBytes)
            throw EImportError(file, lines.size() + 1,
                               "the line is longer than " + std::to_string(limits.MaxLineBytes) + " bytes");
        lines.push_back(text.substr(start, end - start));
    };
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        add(i);
        // CR LF is one break. Empty lines are kept, so index plus one stays the line number in the
        // file: "a\r\n\r\nb" gives "a", "" and "b".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    // A break at the very end adds no empty line, and an empty text gives no lines.
    if (start < text.size()) add(text.size());
    return lines;
}

std::string LoadImportText(const std::string& path, const TImportLimits& limits) {
    std::string bytes;
    if (!os::ReadWholeFile(path, limits.MaxFileBytes, bytes))
        throw EImportError(path, "the file cannot be read or is larger than " +
                                     std::to_string(limits.MaxFileBytes >> 20) + " MB");
    return DecodeImportText(bytes);
}

std::vector<std::string> LoadImportLines(const std::string& path, const TImportLimits& limits) {
    return SplitImportLines(LoadImportText(path, limits), path, limits);
}

}  // namespace penwick
