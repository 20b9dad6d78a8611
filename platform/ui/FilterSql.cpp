/*
 * Turns filter conditions into one SQL line and places it in the query text. RewriteFilterSql
 * takes out the line of the previous run, tests each condition's values with FilterLiteral, has
 * FilterPredicate write those that read, and joins the results into a line whose place and first
 * word come from FilterInsertionPoint and HoldsWhere. The caller has to keep InsertedLine and pass
 * it as previousLine next time, since nothing is remembered here between calls.
 */
#include "platform/ui/FilterSql.h"

#include "platform/rtl/ConvertError.h"
#include "platform/rtl/DateTimeFormat.h"
#include "platform/rtl/DateTimeText.h"
#include "platform/rtl/FloatText.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/IntText.h"

namespace ui {

namespace {

// Folds only a to z and leaves other bytes alone, so the result does not depend on the locale and
// UTF-8 sequences stay intact.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool SameNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Upper(a[i]) != Upper(b[i])) return false;
    }
    return true;
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// "GROUP BY" or "ORDER BY" at the start of the line, after blanks, any case.
bool StartsWithClause(const std::string& line, const char* first) {
    // The keyword in first must be in upper case, since only the line's letters are folded. At
    // least one blank must follow it, and BY must end as a word: "order  by x" matches, "ORDER
    // BYTE" does not.
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos) return false;
    size_t n = 0;
    for (; first[n] != '\0'; ++n) {
        if (i + n >= line.size() || Upper(line[i + n]) != first[n]) return false;
    }
    size_t j = i + n;
    if (j >= line.size() || (line[j] != ' ' && line[j] != '\t')) return false;
    while (j < line.size() && (line[j] == ' ' || line[j] == '\t')) ++j;
    return j + 1 < line.size() && Upper(line[j]) == 'B' && Upper(line[j + 1]) == 'Y' &&
           (j + 2 == line.size() || !IsWordChar(line[j + 2]));
}

// Accepts any leading part of the two words, in any case: "t" and "Tru" give true, "fal" gives
// false. Empty text is refused up front, because it would otherwise count as a prefix of TRUE.
bool ReadBoolean(const std::string& text, bool& value) {
    std::string t = Trim(text);
    if (t.empty()) return false;
    for (const char* word : {"TRUE", "FALSE"}) {
        std::string w = word;
        if (t.size() <= w.size() && SameNoCase(t, w.substr(0, t.size()))) {
            value = w == "TRUE";
            return true;
        }
    }
    return false;
}

}  // namespace

TwwFilterMatchType MatchTypeFromOrdinal(int ordinal, TwwFilterMatchType defaultType) {
    return (ordinal >= 0 && ordinal <= 3) ? static_cast<TwwFilterMatchType>(ordinal) : defaultType;
}

// Only the values that the match type uses count: bounds left over from a range do not make an
// exact match exist.
bool TwwFieldInfo::HasValue() const {
    if (MatchType == mtRange) return !RangeFrom().empty() || !MaxValue.empty();
    return !FilterValue.empty();
}

// FilterValue stands in only when both bounds are empty. With value 5 and maximum 10 the result is
// the empty MinValue, so the range has just its upper bound. The reference points into this object
// and lives no longer than it.
const std::string& TwwFieldInfo::RangeFrom() const {
    return MinValue.empty() && MaxValue.empty() ? FilterValue : MinValue;
}

// Splits at the first equals sign, so any later one stays in the column. "Name = C.Name" gives
// Name and C.Name; "Name" and "Name=" both give Name for the two parts.
void SplitSelectedField(const std::string& entry, std::string& fieldName, std::string& column) {
    size_t eq = entry.find('=');
    fieldName = Trim(entry.substr(0, eq));
    column = eq == std::string::npos ? fieldName : Trim(entry.substr(eq + 1));
    if (column.empty()) column = fieldName;
}

