#pragma once
// The engine's locales: TDataLocale (an identifier, its display name, its short
// name and its collation map) and TDataLocaleList, the engine object's list of
// them (its LocaleList), filled when the engine is initialized.
//
// Order of the list: "ANSI Standard" (ID 0) first, then every locale of the
// operating-system layer sorted by Name, among them German (German Phone Book)
// (0x10407) when German (Germany) is listed.
//
// Threads: the list is filled before any session works and only read
// afterwards. A collation map is built once, on first use, by whichever thread
// asks first; the others wait for it.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quarry {

class TDataEngine;

// A locale's 256 characters in its sort order: entries 0-31 are the characters
// 0-31, entries 32-255 the characters 32-255 sorted by the locale (characters
// the locale calls equal keep their code order). The position of a character
// is its rank.
using TLocaleCharMap = std::array<uint8_t, 256>;

class TDataLocale {
public:
    explicit TDataLocale(TDataEngine* owner = nullptr);
    TDataLocale(TDataEngine* owner, int32_t id, std::string name, std::string shortName);
    TDataLocale(const TDataLocale&) = delete;
    TDataLocale& operator=(const TDataLocale&) = delete;

    TDataEngine* Owner() const { return FOwner; }
    int32_t ID() const { return FID; }
    void SetID(int32_t value) { FID = value; }
    const std::string& Name() const { return FName; }
    void SetName(const std::string& value) { FName = value; }
    const std::string& ShortName() const { return FShortName; }
    void SetShortName(const std::string& value) { FShortName = value; }

    // Built on first use and kept for the life of the object; set the ID first.
    const TLocaleCharMap& GetCharMap();
    bool CharMapBuilt() const { return FCharMapBuilt; }

    // The version of the collation rules behind this locale's order (0 for the
    // byte order of ID 0). An index records it with its keys; a different value
    // later means the keys may be out of order and the index needs a rebuild.
    uint32_t CollationVersion() const;

private:
    TDataEngine* FOwner;
    int32_t FID = 0;
    std::string FName;
    std::string FShortName;
    TLocaleCharMap FCharMap{};
    std::atomic<bool> FCharMapBuilt{false};
    std::once_flag FCharMapOnce;
};

// A locale's name with its ID, as GetLocaleNames lists them.
struct TLocaleName {
    std::string Name;
    int32_t ID = 0;
    bool operator==(const TLocaleName&) const = default;
};

class TDataLocaleList {
public:
    // Empties the list, then fills it as the header says.
    void Populate(TDataEngine* owner);
    void Free();

    size_t Count() const { return FLocales.size(); }
    TDataLocale* Locale(size_t index) const { return FLocales[index].get(); }
    // The first locale with the ID, or null.
    TDataLocale* FindLocale(int32_t localeID) const;

    // Names are compared without regard to case under the user's locale.
    bool IsValidLocaleConstant(const std::string& localeConstant) const;
    int32_t ConvertLocaleConstantToID(const std::string& localeConstant) const;  // 0 when none
    std::string ConvertIDToLocaleConstant(int32_t localeID) const;               // empty when none
    void GetLocaleNames(std::vector<TLocaleName>& list) const;
    // The map of the first locale with the ID; the identity map when none has it
    // (also on an empty list).
    const TLocaleCharMap& GetLocaleCharMap(int32_t localeID) const;

private:
    std::vector<std::unique_ptr<TDataLocale>> FLocales;
};

// True for 0 and for a locale that the operating-system layer has.
bool IsValidLocaleID(int32_t localeID);

// Ordering functions of the locale list: -1, 0 or 1.
// Two characters by the locale's comparison of the single characters.
int CompareCharMapEntries(int32_t localeID, uint8_t c1, uint8_t c2);
// Two locales by Name, with case, under the user's locale.
int CompareLocaleNames(const TDataLocale& l1, const TDataLocale& l2);

}  // namespace quarry
