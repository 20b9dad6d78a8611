#pragma once
// How one entry's data is encrypted and decrypted, chosen by the entry's
// encryption algorithm. The entry writer and reader see only these two small
// interfaces; each cipher (the traditional one here, AES in its own files)
// supplies a pair and is picked in MakeEntryEncryptor / MakeEntryDecryptor.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/ArchiveStreams.h"
#include "archive/SCOptions.h"
#include "archive/ZipRecords.h"

namespace archive {

class TEntryEncryptor {
public:
    virtual ~TEntryEncryptor() = default;
    // True when Header needs the entry's final CRC-32 (computed in a pass of
    // its own before anything is written).
    virtual bool NeedsCrcFirst() const = 0;
    // The method written in both headers (the real one, or 99 for AES).
    virtual uint16_t StoredMethod(uint16_t realMethod) const { return realMethod; }
    // Extra blocks the entry carries (the AES block).
    virtual std::vector<TSCExtraFieldDataBlock> ExtraBlocks(uint16_t /*realMethod*/) const { return {}; }
    // Bytes written in front of the data; counted in the compressed size.
    virtual std::vector<uint8_t> Header(uint32_t crc32) = 0;
    virtual void Encrypt(uint8_t* data, size_t count) = 0;
    // Bytes written after the data (an authentication code); counted too.
    virtual std::vector<uint8_t> Trailer() { return {}; }
    // The CRC-32 both headers carry for data whose CRC is crc32 (0 where the
    // format stores none).
    virtual uint32_t StoredCrc(uint32_t crc32) const { return crc32; }
};

class TEntryDecryptor {
public:
    virtual ~TEntryDecryptor() = default;
    virtual size_t HeaderSize() const = 0;
    virtual size_t TrailerSize() const { return 0; }
    // Reads the header from the stream's position and checks the password; on
    // true the stream is behind the header and the decryptor ready.
    virtual bool CheckPassword(TStream& stream, const std::string& password) = 0;
    virtual void Decrypt(uint8_t* data, size_t count) = 0;
    // Checks the trailer (read by the caller) after all data; true when none.
    virtual bool VerifyTrailer(const uint8_t* /*trailer*/, size_t /*size*/) { return true; }
    // Whether the entry's CRC-32 is compared after extraction.
    virtual bool ChecksCrc() const { return true; }
};

// The pair for an algorithm; throws EArchiveError for one not built in.
// uncompressedSize, when known (not -1), lets AES pick its vendor version.
std::unique_ptr<TEntryEncryptor> MakeEntryEncryptor(TSCCryptoAlgorithm algorithm, const std::string& password,
                                                    int64_t uncompressedSize = -1);
std::unique_ptr<TEntryDecryptor> MakeEntryDecryptor(TSCCryptoAlgorithm algorithm, const TSCZipCentralDir& record);

}  // namespace archive
