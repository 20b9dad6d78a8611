#pragma once
// AES (FIPS-197) as a cipher of the protection framework: 16-byte blocks, keys
// of up to 32 bytes (10 rounds up to 16 bytes, 12 up to 24, 14 above; shorter
// keys are zero-padded), a 480-byte schedule of encryption and decryption round
// keys. Decoding uses the equivalent inverse cipher. Blocks are coded with the
// processor's AES instructions where it has them, with tables elsewhere.
#include <memory>
#include <string>
#include <vector>

#include "archive/Cipher.h"

namespace archive {

class TCipher_Rijndael : public TCipher {
public:
    // A non-empty password keys the cipher through its hash (InitKey).
    explicit TCipher_Rijndael(const std::string& password = std::string(),
                              std::shared_ptr<TProtection> protection = nullptr);
    // Keys the cipher from raw bytes (InitKey); key is replaced as InitKey says.
    TCipher_Rijndael(std::vector<uint8_t>& key, size_t keyLength);

    static constexpr size_t kBlockSize = 16;
    static size_t MaxKeySize() { return 32; }

    const char* ClassName() const override { return "TCipher_Rijndael"; }
    TCipherContext DescribeContext() const override { return Context(); }
    void Init(const void* key, int size, const uint8_t* iVector) override;
    void EncodeBlock(const uint8_t* in, uint8_t* out) override;
    void DecodeBlock(const uint8_t* in, uint8_t* out) override;
    void EncodeBlocks(const uint8_t* in, uint8_t* out, size_t count) override;
    bool CodeCounterRun(uint64_t counter, const uint8_t* nonce, const uint8_t* s, uint8_t* d, size_t count,
                        uint8_t* lastStream) override;
    void KnownAnswer() const override;
    int Rounds() const { return FRounds; }

private:
    static TCipherContext Context() { return {kBlockSize, 32, 480}; }
    void EncodeTable(const uint8_t* in, uint8_t* out) const;
    void DecodeTable(const uint8_t* in, uint8_t* out) const;
    int FRounds = 10;
};

}  // namespace archive
