#pragma once
// The text of an ini file held line by line, so that a rewrite changes only the
// value it was asked to change: "[Section]" lines and "Key=Value" lines, every
// other line (comments, blanks, stray text) kept as it is, each line with its
// own line ending. Section and key names compare without regard to case (ASCII)
// and keep the spelling they were first written with. A value is everything
// after the first "=" to the end of the line, kept exactly (no trimming, no
// quotes removed, no escapes); CR and LF inside a value written are stored as
// blanks. A UTF-8 byte-order mark at the start is no part of the first line
// and is written back as it was. Pure; no file access (IniFile.h adds that).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

class TIniDocument {
public:
    TIniDocument() = default;
    explicit TIniDocument(std::string_view text);

    // The whole text; untouched lines come back byte for byte.
    std::string Text() const;

    std::optional<std::string> Value(std::string_view section, std::string_view key) const;
    // Replaces the value of an existing key in place, else appends the key at the
    // end of its section (after the section's last key line), else appends a new
    // section at the end of the text.
    void SetValue(std::string_view section, std::string_view key, std::string_view value);
    bool SectionExists(std::string_view section) const;
    // Removes the section's header and every line up to the next section.
    void EraseSection(std::string_view section);
    void DeleteKey(std::string_view section, std::string_view key);
    std::vector<std::string> Sections() const;
    std::vector<std::string> Keys(std::string_view section) const;

private:
    struct Line {
        std::string text;    // without its ending
        std::string ending;  // "\r\n", "\n", "\r" or "" for a last line without one
    };
    // Index of the section's header line, or -1; the section's lines run to the next header.
    int FindSection(std::string_view section) const;
    int SectionEnd(int header) const;
    int FindKey(int header, std::string_view key) const;
    std::string NewLineEnding() const;

    std::string byteOrderMark_;  // "" or the mark the text began with
    std::vector<Line> lines_;
};

// Helpers the parser and the store share.
bool SameIniName(std::string_view a, std::string_view b);
// The section name of a "[Name]" line (blanks around the brackets allowed), or nullopt.
std::optional<std::string_view> IniSectionName(std::string_view line);
// The key of a "Key=Value" line (blanks around the key ignored), or nullopt.
std::optional<std::string_view> IniKeyName(std::string_view line);

}  // namespace ui
