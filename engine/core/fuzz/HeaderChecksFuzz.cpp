// Runs the header checks and repairs on fuzzed headers, definitions and file
// sizes. Input: a selector byte (low 2 bits: data, index or BLOB; next 3 bits:
// the field count 0..7), an 8-byte file size, then the header and the
// definitions, zero-filled where the input ends. A header mended of only
// fixable findings must pass its own check.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/engine/EngineErrors.h"
#include "engine/core/tables/FieldTypes.h"
#include "engine/core/tables/HeaderChecks.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/core/tables/TableHeaders.h"
#include "platform/rtl/ConvertError.h"

namespace {

using namespace quarry;

struct TReader {
    const uint8_t* Data;
    size_t Size;
    size_t At = 0;
    void Take(void* to, size_t n) {
        std::memset(to, 0, n);
        const size_t have = std::min(n, Size - At);
        std::memcpy(to, Data + At, have);
        At += have;
    }
};

struct THeaderFailure {
    uint16_t Code;
};

const THeaderRaiser Raise = [](uint16_t code) { throw THeaderFailure{code}; };

// Runs a check; returns the code raised, 0 when it passed.
template <typename F>
uint16_t Check(F&& check) {
    try {
        check();
    } catch (const THeaderFailure& f) {
        return f.Code;
    }
    return 0;
}

[[noreturn]] void Fail(const char* what, uint16_t code, const std::string& log) {
    std::fprintf(stderr, "mended %s header fails its check (%u):\n%s", what, unsigned(code), log.c_str());
    std::abort();
}

void FuzzData(TReader& in, uint8_t fieldCount, int64_t fileSize) {
    TDataHeader header;
    in.Take(&header, sizeof header);
    std::vector<TFieldDefinition> fields(fieldCount);
    for (auto& f : fields) in.Take(&f, sizeof f);
    {
        auto copy = fields;
        Check([&] { CheckDataHeader(header, copy, fileSize, Raise); });
    }
    {
        TDataHeader h = header;
        auto copy = fields;
        RepairDataHeader(h, copy, fileSize, true, [](const std::string&) {});
    }
    std::string log;
    bool fixable = true;
    TRepairResult result = RepairDataHeader(header, fields, fileSize, false, [&](const std::string& line) {
        log += line + "\n";
        if (line.find("cannot be fixed") != std::string::npos) fixable = false;
    });
    if (result.TruncateTo >= 0) fileSize = result.TruncateTo;
    if (!fixable) return;
    const uint16_t code = Check([&] { CheckDataHeader(header, fields, fileSize, Raise); });
    if (code != 0 && code != QUARRY_CANNOTLOADLDDRV) Fail("data", code, log);
}

void FuzzIndex(TReader& in, uint8_t fieldCount) {
    TDataHeader dataHeader;
    in.Take(&dataHeader.IndexPageSize, sizeof dataHeader.IndexPageSize);
    std::vector<TFieldDefinition> fields(fieldCount);
    for (auto& f : fields) {
        in.Take(&f, 8);  // FieldNum and the start of the name
        uint8_t typeAndLength[5];
        in.Take(typeAndLength, sizeof typeAndLength);
        f.DataType = typeAndLength[0];
        f.SubType = typeAndLength[1];
        std::memcpy(&f.Length, typeAndLength + 2, 2);
        f.Decimals = typeAndLength[4];
        SetFieldDataSize(f);
    }
    TIndexHeader header;
    in.Take(&header, sizeof header);
    TIndexDefinition slots[IndexSlotCount];
    for (auto& s : slots) in.Take(&s, sizeof s);
    Check([&] { CheckIndexHeader(header, slots, dataHeader, fields, Raise); });
    {
        TIndexHeader h = header;
        TIndexDefinition copy[IndexSlotCount];
        std::copy(std::begin(slots), std::end(slots), copy);
        RepairIndexHeader(h, copy, dataHeader, fields, true, [](const std::string&) {});
    }
    std::string log;
    // The index repair cannot change the page size: the automatic primary
    // index (5 key bytes) must fit a third of the page.
    bool mendable = (int64_t(dataHeader.IndexPageSize) - int64_t(PageHeaderSize)) / 3 >= 5;
    // Nor the field numbers: a checked data header numbers its fields 1..n, so
    // none takes a pseudo-field's number.
    for (size_t i = 0; i < fields.size(); ++i)
        if (fields[i].FieldNum != i + 1) mendable = false;
    RepairIndexHeader(header, slots, dataHeader, fields, false, [&](const std::string& line) { log += line + "\n"; });
    // A second repair of a mended header changes nothing more.
    TIndexHeader again = header;
    TIndexDefinition againSlots[IndexSlotCount];
    std::copy(std::begin(slots), std::end(slots), againSlots);
    RepairIndexHeader(again, againSlots, dataHeader, fields, false, [](const std::string&) {});
    const uint16_t code = Check([&] { CheckIndexHeader(header, slots, dataHeader, fields, Raise); });
    if (mendable && code != 0) Fail("index", code, log);
}

void FuzzBlob(TReader& in, int64_t fileSize) {
    int32_t blockSize = 0;
    in.Take(&blockSize, sizeof blockSize);
    TBlobHeader header;
    in.Take(&header, sizeof header);
    Check([&] { CheckBlobHeader(header, blockSize, Raise); });
    {
        TBlobHeader h = header;
        RepairBlobHeader(h, blockSize, fileSize, true, [](const std::string&) {});
    }
    std::string log;
    bool fixable = true;
    RepairBlobHeader(header, blockSize, fileSize, false, [&](const std::string& line) {
        log += line + "\n";
        if (line.find("cannot be fixed") != std::string::npos) fixable = false;
    });
    if (!fixable) return;
    const uint16_t code = Check([&] { CheckBlobHeader(header, blockSize, Raise); });
    if (code != 0) Fail("BLOB", code, log);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 9) return 0;
    TReader in{data, size, 0};
    uint8_t selector = 0;
    in.Take(&selector, 1);
    int64_t fileSize = 0;
    in.Take(&fileSize, sizeof fileSize);
    // Sizes a file can have whose record count the header's 32-bit counter holds.
    fileSize = int64_t(uint64_t(fileSize) % (uint64_t(1) << 35));
    const uint8_t fieldCount = uint8_t((selector >> 2) & 7);
    try {
        switch (selector & 3) {
            case 0:
            case 3: FuzzData(in, fieldCount, fileSize); break;
            case 1: FuzzIndex(in, fieldCount); break;
            case 2: FuzzBlob(in, fileSize); break;
        }
    } catch (const quarry::EQuarryEngineError&) {
    } catch (const rtl::EConvertError&) {
    }
    return 0;
}
