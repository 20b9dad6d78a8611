// The commit record and the commit mark found beside tables, on fuzzed bytes.
// With an odd first byte the rest gets the digest and end mark appended, so
// that the fuzzer reaches the members. What parses names only plain file
// names, holds no more than the input, and comes back byte for byte through
// its written form.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/core/database/CommitRecord.h"
#include "engine/core/routines/MD5.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quarry;
    if (size == 0) return 0;
    std::vector<uint8_t> bytes(data + 1, data + size);
    if (data[0] & 1) {
        const TMD5Digest digest = MD5Digest(bytes.data(), bytes.size());
        const uint8_t* d = reinterpret_cast<const uint8_t*>(&digest);
        bytes.insert(bytes.end(), d, d + 16);
        bytes.insert(bytes.end(), {'D', 'O', 'N', 'E'});
    }
    TCommitRecord record;
    if (DecodeCommitRecord(bytes.data(), bytes.size(), record)) {
        size_t total = 0;
        for (const TCommitMember& member : record.Members) {
            if (!ValidCommitFileName(member.DataFileName)) std::abort();
            total += member.DataFileName.size() + member.Journal.size();
        }
        if (record.Members.empty() || record.Members.size() > MaxCommitMembers || total > bytes.size()) std::abort();
        if (EncodeCommitRecord(record) != bytes) std::abort();
    }
    TCommitMark mark;
    if (DecodeCommitMark(bytes.data(), bytes.size(), mark)) {
        if (!ValidCommitFileName(mark.RecordFileName)) std::abort();
        if (EncodeCommitMark(mark) != bytes) std::abort();
    }
    return 0;
}
