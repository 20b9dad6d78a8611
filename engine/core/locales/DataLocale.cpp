/*
 * Builds the engine's list of locales from the operating system and answers lookups by ID or name.
 * Populate puts the ANSI entry first and the sorted system locales after it, and the lookups scan
 * that order and take the first match. Character maps are not built with the list but on first
 * request, starting from a shared identity map that ID 0 keeps unchanged.
 */
#include "engine/core/locales/DataLocale.h"

#include <algorithm>
#include <numeric>

#include "platform/os/OSLocale.h"

namespace quarry {

namespace {

constexpr int32_t kAnsiStandardID = 0;
const char* const kAnsiStandardName = "ANSI Standard";
const char* const kAnsiStandardShortName = "ANSI";
const char* const kPhoneBookName = "German (German Phone Book)";
const char* const kPhoneBookShortName = "DEP";

// A function-local static is initialized once even under concurrent first calls, and its reference
// stays valid for callers without a locale.
const TLocaleCharMap& IdentityMap() {
    static const TLocaleCharMap map = [] {
        TLocaleCharMap identity;
        std::iota(identity.begin(), identity.end(), uint8_t(0));
        return identity;
    }();
    return map;
}

}  // namespace

int CompareCharMapEntries(int32_t localeID, uint8_t c1, uint8_t c2) {
    return os::LocaleCompareChar(localeID, char(c1), char(c2));
}

int CompareLocaleNames(const TDataLocale& l1, const TDataLocale& l2) {
    return os::CompareUserText(l1.Name(), l2.Name());
}

// ID 0 is accepted without asking the system, as it is the engine's own entry.
bool IsValidLocaleID(int32_t localeID) { return localeID == 0 || os::IsLocaleInstalled(localeID); }

TDataLocale::TDataLocale(TDataEngine* owner) : FOwner(owner) {}

TDataLocale::TDataLocale(TDataEngine* owner, int32_t id, std::string name, std::string shortName)
    : FOwner(owner), FID(id), FName(std::move(name)), FShortName(std::move(shortName)) {}

const TLocaleCharMap& TDataLocale::GetCharMap() {
    // Later calls skip the block, so changing the ID after the first call leaves the old order in
    // place.
    std::call_once(FCharMapOnce, [this] {
        FCharMap = IdentityMap();
        if (FID != 0) {
            int32_t id = FID;
            // The sort starts at entry 32 so that control characters keep their codes as ranks; it
            // must be stable so that characters comparing equal stay in code order.
            std::stable_sort(FCharMap.begin() + 32, FCharMap.end(), [id](uint8_t a, uint8_t b) {
                return CompareCharMapEntries(id, a, b) < 0;
            });
        }
        FCharMapBuilt = true;
    });
    return FCharMap;
}

uint32_t TDataLocale::CollationVersion() const { return os::LocaleCollationVersion(FID); }

void TDataLocaleList::Populate(TDataEngine* owner) {
    // Destroys the previous locales, so pointers and map references taken from the list earlier no
    // longer hold.
    Free();
    std::vector<std::unique_ptr<TDataLocale>> locales;
    for (int32_t id : os::EnumSystemLocales()) {
        std::string shortName = os::GetLocaleInfo(id, os::TLocaleInfo::AbbrevLanguageName);
        if (shortName.empty()) continue;  // not offered without an abbreviated name
        std::string name = os::GetLocaleInfo(id, os::TLocaleInfo::LanguageName);
        locales.push_back(std::make_unique<TDataLocale>(owner, id, name, shortName));
        // German (Germany), primary language 7 with sublanguage 1, brings a second entry for phone
        // book order, which then takes part in the name sort.
        if (os::PrimaryLangID(uint32_t(id)) == 7 && os::SubLangID(uint32_t(id)) == 1)
            locales.push_back(
                std::make_unique<TDataLocale>(owner, os::kLocaleGermanPhoneBook, kPhoneBookName, kPhoneBookShortName));
    }
    std::stable_sort(locales.begin(), locales.end(),
                     [](const auto& a, const auto& b) { return CompareLocaleNames(*a, *b) < 0; });
    // Added after the sort, so it stays first whatever its name; GetLocaleCharMap falls back on
    // this position.
    FLocales.push_back(std::make_unique<TDataLocale>(owner, kAnsiStandardID, kAnsiStandardName, kAnsiStandardShortName));
    for (auto& locale : locales) FLocales.push_back(std::move(locale));
}

void TDataLocaleList::Free() { FLocales.clear(); }

TDataLocale* TDataLocaleList::FindLocale(int32_t localeID) const {
    for (const auto& locale : FLocales)
        if (locale->ID() == localeID) return locale.get();
    return nullptr;
}

bool TDataLocaleList::IsValidLocaleConstant(const std::string& localeConstant) const {
    for (const auto& locale : FLocales)
        if (os::CompareNames(locale->Name(), localeConstant) == 0) return true;
    return false;
}

int32_t TDataLocaleList::ConvertLocaleConstantToID(const std::string& localeConstant) const {
    for (const auto& locale : FLocales)
        if (os::CompareNames(locale->Name(), localeConstant) == 0) return locale->ID();
    // 0 is also the ID of "ANSI Standard", so only IsValidLocaleConstant tells an unknown name
    // from that one.
    return 0;
}

std::string TDataLocaleList::ConvertIDToLocaleConstant(int32_t localeID) const {
    TDataLocale* locale = FindLocale(localeID);
    return locale != nullptr ? locale->Name() : std::string();
}

void TDataLocaleList::GetLocaleNames(std::vector<TLocaleName>& list) const {
    list.clear();
    for (const auto& locale : FLocales) list.push_back({locale->Name(), locale->ID()});
}

const TLocaleCharMap& TDataLocaleList::GetLocaleCharMap(int32_t localeID) const {
    TDataLocale* locale = FindLocale(localeID);
    // After Populate the first entry is ID 0, whose map is the identity, so an unknown ID gets
    // plain byte order.
    if (locale == nullptr && !FLocales.empty()) locale = FLocales.front().get();
    return locale != nullptr ? locale->GetCharMap() : IdentityMap();
}

}  // namespace quarry
