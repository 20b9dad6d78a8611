#pragma once
// Block ciphers of the protection framework: a key schedule, a start vector and
// a chaining value, nine modes of coding a buffer, and a registry of cipher
// classes. EncodeBuffer and DecodeBuffer code in place when source and dest are
// the same. A key longer than the cipher's KeySize is refused (code 2), never
// cut. One thread at a time per object.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/CipherProtection.h"

namespace archive {

class THash;
using THashClass = std::shared_ptr<THash> (*)();

enum TCipherMode : uint8_t { cmCTS, cmCBC, cmCFB, cmOFB, cmCTR, cmECB, cmCTSMAC, cmCBCMAC, cmCFBMAC };

constexpr int32_t kCipherErrKeySize = 2;
constexpr int32_t kCipherErrNotInitialized = 3;
constexpr int32_t kCipherErrPartialBlock = 4;

struct TCipherContext {
    size_t BufSize;   // block size in bytes
    size_t KeySize;   // largest key in bytes
    size_t UserSize;  // size of the key schedule in bytes
};

class TCipher : public TProtection {
public:
    ~TCipher() override;

    void CodeBegin(TPAction action) override;
    void CodeEnd(TPAction action) override;
    void CodeData(uint8_t* buffer, size_t bufferSize, TPAction action) override;

    virtual const char* ClassName() const = 0;
    virtual TCipherContext DescribeContext() const = 0;
    // Keys the cipher with size bytes of key (a negative size counts as 0);
    // iVector, when given, holds BufSize bytes of start vector.
    virtual void Init(const void* key, int size, const uint8_t* iVector) = 0;
    // Ends a message: the next one starts a fresh chain from the vector.
    virtual void Done();
    // Wipes vector, chaining value, work block and key schedule.
    virtual void Protect();
    virtual void EncodeBlock(const uint8_t* in, uint8_t* out) = 0;
    virtual void DecodeBlock(const uint8_t* in, uint8_t* out) = 0;
    // count whole blocks at once, in and out each count * BufSize bytes; the
    // same bytes as EncodeBlock on each in turn.
    virtual void EncodeBlocks(const uint8_t* in, uint8_t* out, size_t count);
    // Counter mode over count whole blocks in one go where the cipher has a
    // routine of its own for it (the counter as CodeCounterBlocks keeps it;
    // the last key-stream block into lastStream): false, having done nothing,
    // where it has none.
    virtual bool CodeCounterRun(uint64_t counter, const uint8_t* nonce, const uint8_t* s, uint8_t* d, size_t count,
                                uint8_t* lastStream);
    virtual void KnownAnswer() const;  // left out of this component
    void SelfTest() const;             // left out of this component

    // Keys from text: the hash of the text's bytes, cut to KeySize.
    void InitKey(const std::string& key, const uint8_t* iVector = nullptr);
    // Keys from raw bytes; the caller's buffer is then replaced by one holding
    // the key encrypted under itself, so that the raw key does not survive.
    void InitKey(std::vector<uint8_t>& key, size_t keyLength, const uint8_t* iVector = nullptr);

    void EncodeBuffer(const void* source, void* dest, size_t dataSize);
    void DecodeBuffer(const void* source, void* dest, size_t dataSize);

    TCipherMode Mode() const { return FMode; }
    void SetMode(TCipherMode mode) { FMode = mode; }
    std::shared_ptr<THash> Hash();
    THashClass HashClass() const { return FHashClass; }
    void SetHashClass(THashClass hashClass);
    size_t KeySize() const { return FKeySize; }
    size_t BufSize() const { return FBufSize; }
    bool Initialized() const { return (FFlags & kFlagInitialized) != 0; }
    bool HasHashKey() const { return (FFlags & kFlagHasHashKey) != 0; }
    const std::vector<uint8_t>& Vector() const { return FVector; }
    const std::vector<uint8_t>& Feedback() const { return FFeedback; }

protected:
    static constexpr uint8_t kFlagHasHashKey = 1;
    static constexpr uint8_t kFlagInitialized = 2;

    // Sizes come from the derived class (its DescribeContext); buffers are made
    // and wiped, and the key-stream position starts used up.
    TCipher(const TCipherContext& context, std::shared_ptr<TProtection> protection);

    virtual void ChangeFlag(uint8_t flag, bool on);
    // Vector := iVector, or the encryption of the vector left by Protect;
    // Feedback := Vector; Initialized set.
    virtual void EndInit(const uint8_t* iVector);
    void CheckKeySize(int size) const;
    void RaiseNotInitialized() const;

    TCipherMode FMode = cmCTS;
    std::shared_ptr<THash> FHash;
    THashClass FHashClass;
    size_t FKeySize, FBufSize, FUserSize;
    std::vector<uint8_t> FBuffer, FVector, FFeedback;
    std::vector<uint32_t> FUser;  // key schedule, FUserSize bytes
    uint8_t FFlags = 0;
    size_t ctrMode_Position;
    std::vector<uint8_t> ctrMode_EncryptionBlock;
    std::vector<uint8_t> ctrMode_Nonce;

private:
    void Code(const uint8_t* s, uint8_t* d, size_t size, bool decode);
    void NextCounterBlock();
    // Codes the longest run of whole blocks at the head of s with fresh key
    // stream (the position must be used up); returns the bytes coded.
    size_t CodeCounterBlocks(const uint8_t* s, uint8_t* d, size_t size);
    void MacTail(const uint8_t* s, size_t tail);
};

// The cipher registry: lines "Name=Description", each with its class.
using TCipherFactory = std::shared_ptr<TCipher> (*)();
struct TCipherClassEntry {
    std::string Line;
    std::string ClassName;
    TCipherFactory Factory;
};
// A blank name is derived from the class name: without its leading "T" and
// everything up to the first "_" ("TCipher_Rijndael" -> "Rijndael").
void RegisterCipherClass(const std::string& className, TCipherFactory factory, const std::string& name,
                         const std::string& description);
std::vector<TCipherClassEntry> RegisteredCipherClasses();
// The factory registered under a name (without regard to case), or nullptr.
TCipherFactory FindCipherClass(const std::string& name);

}  // namespace archive
