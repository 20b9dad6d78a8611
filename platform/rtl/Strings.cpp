/*
 * Keeps lists of text lines and converts them to and from line-broken text, comma text and files.
 * The base class does its work through virtual primitives such as Get, Insert and Clear, which the
 * string list supplies over a vector, adding a sorted mode with binary search. Changes are
 * reported through Changed, which fires OnChange at once or, between BeginUpdate and EndUpdate,
 * only notes them, so a bulk operation notifies once. Loading picks the encoding from the
 * byte-order mark and hands the text to SetText; saving writes Text in the ANSI code page.
 */
#include "platform/rtl/Strings.h"

#include <algorithm>
#include <cctype>

#include "platform/os/AnsiCodePage.h"
#include "platform/os/Utf8.h"
#include "platform/rtl/ScopeGuard.h"

namespace rtl {
namespace {

// The inner cast is needed because tolower is undefined for the negative values a signed char
// gives for bytes from 0x80 up.
unsigned char Fold(char c) { return static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c))); }

bool NeedsQuotes(const std::string& item) {
    // Without the quotes, a list of one empty item would read back as an empty list.
    if (item.empty()) return true;
    for (char c : item)
        if (static_cast<unsigned char>(c) <= ' ' || c == ',' || c == '"') return true;
    return false;
}

