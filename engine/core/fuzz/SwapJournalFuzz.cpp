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
    TSwapJournal again;
    if (!ParseSwapJournal(FormatSwapJournal(journal), again)) std::abort();
    if (again.State != journal.State || again.NewBase != journal.NewBase || again.KeepBackups != journal.KeepBackups ||
        again.OldHas != journal.OldHas || again.NewHas != journal.NewHas)
        std::abort();
    return 0;
}
