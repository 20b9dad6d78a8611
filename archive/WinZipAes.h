#pragma once
// Entry ciphers of the archive. TSCCryptoTransform is the interface the
// archive object drives for one entry; TAESCryptoTransform is the AES entry
// format: a start block (salt of K/2 bytes, 2-byte password verification value)
// before the data, AES-CTR over the compressed data, and an end block of 10
// bytes (the first bytes of HMAC-SHA1 over the encrypted data). Keys come from
// PBKDF2-HMAC-SHA1 (1000 iterations, 2K + 2 bytes). Salts come from the
// system's random source. Vendor version 2 (AE-2) stores no CRC-32 in the
// headers; version 1 (AE-1) stores it. Reading treats every version alike and
// judges the entry by its authentication code. One entry per object, one
// thread at a time.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/AesCipher.h"
#include "archive/Hmac.h"
#include "archive/Pbkdf2.h"
#include "archive/SCOptions.h"
#include "archive/ZipRecords.h"

namespace archive {

class TStream;
struct TDirItem;

enum TCryptoTransformMode { Encryption = 0, Decryption = 1 };

class TSCCryptoTransform {
public:
    virtual ~TSCCryptoTransform() = default;

    virtual void GenerateKey(const std::string& password) = 0;
    virtual bool CheckPassword(const std::string& password, const TDirItem* item) = 0;
    virtual std::vector<uint8_t> GetKey() const = 0;
    virtual std::string GetPassword() const = 0;
    virtual void Initialize(TCryptoTransformMode mode, const TDirItem* item);
    virtual void Reset() = 0;
    // Both return the bytes processed; input and output may be the same buffer
    // at the same offset.
    virtual uint32_t DecryptBuffer(const uint8_t* inputBuffer, size_t inputOffset, uint32_t inputCount,
                                   uint8_t* outputBuffer, size_t outputOffset) = 0;
    virtual uint32_t EncryptBuffer(const uint8_t* inputBuffer, size_t inputOffset, uint32_t inputCount,
                                   uint8_t* outputBuffer, size_t outputOffset) = 0;
    virtual std::vector<uint8_t> GetFileStorageStartBlock() = 0;
    // Moves the stream by offset from its position, then reads the block
    // (EArchiveError when the stream ends early).
    virtual void LoadFileStorageStartBlock(TStream& stream, int64_t offset) = 0;
    virtual uint32_t GetFileStorageStartBlockSize() const = 0;
    virtual std::vector<uint8_t> GetFileStorageEndBlock() = 0;
    virtual void LoadFileStorageEndBlock(TStream& stream, int64_t offset) = 0;
    virtual uint32_t GetFileStorageEndBlockSize() const = 0;
    virtual bool IsDirItemCorrupted(const TDirItem* item, uint32_t crc32) = 0;
    virtual TSCExtraFieldDataBlock GetExtraFieldData() const = 0;

    TCryptoTransformMode TransformMode() const { return FTransformMode; }

protected:
    TCryptoTransformMode FTransformMode = Encryption;
};

constexpr uint16_t kAesCompressionMethod = 99;
constexpr uint16_t kAesVendorVersionAE1 = 1;
constexpr uint16_t kAesVendorVersionAE2 = 2;
constexpr int32_t kAesKeyIterations = 1000;
constexpr uint32_t kAesAuthenticationCodeSize = 10;
constexpr uint32_t kAesPasswordVerifierSize = 2;

// Key length in bits of an AES encryption method (0 for caPkzipClassic).
int AesKeyBits(TSCCryptoAlgorithm algorithm);

// The vendor version for a new entry of the given uncompressed size: AE-2,
// without a stored CRC, below 20 bytes, where the CRC would let anyone test
// guesses of the content; AE-1 with its CRC otherwise, which readers check
// (some refuse a longer AE-2 entry whose CRC field is 0).
constexpr int64_t kAesCrcFreeBelow = 20;
uint16_t AesVendorVersionForSize(int64_t uncompressedSize);

class TAESCryptoTransform : public TSCCryptoTransform {
public:
    // strength: 128, 192 or 256 (bits); anything else raises EArchiveError.
    // actualCompMethod is the entry's real method, written to the extra field.
    TAESCryptoTransform(int strength, uint16_t cryptVersion, uint16_t actualCompMethod);
    ~TAESCryptoTransform() override;
    TAESCryptoTransform(const TAESCryptoTransform&) = delete;
    TAESCryptoTransform& operator=(const TAESCryptoTransform&) = delete;

