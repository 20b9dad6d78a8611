/*
 * Adapts the AES transform to the interfaces through which the archive writes and reads encrypted
 * entries. The writing side builds a new transform for each header, encrypts the data in place and
 * ends with the authentication code. The reading side keeps one transform, which takes its salt
 * and keys from the stream during the password check, then decrypts in place and compares the
 * trailer. On both sides the header step must come first and the trailer step last, because the
 * transform carries the keys and the running HMAC between them.
 */
#include "archive/WinZipAesEntryCipher.h"

#include <vector>

#include "archive/SCExcept.h"
#include "archive/WinZipAes.h"

namespace archive {

namespace {

// FTransform is null until Header has run, so Encrypt and Trailer depend on that call. The other
// methods use only the settings from the constructor and work at any time.
class TAesEntryEncryptor : public TEntryEncryptor {
public:
    TAesEntryEncryptor(int bits, const std::string& password, int64_t uncompressedSize)
        : FBits(bits),
          FVersion(uncompressedSize < 0 ? kAesVendorVersionAE1 : AesVendorVersionForSize(uncompressedSize)),
          FPassword(password) {}

    // Header ignores its argument: the keys depend on password and salt, not on the CRC.
    bool NeedsCrcFirst() const override { return false; }
    uint16_t StoredMethod(uint16_t) const override { return kAesCompressionMethod; }
    std::vector<TSCExtraFieldDataBlock> ExtraBlocks(uint16_t realMethod) const override {
        // A temporary transform without keys is enough, since the block holds only version,
        // strength and real method.
        return {TAESCryptoTransform(FBits, FVersion, realMethod).GetExtraFieldData()};
    }
    std::vector<uint8_t> Header(uint32_t) override {
        // The method is 0 because this transform never writes the extra field; ExtraBlocks does
        // that with the real one.
        FTransform = std::make_unique<TAESCryptoTransform>(FBits, FVersion, 0);
        FTransform->Initialize(Encryption, nullptr);
        FTransform->GenerateKey(FPassword);
        return FTransform->GetFileStorageStartBlock();
    }
    void Encrypt(uint8_t* data, size_t count) override {
        while (count > 0) {
            // The transform counts in 32 bits, and a plain cast would turn 5 GiB into 1 GiB.
            // Pieces of at most 1 GiB avoid that: 2 GiB and 5 bytes go through as 1 GiB, 1 GiB and
            // 5 bytes.
            uint32_t piece = count > 0x40000000u ? 0x40000000u : uint32_t(count);
            FTransform->EncryptBuffer(data, 0, piece, data, 0);
            data += piece;
            count -= piece;
        }
    }
    std::vector<uint8_t> Trailer() override { return FTransform->GetFileStorageEndBlock(); }
    uint32_t StoredCrc(uint32_t crc32) const override { return FVersion == kAesVendorVersionAE2 ? 0 : crc32; }

private:
    int FBits;
    uint16_t FVersion;
    std::string FPassword;
    std::unique_ptr<TAESCryptoTransform> FTransform;
};

class TAesEntryDecryptor : public TEntryDecryptor {
public:
    // The version given here has no effect on reading; it matters only for the extra field and the
    // header CRC.
    TAesEntryDecryptor(int bits, uint16_t method) : FTransform(bits, kAesVendorVersionAE2, method) {
        FTransform.Initialize(Decryption, nullptr);
    }
    size_t HeaderSize() const override { return FTransform.GetFileStorageStartBlockSize(); }
    size_t TrailerSize() const override { return FTransform.GetFileStorageEndBlockSize(); }
    // Reads the start block at the stream's current position, so the caller must move back to it
    // before trying another password. The keys stay those of the last password tried, even when
    // the result is false.
    bool CheckPassword(TStream& stream, const std::string& password) override {
        // Comes before the load, which derives the keys from the password stored here.
        FTransform.GenerateKey(password);
        FTransform.LoadFileStorageStartBlock(stream, 0);
        return FTransform.CheckPassword(password, nullptr);
    }
    void Decrypt(uint8_t* data, size_t count) override {
        while (count > 0) {
            uint32_t piece = count > 0x40000000u ? 0x40000000u : uint32_t(count);
            FTransform.DecryptBuffer(data, 0, piece, data, 0);
            data += piece;
            count -= piece;
        }
    }
    // Call once, after all data has been decrypted, as the comparison closes the HMAC.
    bool VerifyTrailer(const uint8_t* trailer, size_t size) override {
        if (size != FTransform.GetFileStorageEndBlockSize()) return false;
        TMemoryStream code(std::vector<uint8_t>(trailer, trailer + size));
        FTransform.LoadFileStorageEndBlock(code, 0);
        return !FTransform.IsDirItemCorrupted(nullptr, 0);
    }
    // An AE-2 entry carries 0 in its CRC field, so comparing it would reject good data.
    bool ChecksCrc() const override { return false; }

private:
    TAESCryptoTransform FTransform;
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
