// The parameter scan: one statement of SQL text with its ":name" markers
// replaced by "?", comments and quoted text passed through unchanged.
#include "engine/components/QuarryParams.h"

namespace quarry {

namespace {

// Takes an unsigned char so that bytes from 128 up compare as positive and letters outside ASCII
// can be part of a name. A dot, a blank or an operator ends it: ":a.b" gives the name a.
bool IsNameChar(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254) ||
           (c >= '0' && c <= '9') || c == '!' || c == '$' || c == '@';
}

// Reads the text and keeps the line and column of the next character.
class TScanner {
public:
    // Positions count from 1 and the index from 0; a position of 0 is taken as the start too. The
    // text and the position are held by reference, so both must outlive the scanner.
    TScanner(const std::string& text, TSQLScanPosition& at) : FText(text), FAt(at), FPos(at.Position - 1) {
        if (at.Position == 0) FPos = 0;
    }
    bool AtEnd() const { return FPos >= FText.size(); }
    // Past the end this gives a zero character, which lets callers look ahead without checks. Has
    // tells the end from a zero byte in the text.
    char Peek(size_t ahead = 0) const { return FPos + ahead < FText.size() ? FText[FPos + ahead] : '\0'; }
    bool Has(size_t ahead) const { return FPos + ahead < FText.size(); }
    // The next character, counting a line break (LF, CR, or CR LF once).
    char Take() {
        // Not checked for the end, so callers test that first. The index moves on before Peek,
        // which therefore sees the character after a CR; in CR LF the CR changes nothing and the
        // LF counts the line.
        const char c = FText[FPos++];
        if (c == '\n' || (c == '\r' && Peek() != '\n')) {
            ++FAt.Line;
            FAt.Column = 1;
        } else if (c != '\r') {
            ++FAt.Column;
        }
        return c;
    }
    // Line and column are kept up to date while scanning, but the position is written only here.
    // For "a;b" the first statement ends with position 3, the b.
    void Finish() { FAt.Position = FPos + 1; }

private:
    const std::string& FText;
    TSQLScanPosition& FAt;
    size_t FPos;
};

// Blanks and comments, copied; false when none was there.
bool CopyBlanksAndComments(TScanner& s, std::string& out) {
    bool any = false;
    while (!s.AtEnd()) {
        const unsigned char c = static_cast<unsigned char>(s.Peek());
        if (c < 33) {
            out += s.Take();
        } else if (c == '-' && s.Peek(1) == '-') {
            while (!s.AtEnd() && s.Peek() != '\n' && s.Peek() != '\r') out += s.Take();
        } else if (c == '/' && s.Peek(1) == '*') {
            out += s.Take();
            out += s.Take();
            while (!s.AtEnd() && !(s.Peek() == '*' && s.Peek(1) == '/')) out += s.Take();
            if (!s.AtEnd()) {
                out += s.Take();
                out += s.Take();
            }
        } else {
            break;
        }
        any = true;
    }
    return any;
}

// A doubled quote stays inside the text, so 'it''s' is copied as one literal. A colon or semicolon
// within the quotes never reaches the caller's tests.
void CopyQuoted(TScanner& s, std::string& out) {
    const char quote = s.Take();
    out += quote;
    while (!s.AtEnd()) {
        const char c = s.Take();
        out += c;
        if (c != quote) continue;
        if (s.Peek() == quote && s.Has(0)) {
            out += s.Take();
            continue;
        }
        return;
    }
}

// The colon is already taken. Quotes and brackets around a name are dropped, and a doubled quote
// becomes one: :"a""b" gives a"b. The result is empty if no name follows.
std::string MarkerName(TScanner& s) {
    std::string name;
    if (s.Peek() == '"' && s.Has(0)) {
        s.Take();
        while (!s.AtEnd()) {
            const char c = s.Take();
            if (c == '"') {
                if (s.Peek() == '"' && s.Has(0)) {
                    name += s.Take();
                    continue;
                }
                break;
            }
            name += c;
        }
    } else if (s.Peek() == '[' && s.Has(0)) {
        s.Take();
        while (!s.AtEnd()) {
            const char c = s.Take();
            if (c == ']') break;
            name += c;
        }
    } else {
        while (!s.AtEnd() && IsNameChar(static_cast<unsigned char>(s.Peek()))) name += s.Take();
    }
    return name;
}

}  // namespace

// Handles a single statement from the given position and leaves the position at the next one, so
// repeated calls walk through a script.
std::string TQuarryParams::ParseSQL(const std::string& sql, TSQLScanPosition& at, bool createParams) {
    if (createParams) Clear();
    // Taken before leading blanks and comments are passed, because these are copied into the
    // result too.
    at.StatementLine = at.Line;
    at.StatementColumn = at.Column;
    TScanner s(sql, at);
    std::string out;
    while (!s.AtEnd()) {
        if (CopyBlanksAndComments(s, out)) continue;
        const char c = s.Peek();
        if (c == '\'' || c == '"') {
            CopyQuoted(s, out);
        } else if (c == ':') {
            s.Take();
            const std::string name = MarkerName(s);
            // A colon without a name still becomes "?", but no parameter is created for it.
            if (createParams && !name.empty()) CreateParam(db::ftUnknown, name);
            out += '?';
        } else if (c == '[') {
            // A bracketed name is copied whole, so a colon or semicolon in it has no effect.
            while (!s.AtEnd()) {
                const char d = s.Take();
                out += d;
                if (d == ']') break;
            }
        } else if (c == ';') {
            // The semicolon itself is dropped. Blanks and comments after it go with this
            // statement, so the next scan starts at real text, or at the end if only they were
            // left.
            s.Take();
            CopyBlanksAndComments(s, out);
            break;
        } else {
            out += s.Take();
        }
    }
    s.Finish();
    return out;
}

}  // namespace quarry
