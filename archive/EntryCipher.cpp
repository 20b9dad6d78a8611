/*
 * Turns an entry's encryption algorithm into a cipher object: the traditional PKZIP cipher is
 * wrapped here, the three AES strengths go to their own factory. Each wrapper holds running keys
 * that the header step sets up and later buffers advance. The header therefore comes first, and
 * the data must follow in order, each byte passed once.
 */
#include "archive/EntryCipher.h"

#include "archive/SCExcept.h"
#include "archive/TraditionalCrypt.h"
#include "archive/WinZipAesEntryCipher.h"

namespace archive {

namespace {

class TTraditionalEncryptor : public TEntryEncryptor {
public:
    explicit TTraditionalEncryptor(std::string password) : FPassword(std::move(password)) {}
    bool NeedsCrcFirst() const override { return true; }
    std::vector<uint8_t> Header(uint32_t crc32) override {
        std::vector<uint8_t> h(kTraditionalHeaderSize);
        // Sets up FKeys as well as the header bytes, so Encrypt has no usable keys before this
        // call.
        MakeTraditionalHeader(FPassword, crc32, FKeys, h.data());
        return h;
    }
    void Encrypt(uint8_t* data, size_t count) override { EncryptTraditionalBuffer(count, 0, data, FKeys); }

private:
    std::string FPassword;
    TTraditionalKeys FKeys;
};

class TTraditionalDecryptor : public TEntryDecryptor {
public:
    explicit TTraditionalDecryptor(const TSCZipCentralDir& r) : FRecord(r) {}
    size_t HeaderSize() const override { return kTraditionalHeaderSize; }
    bool CheckPassword(TStream& stream, const std::string& password) override {
        // Refused before the stream is read, so its position is unchanged.
        if (password.empty()) return false;
        return CheckTraditionalHeader(stream, password, FKeys, FRecord.crc32, FRecord.lastModTime,
                                      FRecord.genPurposeFlag);
    }
    void Decrypt(uint8_t* data, size_t count) override { DecryptTraditionalBuffer(data, count, FKeys); }

private:
    // Held as a copy, so the decryptor does not depend on the caller's record living on.
    TSCZipCentralDir FRecord;
    TTraditionalKeys FKeys;
};

}  // namespace

std::unique_ptr<TEntryEncryptor> MakeEntryEncryptor(TSCCryptoAlgorithm algorithm, const std::string& password,
                                                    int64_t uncompressedSize) {
    switch (algorithm) {
        case caPkzipClassic: return std::make_unique<TTraditionalEncryptor>(password);
        case caAES_128:
        case caAES_192:
        case caAES_256: return MakeAesEntryEncryptor(algorithm, password, uncompressedSize);
        // An algorithm without a case throws instead of giving back an empty pointer.
        default: throw EArchiveError("This entry encryption method is not available");
    }
}

std::unique_ptr<TEntryDecryptor> MakeEntryDecryptor(TSCCryptoAlgorithm algorithm, const TSCZipCentralDir& record) {
    switch (algorithm) {
        case caPkzipClassic: return std::make_unique<TTraditionalDecryptor>(record);
        case caAES_128:
        case caAES_192:
        case caAES_256: return MakeAesEntryDecryptor(algorithm, record);
        default: throw EArchiveError("This entry encryption method is not available");
    }
}

}  // namespace archive
