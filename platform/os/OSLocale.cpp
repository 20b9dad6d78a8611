// Comparison and case mapping under a locale.
//
// Every locale identifier gets one entry, created on first use and kept for the
// life of the process: two ICU collators (string sort at primary strength, one
// with the case level switched on) and, per code page, the 256-entry upper-case,
// lower-case and character-rank tables. A thread remembers the entry it used
// last, so the hot path takes no lock. Text goes to ICU through a stack buffer
// filled from the code page's byte table; only very long texts allocate. Where
// a collator leaves the ASCII characters as the root order has them, ASCII text
// is compared by the entry's weight tables without ICU, with ICU's answer.
#include "platform/os/OSLocale.h"

#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <numeric>
#include <unordered_map>
#include <vector>

#include "platform/os/AnsiCodePage.h"
#include "platform/os/AnsiCodePageTable.h"

namespace os {

namespace {

struct TCharTables {
    uint32_t Generation = 0;
    uint8_t Upper[256];
    uint8_t Lower[256];
    uint16_t Rank[256];  // order of the one-character strings; equal ranks compare equal
};

// Weights of the 128 ASCII characters under a collator that gives each of them
// one collation element of its own (no contraction, expansion or tailoring
// among them), so that ASCII text compares by table, as ICU would compare it.
struct TAsciiWeights {
    bool Usable = false;
    uint8_t Primary[128];  // 0: ignorable
    uint8_t Case[128];     // the case level's order (lower case first)
};

struct TLocaleEntry {
    int32_t ID = 0;
    std::string IcuName;   // empty for locale 0
    std::string Language;  // ICU language code, for the case mapping
    UCollator* Sensitive = nullptr;
    UCollator* Insensitive = nullptr;
    TAsciiWeights SensitiveAscii, InsensitiveAscii;
    std::atomic<const TCharTables*> Tables{nullptr};
    std::vector<const TCharTables*> RetiredTables;  // of earlier code pages, still readable
    std::mutex TablesMutex;
};

// Collators at the strengths of the locale comparison.
UCollator* OpenCollator(const std::string& icuName, UColAttributeValue strength, bool caseLevel) {
    UErrorCode status = U_ZERO_ERROR;
    UCollator* collator = ucol_open(icuName.c_str(), &status);
    if (U_FAILURE(status)) {
        status = U_ZERO_ERROR;
        collator = ucol_open("", &status);
    }
    ucol_setStrength(collator, strength);
    status = U_ZERO_ERROR;
    ucol_setAttribute(collator, UCOL_CASE_LEVEL, caseLevel ? UCOL_ON : UCOL_OFF, &status);
    // String sort: punctuation and symbols are characters like any other.
    status = U_ZERO_ERROR;
    ucol_setAttribute(collator, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
    return collator;
}

std::string IcuNameOfLocale(int32_t localeID) {
    char name[ULOC_FULLNAME_CAPACITY];
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = uloc_getLocaleForLCID(uint32_t(localeID), name, sizeof(name), &status);
    if (U_FAILURE(status) || length <= 0 || length >= int32_t(sizeof(name))) return {};
    return std::string(name, size_t(length));
}

inline uint64_t LoadWord(const void* p) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
}

// How many bytes a and b have in common at their start, up to n.
size_t SharedHead(const uint8_t* a, const uint8_t* b, size_t n) {
    size_t head = 0;
    for (; head + 8 <= n; head += 8) {
        const uint64_t diff = LoadWord(a + head) ^ LoadWord(b + head);
        if (diff != 0) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            return head + size_t(__builtin_ctzll(diff)) / 8;
#else
            break;
#endif
        }
    }
    while (head < n && a[head] == b[head]) ++head;
    return head;
}

bool IsAsciiText(const UChar* s, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        if (s[i] >= 0x80) return false;
    return true;
}

// True when some string of the set is ASCII throughout, or some character is.
bool SetTouchesAscii(const USet* set) {
    UErrorCode status = U_ZERO_ERROR;
    UChar text[64];
    for (int32_t i = 0, count = uset_getItemCount(set); i < count; ++i) {
        UChar32 start = 0, end = 0;
        status = U_ZERO_ERROR;
        int32_t length = uset_getItem(set, i, &start, &end, text, 64, &status);
        if (U_FAILURE(status)) return true;
        if (length == 0 ? start < 0x80 : IsAsciiText(text, length)) return true;
    }
    return false;
}

int CompareUnits(const UCollator* collator, const UChar* a, int32_t na, const UChar* b, int32_t nb) {
    UCollationResult r = ucol_strcoll(collator, a, na, b, nb);
    return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

int CompareAsciiByWeights(const TAsciiWeights& w, bool caseLevel, const uint8_t* a, size_t na, const uint8_t* b,
                          size_t nb, size_t head = 0);

// The table is taken only when it gives ICU's answer for every pair of strings
// of up to two characters from a sample of every kind of character.
TAsciiWeights MakeAsciiWeights(const UCollator* collator, bool caseLevel) {
    TAsciiWeights w;
    UErrorCode status = U_ZERO_ERROR;
    if (ucol_getAttribute(collator, UCOL_CASE_FIRST, &status) == UCOL_UPPER_FIRST || U_FAILURE(status)) return w;
    if (ucol_getAttribute(collator, UCOL_NUMERIC_COLLATION, &status) == UCOL_ON) return w;
    status = U_ZERO_ERROR;
    USet* tailored = ucol_getTailoredSet(collator, &status);
    bool touched = U_FAILURE(status) || SetTouchesAscii(tailored);
    if (tailored != nullptr) uset_close(tailored);
    // The root order gives every ASCII character one element of its own; only
    // a tailoring can make contractions or expansions of them.
    if (touched) return w;

    // Primary classes: the characters in collation order, a new rank where
    // one sorts after the one before; those equal to no text are ignorable.
    UChar order[128];
    for (int c = 0; c < 128; ++c) order[c] = UChar(c);
    UCollator* primary = ucol_clone(collator, &status);
    if (U_FAILURE(status) || primary == nullptr) return w;
    ucol_setAttribute(primary, UCOL_CASE_LEVEL, UCOL_OFF, &status);
    std::stable_sort(order, order + 128,
                     [&](UChar x, UChar y) { return CompareUnits(primary, &x, 1, &y, 1) < 0; });
    uint8_t rank = 0;
    for (int i = 0; i < 128; ++i) {
        UChar c = order[i];
        if (CompareUnits(primary, &c, 1, order, 0) == 0) {
            w.Primary[c] = 0;
            continue;
        }
        if (rank == 0 || CompareUnits(primary, &order[i - 1], 1, &c, 1) != 0) ++rank;
        w.Primary[c] = rank;
    }
    ucol_close(primary);
    for (int c = 0; c < 128; ++c) w.Case[c] = (c >= 'A' && c <= 'Z') ? 1 : 0;

    const char sample[] = "aAbZz0 -.'\x01~[";
    std::vector<std::string> texts{""};
    for (char x : sample) {
        if (x == 0) continue;
        texts.push_back(std::string(1, x));
        for (char y : sample)
            if (y != 0) texts.push_back(std::string{x, y});
    }
    for (const std::string& x : texts)
        for (const std::string& y : texts) {
            UChar ux[2], uy[2];
            for (size_t i = 0; i < x.size(); ++i) ux[i] = UChar(uint8_t(x[i]));
            for (size_t i = 0; i < y.size(); ++i) uy[i] = UChar(uint8_t(y[i]));
            int expected = CompareUnits(collator, ux, int32_t(x.size()), uy, int32_t(y.size()));
            int fast = CompareAsciiByWeights(w, caseLevel, reinterpret_cast<const uint8_t*>(x.data()), x.size(),
                                             reinterpret_cast<const uint8_t*>(y.data()), y.size());
            if (expected != fast) return w;
        }
    w.Usable = true;
    return w;
}

// Walks both texts over their non-ignorable characters, by primary weight and
// then, when asked and the primaries tie, by case.
int CompareAsciiByWeights(const TAsciiWeights& w, bool caseLevel, const uint8_t* a, size_t na, const uint8_t* b,
                          size_t nb, size_t head) {
    // Equal bytes weigh equally at every level: a shared head is passed over.
    head += SharedHead(a + head, b + head, std::min(na, nb) - head);
    for (int level = 0; level < (caseLevel ? 2 : 1); ++level) {
        const uint8_t* table = level == 0 ? w.Primary : w.Case;
        size_t i = head, j = head;
        for (;;) {
            while (i < na && w.Primary[a[i]] == 0) ++i;
            while (j < nb && w.Primary[b[j]] == 0) ++j;
            if (i == na || j == nb) {
                if (i == na && j == nb) break;
                return i == na ? -1 : 1;
            }
            uint8_t x = table[a[i]], y = table[b[j]];
            if (x != y) return x < y ? -1 : 1;
            ++i;
            ++j;
        }
    }
    return 0;
}

TLocaleEntry* CreateEntry(int32_t localeID) {
    auto* entry = new TLocaleEntry;
    entry->ID = localeID;
    if (localeID != 0) {
        entry->IcuName = IcuNameOfLocale(localeID);
        char language[ULOC_LANG_CAPACITY] = "";
        UErrorCode status = U_ZERO_ERROR;
        uloc_getLanguage(entry->IcuName.c_str(), language, sizeof(language), &status);
        if (U_SUCCESS(status)) entry->Language = language;
        entry->Sensitive = OpenCollator(entry->IcuName, UCOL_PRIMARY, true);
        entry->Insensitive = OpenCollator(entry->IcuName, UCOL_PRIMARY, false);
        entry->SensitiveAscii = MakeAsciiWeights(entry->Sensitive, true);
        entry->InsensitiveAscii = MakeAsciiWeights(entry->Insensitive, false);
    }
    return entry;
}

// Entries are never freed: threads keep pointers to them without a lock.
TLocaleEntry* FindEntry(int32_t localeID) {
    thread_local TLocaleEntry* last = nullptr;
    if (last != nullptr && last->ID == localeID) return last;
    // Never destroyed, so that the entries stay reachable until the process ends.
    static std::mutex* const mutex = new std::mutex;
    static auto* const entries = new std::unordered_map<int32_t, TLocaleEntry*>;
    std::lock_guard<std::mutex> lock(*mutex);
    TLocaleEntry*& entry = (*entries)[localeID];
    if (entry == nullptr) entry = CreateEntry(localeID);
    last = entry;
    return entry;
}

// One character mapped by ICU, kept when the result is not one character of the
// code page.
uint8_t MapChar(const TAnsiCodePageTable& codePage, uint8_t c, const std::string& language, bool upper) {
    if (c == 0) return 0;
    UChar source = codePage.ToUnicode[c];
    UChar target[4];
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = upper ? u_strToUpper(target, 4, &source, 1, language.c_str(), &status)
                           : u_strToLower(target, 4, &source, 1, language.c_str(), &status);
    auto lookup = [&](UChar unit) -> int {
        auto it = codePage.FromUnicode.find(unit);
        return it == codePage.FromUnicode.end() ? -1 : it->second;
    };
    int mapped = (U_SUCCESS(status) && length == 1) ? lookup(target[0]) : -1;
    if (mapped < 0) {  // the locale's mapping has no place in the code page: the simple one
        UChar32 simple = upper ? u_toupper(source) : u_tolower(source);
        mapped = simple <= 0xFFFF ? lookup(UChar(simple)) : -1;
    }
    return mapped < 0 || mapped == 0 ? c : uint8_t(mapped);
}

int Collate(const UCollator* collator, const TAnsiCodePageTable& codePage, const char* s1, size_t n1,
            const char* s2, size_t n2);

TCharTables* BuildTables(const TLocaleEntry& entry, const TAnsiCodePageTable& codePage) {
    auto* tables = new TCharTables;
    tables->Generation = codePage.Generation;
    for (int c = 0; c < 256; ++c) {
        tables->Upper[c] = MapChar(codePage, uint8_t(c), entry.Language, true);
        tables->Lower[c] = MapChar(codePage, uint8_t(c), entry.Language, false);
    }
    if (entry.ID == 0) {
        for (int c = 0; c < 256; ++c) tables->Rank[c] = uint16_t(c);
        return tables;
    }
    uint8_t order[256];
    std::iota(order, order + 256, 0);
    auto compare = [&](uint8_t a, uint8_t b) {
        char ca = char(a), cb = char(b);
        return Collate(entry.Sensitive, codePage, &ca, a ? 1 : 0, &cb, b ? 1 : 0);
    };
    std::stable_sort(order, order + 256, [&](uint8_t a, uint8_t b) { return compare(a, b) < 0; });
    uint16_t rank = 0;
    for (int i = 0; i < 256; ++i) {
        if (i > 0 && compare(order[i - 1], order[i]) != 0) ++rank;
        tables->Rank[order[i]] = rank;
    }
    return tables;
}

const TCharTables& BuildOrFindTables(TLocaleEntry& entry, const TAnsiCodePageTable& codePage);

// The tables of a locale for the current code page; the thread remembers the
// last ones it used.
const TCharTables& TablesOf(int32_t localeID) {
    struct TLast {
        int32_t ID = 0;
        const TAnsiCodePageTable* CodePage = nullptr;
        const TCharTables* Tables = nullptr;
    };
    thread_local TLast last;
    const TAnsiCodePageTable& codePage = CurrentAnsiCodePageTable();
    if (last.Tables != nullptr && last.ID == localeID && last.CodePage == &codePage) return *last.Tables;
    const TCharTables& tables = BuildOrFindTables(*FindEntry(localeID), codePage);
    last = {localeID, &codePage, &tables};
    return tables;
}

const TCharTables& BuildOrFindTables(TLocaleEntry& entry, const TAnsiCodePageTable& codePage) {
    const TCharTables* tables = entry.Tables.load(std::memory_order_acquire);
    if (tables != nullptr && tables->Generation == codePage.Generation) return *tables;
    std::lock_guard<std::mutex> lock(entry.TablesMutex);
    tables = entry.Tables.load(std::memory_order_acquire);
    if (tables == nullptr || tables->Generation != codePage.Generation) {
        // An older table stays allocated: another thread may still read it.
        if (tables != nullptr) entry.RetiredTables.push_back(tables);
        tables = BuildTables(entry, codePage);
        entry.Tables.store(tables, std::memory_order_release);
    }
    return *tables;
}

// Converts to UTF-16 into `stack` when it fits, else into `heap`.
const UChar* ToUnicode(const TAnsiCodePageTable& codePage, const char* s, size_t n, UChar* stack,
                       size_t stackSize, std::unique_ptr<UChar[]>& heap) {
    UChar* target = stack;
    if (n > stackSize) {
        heap.reset(new UChar[n]);
        target = heap.get();
    }
    for (size_t i = 0; i < n; ++i) target[i] = codePage.ToUnicode[uint8_t(s[i])];
    return target;
}

bool IsAscii(const char* s, size_t n) {
    uint64_t bits = 0;
    if (n >= 8) {
        // Whole words, the last one ending with the text (it may overlap the one before).
        for (size_t i = 0; i + 8 < n; i += 8) bits |= LoadWord(s + i);
        bits |= LoadWord(s + n - 8);
    } else {
        for (size_t i = 0; i < n; ++i) bits |= uint8_t(s[i]);
    }
    return (bits & 0x8080808080808080ULL) == 0;
}

int ThreeWay(UCollationResult result) { return result == UCOL_LESS ? -1 : (result == UCOL_GREATER ? 1 : 0); }

int Collate(const UCollator* collator, const TAnsiCodePageTable& codePage, const char* s1, size_t n1,
            const char* s2, size_t n2) {
    // ASCII text of an ASCII-based code page is UTF-8 as it stands.
    if (codePage.AsciiCompatible && IsAscii(s1, n1) && IsAscii(s2, n2)) {
        UErrorCode status = U_ZERO_ERROR;
        UCollationResult result = ucol_strcollUTF8(collator, s1, int32_t(n1), s2, int32_t(n2), &status);
        if (U_SUCCESS(status)) return ThreeWay(result);
    }
    constexpr size_t kStack = 512;
    UChar stack1[kStack], stack2[kStack];
    std::unique_ptr<UChar[]> heap1, heap2;
    const UChar* u1 = ToUnicode(codePage, s1, n1, stack1, kStack, heap1);
    const UChar* u2 = ToUnicode(codePage, s2, n2, stack2, kStack, heap2);
    return ThreeWay(ucol_strcoll(collator, u1, int32_t(n1), u2, int32_t(n2)));
}

// A locale's string comparison: ASCII text by the entry's weights where they
// hold, everything else through ICU.
int CollateEntry(const TLocaleEntry& entry, bool caseInsensitive, const char* s1, size_t n1, const char* s2,
                 size_t n2) {
    const TAnsiCodePageTable& codePage = CurrentAnsiCodePageTable();
    const TAsciiWeights& weights = caseInsensitive ? entry.InsensitiveAscii : entry.SensitiveAscii;
    if (weights.Usable && codePage.AsciiCompatible && IsAscii(s1, n1) && IsAscii(s2, n2))
        return CompareAsciiByWeights(weights, !caseInsensitive, reinterpret_cast<const uint8_t*>(s1), n1,
                                     reinterpret_cast<const uint8_t*>(s2), n2);
    return Collate(caseInsensitive ? entry.Insensitive : entry.Sensitive, codePage, s1, n1, s2, n2);
}

// Locale 0 over explicit lengths: as if each text ended in a zero byte.
int CompareBytes(const uint8_t* table, const char* s1, size_t n1, const char* s2, size_t n2,
                 uint32_t partialLength) {
    size_t limit = partialLength > 0 ? partialLength : SIZE_MAX;
    size_t common = std::min({n1, n2, limit});
    for (size_t i = 0; i < common; ++i) {
        uint8_t a = uint8_t(s1[i]), b = uint8_t(s2[i]);
        if (table != nullptr) {
            a = table[a];
            b = table[b];
        }
        if (a != b) return a < b ? -1 : 1;
    }
    if (common == limit || n1 == n2) return 0;
    return n1 < n2 ? -1 : 1;
}

// The ICU name of the user's locale; the C locale stands for English (United
// States), whose letters differ only in case (ICU's own C-locale collation puts
// all capitals before all small letters).
std::string UserLocaleName() {
    std::string name = uloc_getDefault();
    std::string lower = name;
    for (char& c : lower) c = char(std::tolower(uint8_t(c)));
    if (lower.empty() || lower == "c" || lower == "posix" || lower == "root" ||
        lower.rfind("en_us_posix", 0) == 0)
        name = "en_US";
    return name;
}

UCollator* UserCollator(UColAttributeValue strength) { return OpenCollator(UserLocaleName(), strength, false); }

}  // namespace

bool IsLocaleInstalled(int32_t localeID) {
    if (localeID <= 0 || SubLangID(uint32_t(localeID) & 0xFFFF) == 0) return false;
    std::string name = IcuNameOfLocale(localeID);
    return !name.empty() && int32_t(uloc_getLCID(name.c_str())) == localeID;
}

int LocaleCompareText(int32_t localeID, std::string_view s1, std::string_view s2, bool caseInsensitive,
                      uint32_t partialLength) {
    TLocaleEntry* entry = FindEntry(localeID);
    if (localeID == 0) {
        const uint8_t* table = caseInsensitive ? TablesOf(localeID).Upper : nullptr;
        return CompareBytes(table, s1.data(), s1.size(), s2.data(), s2.size(), partialLength);
    }
    size_t n1 = s1.size(), n2 = s2.size();
    if (partialLength > 0) {
        n1 = std::min<size_t>(n1, partialLength);
        n2 = std::min<size_t>(n2, partialLength);
    }
    return CollateEntry(*entry, caseInsensitive, s1.data(), n1, s2.data(), n2);
}

int LocaleCompareStr(int32_t localeID, const char* s1, const char* s2, bool caseInsensitive,
                     uint32_t partialLength) {
    if (localeID == 0) {
        // strcmp and strncmp compare as unsigned bytes and stop at the end of
        // the shorter string, whose zero then sorts first.
        if (!caseInsensitive) {
            int result = partialLength > 0 ? std::strncmp(s1, s2, partialLength) : std::strcmp(s1, s2);
            return result < 0 ? -1 : (result > 0 ? 1 : 0);
        }
        const uint8_t* upper = TablesOf(0).Upper;
        const auto* a = reinterpret_cast<const uint8_t*>(s1);
        const auto* b = reinterpret_cast<const uint8_t*>(s2);
        uint32_t count = partialLength > 0 ? partialLength : UINT32_MAX;
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t ua = upper[a[i]], ub = upper[b[i]];
            if (ua != ub) return ua < ub ? -1 : 1;
            if (ua == 0) break;  // both ended together
        }
        return 0;
    }
    size_t n1 = partialLength > 0 ? strnlen(s1, partialLength) : strlen(s1);
    size_t n2 = partialLength > 0 ? strnlen(s2, partialLength) : strlen(s2);
    TLocaleEntry* entry = FindEntry(localeID);
    return CollateEntry(*entry, caseInsensitive, s1, n1, s2, n2);
}

