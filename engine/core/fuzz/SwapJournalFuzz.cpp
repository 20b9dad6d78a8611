// The journal a restructure, optimise or restore leaves beside a table while
// its files change places: any bytes are parsed; what parses must name a plain
// table name and come back the same through its written form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/core/database/TableSwap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quarry;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    TSwapJournal journal;
    if (!ParseSwapJournal(bytes, journal)) return 0;
    if (journal.NewBase.find_first_of(std::string("/\\\0", 3)) != std::string::npos ||
        journal.NewBase.find("..") != std::string::npos)
        std::abort();
    // A journal of the longest size read back whole may take a byte more when
    // written (its last line break); the engine writes none that long, its
    // table names being no longer than a file name.
    const std::string written = FormatSwapJournal(journal);
    if (written.size() > MaxSwapJournalSize) return 0;
    TSwapJournal again;
    if (!ParseSwapJournal(written, again)) std::abort();
    if (again.Version != journal.Version || again.Table != journal.Table || again.State != journal.State ||
        again.NewBase != journal.NewBase || again.Tail != journal.Tail || again.KeepBackups != journal.KeepBackups ||
        again.OldHas != journal.OldHas || again.NewHas != journal.NewHas || again.Sizes != journal.Sizes ||
        again.Digest != journal.Digest || again.Set != journal.Set)
        std::abort();
    // A commit mark is a plain name in the table's folder.
    if (journal.Set.find_first_of(std::string("/\\\0", 3)) != std::string::npos) std::abort();
    // A new name of the second format is digits and the tail, never digits alone.
    if (journal.Version != 1 && !journal.NewBase.empty() &&
        journal.NewBase.find_first_not_of("0123456789") == std::string::npos)
        std::abort();
    return 0;
}
