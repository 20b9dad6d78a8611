#pragma once
// The database backup file: a header, then one section per table with the raw
// bytes of its data, index and (with BLOB fields) BLOB file, each as a copy
// stream (CopyStream.h). Little-endian; a short string is one length byte and
// that many bytes of 8-bit text.
//
//   header   16  the engine's signature digest
//             8  engine version, a 64-bit currency value (43700 for 4.37)
//             8  backup date and time (64-bit float day count, 1899-12-30 = 0)
//         1 + n  description (short string, at most 255 bytes)
//             4  table count N (uint32)
//    N x (1 + n) the table names (short strings, no path, no data extension)
//   section  1 + n  data file name (short string: table name + data extension)
//             4  BLOB field count (uint32)
//             8  data file size (uint64), then its copy stream
//         1 + n  index file name, 8 its size, then its copy stream
//         1 + n  BLOB file name, 8 its size, then its copy stream: only when
//                the BLOB field count is above 0
//
// Encoding and decoding are plain functions on byte buffers, so the bytes can be
// checked on their own; TBackupReader reads the same records from an open file.
//
// The reader trusts nothing it reads: the signature must be one the engine
// accepts; the table count can be no larger than the bytes left in the file;
// every name must be a bare table name (not blank, no path delimiter, no ":",
// no zero byte, no ".."); a section's data file name must carry the data
// extension and name the table the header lists at its place, its index and
// BLOB file names that table's name with their own extensions; BLOB field
// counts and file sizes are bounded. Anything else is
// refused with 12036 naming the backup; a file that ends early gives 9217.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/routines/MD5.h"

namespace quarry {

class TDataEngine;
class TEngineFile;

#pragma pack(push, 1)
// The fixed start of the header.
struct TBackupFileStart {
    TMD5Digest Signature;
    int64_t EngineVersion;
    double BackupDateTime;
};
#pragma pack(pop)
static_assert(sizeof(TBackupFileStart) == 32);

// No table file of any engine setting is larger.
inline constexpr uint64_t MaxBackupFileSize = 128000000000ULL;

struct TBackupHeader {
    TMD5Digest Signature;
    int64_t EngineVersion = 0;
    double BackupDateTime = 0;
    std::string Description;
    std::vector<std::string> TableNames;
};

// One stored file of a section: its name and uncompressed size.
struct TBackupFileEntry {
    std::string FileName;
    uint64_t FileSize = 0;
};

// Encoders. Longer descriptions and names are cut to 255 bytes.
std::vector<uint8_t> EncodeBackupHeader(const TBackupHeader& header);
std::vector<uint8_t> EncodeDataFileEntry(const TBackupFileEntry& entry, uint32_t blobFieldCount);
std::vector<uint8_t> EncodeFileEntry(const TBackupFileEntry& entry);

// True for a name a restore may use: not blank, no delimiter, ":", zero byte or "..".
bool IsBareTableName(const std::string& name);

class TBackupReader {
public:
    // backupName and databaseName go into the errors raised.
    TBackupReader(TDataEngine& engine, TEngineFile& file, std::string backupName, std::string databaseName);

    // The whole header, checked.
    void ReadHeader(TBackupHeader& header);
    // The data file entry of section index (0-based) of the header read before;
    // tableName receives the table's name as the data file names it. The result
    // is false when an earlier section held the same table (a list that named
    // a table twice): only the first is restored.
    bool ReadDataFileEntry(size_t index, TBackupFileEntry& entry, uint32_t& blobFieldCount, std::string& tableName);
    // The index or BLOB file entry of the table of the last data file entry.
    void ReadIndexFileEntry(TBackupFileEntry& entry);
    void ReadBlobFileEntry(TBackupFileEntry& entry);

    [[noreturn]] void RaiseInvalid() const;

private:
    void ReadFileEntry(TBackupFileEntry& entry, const std::string& extension);
    uint64_t ReadSize();
    uint32_t ReadUInt32();
    std::string ReadShortString();

    TDataEngine& FEngine;
    TEngineFile& FFile;
    std::string FBackupName;
    std::string FDatabaseName;
    std::vector<std::string> FHeaderNames;
    std::vector<std::string> FSectionNames;
    std::string FTableName;
};

}  // namespace quarry
