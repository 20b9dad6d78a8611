/*
 * Copies block contents between a buffer, another buffer and raw bytes, keeping the state flags in
 * step. FZeroed lets repeated clearing be skipped, so code that puts bytes into FBuffer must reset
 * it.
 */
#include "engine/core/files/Buffer.h"

#include <algorithm>
#include <cstring>

#include "engine/core/files/BufferedFile.h"

namespace quarry {

TBuffer::TBuffer(TBufferedFile* owner) : FBufferedFile(owner) { SetSize(owner ? owner->BufferSize() : 0); }

TBuffer::~TBuffer() = default;

void TBuffer::SetSize(int32_t value) {
    if (value == FSize) return;
    // The vector may stay longer than FSize, and growing again within it does not clear the old
    // bytes.
    if (value > int32_t(FBuffer.size())) FBuffer.resize(size_t(value), 0);
    FSize = value;
}

void TBuffer::Copy(const TBuffer& toCopy) {
    FIsDirty = toCopy.FIsDirty;
    FNumber = toCopy.FNumber;
    // Number and dirty state were taken first, as they can differ even when both contents are
    // zero.
    if (FZeroed && toCopy.FZeroed) return;  // zeros onto zeros
    std::memcpy(FBuffer.data(), toCopy.FBuffer.data(), size_t(std::min(FSize, toCopy.FSize)));
    FZeroed = false;
}

void TBuffer::CopyBuffer(const void* bufferToCopy) {
    std::memcpy(FBuffer.data(), bufferToCopy, size_t(FSize));
    FZeroed = false;
    FIsDirty = true;
}

void TBuffer::CopyToBuffer(void* bufferToCopyTo) const { std::memcpy(bufferToCopyTo, FBuffer.data(), size_t(FSize)); }

void TBuffer::Initialize(int32_t) {
    // Clears the whole vector, not just FSize bytes, because FZeroed vouches for all of it.
    if (!FZeroed) std::fill(FBuffer.begin(), FBuffer.end(), 0);
    FZeroed = true;
    FWriteFlag = false;
    FReadFlag = false;
    FIsDirty = false;
}

void TBuffer::Read(const void* readBuffer) {
    if (FUseCount > 0 || FIsDirty || FReadFlag) {
        // The mark is used up here, so the next refresh takes the bytes unless the buffer is held
        // or dirty.
        FReadFlag = false;
        return;
    }
    std::memcpy(FBuffer.data(), readBuffer, size_t(std::min(FBufferedFile->BufferSize(), int32_t(FBuffer.size()))));
    FZeroed = false;
    FIsDirty = false;
}

void TBuffer::Write(void* writeBuffer) {
    std::memcpy(writeBuffer, FBuffer.data(), size_t(std::min(FBufferedFile->BufferSize(), int32_t(FBuffer.size()))));
    FWriteFlag = false;
    FIsDirty = false;
}

bool TBuffer::IsEqualTo(const TBuffer& toCompare) const {
    // Not symmetric: a 100-byte buffer can equal a 200-byte one with the same start, but not the
    // reverse.
    return FSize <= toCompare.FSize && std::memcmp(FBuffer.data(), toCompare.FBuffer.data(), size_t(FSize)) == 0;
}

bool TBuffer::IsEqualToBuffer(const void* bufferToCompare) const {
    return std::memcmp(FBuffer.data(), bufferToCompare, size_t(FSize)) == 0;
}

}  // namespace quarry