using os::AppendUtf8;

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const std::vector<uint8_t>& bytes, size_t start, bool bigEndian) {
    std::string out;
    auto unit = [&](size_t i) -> char16_t {
        return bigEndian ? static_cast<char16_t>(bytes[i] << 8 | bytes[i + 1])
                         : static_cast<char16_t>(bytes[i + 1] << 8 | bytes[i]);
    };
    // An odd last byte is ignored.
    for (size_t i = start; i + 1 < bytes.size(); i += 2) {
        char32_t cp = unit(i);
        // A pair needs bytes up to i + 3. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600, and the extra step skips the low half. If the next unit is no low half, it is
        // not consumed and is decoded on its own in the next round.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 3 < bytes.size()) {
            const char16_t low = unit(i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            } else {
                cp = 0xFFFD;
            }
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

}  // namespace

// Compares folded bytes as unsigned values; when one text is the start of the other, the shorter
// comes first, so "ab" against "ABC" gives -1.
int CompareText(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (a[i] == b[i]) continue;  // equal bytes fold alike
        const unsigned char x = Fold(a[i]), y = Fold(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Bytes fold one to one, so texts of other lengths never match.
bool SameText(std::string_view a, std::string_view b) { return a.size() == b.size() && CompareText(a, b) == 0; }

// --- TStrings

void TStrings::Put(int index, const std::string& s) {
    BeginUpdate();
    // The guard also ends the update when Delete or Insert throws; otherwise the count would stay
    // above zero and OnChange would keep silent.
    rtl::TFinally restore{[&] { EndUpdate(); }};
    Delete(index);
    Insert(index, s);
}

int TStrings::IndexOf(std::string_view s) const {
    for (int i = 0; i < Count(); ++i)
        if (SameText(Get(i), s)) return i;
    return -1;
}

int TStrings::Add(const std::string& s) {
    const int index = Count();
    Insert(index, s);
    return index;
}

void TStrings::AddStrings(const TStrings& other) {
    BeginUpdate();
    rtl::TFinally restore{[&] { EndUpdate(); }};
    for (int i = 0; i < other.Count(); ++i) Add(other.Get(i));
}

void TStrings::Assign(const TStrings& other) {
    // Clear would empty the source as well if both were the same list.
    if (&other == this) return;
    BeginUpdate();
    rtl::TFinally restore{[&] { EndUpdate(); }};
    Clear();
    for (int i = 0; i < other.Count(); ++i) Add(other.Get(i));
}

std::vector<std::string> TStrings::ToVector() const {
    std::vector<std::string> v;
    for (int i = 0; i < Count(); ++i) v.push_back(Get(i));
    return v;
}

std::string TStrings::Text() const {
    std::string text;
    for (int i = 0; i < Count(); ++i) {
        text += Get(i);
        // Ending the last line too keeps empty lines: a list with one empty item gives a lone CR
        // LF, which SetText reads back as one empty item.
        text += "\r\n";
    }
    return text;
}

void TStrings::SetText(std::string_view text) {
    BeginUpdate();
    rtl::TFinally restore{[&] { EndUpdate(); }};
    Clear();
    size_t start = 0, i = 0;
    while (i < text.size()) {
        const char c = text[i];
        // For "a", CR LF, LF, "b" this adds "a" at the CR and steps over its LF, adds an empty
        // line at the second LF, and leaves "b" for the test after the loop. Lines go through Add,
        // so a sorted list orders them and applies its rule for duplicates.
        if (c == '\r' || c == '\n') {
            Add(std::string(text.substr(start, i - start)));
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = ++i;
        } else {
            ++i;
        }
    }
    if (start < text.size()) Add(std::string(text.substr(start)));
}

std::string TStrings::CommaText() const {
    std::string text;
    for (int i = 0; i < Count(); ++i) {
        if (i > 0) text += ',';
        const std::string item = Get(i);
        if (!NeedsQuotes(item)) {
            text += item;
            continue;
        }
        // The item a"b is written as "a""b".
        text += '"';
        for (char c : item) {
            if (c == '"') text += '"';
            text += c;
        }
        text += '"';
    }
    return text;
}

void TStrings::SetCommaText(std::string_view text) {
    // The cast keeps UTF-8 bytes from 0x80 up from counting as blanks where char is signed.
    auto blank = [&](size_t i) { return static_cast<unsigned char>(text[i]) <= ' '; };
    BeginUpdate();
    try {
        Clear();
        size_t i = 0;
        while (i < text.size() && blank(i)) ++i;
        // Each round takes one item and then at most one comma, with blanks skipped around it, so
        // a blank alone also separates items: a b,,"c,d" gives a, b, an empty item and c,d. An
        // empty unquoted item can only stand before a comma, which the round then consumes, so the
        // loop always moves on.
        while (i < text.size()) {
            std::string item;
            if (text[i] == '"') {
                ++i;
                while (i < text.size()) {
                    if (text[i] == '"') {
                        // A doubled quote adds one quote and stays inside the item; a single one
                        // closes it. With no closing quote the item runs to the end of the text.
                        if (i + 1 < text.size() && text[i + 1] == '"') {
                            item += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    item += text[i++];
                }
            } else {
                while (i < text.size() && text[i] != ',' && !blank(i)) item += text[i++];
            }
            Add(item);
            while (i < text.size() && blank(i)) ++i;
            if (i < text.size() && text[i] == ',') {
                ++i;
                // A comma at the end has an empty item after it, which the loop condition would
                // miss: "a," gives a and an empty item. The test after the blanks below does the
                // same for "a, ".
                if (i == text.size()) {
                    Add(std::string());
                    break;
                }
                while (i < text.size() && blank(i)) ++i;
                if (i == text.size()) Add(std::string());
            }
        }
    } catch (...) {
        // Balances BeginUpdate before the exception goes on; the items added so far stay in the
        // list.
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TStrings::LoadFromStream(TStream& stream) {
    const std::vector<uint8_t> bytes = stream.ReadAll();
    std::string text;
    // The mark itself is dropped. UTF-8 bytes are taken as they are, and bytes without a mark are
    // converted as ANSI even if they happen to be UTF-8.
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
        text.assign(bytes.begin() + 3, bytes.end());
    else if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE)
        text = Utf16ToUtf8(bytes, 2, false);
    else if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF)
        text = Utf16ToUtf8(bytes, 2, true);
    else
        text = os::AnsiToUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    SetText(text);
}

void TStrings::SaveToStream(TStream& stream) const {
    const std::string ansi = os::Utf8ToAnsi(Text());
    stream.WriteBuffer(ansi.data(), static_cast<int64_t>(ansi.size()));
}

void TStrings::LoadFromFile(const std::string& fileName) {
    TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(file);
}

void TStrings::SaveToFile(const std::string& fileName) const {
    TFileStream file(fileName, fmCreate);
    SaveToStream(file);
}

void TStrings::BeginUpdate() { ++FUpdateCount; }

void TStrings::EndUpdate() {
    // An EndUpdate without its BeginUpdate is ignored, so the count cannot go negative.
    if (FUpdateCount == 0) return;
    if (--FUpdateCount == 0 && FChangedInUpdate) {
        // Cleared before the handler runs, so an update begun inside the handler does not report
        // the old change again.
        FChangedInUpdate = false;
        if (OnChange) OnChange(this);
    }
}

void TStrings::Changed() {
    if (FUpdateCount > 0) {
        FChangedInUpdate = true;
        return;
    }
    if (OnChange) OnChange(this);
}

// --- TStringList

TStringList::TStringList(std::vector<std::string> lines) : FList(std::move(lines)) {}

void TStringList::Check(int index) const {
    if (index < 0 || index >= Count()) throw EListError::IndexOutOfBounds(index);
}

std::string TStringList::Get(int index) const {
    Check(index);
    return FList[index];
}

void TStringList::Put(int index, const std::string& s) {
    if (FSorted) throw EListError("Operation not allowed on sorted list");
    Check(index);
    FList[index] = s;
    Changed();
}

void TStringList::Insert(int index, const std::string& s) {
    if (FSorted) throw EListError("Operation not allowed on sorted list");
    // An index equal to Count is allowed and appends, which Check would refuse; TStrings::Add
    // relies on it.
    if (index < 0 || index > Count()) throw EListError::IndexOutOfBounds(index);
    FList.insert(FList.begin() + index, s);
    Changed();
}

void TStringList::Delete(int index) {
    Check(index);
    FList.erase(FList.begin() + index);
    Changed();
}

void TStringList::Clear() {
    // Clearing an empty list is no change and fires nothing.
    if (FList.empty()) return;
    FList.clear();
    Changed();
}

int TStringList::IndexOf(std::string_view s) const {
    if (!FSorted) return TStrings::IndexOf(s);
    int index = 0;
    return Find(s, index) ? index : -1;
}

int TStringList::Add(const std::string& s) {
    if (!FSorted) {
        FList.push_back(s);
        Changed();
        return Count() - 1;
    }
    int index = 0;
    if (Find(s, index)) {
        // With dupIgnore the caller gets the index of the line already there, and nothing changes.
        // With dupAccept the new line goes in before its equals.
        if (Duplicates == TDuplicates::dupIgnore) return index;
        if (Duplicates == TDuplicates::dupError) throw EListError("String list does not allow duplicates");
    }
    FList.insert(FList.begin() + index, s);
    Changed();
    return index;
}

void TStringList::SetSorted(bool sorted) {
    if (sorted == FSorted) return;
    // The lines must be in order before the flag is set, since Find depends on it. Switching the
    // flag off leaves them as they stand.
    if (sorted) Sort();
    FSorted = sorted;
}

void TStringList::Sort() {
    // Stable, so lines that differ only in case keep their order.
    std::stable_sort(FList.begin(), FList.end(),
                     [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
    Changed();
}

// Binary search that needs the lines in CompareText order. Lines before low are less than s and
// lines after high are not less, so low ends where s is or belongs. With dupAccept a match keeps
// searching to the left: for b in a, b, b, c it meets index 1, tries 0 and ends at 1, the first
// equal line. Otherwise setting low to mid ends the loop at the match.
bool TStringList::Find(std::string_view s, int& index) const {
    int low = 0, high = Count() - 1;
    bool found = false;
    while (low <= high) {
        const int mid = (low + high) / 2;
        const int c = CompareText(FList[mid], s);
        if (c < 0) {
            low = mid + 1;
        } else {
            high = mid - 1;
            if (c == 0) {
                found = true;
                if (Duplicates != TDuplicates::dupAccept) low = mid;
            }
        }
    }
    index = low;
    return found;
}

}  // namespace rtl