// O'Brien becomes 'O''Brien', and an empty text becomes a pair of quotes.
std::string QuotedSQLStr(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

// The backslash is escaped too, otherwise a typed one would act on the character after it. 50%_a
// becomes 50\%\_a. Call it before adding the wildcards, or they would be escaped as well.
std::string EscapeLikePattern(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// On failure only error is set and literal is left as it was. Numbers and dates are parsed and
// written out again, so the typed spelling itself does not go into the SQL.
bool FilterLiteral(TFilterFieldKind kind, const std::string& value, const TFilterSqlSettings& settings,
                   const std::string& fieldName, std::string& literal, std::string& error) {
    const rtl::TFormatSettings formats = rtl::GetFormatSettings();
    switch (kind) {
        case TFilterFieldKind::String:
            // The filter is one line of the SQL, found again by its text: a
            // line break would split it, and the next rewrite could insert
            // its line inside this quoted value.
            if (value.find_first_of("\r\n") != std::string::npos) {
                error = "A filter value must be a single line";
                return false;
            }
            literal = QuotedSQLStr(value);
            return true;
        case TFilterFieldKind::Integer: {
            int64_t n = 0;
            if (!rtl::TryStrToInt64(value, n)) {
                error = "'" + value + "' is not a valid integer value";
                return false;
            }
            literal = std::to_string(n);
            return true;
        }
        case TFilterFieldKind::Float: {
            double d = 0;
            // Reads with the user's decimal separator but writes with a point: where the separator
            // is a comma, 1,5 is written as 1.5.
            if (!rtl::TryStrToFloat(value, formats.DecimalSeparator, d)) {
                error = "'" + value + "' is not a valid floating point value";
                return false;
            }
            literal = rtl::FloatToStrGeneral(d, '.');
            return true;
        }
        case TFilterFieldKind::Date: {
            rtl::TDateTime d = 0;
            if (!rtl::TryStrToDate(value, d, formats)) {
                error = "'" + value + "' is not a valid date";
                return false;
            }
            std::string text;
            if (settings.OnEncodeDateTime) {
                settings.OnEncodeDateTime(fieldName, d, text);
            } else {
                text = rtl::FormatDateTime(settings.DateFormat, d, formats);
            }
            // The handler's text is quoted in the same way as the formatted one, so a handler must
            // return it without enclosing quotes.
            literal = QuotedSQLStr(text);
            return true;
        }
        case TFilterFieldKind::Boolean: {
            bool b = false;
            if (!ReadBoolean(value, b)) {
                error = "'" + value + "' is not a valid boolean";
                return false;
            }
            literal = b ? "TRUE" : "FALSE";
            return true;
        }
        case TFilterFieldKind::Other: break;
    }
    error = "Field '" + fieldName + "' cannot be filtered";
    return false;
}

std::string FilterPredicate(const TwwFieldInfo& info, const TFilterField& field, const TFilterSqlSettings& settings) {
    if (!info.HasValue()) return "";
    const bool text = field.Kind == TFilterFieldKind::String;
    // Ignoring case means UPPER on both the column and the value; doing it on one side only would
    // miss matches. Other kinds are compared as they are.
    const bool folded = text && !info.CaseSensitive;
    const std::string column = folded ? "UPPER(" + field.Column + ")" : field.Column;
    // The result of FilterLiteral is not looked at, so a value that does not read would leave the
    // comparison without a right side. RewriteFilterSql tests the values beforehand for this
    // reason.
    auto literal = [&](const std::string& v) {
        std::string l, error;
        FilterLiteral(field.Kind, v, settings, field.FieldName, l, error);
        return folded ? "UPPER(" + l + ")" : l;
    };
    // Takes a pattern that is already escaped and has its wildcards. UPPER leaves the wildcards
    // and backslashes unchanged, so folding the pattern is harmless. For NAME starting with Sm the
    // result is UPPER(NAME) LIKE UPPER('Sm%') ESCAPE '\'.
    auto like = [&](const std::string& pattern) {
        std::string l = QuotedSQLStr(pattern);
        return column + " LIKE " + (folded ? "UPPER(" + l + ")" : l) + " ESCAPE '\\'";
    };
    std::string p;
    if (info.MatchType == mtRange) {
        if (!info.RangeFrom().empty()) p = column + " >= " + literal(info.RangeFrom());
        if (!info.MaxValue.empty()) p += (p.empty() ? "" : " AND ") + column + " <= " + literal(info.MaxValue);
    } else if (text && info.MatchType == mtStart) {
        p = like(EscapeLikePattern(info.FilterValue) + "%");
    } else if (text && info.MatchType == mtAnywhere) {
        p = like("%" + EscapeLikePattern(info.FilterValue) + "%");
    } else {
        // Exact matches end here, and so do start and anywhere on kinds other than String, where
        // LIKE is not used: value 42 on an integer column QTY gives QTY = 42.
        p = column + " = " + literal(info.FilterValue);
    }
    // The parentheses make NOT cover a whole range, as in NOT (QTY >= 5 AND QTY <= 10).
    return info.NonMatching ? "NOT (" + p + ")" : p;
}

size_t FilterInsertionPoint(const std::vector<std::string>& lines) {
    for (size_t i = 0; i < lines.size(); ++i) {
        if (StartsWithClause(lines[i], "GROUP") || StartsWithClause(lines[i], "ORDER")) return i;
    }
    return lines.size();
}

// The quote state is kept from line to line, so a quoted text that spans lines is skipped as a
// whole.
bool HoldsWhere(const std::vector<std::string>& lines, size_t before) {
    char quote = 0;
    for (size_t l = 0; l < before && l < lines.size(); ++l) {
        const std::string& s = lines[l];
        for (size_t i = 0; i < s.size(); ++i) {
            char c = s[i];
            if (quote != 0) {
                if (c == quote) quote = 0;  // a doubled quote closes and reopens
                continue;
            }
            if (c == '\'' || c == '"') {
                quote = c;
                continue;
            }
            // Both neighbours must not be word characters, so NOWHERE and WHERE_ID do not count.
            // The length test comes before the substring and keeps the look at the following
            // character within the line.
            if (Upper(c) == 'W' && (i == 0 || !IsWordChar(s[i - 1])) && i + 5 <= s.size() &&
                SameNoCase(s.substr(i, 5), "WHERE") && (i + 5 == s.size() || !IsWordChar(s[i + 5]))) {
                return true;
            }
        }
    }
    return false;
}

TFilterRewrite RewriteFilterSql(const std::vector<std::string>& lines, const std::string& previousLine,
                                const std::vector<TwwFieldInfo>& conditions, const std::vector<TFilterField>& fields,
                                const TFilterSqlSettings& settings) {
    TFilterRewrite r;
    r.Lines = lines;
    // Must happen before HoldsWhere looks at the lines: the old line's own WHERE would make the
    // new one begin with AND. Only the first equal line goes, and if the SQL was replaced in the
    // meantime nothing is removed.
    if (!previousLine.empty()) {
        for (size_t i = 0; i < r.Lines.size(); ++i) {
            if (r.Lines[i] == previousLine) {
                r.Lines.erase(r.Lines.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
    }
    std::vector<std::string> predicates;
    for (const TwwFieldInfo& info : conditions) {
        const TFilterField* field = nullptr;
        for (const TFilterField& f : fields) {
            if (SameNoCase(f.FieldName, info.FieldName)) field = &f;
        }
        if (field == nullptr) continue;
        bool reads = true;
        std::string literal, error;
        // Pointers to the members avoid copies; RangeFrom returns a reference into info, so they
        // stay valid for this pass.
        const std::vector<const std::string*> used =
            info.MatchType == mtRange ? std::vector<const std::string*>{&info.RangeFrom(), &info.MaxValue}
                                      : std::vector<const std::string*>{&info.FilterValue};
        for (const std::string* v : used) {
            if (!v->empty() && !FilterLiteral(field->Kind, *v, settings, field->FieldName, literal, error)) {
                reads = false;
            }
        }
        if (!reads) continue;
        // A condition without a value passes the test above and is kept, though it adds no
        // predicate.
        r.Kept.push_back(info);
        std::string p = FilterPredicate(info, *field, settings);
        if (!p.empty()) predicates.push_back(p);
    }
    // The old line is already out by now, so clearing all conditions restores the unfiltered text,
    // and InsertedLine stays empty.
    if (predicates.empty()) return r;
    const size_t at = FilterInsertionPoint(r.Lines);
    std::string line = HoldsWhere(r.Lines, at) ? "AND (" : "WHERE (";
    // Each predicate gets its own parentheses: two predicates p and q give WHERE (p) AND (q).
    for (size_t i = 0; i < predicates.size(); ++i) line += (i == 0 ? "" : ") AND (") + predicates[i];
    line += ")";
    r.Lines.insert(r.Lines.begin() + static_cast<std::ptrdiff_t>(at), line);
    // Must be exactly the text that was inserted, since the next run finds the line by comparing
    // it whole.
    r.InsertedLine = line;
    return r;
}

}  // namespace ui
