/*
 * Holds what the export filters share: replacing a file, choosing a filter class by format, the
 * list of registered components, and helpers that turn display items into rows and strings. The
 * component list stores bare pointers and owns nothing; a component enters it in its constructor
 * and leaves in its destructor. TextRows likewise returns pointers into the page it was given, so
 * the page must outlive the rows.
 */
#include "platform/report/ExportFilter.h"

#include <algorithm>

#include "platform/os/WholeFiles.h"
#include "platform/report/ExportFilters.h"
#include "platform/rtl/Exceptions.h"

namespace report {

// Turns a failed replacement into an exception, so a filter that calls this cannot finish normally
// without its file.
void TQRExportFilter::WriteFile(const std::string& path, const std::string& bytes) const {
    if (!os::ReplaceWholeFile(path, bytes)) throw rtl::EFCreateError("Cannot create file \"" + path + "\"");
}

std::unique_ptr<TQRExportFilter> CreateExportFilter(TExportFormat format, const std::string& fileName) {
    switch (format) {
        case TExportFormat::PDF: return std::make_unique<TQRPDFFilter>(fileName);
        case TExportFormat::XML: return std::make_unique<TQRXMLFilter>(fileName);
        case TExportFormat::XLS: return std::make_unique<TQRXLSFilter>(fileName);
        case TExportFormat::HTML: return std::make_unique<TQRHTMLFilter>(fileName);
        case TExportFormat::WMF: return std::make_unique<TQRWMFFilter>(fileName);
        case TExportFormat::CSV: return std::make_unique<TQRCSVFilter>(fileName);
        case TExportFormat::Text: return std::make_unique<TQRTextFilter>(fileName);
        case TExportFormat::RTF: return std::make_unique<TQRRTFFilter>(fileName);
    }
    // Reached only for a value outside the enumerators. The switch has no default, which lets
    // compilers warn when a new format lacks a case.
    return nullptr;
}

namespace {
// The vector is built on first use, so components that are static objects in other source files
// can register during start-up whatever the order of initialisation.
std::vector<TQRExportFilterComponent*>& Library() {
    static std::vector<TQRExportFilterComponent*> library;
    return library;
}
}  // namespace

TQRExportFilterComponent::TQRExportFilterComponent(TExportFormat format) : format_(format) {
    Library().push_back(this);
}

TQRExportFilterComponent::~TQRExportFilterComponent() {
    auto& library = Library();
    // The remaining components keep their order, but those after the removed one move down one
    // position.
    library.erase(std::remove(library.begin(), library.end(), this), library.end());
}

const std::vector<TQRExportFilterComponent*>& ExportFilterLibrary() { return Library(); }

std::string ItemText(const TDisplayItem& item) {
    std::string text;
    for (size_t i = 0; i < item.Lines.size(); ++i) text += (i ? "\n" : "") + item.Lines[i];
    return text;
}

std::vector<std::vector<const TDisplayItem*>> TextRows(const TQRPageList& page) {
    std::vector<const TDisplayItem*> items;
    // Items without text stay in their rows as empty cells, so that the cells
    // of a row stand under their column titles.
    for (const TDisplayItem& item : page.Items)
        if (item.Kind == TItemKind::Text) items.push_back(&item);
    // The grouping below compares an item only with the latest row, so it needs the items by
    // rising top. Stability keeps the printed order among equal tops.
    std::stable_sort(items.begin(), items.end(),
                     [](const TDisplayItem* a, const TDisplayItem* b) { return a->Rect.Top < b->Rect.Top; });
    std::vector<std::vector<const TDisplayItem*>> rows;
    int32_t rowTop = 0, rowHeight = 0;
    for (const TDisplayItem* item : items) {
        int32_t height = item->LineHeight;
        // Doubling the distance avoids halving integers. With a row at 1000 and heights of 400, a
        // top of 1150 joins (300 < 400) and 1200 starts a new row (400 is not less). The distance
        // is measured from the row's first item, so a staircase of items cannot drift into one
        // row.
        if (!rows.empty() && 2 * (item->Rect.Top - rowTop) < std::min(rowHeight, height)) {
            rows.back().push_back(item);
            rowHeight = std::min(rowHeight, height);
            continue;
        }
        rows.push_back({item});
        rowTop = item->Rect.Top;
        rowHeight = height;
    }
    // A row of nothing but empty items shows nothing.
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [](const std::vector<const TDisplayItem*>& row) {
                                  return std::all_of(row.begin(), row.end(),
                                                     [](const TDisplayItem* item) { return ItemText(*item).empty(); });
                              }),
               rows.end());
    // Sorting by left edge has to wait until the rows are settled, as the grouping depends on the
    // order by top.
    for (auto& row : rows)
        std::stable_sort(row.begin(), row.end(),
                         [](const TDisplayItem* a, const TDisplayItem* b) { return a->Rect.Left < b->Rect.Left; });
    return rows;
}

// The sign is written separately because integer division drops it for small values: -50 / 100 is
// 0, yet the result must be "-0.50".
std::string MmText(int32_t hundredths) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%d.%02d", hundredths < 0 ? "-" : "", std::abs(hundredths) / 100,
                  std::abs(hundredths) % 100);
    return buf;
}

// Code points below 0x80 and from 0xA0 to 0xFF map to themselves. For the rest, the position in
// the table plus 0x80 is the byte: 0x2019 stands at index 18 and gives 0x92. A zero entry marks a
// byte without a character.
int CodePage1252(char32_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<int>(c);
    static const char32_t high[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    for (int i = 0; i < 32; ++i)
        if (high[i] != 0 && high[i] == c) return 0x80 + i;
    return -1;
}

std::u32string Utf8ToCodePoints(const std::string& text) {
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length; 0 means a stray continuation byte or an
        // impossible lead.
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + static_cast<size_t>(len) > text.size()) { out += U'\uFFFD'; ++i; continue; }
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        bool ok = true;
        for (int k = 1; k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
            if ((cc & 0xC0) != 0x80) { ok = false; break; }
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Only one byte is skipped after an error, so a valid character right behind a broken
        // sequence is still read. One broken sequence may therefore yield several U+FFFD.
        if (!ok || cp > 0x10FFFF) { out += U'\uFFFD'; ++i; continue; }
        out += cp;
        i += static_cast<size_t>(len);
    }
    return out;
}

std::string Utf8To1252(const std::string& text) {
    std::string out;
    for (char32_t c : Utf8ToCodePoints(text)) {
        int b = CodePage1252(c);
        out += b < 0 ? '?' : static_cast<char>(b);
    }
    return out;
}

}  // namespace report
