/*
 * Builds the records of a database backup as byte buffers and reads them back with checks. The
 * encoders append fields in file order and leave the file contents to the caller. TBackupReader
 * works forward through the open file: ReadHeader stores the listed names, ReadDataFileEntry
 * matches a section against them and remembers its table, and the index and BLOB entries are then
 * compared with that table. The caller must consume each file's stored bytes between entries,
 * since the reader does not skip them.
 */
#include "engine/core/database/BackupFile.h"

#include <algorithm>
#include <cstring>

#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/files/EngineFile.h"
#include "engine/core/routines/PathRoutines.h"
#include "engine/core/tables/TableHeaders.h"
#include "platform/os/OSLocale.h"

namespace quarry {

namespace {

void PutBytes(std::vector<uint8_t>& out, const void* bytes, size_t size) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    out.insert(out.end(), p, p + size);
}

// The length must fit in one byte, so a text of 300 bytes is stored as the length 255 followed by
// its first 255 bytes.
void PutShortString(std::vector<uint8_t>& out, const std::string& text) {
    const auto length = uint8_t(std::min<size_t>(255, text.size()));
    out.push_back(length);
    PutBytes(out, text.data(), length);
}

void PutUInt32(std::vector<uint8_t>& out, uint32_t value) { PutBytes(out, &value, 4); }
void PutUInt64(std::vector<uint8_t>& out, uint64_t value) { PutBytes(out, &value, 8); }

}  // namespace

// The fixed start takes 32 bytes. With an empty description and one table named ab the result is
// 32 + 1 + 4 + 3 = 40 bytes.
std::vector<uint8_t> EncodeBackupHeader(const TBackupHeader& header) {
    std::vector<uint8_t> out;
    TBackupFileStart start{};
    start.Signature = header.Signature;
    start.EngineVersion = header.EngineVersion;
    start.BackupDateTime = header.BackupDateTime;
    PutBytes(out, &start, sizeof(start));
    PutShortString(out, header.Description);
    PutUInt32(out, uint32_t(header.TableNames.size()));
    for (const std::string& name : header.TableNames) PutShortString(out, name);
    return out;
}

std::vector<uint8_t> EncodeDataFileEntry(const TBackupFileEntry& entry, uint32_t blobFieldCount) {
    std::vector<uint8_t> out;
    PutShortString(out, entry.FileName);
    PutUInt32(out, blobFieldCount);
    PutUInt64(out, entry.FileSize);
    return out;
}

std::vector<uint8_t> EncodeFileEntry(const TBackupFileEntry& entry) {
    std::vector<uint8_t> out;
    PutShortString(out, entry.FileName);
    PutUInt64(out, entry.FileSize);
    return out;
}

bool IsBareTableName(const std::string& name) {
    if (name.empty() || name.find_first_not_of(' ') == std::string::npos) return false;
    // The explicit length 4 keeps the zero byte in the set; built from the literal alone, the
    // string would end before it.
    if (name.find_first_of(std::string("/\\:\0", 4)) != std::string::npos) return false;
    return name.find("..") == std::string::npos;
}

TBackupReader::TBackupReader(TDataEngine& engine, TEngineFile& file, std::string backupName, std::string databaseName)
    : FEngine(engine), FFile(file), FBackupName(std::move(backupName)), FDatabaseName(std::move(databaseName)) {}

void TBackupReader::RaiseInvalid() const {
    TErrorContext context;
    context.TableName = FBackupName;
    context.DatabaseName = FDatabaseName;
    FEngine.RaiseError(QUARRY_BADSIGNATURE, context);
}

uint32_t TBackupReader::ReadUInt32() {
    uint32_t value = 0;
    FFile.Read(&value, 4);
    return value;
}

uint64_t TBackupReader::ReadSize() {
    uint64_t value = 0;
    FFile.Read(&value, 8);
    // Checked before the caller sees the value, so no later step works with a size above the
    // limit.
    if (value > MaxBackupFileSize) RaiseInvalid();
    return value;
}

std::string TBackupReader::ReadShortString() {
    std::string text;
    FFile.ReadString(text, false);
    return text;
}

void TBackupReader::ReadHeader(TBackupHeader& header) {
    TBackupFileStart start{};
    FFile.Read(&start, sizeof(start));
    if (!FEngine.AcceptsSignatureDigest(start.Signature)) RaiseInvalid();
    header.Signature = start.Signature;
    header.EngineVersion = start.EngineVersion;
    header.BackupDateTime = start.BackupDateTime;
    header.Description = ReadShortString();
    const uint32_t count = ReadUInt32();
    // Every name takes at least its length byte.
    const int64_t left = FFile.GetSize() - FFile.GetPos();
    // Compared as signed 64-bit values, so a large count cannot turn negative. With 10 bytes left,
    // a count of 11 is refused before the loop reads a name.
    if (int64_t(count) > left) RaiseInvalid();
    header.TableNames.clear();
    // Names from an earlier ReadHeader must go, or section indexes and the search for repeated
    // tables would work on the old list.
    FHeaderNames.clear();
    FSectionNames.clear();
    for (uint32_t i = 0; i < count; ++i) {
        std::string name = ReadShortString();
        if (!IsBareTableName(name)) RaiseInvalid();
        FHeaderNames.push_back(name);
        header.TableNames.push_back(std::move(name));
    }
}

bool TBackupReader::ReadDataFileEntry(size_t index, TBackupFileEntry& entry, uint32_t& blobFieldCount,
                                      std::string& tableName) {
    // Also refuses a call made before ReadHeader, when the list of names is still empty.
    if (index >= FHeaderNames.size()) RaiseInvalid();
    entry.FileName = ReadShortString();
    const std::string& extension = FEngine.DataExtension();
    const std::string base = RemoveFileExt(entry.FileName, extension);
    // The name must carry the data extension, be bare, and be the listed table.
    if (base.size() == entry.FileName.size() || !IsBareTableName(entry.FileName) || !IsBareTableName(base))
        RaiseInvalid();
    // The extension is stripped from the header's name too, so a list that holds names with the
    // data extension still matches.
    if (os::CompareNames(base, RemoveFileExt(FHeaderNames[index], extension)) != 0) RaiseInvalid();
    bool first = true;
    for (const std::string& seen : FSectionNames)
        if (os::CompareNames(seen, base) == 0) first = false;
    if (first) FSectionNames.push_back(base);
    blobFieldCount = ReadUInt32();
    if (blobFieldCount > MaxBlobFieldCount) RaiseInvalid();
    entry.FileSize = ReadSize();
    // Set for a repeated table as well: its index and BLOB entries still follow in the file and
    // must be read past, even though the result is false.
    FTableName = base;
    tableName = base;
    return first;
}

void TBackupReader::ReadFileEntry(TBackupFileEntry& entry, const std::string& extension) {
    entry.FileName = ReadShortString();
    // An empty FTableName means no data file entry has been read yet, so there is no table this
    // entry could belong to.
    if (FTableName.empty() || os::CompareNames(entry.FileName, FTableName + extension) != 0) RaiseInvalid();
    entry.FileSize = ReadSize();
}

void TBackupReader::ReadIndexFileEntry(TBackupFileEntry& entry) { ReadFileEntry(entry, FEngine.IndexExtension()); }

void TBackupReader::ReadBlobFileEntry(TBackupFileEntry& entry) { ReadFileEntry(entry, FEngine.BlobExtension()); }

}  // namespace quarry
