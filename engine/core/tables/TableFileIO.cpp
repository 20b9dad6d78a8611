/*
 * Moves bytes between memory and a given position of a table file, optionally through a cipher,
 * and grades a file header's version and signature. The unit calls build on ReadAt and WriteAt,
 * which hold the file's section just for seek and transfer, so cipher work happens outside it.
 */
#include "engine/core/tables/TableFileIO.h"

#include <vector>

#include "engine/core/files/BaseFile.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/EngineErrors.h"

namespace quarry {

namespace {
// Unlocks in its destructor, so a Seek, Read or Write that throws does not leave the section held.
class TFileSectionGuard {
public:
    explicit TFileSectionGuard(TEngineFile& file) : FFile(file) { FFile.LockFile(); }
    ~TFileSectionGuard() { FFile.UnlockFile(); }
    TFileSectionGuard(const TFileSectionGuard&) = delete;
    TFileSectionGuard& operator=(const TFileSectionGuard&) = delete;

private:
    TEngineFile& FFile;
};
}  // namespace

void ReadAt(TEngineFile& file, int64_t position, void* buffer, int32_t numBytes) {
    TFileSectionGuard guard(file);
    file.Seek(position, SEEK_ORIGIN_START);
    file.Read(buffer, numBytes);
}

void WriteAt(TEngineFile& file, int64_t position, const void* buffer, int32_t numBytes) {
    TFileSectionGuard guard(file);
    file.Seek(position, SEEK_ORIGIN_START);
    file.Write(buffer, numBytes);
}

void TruncateAt(TEngineFile& file, int64_t position) { WriteAt(file, position, nullptr, 0); }

void ReadUnitAt(TEngineFile& file, int64_t position, void* buffer, int32_t numBytes, ITableCipher* cipher) {
    ReadAt(file, position, buffer, numBytes);
    if (cipher != nullptr) cipher->DecryptBuffer(static_cast<uint8_t*>(buffer), size_t(numBytes));
}

void WriteUnitAt(TEngineFile& file, int64_t position, const void* buffer, int32_t numBytes, ITableCipher* cipher) {
    if (cipher == nullptr) {
        WriteAt(file, position, buffer, numBytes);
        return;
    }
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // EncryptBuffer works in place, so it gets a copy and the caller's buffer stays plain.
    std::vector<uint8_t> copy(bytes, bytes + numBytes);
    cipher->EncryptBuffer(copy.data(), copy.size());
    WriteAt(file, position, copy.data(), numBytes);
}

uint16_t TableHeaderError(const TDataEngine& engine, uint8_t versionNum, const TMD5Digest& signature) {
    // The version is tested before the signature, so a valid older version gives QUARRY_OLDVERSION
    // whatever its digest.
    if (versionNum != CurrentTableVersion) return ValidVersion(versionNum) ? QUARRY_OLDVERSION : QUARRY_BADSIGNATURE;
    return engine.AcceptsSignatureDigest(signature) ? 0 : QUARRY_BADSIGNATURE;
}

}  // namespace quarry
