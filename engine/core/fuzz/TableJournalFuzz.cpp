// The reader of a flush journal on fuzzed bytes. With an odd first byte the
// rest gets the journal's digest and end mark appended, so that the fuzzer
// reaches the entries. A journal that parses holds at most three files, each
// numbered below three, with sizes and positions not negative, and nothing of
// it lies beyond the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/core/database/TableCommitUndo.h"
#include "engine/core/routines/MD5.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::vector<uint8_t> bytes(data + 1, data + size);
    if (data[0] & 1) {
        const quarry::TMD5Digest digest = quarry::MD5Digest(bytes.data(), bytes.size());
        const uint8_t* d = reinterpret_cast<const uint8_t*>(&digest);
        bytes.insert(bytes.end(), d, d + 16);
        bytes.insert(bytes.end(), {'D', 'O', 'N', 'E'});
    }
    std::vector<quarry::TTableCommitUndo::TJournalEntry> entries;
    if (!quarry::TTableCommitUndo::ParseJournal(bytes.data(), bytes.size(), 3, entries)) return 0;
    size_t total = 0;
    if (entries.size() > 3) std::abort();
    for (const auto& entry : entries) {
        if (entry.FileNumber >= 3 || entry.Size < 0) std::abort();
        total += entry.Header.size();
        for (const auto& [position, old] : entry.Blocks) {
            if (position < 0) std::abort();
            total += old.size();
        }
    }
    if (total > bytes.size()) std::abort();
    return 0;
}
