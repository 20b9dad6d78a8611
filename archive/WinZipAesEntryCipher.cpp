#include "archive/WinZipAesEntryCipher.h"

#include <vector>

#include "archive/SCExcept.h"
#include "archive/WinZipAes.h"

namespace archive {

namespace {

class TAesEntryEncryptor : public TEntryEncryptor {
public:
    TAesEntryEncryptor(int bits, const std::string& password, int64_t uncompressedSize)
        : bits_(bits),
          version_(uncompressedSize < 0 ? kAesVendorVersionAE1 : AesVendorVersionForSize(uncompressedSize)),
          password_(password) {}

    bool NeedsCrcFirst() const override { return false; }
    uint16_t StoredMethod(uint16_t) const override { return kAesCompressionMethod; }
    std::vector<TSCExtraFieldDataBlock> ExtraBlocks(uint16_t realMethod) const override {
        return {TAESCryptoTransform(bits_, version_, realMethod).GetExtraFieldData()};
    }
    std::vector<uint8_t> Header(uint32_t) override {
        transform_ = std::make_unique<TAESCryptoTransform>(bits_, version_, 0);
        transform_->Initialize(Encryption, nullptr);
        transform_->GenerateKey(password_);
        return transform_->GetFileStorageStartBlock();
    }
    void Encrypt(uint8_t* data, size_t count) override {
        while (count > 0) {
            uint32_t piece = count > 0x40000000u ? 0x40000000u : uint32_t(count);
            transform_->EncryptBuffer(data, 0, piece, data, 0);
            data += piece;
            count -= piece;
        }
    }
    std::vector<uint8_t> Trailer() override { return transform_->GetFileStorageEndBlock(); }
    uint32_t StoredCrc(uint32_t crc32) const override { return version_ == kAesVendorVersionAE2 ? 0 : crc32; }

private:
    int bits_;
    uint16_t version_;
    std::string password_;
    std::unique_ptr<TAESCryptoTransform> transform_;
};

class TAesEntryDecryptor : public TEntryDecryptor {
public:
    TAesEntryDecryptor(int bits, uint16_t method) : transform_(bits, kAesVendorVersionAE2, method) {
        transform_.Initialize(Decryption, nullptr);
    }
    size_t HeaderSize() const override { return transform_.GetFileStorageStartBlockSize(); }
    size_t TrailerSize() const override { return transform_.GetFileStorageEndBlockSize(); }
    bool CheckPassword(TStream& stream, const std::string& password) override {
        transform_.GenerateKey(password);
        transform_.LoadFileStorageStartBlock(stream, 0);
        return transform_.CheckPassword(password, nullptr);
    }
    void Decrypt(uint8_t* data, size_t count) override {
        while (count > 0) {
            uint32_t piece = count > 0x40000000u ? 0x40000000u : uint32_t(count);
            transform_.DecryptBuffer(data, 0, piece, data, 0);
            data += piece;
            count -= piece;
        }
    }
    bool VerifyTrailer(const uint8_t* trailer, size_t size) override {
        if (size != transform_.GetFileStorageEndBlockSize()) return false;
        TMemoryStream code(std::vector<uint8_t>(trailer, trailer + size));
        transform_.LoadFileStorageEndBlock(code, 0);
        return !transform_.IsDirItemCorrupted(nullptr, 0);
    }
    bool ChecksCrc() const override { return false; }

private:
    TAESCryptoTransform transform_;
};

int BitsOrRaise(TSCCryptoAlgorithm algorithm) {
    int bits = AesKeyBits(algorithm);
    if (bits == 0) throw EArchiveError("This entry encryption method is not available");
    return bits;
}

}  // namespace

std::unique_ptr<TEntryEncryptor> MakeAesEntryEncryptor(TSCCryptoAlgorithm algorithm, const std::string& password,
                                                       int64_t uncompressedSize) {
    return std::make_unique<TAesEntryEncryptor>(BitsOrRaise(algorithm), password, uncompressedSize);
}

std::unique_ptr<TEntryDecryptor> MakeAesEntryDecryptor(TSCCryptoAlgorithm algorithm, const TSCZipCentralDir& record) {
    // The method inside is what the 0x9901 block names; the directory reader
    // keeps it with the entry, and the transform only writes it.
    (void)record;
    return std::make_unique<TAesEntryDecryptor>(BitsOrRaise(algorithm), 0);
}

}  // namespace archive
