/*
 * Writes numbers and amounts in words by handing them to a driver for one language, loaded with
 * the currency names of one country. TNumWords creates that driver on the first call, or in
 * SelectLocale, and passes its public calls on to it. EMoneyInWords is shared by the drivers: it
 * splits an amount into whole units and hundredths and leaves the wording to the driver's
 * IMoneyInWords. Country and language are chosen separately, so one country's currency can be
 * written in another's language.
 */
#include "app/output/NumWords.h"

#include "app/output/FloatFormat.h"
#include "app/output/NumWordsDeutch.h"
#include "app/output/NumWordsEnglish.h"
#include "app/output/NumWordsEspanol.h"
#include "app/output/NumWordsFrancais.h"
#include "app/output/NumWordsItaliano.h"
#include "app/output/NumWordsTurkce.h"
#include "platform/rtl/ConvertError.h"
#include "platform/rtl/UserLocale.h"

namespace penwick {
namespace {

struct CountryCurrency {
    int Code;
    const char* BigSing;
    const char* BigPlural;
    const char* SmallSing;
    const char* SmallPlural;
    TGender Gender;
    // Copied to EuroMode, which lets a driver write euro names in place of the ones in this row.
    bool Euro;
};

// The Spain names begin with a blank: the Spanish driver writes them after the
// number as they stand.
constexpr CountryCurrency kCountries[] = {
    {1, "Dollar", "Dollars", "Cent", "Cents", genMale, false},
    {2, "Dollar", "Dollars", "Cent", "Cents", genMale, false},
    {61, "Dollar", "Dollars", "Cent", "Cents", genMale, false},
    {64, "Dollar", "Dollars", "Cent", "Cents", genMale, false},
    {14, "Dirahm", "Dirahms", "Fil", "Fils", genMale, false},
    {33, "Franc", "Francs", "Centime", "Centimes", genMale, true},
    {34, " EURO", " EUROS", " CENT", " CÉNTIMOS", genMale, true},
    {39, "Lira", "Lire", "", "", genFemale, true},
    {41, "Franken", "Franken", "Rappen", "Rappen", genMale, false},
    {43, "Schilling", "Schillinge", "Grosche", "Groschen", genMale, true},
    {44, "Pound", "Pounds", "Penny", "Pence", genNeuter, false},
    {49, "Mark", "Mark", "Pfennig", "Pfennige", genMale, true},
    {52, "Peso", "Pesos", "Centavo", "Centavos", genMale, false},
    {58, "Bolívar", "Bolívares", "Centavo", "Centavos", genMale, false},
    {90, "Lira", "Lira", "Kuruş", "Kuruş", genMale, false},
    {353, "Pound", "Pounds", "Penny", "Pence", genNeuter, true},
};

// A new language needs a case here as well as its own class. The numbers are primary language
// identifiers, as PrimaryLanguageOf returns them.
std::unique_ptr<TNumWordsLangDriver> CreateDriver(int CountryCode, int LanguageCode) {
    switch (LanguageCode) {
        case 7: return std::make_unique<TNumWordsDeutch>(CountryCode);
        case 9: return std::make_unique<TNumWordsEnglish>(CountryCode);
        case 10: return std::make_unique<TNumWordsEspanol>(CountryCode);
        case 12: return std::make_unique<TNumWordsFrancais>(CountryCode);
        case 16: return std::make_unique<TNumWordsItaliano>(CountryCode);
        case 31: return std::make_unique<TNumWordsTurkce>(CountryCode);
    }
    throw rtl::EConvertError("Language not supported: " + rtl::GetUserLocale().NativeLanguageName);
}

// The primary language of a four-hex-digit language identifier: its third and
// fourth characters ("0409" gives 9).
int PrimaryLanguageOf(const std::string& languageId) {
    // An identifier shorter than four characters leaves this empty; the loop then does nothing and
    // the check after it throws. "041F" gives "1F", which is 1 * 16 + 15 = 31.
    const std::string hex = languageId.size() >= 4 ? languageId.substr(2, 2) : std::string();
    int value = 0;
    for (char c : hex) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else throw rtl::EConvertError("'$" + hex + "' is not a valid integer value");
        value = value * 16 + digit;
    }
    if (hex.empty()) throw rtl::EConvertError("'$' is not a valid integer value");
    return value;
}

}  // namespace

// Copies the names from the row whose code matches. A country without a row throws from the
// constructor, so no driver can exist with its names unset.
TNumWordsLangDriver::TNumWordsLangDriver(int CountryCode) {
    for (const auto& country : kCountries) {
        if (country.Code != CountryCode) continue;
        BigSing = country.BigSing;
        BigPlural = country.BigPlural;
        SmallSing = country.SmallSing;
        SmallPlural = country.SmallPlural;
        CurrencyGender = country.Gender;
        EuroMode = country.Euro;
        return;
    }
    throw rtl::EConvertError("NumWords - Country Not Supported");
}

std::string TNumWordsLangDriver::EMoneyInWords(long double TheAmount) {
    std::string separator = rtl::GetUserLocale().DecimalSeparator;
    // Searching for an empty separator would match at position 0 and leave the whole part empty.
    if (separator.empty()) separator = ".";
    // Rounding is done once, in the text, and both parts are cut from it, so a carry into the
    // whole units needs no extra step: 1.999 becomes "2.00" and then 2 and 0. An amount of 12.5
    // gives "12.50", then 12 and 50.
    const std::string text = FormatFloatFixed2(TheAmount, separator);
    const auto at = text.find(separator);
    const std::string majorText = text.substr(0, at);
    const std::string minorText = at == std::string::npos ? std::string() : text.substr(at + separator.size());
    const int Major = StrToInt32(majorText);
    // Positive at first even for negative amounts: -3.25 gives Major -3 and Minor 25, while -0.5
    // gives 0 and 50 and needs the sign moved in the next step.
    int Minor = StrToInt32(minorText);
    // An amount between -1 and 0 has no sign in its whole part: the hundredths carry it.
    if (Major == 0 && Minor > 0 && majorText[0] == '-') Minor = -Minor;
    return IMoneyInWords(Major, Minor);
}

TNumWords GlobalNumWords;

TNumWords::~TNumWords() = default;

void TNumWords::SelectLocale(int CountryCode, int LanguageCode) {
    LanguageDriver.reset();
    LanguageDriver = CreateDriver(CountryCode, LanguageCode);
    // Set last, so it changes only when the new driver could be created.
    lCountryCode = CountryCode;
}

// Every public call that writes or asks something comes through here. While a driver is held, a
// change in the user's locale is not noticed; only SelectLocale replaces it. The reference
// returned is valid until then.
TNumWordsLangDriver& TNumWords::Driver() {
    if (!LanguageDriver) {
        const rtl::UserLocale user = rtl::GetUserLocale();
        const int country = StrToInt32(user.CountryCode);
        SelectLocale(country, PrimaryLanguageOf(user.LanguageId));
    }
    return *LanguageDriver;
}

// Even this query may have to create the driver, so on first use it can throw for an unsupported
// country or language, like the calls below.
bool TNumWords::HasGender(TGender Gender) { return Driver().HasGender(Gender); }

std::string TNumWords::Number(int TheNumber, TGender Gender) { return Driver().NumberInWords(TheNumber, Gender); }

std::string TNumWords::EMoney(long double TheAmount) { return Driver().EMoneyInWords(TheAmount); }

std::string TNumWords::IMoney(int Major, int Minor) { return Driver().IMoneyInWords(Major, Minor); }

}  // namespace penwick
