#include "app/output/NumWordsEspanol.h"

#include <cstdio>

#include "platform/rtl/ConvertError.h"

namespace penwick {
namespace {

const char* const kTensThousands[10] = {"", "", "", "TREINTA y ", "CUARENTA y ", "CINCUENTA y ",
                                        "SESENTA y ", "SETENTA y ", "OCHENTA y ", "NOVENTA y "};
const char* const kTensThousandsOne[10] = {"", "", "", "TREINTA y un", "CUARENTA y un", "CINCUENTA y un",
                                           "SESENTA y un", "SETENTA y un", "OCHENTA y un", "NOVENTA y un"};
const char* const kTensUnits[10] = {"", "", "", "Treinta y ", "Cuarenta y ", "Cincuenta y ",
                                    "Sesenta y ", "Setenta y ", "Ochenta y ", "Noventa y "};

// Letters a to z raised; every other byte stays.
std::string UpperAscii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

}  // namespace

std::string TNumWordsEspanol::BaseWord(int n) {
    switch (n) {
        case 1: return "UNO";
        case 2: return "DOS";
        case 3: return "TRES";
        case 4: return "CUATRO";
        case 5: return "CINCO";
        case 6: return "SEIS";
        case 7: return "SIETE";
        case 8: return "OCHO";
        case 9: return "NUEVE";
        case 10: return "DIEZ";
        case 11: return "ONCE";
        case 12: return "DOCE";
        case 13: return "TRECE";
        case 14: return "CATORCE";
        case 15: return "QUINCE";
        case 20: return "VEINTE";
        case 30: return "TREINTA";
        case 40: return "CUARENTA";
        case 50: return "CINCUENTA";
        case 60: return "Sesenta";
        case 70: return "Setenta";
        case 80: return "Ochenta";
        case 90: return "Noventa";
        case 100: return "Cien";
        case 500: return "Quinientos";
        case 700: return "Setecientos";
        case 900: return "Novecientos";
    }
    return {};
}

bool TNumWordsEspanol::HasGender(TGender Gender) { return Gender != genNeuter; }

std::string TNumWordsEspanol::NumberInWords(int TheNumber, TGender Gender) {
    if (TheNumber < 0) throw rtl::EConvertError("NumWords - Debe Ser un Número Positivo!!");
    if (TheNumber > 999999999) throw rtl::EConvertError("NumWords - Lo siento, Esto es solo un entero ...");
    const int M = TheNumber / 1000000;
    const int rest = TheNumber % 1000000;
    const int b = rest / 100000, c = rest / 10000 % 10, d = rest / 1000 % 10;
    const int e = rest / 100 % 10, f = rest / 10 % 10, g = rest % 10;

    // A hundreds digit h; the two digits after it decide between "Cien" and "CIENTO ".
    auto hundreds = [](int h, bool restNonZero) -> std::string {
        switch (h) {
            case 1: return restNonZero ? "CIENTO " : "Cien";
            case 2: case 3: case 4: case 6: case 8: return BaseWord(h) + "CIENTOS ";
            case 5: return "Quinientos ";
            case 7: return "Setecientos ";
            case 9: return "Novecientos ";
        }
        return {};
    };

    std::string s;
    if (M == 1) s += "UN MILLON ";
    if (M > 1) s += NumberInWords(M, Gender) + " MILLONES ";

    s += hundreds(b, c != 0 || d != 0);
    switch (c) {
        case 0:
            // One thousand is " MIL " alone; after hundreds the one is said
            // ("CIENTO UN MIL "), or 101,000 would read as a round hundred thousand.
            if (d != 1) s += BaseWord(d);
            else if (b != 0) s += "UN";
            break;
        case 1: s += d > 5 ? "DIECI" + BaseWord(d) : BaseWord(10 + d); break;
        case 2: s += d == 0 ? "VEINTE" : d == 1 ? "VEINTIUN" : "VEINTI" + BaseWord(d); break;
        default:
            s += d == 0 ? BaseWord(10 * c) : d == 1 ? std::string(kTensThousandsOne[c])
                                                    : kTensThousands[c] + BaseWord(d);
    }
    if (b != 0 || c != 0 || d != 0) s += " MIL ";

    s += hundreds(e, f != 0 || g != 0);
    switch (f) {
        case 0: s += BaseWord(g); break;
        case 1: s += g > 5 ? "Dieci" + BaseWord(g) : BaseWord(10 + g); break;
        case 2: s += g == 0 ? "VEINTE" : "Veinti" + BaseWord(g); break;
        default: s += g == 0 ? BaseWord(10 * f) : kTensUnits[f] + BaseWord(g);
    }
    return s.empty() ? "Cero" : s;
}

std::string TNumWordsEspanol::IMoneyInWords(int Major, int Minor) {
    if (Minor < 0) throw rtl::EConvertError("NumWords - Debe Ser un Número Positivo!!");
    std::string bigName = Major == 1 ? BigSing : BigPlural;
    const std::string smallName = EuroMode ? (Minor == 1 ? SmallSing : SmallPlural) : "M.N.";

    // Exactly one blank between the number and the unit name, whether the
    // number ends with a blank ("DOSCIENTOS "), the name begins with one
    // (" EUROS"), or neither ("Cien", "PESOS").
    std::string s = NumberInWords(Major, CurrencyGender);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    bigName.erase(0, bigName.find_first_not_of(' '));
    s += " " + bigName;

    char hundredths[16];
    std::snprintf(hundredths, sizeof hundredths, "%02d", Minor);
    s += std::string(" CON ") + hundredths + "/100" + " " + smallName;
    return UpperAscii(s);
}

}  // namespace penwick
