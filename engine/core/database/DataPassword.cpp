/*
 * Turns a password text into an MD5 digest and a cipher context, and uses that context to encipher
 * or decipher digests, with FDataSize as the ownership mark: above 0 FreeData releases the
 * context, at 0 it just forgets the pointer.
 */
#include "engine/core/database/DataPassword.h"

#include <cstdlib>

#include "engine/core/engine/DataEngine.h"

namespace quarry {

TDataPassword::TDataPassword(TDataEngine& engine) : FDataEngine(engine) {}

TDataPassword::~TDataPassword() { FreeData(); }

void TDataPassword::FreeData() {
    if (FDataSize > 0 && FData) std::free(FData);
    FData = nullptr;
    FDataSize = 0;
}

void TDataPassword::Initialize(const std::string& password) {
    TMD5Digest digest = MD5Digest(password);
    void* data = nullptr;
    int32_t dataSize = 0;
    FDataEngine.Hooks().CryptoInit(digest.Bytes, 16, data, dataSize);
    // The hook has already run into locals, so if it throws, the old text, digest and context are
    // still whole.
    FreeData();
    FPassword = password;
    FDigest = digest;
    FData = data;
    FDataSize = dataSize;
}

bool TDataPassword::CompareDigest(const TMD5Digest& value) const {
    if (!FData) return false;
    TMD5Digest copy = value;
    FDataEngine.Hooks().Decrypt(FData, copy.Bytes, 16);
    return MD5Equal(copy, FDigest);
}

TMD5Digest TDataPassword::EncipheredDigest() const {
    TMD5Digest result = FDigest;
    if (FData) FDataEngine.Hooks().Encrypt(FData, result.Bytes, 16);
    return result;
}

void TDataPassword::Copy(const TDataPassword& value) {
    FreeData();
    FPassword = value.FPassword;
    FDigest = value.FDigest;
    FData = value.FData;
    // Size 0 marks the context as borrowed, so FreeData here leaves it to its owner.
    FDataSize = 0;
}

void TDataPassword::Clear() {
    FreeData();
    FPassword.clear();
    FDigest = TMD5Digest{};
}

}  // namespace quarry
