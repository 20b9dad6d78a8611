#pragma once
// Numbers and money written out in words, for the amount line of a check.
//
// TNumWords picks a language driver from the user's locale (rtl::GetUserLocale)
// on first use and keeps it for the run, or takes the one SelectLocale names.
// A driver holds the currency names of one country and writes numbers and
// money in one language. All texts are UTF-8.
//
// Errors: rtl::EConvertError for an unsupported country ("NumWords - Country
// Not Supported") or language ("Language not supported: <native name>") and
// for amounts whose whole part does not fit 32 bits; the drivers raise their
// own limit errors (std::runtime_error or rtl::EConvertError, as each says).
//
// Threads: one TNumWords is used by one thread at a time.
#include <memory>
#include <string>

namespace penwick {

enum TGender { genMale, genFemale, genNeuter };

class TNumWordsLangDriver {
public:
    // Fills the currency names from the country table; rtl::EConvertError for
    // a country the table does not hold.
    explicit TNumWordsLangDriver(int CountryCode);
    virtual ~TNumWordsLangDriver() = default;

    std::string BigSing, BigPlural;      // main unit, singular and plural
    std::string SmallSing, SmallPlural;  // hundredths, singular and plural
    TGender CurrencyGender = genMale;
    bool EuroMode = false;

    virtual bool HasGender(TGender Gender) = 0;
    virtual std::string NumberInWords(int TheNumber, TGender Gender) = 0;
    // Major whole units and Minor hundredths. A negative amount has a negative
    // Major, or, when it is above -1, Major 0 and a negative Minor.
    virtual std::string IMoneyInWords(int Major, int Minor) = 0;

    // The amount rounded to hundredths (half away from zero), in words.
    std::string EMoneyInWords(long double TheAmount);
};

class TNumWords {
public:
    TNumWords() = default;
    ~TNumWords();
    TNumWords(const TNumWords&) = delete;
    TNumWords& operator=(const TNumWords&) = delete;

    int lCountryCode = 0;  // country of the selected locale

    bool HasGender(TGender Gender);
    std::string Number(int TheNumber, TGender Gender);
    std::string EMoney(long double TheAmount);
    std::string IMoney(int Major, int Minor);

    // Drops the current driver and creates the one of LanguageCode (a primary
    // language identifier: 7, 9, 10, 12, 16, 31) for CountryCode. On failure no
    // driver is left and the next call selects the user's locale again.
    void SelectLocale(int CountryCode, int LanguageCode);

    bool HasDriver() const { return LanguageDriver != nullptr; }

private:
    TNumWordsLangDriver& Driver();  // selects the user's locale when none is set

    std::unique_ptr<TNumWordsLangDriver> LanguageDriver;
};

// The one process-wide object, without a locale until its first use.
extern TNumWords GlobalNumWords;

}  // namespace penwick
