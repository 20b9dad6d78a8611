#pragma once
// The engine's two pattern matchers.
//
// MatchLikePattern: SQL LIKE over zero-terminated 8-bit strings. "%" takes any
// run of characters, "_" exactly one; the escape character (0 for none) makes
// the next pattern character literal. Characters compare with
// os::LocaleCompareChar of the locale (locale 0: exact bytes), so the match is
// case-sensitive; callers fold case first when they want otherwise.
//
// MatchWildcard: file-name and list wildcards. In wildcard mode "*" takes any
// run and there is no single-character wildcard ("?" is a plain character); in
// SQL mode "%" and "_" as in LIKE. Characters compare under the user's locale,
// with or without case. An escape string makes the character after it literal.
//
// Both run in time proportional to text x pattern at worst (no exponential
// backtracking). Pure functions, thread-safe, never throw.
#include <cstdint>
#include <string_view>

namespace quarry {

bool MatchLikePattern(int32_t localeID, const char* text, const char* pattern, char escapeChar);

bool MatchWildcard(std::string_view text, std::string_view pattern, bool sqlMode,
                   std::string_view escape, bool caseSensitive);

}  // namespace quarry
