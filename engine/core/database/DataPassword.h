#pragma once
// TDataPassword: one table password a session knows: its text, the MD5 digest
// of the text and the cipher context the engine's crypto hook made from that
// digest as a 16-byte key. A context is owned by the password that made it
// (Initialize) and freed with it; a copy (Copy) refers to the same context
// without owning it, so the original must outlive its copies: a session frees
// its passwords only when it ends.
//
// Errors: Initialize passes on the crypto hook's failure. Not thread-safe: the
// session's thread.
#include <cstdint>
#include <string>

#include "engine/core/routines/MD5.h"

namespace quarry {

class TDataEngine;

class TDataPassword {
public:
    explicit TDataPassword(TDataEngine& engine);
    ~TDataPassword();
    TDataPassword(const TDataPassword&) = delete;
    TDataPassword& operator=(const TDataPassword&) = delete;

    void Initialize(const std::string& password);
    // Byte equality: two texts that a collation takes for equal are still two
    // passwords.
    bool ComparePassword(const std::string& value) const { return value == FPassword; }
    // True when value, deciphered with this password's key, is its digest (a
    // table stores the digest of its password enciphered with that key).
    bool CompareDigest(const TMD5Digest& value) const;
    // Takes value's text, digest and context; the context stays value's.
    void Copy(const TDataPassword& value);
    void Clear();

    const std::string& Password() const { return FPassword; }
    const TMD5Digest& Digest() const { return FDigest; }
    void* Data() const { return FData; }
    bool Empty() const { return FData == nullptr; }
    // The digest enciphered with the password's own key, as a table stores it.
    TMD5Digest EncipheredDigest() const;

private:
    void FreeData();

    TDataEngine& FDataEngine;
    std::string FPassword;
    TMD5Digest FDigest{};
    void* FData = nullptr;
    int32_t FDataSize = 0;  // > 0 when the context is owned
};

}  // namespace quarry
