#include "app/forms/GridFit.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QTableView>

#include <algorithm>
#include <vector>

#include "platform/db/DataSet.h"
#include "platform/db/DataSource.h"
#include "platform/db/Field.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/DateTimeText.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/ui/DBGrid.h"

namespace penwick {

namespace {

// The least a name or memo column keeps when the titles do not all fit.
constexpr int kLeastTextChars = 4;

}  // namespace

int DateColumnChars(const ui::DBGrid& grid) {
    const QString sample =
        QString::fromStdString(rtl::DateToStr(rtl::EncodeDate(2026, 12, 28), rtl::GetFormatSettings()));
    const int needed = QFontMetrics(grid.View()->font()).horizontalAdvance(sample) + grid.CellMargins();
    int chars = 1;
    while (grid.CharsToPixels(chars) < needed && chars < 100) ++chars;
    return chars;
}

void FitColumnsToView(ui::DBGrid& grid, const std::vector<std::string>& readable, int readableChars) {
    QTableView* view = grid.View();
    QHeaderView* header = view->horizontalHeader();
    const int room = view->viewport()->width();
    // Worked in whole characters: the grid keeps a column's width as
    // characters and lays it out again from them.
    struct TColumn {
        int Index, Chars, Least;
        bool Text;  // names and memos give way before dates and amounts
    };
    db::TDataSet* data = grid.DataSource() != nullptr ? grid.DataSource()->DataSet() : nullptr;
    auto fieldOf = [&](int index) -> const db::TField* {
        if (data == nullptr || index >= static_cast<int>(grid.Columns().size())) return nullptr;
        return data->FindField(grid.Columns()[static_cast<size_t>(index)].FieldName);
    };
    auto isDate = [&](int index) {
        const db::TField* f = fieldOf(index);
        return f != nullptr && (f->DataType() == db::ftDate || f->DataType() == db::ftDateTime);
    };
    const int dateChars = DateColumnChars(grid);
    auto isText = [&](int index) {
        if (data == nullptr || index >= static_cast<int>(grid.Columns().size())) return true;
        const db::TField* f = data->FindField(grid.Columns()[static_cast<size_t>(index)].FieldName);
        return f == nullptr || f->DataType() == db::ftString || f->DataType() == db::ftWideString ||
               f->DataType() == db::ftFixedChar || f->DataType() == db::ftMemo;
    };
    struct TInfo {
        int Index, Chars, Title;
        bool Text, Keep;
    };
    std::vector<TInfo> infos;
    int total = 0;
    const QFontMetrics metrics(grid.TitleFont);
    const int margins = grid.CellMargins();
    for (int i = 0; i < header->count(); ++i) {
        if (header->isSectionHidden(i)) continue;
        const QString title = view->model()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
        int least = grid.PixelsToChars(metrics.horizontalAdvance(title) + margins + 4);
        if (isDate(i)) least = std::max(least, dateChars);
        const bool keep = i < static_cast<int>(grid.Columns().size()) &&
                          std::find(readable.begin(), readable.end(), grid.Columns()[size_t(i)].FieldName) != readable.end();
        infos.push_back({i, grid.PixelsToChars(header->sectionSize(i)), least, isText(i), keep});
        total += header->sectionSize(i);
    }
    if (room <= 0 || total <= room) return;
    // A column kept readable gives way like a date or an amount, down to
    // floor characters; floor 0 treats it as any text column.
    auto columnsAt = [&](int floor) {
        std::vector<TColumn> columns;
        for (const TInfo& c : infos) {
            const bool keep = c.Keep && floor > 0;
            columns.push_back({c.Index, c.Chars, keep ? std::max(c.Title, std::min(c.Chars, floor)) : c.Title,
                               c.Text && !keep});
        }
        return columns;
    };
    // First the text columns alone are cut down to one common width; only
    // when they are down to their titles do the dates and amounts follow; when
    // even that is too wide, the text columns go on below their titles (which
    // the header then cuts short) down to a few characters.
    enum TStage { TextToTitles, OthersToTitles, TextBelowTitles };
    auto widthOf = [&](const TColumn& c, int cap, TStage stage) {
        switch (stage) {
            case TextToTitles: return c.Text ? std::min(c.Chars, std::max(cap, c.Least)) : c.Chars;
            case OthersToTitles: return std::min(c.Chars, c.Text ? c.Least : std::max(cap, c.Least));
            case TextBelowTitles: break;
        }
        return std::min(c.Chars, c.Text ? std::max(cap, std::min(c.Least, kLeastTextChars)) : c.Least);
    };
    auto widthAt = [&](const std::vector<TColumn>& columns, int cap, TStage stage) {
        int width = 0;
        for (const TColumn& c : columns) width += grid.CharsToPixels(widthOf(c, cap, stage));
        return width;
    };
    struct TPlan {
        std::vector<TColumn> Columns;
        TStage Stage;
        int Cap;
        bool Fits;
    };
    auto planFor = [&](std::vector<TColumn> columns) {
        int widest = 0;
        for (const TColumn& c : columns) widest = std::max(widest, c.Chars);
        TStage stage = TextToTitles;
        int cap = widest;
        for (TStage next : {TextToTitles, OthersToTitles, TextBelowTitles}) {
            stage = next;
            cap = widest;
            while (cap > 0 && widthAt(columns, cap, stage) > room) --cap;
            if (widthAt(columns, cap, stage) <= room) break;
        }
        const bool fits = widthAt(columns, cap, stage) <= room && stage != TextBelowTitles;
        return TPlan{std::move(columns), stage, cap, fits};
    };
    // The widest floor at which every title still shows whole; else none.
    TPlan plan = planFor(columnsAt(0));
    for (int floor = readable.empty() ? 0 : readableChars; floor > 0; --floor) {
        TPlan kept = planFor(columnsAt(floor));
        if (kept.Fits) {
            plan = std::move(kept);
            break;
        }
    }
    for (const TColumn& c : plan.Columns)
        if (widthOf(c, plan.Cap, plan.Stage) < c.Chars)
            header->resizeSection(c.Index, grid.CharsToPixels(widthOf(c, plan.Cap, plan.Stage)));
}

}  // namespace penwick
