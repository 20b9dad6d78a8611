/*
 * Encrypts, decrypts and authenticates one archive entry with AES. The password and salt go
 * through PBKDF2, and the result is cut into cipher key, HMAC key and password check bytes, which
 * all later steps share. A writer sets the mode, generates the key, takes the start block,
 * encrypts and takes the end block. A reader sets the mode, hands over the password, loads the
 * start block, checks the password, decrypts, loads the end block and asks whether the entry is
 * corrupted. One HMAC context runs through all data buffers, so they must come in file order.
 */
#include "archive/WinZipAes.h"

#include <cstring>

#include "archive/ArchiveStreams.h"
#include "archive/SCExcept.h"

namespace archive {

namespace {

// The volatile pointer keeps the compiler from dropping writes to memory that is about to be given
// up. The loop must run before clear(), after which size() would be 0.
void Wipe(std::vector<uint8_t>& v) {
    volatile uint8_t* p = v.data();
    for (size_t i = 0; i < v.size(); ++i) p[i] = 0;
    v.clear();
}

void WipeString(std::string& s) {
    volatile char* p = s.data();
    for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

// Compares without an early exit, so the time taken tells nothing of where
// two codes differ.
bool SameBytes(const uint8_t* a, const uint8_t* b, size_t n) {
    uint8_t diff = 0;
    // OR only adds bits, so one difference sticks: 0x41 against 0x43 leaves 0x02 in diff whatever
    // follows.
    for (size_t i = 0; i < n; ++i) diff |= uint8_t(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace

// Must run before GenerateKey, which branches on the mode; without it the object encrypts.
void TSCCryptoTransform::Initialize(TCryptoTransformMode mode, const TDirItem*) { FTransformMode = mode; }

// The 0 for everything that is not AES is a signal to the caller; BitsOrRaise turns it into an
// error.
int AesKeyBits(TSCCryptoAlgorithm algorithm) {
    switch (algorithm) {
        case caAES_128: return 128;
        case caAES_192: return 192;
        case caAES_256: return 256;
        default: return 0;
    }
}

// A size of 19 gives AE-2 and 20 gives AE-1. A negative size would count as small, so callers must
// sort out an unknown size first.
uint16_t AesVendorVersionForSize(int64_t uncompressedSize) {
    return uncompressedSize < kAesCrcFreeBelow ? kAesVendorVersionAE2 : kAesVendorVersionAE1;
}

TAESCryptoTransform::TAESCryptoTransform(int strength, uint16_t cryptVersion, uint16_t actualCompMethod)
    : FPHash(FindHashDescByName("SHA1")),
      FKeyLengthBytes(uint16_t((strength + 7) / 8)),
      FVersion(cryptVersion),
      FActualCompressionMethod(actualCompMethod),
      FAuthenticationCodeSize(kAesAuthenticationCodeSize) {
    // The check runs after the initializers, so the byte count (128 bits gives 16, 256 gives 32)
    // is only relied on once the strength has passed.
    if (strength != 128 && strength != 192 && strength != 256)
        throw EArchiveError("AES key length must be 128, 192 or 256 bits, not " + std::to_string(strength));
    std::memset(&FHMAC_Context, 0, sizeof(FHMAC_Context));
}

// Reset is virtual, but called from a destructor it resolves to this class's version.
TAESCryptoTransform::~TAESCryptoTransform() {
    Reset();
    std::memset(&FHMAC_Context, 0, sizeof(FHMAC_Context));
}

std::unique_ptr<TAESCryptoTransform> TAESCryptoTransform::CreateAESEncryption(int keyLengthBits,
                                                                              uint16_t versionNumber,
                                                                              uint16_t compressionMethod) {
    return std::make_unique<TAESCryptoTransform>(keyLengthBits, versionNumber, compressionMethod);
}

void TAESCryptoTransform::GenerateKey(const std::string& password) {
    FPassword = password;
    if (FTransformMode == Decryption) {
        // Without a salt yet the keys wait for the start block, which brings it.
        if (!FSaltValue.empty()) MakeKeys();
        return;
    }
    // Given only a salt length, the generator supplies the salt itself: 8, 12 or 16 bytes for keys
    // of 16, 24 or 32. It is read back because it must go into the start block.
    FKeyGenerator = std::make_unique<TPBKDF2>(FPassword, uint16_t(FKeyLengthBytes / 2), kAesKeyIterations);
    FSaltValue = FKeyGenerator->GetSaltValue();
    MakeKeys();
}

// Cuts the derived bytes in a fixed order. For AES-256, K is 32: bytes 0 to 31 are the cipher key,
// 32 to 63 the HMAC key, 64 and 65 the verification value. It also restarts the HMAC, so it must
// not run once data has been processed.
void TAESCryptoTransform::MakeKeys() {
    const size_t k = FKeyLengthBytes;
    const std::vector<uint8_t>& derived = DerivedBytes(FPassword);
    FEncryptionKey.assign(derived.begin(), derived.begin() + k);
    FHashKey.assign(derived.begin() + k, derived.begin() + 2 * k);
    FPasswordVerificationValue.assign(derived.begin() + 2 * k, derived.end());
    HmacInit(FHMAC_Context, FPHash, FHashKey.data(), FHashKey.size());
    // The cipher is made from the key buffer, which it then overwrites.
    FCryptor = std::make_shared<TCipher_Rijndael>(FEncryptionKey, FEncryptionKey.size());
    FCryptor->SetMode(cmCTR);
}

// The reference points at the cache itself and holds only until the next derivation or Reset, so
// MakeKeys copies out its parts.
const std::vector<uint8_t>& TAESCryptoTransform::DerivedBytes(const std::string& password) {
    // PBKDF2 is the costly step; the archive's password loop asks for the same
    // password and salt up to three times per entry.
    if (FKeyGenerator && !FDerived.empty() && FDerivedPassword == password &&
        FKeyGenerator->GetSaltValue() == FSaltValue)
        return FDerived;
    FKeyGenerator =
        std::make_unique<TPBKDF2>(password, FSaltValue.data(), uint16_t(FSaltValue.size()), kAesKeyIterations);
    // The old bytes are zeroed first, because the assignment below would let go of their buffer as
    // it is.
    Wipe(FDerived);
    // The length is 34, 50 or 66 bytes for the three key sizes.
    FDerived = FKeyGenerator->GetKeyBytes(2 * size_t(FKeyLengthBytes) + kAesPasswordVerifierSize);
    WipeString(FDerivedPassword);
    FDerivedPassword = password;
    return FDerived;
}

// Only two bytes are compared, so about one wrong password in 65536 passes. A true result means
// the password is plausible; the authentication code settles it.
bool TAESCryptoTransform::CheckPassword(const std::string& password, const TDirItem*) {
    const size_t k = FKeyLengthBytes;
    if (FPasswordVerificationValue.size() != kAesPasswordVerifierSize) return false;
    // Checking keeps the keys: only the derivation cache may change.
    const std::vector<uint8_t>& derived = DerivedBytes(password);
    return derived[2 * k] == FPasswordVerificationValue[0] && derived[2 * k + 1] == FPasswordVerificationValue[1];
}

// Also zeroes the key length, from which the start block size and the strength byte are computed,
// so read those before calling this.
void TAESCryptoTransform::Reset() {
    WipeString(FPassword);
    FKeyLengthBytes = 0;
    Wipe(FHashKey);
    Wipe(FEncryptionKey);
    Wipe(FPasswordVerificationValue);
    Wipe(FSaltValue);
    Wipe(FAuthenticationCode);
    Wipe(FDerived);
    WipeString(FDerivedPassword);
    FKeyGenerator.reset();
    FCryptor.reset();
}

uint32_t TAESCryptoTransform::EncryptBuffer(const uint8_t* inputBuffer, size_t inputOffset, uint32_t inputCount,
                                            uint8_t* outputBuffer, size_t outputOffset) {
    if (!FCryptor) throw EArchiveError("AES entry key not made before encryption");
    uint8_t* out = outputBuffer + outputOffset;
    FCryptor->EncodeBuffer(inputBuffer + inputOffset, out, inputCount);
    // The HMAC covers the encrypted bytes, so it has to follow the encoding.
    HmacUpdate(FHMAC_Context, out, inputCount);
    return inputCount;
}

uint32_t TAESCryptoTransform::DecryptBuffer(const uint8_t* inputBuffer, size_t inputOffset, uint32_t inputCount,
                                            uint8_t* outputBuffer, size_t outputOffset) {
    if (!FCryptor) throw EArchiveError("AES entry key not made before decryption");
    const uint8_t* in = inputBuffer + inputOffset;
    // The HMAC needs the encrypted bytes, and decoding in place overwrites them, so it must come
    // first.
    HmacUpdate(FHMAC_Context, in, inputCount);
    FCryptor->DecodeBuffer(in, outputBuffer + outputOffset, inputCount);
    return inputCount;
}

std::vector<uint8_t> TAESCryptoTransform::GetFileStorageStartBlock() {
    std::vector<uint8_t> block = FSaltValue;
    block.insert(block.end(), FPasswordVerificationValue.begin(), FPasswordVerificationValue.end());
    return block;
}

void TAESCryptoTransform::LoadFileStorageStartBlock(TStream& stream, int64_t offset) {
    std::vector<uint8_t> block(GetFileStorageStartBlockSize());
    if (offset != 0) stream.Seek(offset, soCurrent);
    stream.ReadBuffer(block.data(), int64_t(block.size()));
    LoadFileStorageStartBlock(block.data(), block.size());
}

// The password must already be stored by GenerateKey, since the keys are derived here. The block
// takes 10, 14 or 18 bytes by key size; bytes beyond that are ignored.
void TAESCryptoTransform::LoadFileStorageStartBlock(const uint8_t* block, size_t size) {
    const size_t saltSize = FKeyLengthBytes / 2;
    if (size < saltSize + kAesPasswordVerifierSize) throw EArchiveError("AES start block too short");
    FSaltValue.assign(block, block + saltSize);
    MakeKeys();
    // Must follow MakeKeys, which fills this field with the value derived from the password. In
    // the other order the stored value would be lost and CheckPassword would compare the password
    // with itself.
    FPasswordVerificationValue.assign(block + saltSize, block + saltSize + kAesPasswordVerifierSize);
}

// Closes the running HMAC, so it belongs after the last data buffer, once per entry. Of the 20
// digest bytes the first 10 are kept.
std::vector<uint8_t> TAESCryptoTransform::FinishMac() {
    THashDigest mac;
    HmacFinal(FHMAC_Context, mac);
    std::vector<uint8_t> code(mac.Bytes, mac.Bytes + FAuthenticationCodeSize);
    std::memset(mac.Bytes, 0, sizeof(mac.Bytes));
    return code;
}

std::vector<uint8_t> TAESCryptoTransform::GetFileStorageEndBlock() {
    FAuthenticationCode = FinishMac();
    return FAuthenticationCode;
}

void TAESCryptoTransform::LoadFileStorageEndBlock(TStream& stream, int64_t offset) {
    std::vector<uint8_t> block(FAuthenticationCodeSize);
    if (offset != 0) stream.Seek(offset, soCurrent);
    stream.ReadBuffer(block.data(), int64_t(block.size()));
    // Assigned only after a full read, so a stream that ends early leaves the previous code in
    // place.
    FAuthenticationCode = std::move(block);
}

// Neither argument is used: the verdict rests on the authentication code alone. An end block that
// was not loaded counts as corrupted.
bool TAESCryptoTransform::IsDirItemCorrupted(const TDirItem*, uint32_t) {
    std::vector<uint8_t> computed = FinishMac();
    if (FAuthenticationCode.size() != FAuthenticationCodeSize) return true;
    return !SameBytes(computed.data(), FAuthenticationCode.data(), FAuthenticationCodeSize);
}

TSCExtraFieldDataBlock TAESCryptoTransform::GetExtraFieldData() const {
    TAesExtraInfo info;
    info.vendorVersion = FVersion;
    // Stored low byte first, 0x4541 becomes 0x41, 0x45, which reads "AE" in the file.
    info.vendorId = 0x4541;  // "AE"
    info.strength = uint8_t(FKeyLengthBytes / 8 - 1);  // 1, 2, 3 for 16, 24, 32 bytes
    info.compMethod = FActualCompressionMethod;
    TSCExtraFieldDataBlock block;
    block.headerID = kAesExtraId;
    block.data = info.Save();
    return block;
}

}  // namespace archive