int LocaleCompareChar(int32_t localeID, char c1, char c2) {
    if (localeID == 0) {
        uint8_t a = uint8_t(c1), b = uint8_t(c2);
        return a == b ? 0 : (a < b ? -1 : 1);
    }
    const TCharTables& tables = TablesOf(localeID);
    uint16_t a = tables.Rank[uint8_t(c1)], b = tables.Rank[uint8_t(c2)];
    return a == b ? 0 : (a < b ? -1 : 1);
}

char LocaleUpperChar(int32_t localeID, char c) { return char(TablesOf(localeID).Upper[uint8_t(c)]); }
char LocaleLowerChar(int32_t localeID, char c) { return char(TablesOf(localeID).Lower[uint8_t(c)]); }

void LocaleUpperCase(int32_t localeID, char* s) {
    const uint8_t* table = TablesOf(localeID).Upper;
    for (; *s != 0; ++s) *s = char(table[uint8_t(*s)]);
}

void LocaleLowerCase(int32_t localeID, char* s) {
    const uint8_t* table = TablesOf(localeID).Lower;
    for (; *s != 0; ++s) *s = char(table[uint8_t(*s)]);
}

void LocaleUpperCase(int32_t localeID, std::string& s) {
    const uint8_t* table = TablesOf(localeID).Upper;
    for (char& c : s) c = char(table[uint8_t(c)]);
}

