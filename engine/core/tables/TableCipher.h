#pragma once
// ITableCipher: how the files of an encrypted table encipher their units (the
// field descriptor area, a record, a header, a page, a block), each as one run
// of whole 8-byte blocks with a tail shorter than 8 bytes left plain, and how
// the data file's stored password digest is verified. The owning shared table
// implements it with the engine's encryption hook and the session's passwords.
#include <cstddef>
#include <cstdint>

#include "engine/core/routines/MD5.h"

namespace quarry {

class ITableCipher {
public:
    virtual void EncryptBuffer(uint8_t* buffer, size_t length) = 0;
    virtual void DecryptBuffer(uint8_t* buffer, size_t length) = 0;
    // EncryptBuffer for each of count buffers of the same length, in order.
    virtual void EncryptBuffers(uint8_t* const* buffers, size_t count, size_t length) {
        for (size_t i = 0; i < count; ++i) EncryptBuffer(buffers[i], length);
    }
    // True when a registered password fits the stored digest; the table then
    // enciphers with that password's key.
    virtual bool VerifyDigest(const TMD5Digest& storedDigest) = 0;

protected:
    ~ITableCipher() = default;
};

}  // namespace quarry
