// Opens a table's data, index and BLOB file from arbitrary bytes (memory files),
// reads records, pages and blocks through the cache, and checks and repairs the
// headers. Input: a flag byte, a byte choosing the index slot for pages, two
// 16-bit lengths (data, index), then the data bytes, the index bytes and the
// BLOB bytes. Flag bit 0 stamps the current version and signature into each
// header so that the fuzzer reaches past them; bit 1 makes the table encrypted
// (with bit 0 its digest is the accepted one). Engine errors are the allowed
// outcome; a data header mended of fixable findings must pass its own check.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/tables/BlobFile.h"
#include "engine/core/files/CacheCursor.h"
#include "engine/core/tables/DataFile.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/engine/EngineInstance.h"
#include "engine/core/tables/IndexFile.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/core/tables/TableHeaders.h"
#include "platform/rtl/ConvertError.h"
#include "tests/support/CacheTableDouble.h"

namespace {

using namespace quarry;

struct TFuzzTable : testsupport::TCacheTableDouble {
    TFuzzTable() : TCacheTableDouble("fuzzed", "db", true) {}
};

// Whole 8-byte blocks XORed with a fixed key; one password digest is accepted.
struct TFuzzCipher : ITableCipher {
    TMD5Digest Accepted = MD5Digest(std::string("secret"));
    static void Code(uint8_t* buffer, size_t length) {
        for (size_t i = 0; i + 8 <= length; i += 8)
            for (size_t j = 0; j < 8; ++j) buffer[i + j] ^= uint8_t(0xA5 + j * 17);
    }
    void EncryptBuffer(uint8_t* buffer, size_t length) override { Code(buffer, length); }
    void DecryptBuffer(uint8_t* buffer, size_t length) override { Code(buffer, length); }
    bool VerifyDigest(const TMD5Digest& stored) override {
        TMD5Digest plain = stored;
        Code(plain.Bytes, 16);
        return MD5Equal(plain, Accepted);
    }
};

TDataEngine& Engine() {
    static TQuarryEngineInstance* instance = [] {
        auto* created = new TQuarryEngineInstance;
        created->Engine().Initialize("quarry.lck");
        return created;
    }();
    return instance->Engine();
}

// Stamps version and signature at the header's common place (bytes 8..24).
void StampHeader(std::vector<uint8_t>& bytes, bool enciphered) {
    if (bytes.size() < 25) return;
    enciphered = enciphered && bytes.size() >= TableHeaderSize;
    if (enciphered) TFuzzCipher::Code(bytes.data(), TableHeaderSize);
    bytes[8] = CurrentTableVersion;
    std::memcpy(bytes.data() + 9, Engine().SignatureDigest().Bytes, 16);
    if (enciphered) TFuzzCipher::Code(bytes.data(), TableHeaderSize);
}

void WriteMemoryFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    TEngineFile file;
    file.SetInMemory(true);
    file.SetFileName(name);
    file.CreateFile();
    if (!bytes.empty()) file.Write(bytes.data(), int32_t(bytes.size()));
    file.CloseFile();
}

void DeleteMemoryFile(const std::string& name) {
    TEngineFile file;
    file.SetInMemory(true);
    file.SetFileName(name);
    try {
        file.DeleteFile();
    } catch (const EQuarryEngineError&) {
    }
}

template <typename F>
void Allowed(F&& action) {
    try {
        action();
    } catch (const EQuarryEngineError&) {
    } catch (const rtl::EConvertError&) {
    }
}

// Reads up to count blocks from the start and changes nothing.
void ReadBlocks(TBufferedFile& file, int32_t definitionPos, int32_t count,
                void (*look)(TBuffer*) = nullptr) {
    const int32_t last = std::min(file.IOBlocksUsed(), count);
    for (int32_t n = 1; n <= last; ++n) {
        Allowed([&] {
            TBuffer* buffer = nullptr;
            if (!file.GetBuffer(nullptr, definitionPos, n, n == 1, READ_DIRECTION_FORWARD, buffer)) return;
            if (look) look(buffer);
            file.PutBuffer(buffer);
        });
    }
}

void LookAtBlock(TBuffer* buffer) {
    auto* block = static_cast<TBlock*>(buffer);
    std::vector<uint8_t> out(65536);
    block->GetBlockData(0, block->Length(), out.data());
}