void LocaleLowerCase(int32_t localeID, std::string& s) {
    const uint8_t* table = TablesOf(localeID).Lower;
    for (char& c : s) c = char(table[uint8_t(c)]);
}

namespace {

UCollator* NamesCollator() {
    static UCollator* const collator = UserCollator(UCOL_SECONDARY);
    return collator;
}

bool PlainAsciiChar(UChar32 c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool PlainAsciiName(std::string_view s) {
    for (char c : s)
        if (!PlainAsciiChar(uint8_t(c))) return false;
    return true;
}

// Whether the user locale's collation rules touch a plain name character, in
// a letter of their own or in a contraction (a locale may make "ccs" the same
// as "cscs", or give i and I other partners). Only where they do not can plain
// names that differ in their letters be told apart without the collator.
bool LocaleTailorsPlainNames() {
    static const bool tailored = [] {
        UErrorCode status = U_ZERO_ERROR;
        USet* set = ucol_getTailoredSet(NamesCollator(), &status);
        if (U_FAILURE(status) || set == nullptr) return true;
        bool touches = false;
        const int32_t items = uset_getItemCount(set);
        for (int32_t i = 0; i < items && !touches; ++i) {
            UChar32 first = 0, last = 0;
            UChar text[64];
            status = U_ZERO_ERROR;
            const int32_t length = uset_getItem(set, i, &first, &last, text, 64, &status);
            if (U_FAILURE(status)) {
                touches = true;  // a string too long to look at: assume the worst
            } else if (length == 0) {
                for (UChar32 c = first; c <= last && c < 0x80 && !touches; ++c) touches = PlainAsciiChar(c);
            } else {
                for (int32_t j = 0; j < length && !touches; ++j) touches = PlainAsciiChar(text[j]);
            }
        }
        uset_close(set);
        return touches;
    }();
    return tailored;
}

bool SameAsciiLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = char(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = char(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

int CompareNames(std::string_view name1, std::string_view name2) {
    return Collate(NamesCollator(), CurrentAnsiCodePageTable(), name1.data(), name1.size(), name2.data(),
                   name2.size());
}

bool SameNames(std::string_view name1, std::string_view name2) {
    // Identical names are the same. Whether two names that match letter for
    // letter in other cases are the same is the collator's to say (case rules
    // differ by locale); two plain ASCII names with different letters are
    // different unless the locale's own rules reach plain letters.
    if (name1 == name2) return true;
    if (!SameAsciiLetters(name1, name2) && PlainAsciiName(name1) && PlainAsciiName(name2) &&
        !LocaleTailorsPlainNames())
        return false;
    return CompareNames(name1, name2) == 0;
}

int CompareUserText(std::string_view s1, std::string_view s2) {
    static UCollator* const collator = UserCollator(UCOL_TERTIARY);
    return Collate(collator, CurrentAnsiCodePageTable(), s1.data(), s1.size(), s2.data(), s2.size());
}

uint32_t LocaleCollationVersion(int32_t localeID) {
    if (localeID == 0) return 0;
    UVersionInfo version;
    ucol_getVersion(FindEntry(localeID)->Sensitive, version);
    return (uint32_t(version[0]) << 24) | (uint32_t(version[1]) << 16) | (uint32_t(version[2]) << 8) |
           uint32_t(version[3]);
}

}  // namespace os
