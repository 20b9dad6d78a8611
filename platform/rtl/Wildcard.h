#pragma once
// One wildcard matcher for every part of the system that matches names or
// texts against masks ("*.dat", "a?c", SQL-style "%" and "_").
//
// A mask character equal to AnyRun takes any run of text characters (the
// empty run included), one equal to AnyChar exactly one character; a mask
// character after Escape is taken literally. Every other character is compared
// by the caller's predicate. The match runs in time proportional to
// text x mask at worst: it keeps only the last run wildcard to fall back to,
// which is complete because a run takes any text. Pure, thread-safe, never throws.
#include <string_view>

namespace rtl {

struct WildcardRules {
    char AnyRun = '*';
    char AnyChar = '?';  // '\0': no single-character wildcard
    char Escape = '\0';  // '\0': no escape character
};

// textChar and maskChar compare equal for the caller's notion of equality.
using WildcardCharEquals = bool (*)(char textChar, char maskChar);

bool MatchWildcard(std::string_view text, std::string_view mask, const WildcardRules& rules,
                   WildcardCharEquals equals);

// "*" and "?", characters compared exactly or with the letters A to Z folded
// to a to z (nothing else is folded).
bool MatchWildcard(std::string_view text, std::string_view mask, bool ignoreAsciiCase);

}  // namespace rtl
