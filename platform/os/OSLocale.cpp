// Comparison and case mapping under a locale.
//
// Every locale identifier gets one entry, created on first use and kept for the
// life of the process: two ICU collators (string sort at primary strength, one
// with the case level switched on) and, per code page, the 256-entry upper-case,
// lower-case and character-rank tables. A thread remembers the entry it used
// last, so the hot path takes no lock. Text goes to ICU through a stack buffer
// filled from the code page's byte table; only very long texts allocate.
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

struct TLocaleEntry {
    int32_t ID = 0;
    std::string IcuName;   // empty for locale 0
    std::string Language;  // ICU language code, for the case mapping
    UCollator* Sensitive = nullptr;
    UCollator* Insensitive = nullptr;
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
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, s + i, 8);
        bits |= word;
    }
    for (; i < n; ++i) bits |= uint8_t(s[i]);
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
    return Collate(caseInsensitive ? entry->Insensitive : entry->Sensitive, CurrentAnsiCodePageTable(),
                   s1.data(), n1, s2.data(), n2);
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
    return Collate(caseInsensitive ? entry->Insensitive : entry->Sensitive, CurrentAnsiCodePageTable(), s1, n1,
                   s2, n2);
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
