/*
 * Splits ini text into lines with their endings and answers each question by scanning those lines
 * again; there is no index to keep in step. A lookup finds the header, bounds its section with
 * SectionEnd, then searches the key lines between. Edits work on the same vector, and Text joins
 * it again. Where a section or key occurs twice, lookups take the first.
 */
#include "platform/ui/IniDocument.h"

namespace ui {

namespace {

// The result is a view into the caller's text and lives no longer than that text.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Independent of the locale, and bytes of multi-byte UTF-8 characters pass unchanged.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string WithoutLineBreaks(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // A line break left in would end the line early, and the next load would parse the rest as
        // a line of its own. CR LF becomes two blanks.
        if (c == '\r' || c == '\n') c = ' ';
    }
    return out;
}

}  // namespace

bool SameIniName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

std::optional<std::string_view> IniSectionName(std::string_view line) {
    std::string_view t = Trim(line);
    // The length test comes first because front() and back() need a non-empty view. "[]" passes
    // and yields an empty name, which is not the same as nullopt.
    if (t.size() < 2 || t.front() != '[' || t.back() != ']') return std::nullopt;
    return Trim(t.substr(1, t.size() - 2));
}

std::optional<std::string_view> IniKeyName(std::string_view line) {
    // A header may contain "=", as in "[a=b]", so it has to be ruled out before the search for
    // one.
    if (IniSectionName(line)) return std::nullopt;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view key = Trim(line.substr(0, eq));
    if (key.empty() || key.front() == ';' || key.front() == '#') return std::nullopt;
    return key;
}

TIniDocument::TIniDocument(std::string_view text) {
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    // substr clamps its length, so text shorter than the mark is compared without a range error.
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        byteOrderMark_ = kByteOrderMark;
        text.remove_prefix(kByteOrderMark.size());
    }
    size_t pos = 0;
    // Text that ends in a line break gets no extra empty line, since pos then equals the size;
    // "a\n" gives one line.
    while (pos < text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) {
            lines_.push_back({std::string(text.substr(pos)), ""});
            break;
        }
        // CR LF is one ending of two characters; a lone CR or LF is an ending of one.
        size_t endingLength = (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1;
        lines_.push_back({std::string(text.substr(pos, end - pos)), std::string(text.substr(end, endingLength))});
        pos = end + endingLength;
    }
}

std::string TIniDocument::Text() const {
    std::string out = byteOrderMark_;
    for (const Line& line : lines_) {
        out += line.text;
        out += line.ending;
    }
    return out;
}

// Takes the first ending in the text, so added lines match the file's style; text without any gets
// "\n".
std::string TIniDocument::NewLineEnding() const {
    for (const Line& line : lines_) {
        if (!line.ending.empty()) return line.ending;
    }
    return "\n";
}

int TIniDocument::FindSection(std::string_view section) const {
    for (size_t i = 0; i < lines_.size(); ++i) {
        auto name = IniSectionName(lines_[i].text);
        if (name && SameIniName(*name, section)) return static_cast<int>(i);
    }
    return -1;
}

// Returns the index one past the section's last line, which is lines_.size() for the last section.
int TIniDocument::SectionEnd(int header) const {
    size_t i = static_cast<size_t>(header) + 1;
    while (i < lines_.size() && !IniSectionName(lines_[i].text)) ++i;
    return static_cast<int>(i);
}

int TIniDocument::FindKey(int header, std::string_view key) const {
    int end = SectionEnd(header);
    for (int i = header + 1; i < end; ++i) {
        auto name = IniKeyName(lines_[static_cast<size_t>(i)].text);
        if (name && SameIniName(*name, key)) return i;
    }
    return -1;
}

std::optional<std::string> TIniDocument::Value(std::string_view section, std::string_view key) const {
    int header = FindSection(section);
    if (header < 0) return std::nullopt;
    int i = FindKey(header, Trim(key));
    if (i < 0) return std::nullopt;
    const std::string& text = lines_[static_cast<size_t>(i)].text;
    // FindKey accepts only lines with "=", so find cannot fail here. "Key=a=b" gives "a=b".
    return text.substr(text.find('=') + 1);
}

void TIniDocument::SetValue(std::string_view section, std::string_view key, std::string_view value) {
    const std::string cleanSection = WithoutLineBreaks(Trim(section));
    const std::string cleanKey = WithoutLineBreaks(Trim(key));
    const std::string cleanValue = WithoutLineBreaks(value);
    int header = FindSection(cleanSection);
    if (header >= 0) {
        int i = FindKey(header, cleanKey);
        if (i >= 0) {
            std::string& text = lines_[static_cast<size_t>(i)].text;
            // Everything up to and including "=" stays as written: setting "Key = 1" to "2" gives
            // "Key =2".
            text = text.substr(0, text.find('=') + 1) + cleanValue;
            return;
        }
        // After the section's last key line, so that blank or comment lines that
        // separate it from the next section stay where they are.
        int end = SectionEnd(header);
        // Without key lines the new one goes right below the header. With the header at 4, keys at
        // 5 and 6 and a blank at 7, it goes in at 7 and the blank moves down.
        int insertAt = header + 1;
        for (int j = header + 1; j < end; ++j) {
            if (IniKeyName(lines_[static_cast<size_t>(j)].text)) insertAt = j + 1;
        }
        Line& before = lines_[static_cast<size_t>(insertAt - 1)];
        // If the line before is the last of the text and has no ending, the new line would be
        // glued to it. This must precede the insert, which may invalidate the reference.
        if (before.ending.empty()) before.ending = NewLineEnding();
        lines_.insert(lines_.begin() + insertAt, Line{cleanKey + "=" + cleanValue, NewLineEnding()});
        return;
    }
    std::string ending = NewLineEnding();
    // The old last line needs an ending too, or the header would continue it and not be
    // recognised.
    if (!lines_.empty() && lines_.back().ending.empty()) lines_.back().ending = ending;
    lines_.push_back({"[" + cleanSection + "]", ending});
    lines_.push_back({cleanKey + "=" + cleanValue, ending});
}

bool TIniDocument::SectionExists(std::string_view section) const { return FindSection(section) >= 0; }

void TIniDocument::EraseSection(std::string_view section) {
    int header;
    // Repeats until no header matches; otherwise a second section of the same name would come to
    // light once the first was gone.
    while ((header = FindSection(section)) >= 0) {
        lines_.erase(lines_.begin() + header, lines_.begin() + SectionEnd(header));
    }
}

void TIniDocument::DeleteKey(std::string_view section, std::string_view key) {
    int header = FindSection(section);
    if (header < 0) return;
    int i = FindKey(header, Trim(key));
    if (i >= 0) lines_.erase(lines_.begin() + i);
}

std::vector<std::string> TIniDocument::Sections() const {
    std::vector<std::string> names;
    for (const Line& line : lines_) {
        auto name = IniSectionName(line.text);
        if (!name) continue;
        bool seen = false;
        // Names differing only in case count as one; the first spelling and the order of the text
        // are kept.
        for (const std::string& n : names) seen = seen || SameIniName(n, *name);
        if (!seen) names.emplace_back(*name);
    }
    return names;
}

// Lists the keys of the first matching section in text order; a key written twice appears twice.
std::vector<std::string> TIniDocument::Keys(std::string_view section) const {
    std::vector<std::string> keys;
    int header = FindSection(section);
    if (header < 0) return keys;
    int end = SectionEnd(header);
    for (int i = header + 1; i < end; ++i) {
        if (auto name = IniKeyName(lines_[static_cast<size_t>(i)].text)) keys.emplace_back(*name);
    }
    return keys;
}

}  // namespace ui