    static std::unique_ptr<TAESCryptoTransform> CreateAESEncryption(int keyLengthBits, uint16_t versionNumber,
                                                                    uint16_t compressionMethod);

    void GenerateKey(const std::string& password) override;
    bool CheckPassword(const std::string& password, const TDirItem* item) override;
    std::vector<uint8_t> GetKey() const override { return FEncryptionKey; }
    std::string GetPassword() const override { return FPassword; }
    void Reset() override;
    uint32_t DecryptBuffer(const uint8_t* inputBuffer, size_t inputOffset, uint32_t inputCount, uint8_t* outputBuffer,
                           size_t outputOffset) override;
    uint32_t EncryptBuffer(const uint8_t* inputBuffer, size_t inputOffset, uint32_t inputCount, uint8_t* outputBuffer,
                           size_t outputOffset) override;
    std::vector<uint8_t> GetFileStorageStartBlock() override;
    void LoadFileStorageStartBlock(TStream& stream, int64_t offset) override;
    uint32_t GetFileStorageStartBlockSize() const override { return FKeyLengthBytes / 2 + kAesPasswordVerifierSize; }
    std::vector<uint8_t> GetFileStorageEndBlock() override;
    void LoadFileStorageEndBlock(TStream& stream, int64_t offset) override;
    uint32_t GetFileStorageEndBlockSize() const override { return FAuthenticationCodeSize; }
    bool IsDirItemCorrupted(const TDirItem* item, uint32_t crc32) override;
    TSCExtraFieldDataBlock GetExtraFieldData() const override;

    // The start block read from a buffer (salt, then verification value).
    void LoadFileStorageStartBlock(const uint8_t* block, size_t size);
    // The CRC-32 that the entry's headers carry: 0 for AE-2, the data's CRC for AE-1.
    uint32_t HeaderCrc32(uint32_t dataCrc) const { return FVersion == kAesVendorVersionAE2 ? 0 : dataCrc; }
    uint16_t KeyLengthBytes() const { return FKeyLengthBytes; }
    uint16_t Version() const { return FVersion; }
    const std::vector<uint8_t>& SaltValue() const { return FSaltValue; }
    const std::vector<uint8_t>& PasswordVerificationValue() const { return FPasswordVerificationValue; }

private:
    void MakeKeys();
    // The 2K + 2 PBKDF2 bytes of a password and the current salt.
    const std::vector<uint8_t>& DerivedBytes(const std::string& password);
    std::vector<uint8_t> FinishMac();

    std::unique_ptr<TPBKDF2> FKeyGenerator;
    THMAC_Context FHMAC_Context;
    PHashDesc FPHash;
    std::shared_ptr<TCipher_Rijndael> FCryptor;
    uint16_t FKeyLengthBytes;
    std::vector<uint8_t> FHashKey;
    std::vector<uint8_t> FEncryptionKey;
    std::vector<uint8_t> FPasswordVerificationValue;
    std::vector<uint8_t> FSaltValue;
    std::vector<uint8_t> FAuthenticationCode;
    std::string FPassword;
    uint16_t FVersion;
    uint16_t FActualCompressionMethod;
    uint32_t FAuthenticationCodeSize;
    std::vector<uint8_t> FDerived;  // cache of DerivedBytes, wiped with the keys
    std::string FDerivedPassword;
};

}  // namespace archive