void LookAtRecord(TBuffer* buffer) {
    auto* record = static_cast<TRecord*>(buffer);
    (void)record->ID();
    (void)record->Hash();
    (void)record->NextFreeNumber();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    TDataEngine& engine = Engine();
    (void)engine;
    const uint8_t flags = data[0];
    const int32_t definitionPos = data[1] % IndexSlotCount;
    size_t dataLen = size_t(data[2] | (data[3] << 8));
    size_t indexLen = size_t(data[4] | (data[5] << 8));
    const uint8_t* rest = data + 6;
    size_t left = size - 6;
    dataLen = std::min(dataLen, left);
    indexLen = std::min(indexLen, left - dataLen);
    std::vector<uint8_t> dataBytes(rest, rest + dataLen);
    std::vector<uint8_t> indexBytes(rest + dataLen, rest + dataLen + indexLen);
    std::vector<uint8_t> blobBytes(rest + dataLen + indexLen, rest + left);

    const bool stamp = flags & 1;
    const bool encrypted = flags & 2;
    TFuzzCipher cipher;
    if (stamp) {
        StampHeader(dataBytes, false);
        if (dataBytes.size() >= TableHeaderSize) {
            auto* header = reinterpret_cast<TDataHeader*>(dataBytes.data());
            header->Encrypted = encrypted ? 1 : 0;
            if (encrypted) {
                TMD5Digest digest = cipher.Accepted;
                TFuzzCipher::Code(digest.Bytes, 16);
                header->Digest = digest;
            }
        }
        StampHeader(indexBytes, encrypted);
        StampHeader(blobBytes, encrypted);
    }

    const std::string base = "FuzzTables/t";
    WriteMemoryFile(base + ".dat", dataBytes);
    WriteMemoryFile(base + ".idx", indexBytes);
    WriteMemoryFile(base + ".blb", blobBytes);

    TFuzzTable table;
    {
        TDataFile dataFile(&table, &cipher);
        dataFile.SetInMemory(true);
        dataFile.SetFileName(base + ".dat");
        bool opened = false;
        Allowed([&] {
            dataFile.OpenFile();
            opened = true;
        });
        if (opened) {
            ReadBlocks(dataFile, 0, 8, LookAtRecord);
            Allowed([&] { dataFile.CheckHeader(); });
            Allowed([&] { dataFile.RepairHeader(nullptr, true); });

            TIndexFile indexFile(&table, &dataFile);
            indexFile.SetInMemory(true);
            indexFile.SetFileName(base + ".idx");
            Allowed([&] {
                indexFile.OpenFile();
                ReadBlocks(indexFile, definitionPos, 4);
                Allowed([&] { indexFile.CheckHeader(); });
                Allowed([&] { indexFile.RepairHeader(nullptr, true); });
                Allowed([&] { indexFile.RepairHeader(nullptr, false); });
                Allowed([&] { indexFile.CheckHeader(); });
                indexFile.FreeBuffers();
                indexFile.CloseFile();
            });

            TBlobFile blobFile(&table, &dataFile);
            blobFile.SetInMemory(true);
            blobFile.SetFileName(base + ".blb");
            Allowed([&] {
                blobFile.OpenFile();
                ReadBlocks(blobFile, 0, 4, LookAtBlock);
                Allowed([&] { blobFile.CheckHeader(); });
                Allowed([&] { blobFile.RepairHeader(nullptr, true); });
                Allowed([&] { blobFile.RepairHeader(nullptr, false); });
                Allowed([&] { blobFile.CheckHeader(); });
                blobFile.FreeBuffers();
                blobFile.CloseFile();
            });

            // The repair of the data header last: it may cut the file back.
            dataFile.FreeBuffers();
            bool fixable = true;
            std::string log;
            dataFile.SetRepairLog([&](const std::string& line) {
                log += line + "\n";
                if (line.find("cannot be fixed") != std::string::npos) fixable = false;
            });
            bool repaired = false;
            Allowed([&] {
                dataFile.RepairHeader(nullptr, false);
                repaired = true;
            });
            if (repaired && fixable) {
                try {
                    dataFile.CheckHeader();
                } catch (const EQuarryEngineError& e) {
                    // A locale that is not installed is no header finding.
                    if (e.ErrorCode != QUARRY_CANNOTLOADLDDRV) {
                        std::fprintf(stderr, "mended data header fails its check: %s\n%s", e.what(), log.c_str());
                        std::abort();
                    }
                }
            }
            Allowed([&] { dataFile.CloseFile(); });
        }
    }

    // With the copies a repair keeps of the original files.
    for (const char* extension : {".dat", ".idx", ".blb", ".repair.dbk", ".repair.ibk", ".repair.bbk"})
        DeleteMemoryFile(base + extension);
    return 0;
}
