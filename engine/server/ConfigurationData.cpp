#include "engine/server/ConfigurationData.h"

#include "engine/core/routines/PatternMatch.h"
#include "platform/os/OSLocale.h"

namespace quarry::server {
namespace {
// English (United States): a fixed collation, whatever the user's locale.
constexpr int32_t kConfigNameLocale = 0x0409;
}  // namespace

int CompareConfigNames(std::string_view a, std::string_view b) {
    const int order = os::LocaleCompareText(kConfigNameLocale, a, b, true);
    if (order != 0) return order;
    // Names the collation calls equal but whose letters differ beyond case
    // ("resume" and its accented form) stay distinct entries.
    std::string upperA(a), upperB(b);
    os::LocaleUpperCase(0, upperA);
    os::LocaleUpperCase(0, upperB);
    return upperA < upperB ? -1 : upperA > upperB ? 1 : 0;
}

bool MatchConfigPattern(std::string_view text, std::string_view pattern) {
    return MatchWildcard(text, pattern, false, "", false);
}

uint32_t AuthorizedRights(const TNamedList<TConfigAuthorization>& entries, std::string_view userName) {
    for (const TConfigAuthorization& entry : entries)
        if (MatchConfigPattern(userName, entry.Name)) return entry.Rights;
    return 0;
}

}  // namespace quarry::server
