#pragma once
// Hash functions of the protection framework: MD4 (RFC 1320) and RIPEMD-256,
// usable on their own (Init, Calc, Done, DigestKey), as a link of a protection
// chain, and through the class-level Calc functions that return the digest as
// text. Message lengths are counted in 64 bits. One thread at a time per object.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "archive/Cipher.h"
#include "archive/CipherProtection.h"

namespace archive {

class TStream;

class THash : public TProtection {
public:
    explicit THash(std::shared_ptr<TProtection> protection = nullptr) : TProtection(std::move(protection)) {}
    ~THash() override;

    void CodeBegin(TPAction action) override;
    void CodeEnd(TPAction action) override;
    void CodeData(uint8_t* buffer, size_t bufferSize, TPAction action) override;

    virtual void KnownAnswer() const;
    void SelfTest() const;
    virtual void Init() {}
    virtual void Calc(const void* data, size_t dataSize);
    // Finishes the message: DigestKey holds the digest; further Calc calls go
    // on from it as a running hash over a new message.
    virtual void Done() {}
    virtual const uint8_t* DigestKey() const;
    virtual uint8_t* DigestBytes();
    virtual size_t DigestKeySize() const { return 0; }
    std::string DigestStr(int format) const;

    // A new hash of the class, chained to protection, digests the data; the
    // digest is returned as text in the format.
    static std::string CalcBuffer(THashClass hashClass, const void* buffer, size_t bufferSize,
                                  std::shared_ptr<TProtection> protection, int format);
    // All of the stream from position 0 when streamSize is below 0.
    static std::string CalcStream(THashClass hashClass, TStream& stream, int64_t streamSize,
                                  std::shared_ptr<TProtection> protection, int format);
    static std::string CalcString(THashClass hashClass, const std::string& data,
                                  std::shared_ptr<TProtection> protection, int format);
    static std::string CalcFile(THashClass hashClass, const std::string& fileName,
                                std::shared_ptr<TProtection> protection, int format);
};

class THash_MD4 : public THash {
public:
    explicit THash_MD4(std::shared_ptr<TProtection> protection = nullptr);
    static std::shared_ptr<THash> Create() { return std::make_shared<THash_MD4>(); }

    void KnownAnswer() const override;
    void Init() override;
    void Calc(const void* data, size_t dataSize) override;
    void Done() override;
    const uint8_t* DigestKey() const override { return FDigest; }
    uint8_t* DigestBytes() override { return FDigest; }
    size_t DigestKeySize() const override { return 16; }

protected:
    virtual void StartValues();
    // Runs the block function over FBuffer into the digest words.
    virtual void CompressBlock();
    void LoadState(uint32_t* words, size_t count) const;
    void StoreState(const uint32_t* words, size_t count);
    void LoadBlock(uint32_t x[16]) const;

    uint64_t FCount = 0;      // bytes of the current message
    uint8_t FBuffer[64] = {};
    uint8_t FDigest[32] = {};  // state words, little-endian
};

class THash_RipeMD256 : public THash_MD4 {
public:
    explicit THash_RipeMD256(std::shared_ptr<TProtection> protection = nullptr);
    static std::shared_ptr<THash> Create() { return std::make_shared<THash_RipeMD256>(); }

    void KnownAnswer() const override;
    size_t DigestKeySize() const override { return 32; }

protected:
    void StartValues() override;
    void CompressBlock() override;
};

}  // namespace archive
