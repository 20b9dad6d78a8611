/*
 * Keeps the columns of a hand-filled table as one text value in the settings store and puts them
 * back. Load first sets the defaults, then lays the stored order and widths over them; Save turns
 * the header back into the same text. FitToView acts only when Load found nothing stored, which
 * stored_ records, so Load has to run before it. Widths are characters in the store and in the
 * fitting but pixels in the header, and one pair of conversions links the two.
 */
#include "app/forms/ListLayout.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QTableWidget>

#include <algorithm>
#include <cctype>
#include <exception>

#include "platform/ui/IniFile.h"

namespace penwick {

namespace {

constexpr const char* kDelimiter = ";;";
constexpr int kCellMargins = 8;

// Empty pieces are kept and an empty text gives one empty piece, so the result is never empty and
// Load can take parts[0] unchecked.
std::vector<std::string> Split(const std::string& text, const std::string& delimiter) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t at = text.find(delimiter, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + delimiter.size();
    }
}

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

TListLayout::TListLayout(QTableWidget& grid, std::vector<TListColumn> columns)
    : grid_(grid), columns_(std::move(columns)) {}

int TListLayout::CharsToPixels(int chars) const {
    int digit = 0;
    const QFontMetrics metrics(grid_.font());
    for (char c = '0'; c <= '9'; ++c) digit = std::max(digit, metrics.horizontalAdvance(QChar(c)));
    return chars * digit + kCellMargins;
}

// Rounds up, so that a width made by CharsToPixels comes back as the same count: with a digit of 7
// pixels, 10 characters are 78 pixels and (78 - 8 + 6) / 7 is 10 again, while 79 pixels give 11.
int TListLayout::PixelsToChars(int pixels) const {
    const int digit = std::max(1, CharsToPixels(1) - kCellMargins);
    return std::max(1, (pixels - kCellMargins + digit - 1) / digit);
}

void TListLayout::Load(const ui::TIniFile& store, const std::string& section) {
    QHeaderView* header = grid_.horizontalHeader();
    for (int c = 0; c < static_cast<int>(columns_.size()); ++c) {
        header->moveSection(header->visualIndex(c), c);
        grid_.setColumnWidth(c, CharsToPixels(columns_[static_cast<size_t>(c)].Width));
    }
    const std::string value = store.ReadString(section, "Selected", "");
    stored_ = !value.empty();
    if (!stored_) return;
    int position = 0;
    for (const std::string& entry : Split(value, kDelimiter)) {
        const std::vector<std::string> parts = Split(entry, "\t");
        const auto column = std::find_if(columns_.begin(), columns_.end(),
                                         [&](const TListColumn& c) { return Upper(c.Field) == Upper(parts[0]); });
        if (column == columns_.end()) continue;
        const int logical = static_cast<int>(column - columns_.begin());
        if (header->visualIndex(logical) < position) continue;  // named twice: the first one holds
        // The columns placed so far stand at 0 to position - 1; putting the next one at position
        // pushes those not yet named behind it.
        header->moveSection(header->visualIndex(logical), position++);
        int chars = 0;
        if (parts.size() > 1) {
            try {
                chars = std::stoi(parts[1]);
            } catch (const std::exception&) {
                chars = 0;  // an unreadable width keeps the default
            }
        }
        if (chars > 0 && chars <= 1000) grid_.setColumnWidth(logical, CharsToPixels(chars));
    }
}

void TListLayout::FitToView() {
    if (stored_) return;
    const QHeaderView* header = grid_.horizontalHeader();
    const QFontMetrics titles(header->font());
    const int count = std::min(header->count(), static_cast<int>(columns_.size()));
    std::vector<int> chars(static_cast<size_t>(count)), least(static_cast<size_t>(count));
    int widest = 0;
    for (int c = 0; c < count; ++c) {
        const QTableWidgetItem* item = grid_.horizontalHeaderItem(c);
        const QString title = item != nullptr ? item->text() : QString::fromStdString(columns_[size_t(c)].Title);
        chars[size_t(c)] = PixelsToChars(header->sectionSize(c));
        // The title is measured in the header's font but counted in digits of the grid's font, so
        // that it compares with chars.
        least[size_t(c)] = PixelsToChars(titles.horizontalAdvance(title) + kCellMargins);
        if (columns_[size_t(c)].Text) widest = std::max(widest, chars[size_t(c)]);
    }
    // A text column takes the cap unless its title needs more or it is narrower already: widths 20
    // and 15 with titles of 6 and 9 become 8 and 9 under a cap of 8.
    auto widthOf = [&](int c, int cap) {
        const size_t i = static_cast<size_t>(c);
        return columns_[i].Text ? std::min(chars[i], std::max(cap, least[i])) : chars[i];
    };
    auto totalAt = [&](int cap) {
        int total = 0;
        for (int c = 0; c < count; ++c) total += CharsToPixels(widthOf(c, cap));
        return total;
    };
    const int room = grid_.viewport()->width();
    if (room <= 0 || totalAt(widest) <= room) return;
    // The first cap that fits is the widest one that does. The search ends at 1 even if the total
    // is still too wide, and without text columns widest is 0, so nothing changes.
    int cap = widest;
    while (cap > 1 && totalAt(cap) > room) --cap;
    for (int c = 0; c < count; ++c)
        if (widthOf(c, cap) < chars[size_t(c)]) grid_.setColumnWidth(c, CharsToPixels(widthOf(c, cap)));
}

void TListLayout::Save(ui::TIniFile& store, const std::string& section) const {
    const QHeaderView* header = grid_.horizontalHeader();
    std::string value;
    for (int visual = 0; visual < header->count(); ++visual) {
        // Entries follow the display order because Load places them in the order it reads them; of
        // each entry it uses just the field and the width.
        const int logical = header->logicalIndex(visual);
        if (logical < 0 || logical >= static_cast<int>(columns_.size())) continue;
        const TListColumn& column = columns_[static_cast<size_t>(logical)];
        if (!value.empty()) value += kDelimiter;
        value += column.Field + "\t" + std::to_string(PixelsToChars(header->sectionSize(logical))) + "\t" +
                 column.Title + "\tF";
    }
    store.WriteString(section, "Selected", value);
}

}  // namespace penwick
