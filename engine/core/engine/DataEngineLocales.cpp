// The locale operations of the engine object: the locale list it owns and the
// switching of the process-wide format settings.
#include "engine/core/engine/DataEngine.h"
#include "platform/os/OSLocale.h"

namespace quarry {

// The list is given the engine itself, and no lock is taken here, so it must not run while other
// threads look up locales.
void TDataEngine::PopulateLocales() { FLocaleList.Populate(this); }

void TDataEngine::FreeLocales() { FLocaleList.Free(); }

// Asks a free function rather than FLocaleList, unlike the constant lookups below, which go
// through the list.
bool TDataEngine::IsValidLocale(int32_t localeID) const { return IsValidLocaleID(localeID); }

bool TDataEngine::IsValidLocaleConstant(const std::string& localeConstant) const {
    return FLocaleList.IsValidLocaleConstant(localeConstant);
}

int32_t TDataEngine::ConvertLocaleConstantToID(const std::string& localeConstant) const {
    return FLocaleList.ConvertLocaleConstantToID(localeConstant);
}

std::string TDataEngine::ConvertIDToLocaleConstant(int32_t localeID) const {
    return FLocaleList.ConvertIDToLocaleConstant(localeID);
}

void TDataEngine::GetLocaleNames(std::vector<TLocaleName>& list) const { FLocaleList.GetLocaleNames(list); }

// Passes on the list's reference without a copy, so don't hold it across FreeLocales or
// PopulateLocales.
const TLocaleCharMap& TDataEngine::GetLocaleCharMap(int32_t localeID) const {
    return FLocaleList.GetLocaleCharMap(localeID);
}

uint32_t TDataEngine::GetLocaleCollationVersion(int32_t localeID) const {
    return os::LocaleCollationVersion(localeID);
}

void TDataEngine::GetDefaultLocaleSettings(int32_t localeID, TLocaleSettings& localeSettings) const {
    // The quarry:: prefix is needed: the unqualified name would find this method again, which
    // would call itself without end.
    quarry::GetDefaultLocaleSettings(localeID, localeSettings);
}

void TDataEngine::GetLocaleSettings(TLocaleSettings& localeSettings) const {
    GetProcessFormatSettings(localeSettings);
}

// Takes no lock itself: the caller brackets the switch with LockLocaleSettings and
// UnlockLocaleSettings.
void TDataEngine::SetLocaleSettings(const TLocaleSettings& newLocaleSettings) {
    SetProcessFormatSettings(newLocaleSettings);
}

}  // namespace quarry
