#pragma once
// The central directory of an open archive in memory: one TDirItem per entry
// and an index of the entries' names (lower-cased in A to Z only) that finds an
// entry by name without a scan. The array owns its items; an item's Stream is
// shared with the caller (owned by the item when bDestroyStream is set). Index
// errors raise ESCException with the native numbers 1 to 4; one thread at a time.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/ArchiveStreams.h"
#include "archive/SCOptions.h"
#include "archive/ZipRecords.h"

namespace archive {

enum TSCProcessOperation {
    poAdd, poMove, poDelete, poUpdate, poExtract, poTest, poRename, poChangeAttr, poChangeComment, poMakeSFX, poMerge
};

struct TDirItem {
    TSCZipCentralDir CentralDir;
    std::string Name;     // UTF-8, "/" separators, a folder ends with "/"
    std::string OldName;  // the name before a pending rename
    std::string Comment;  // bytes, unconverted
    std::vector<TSCExtraFieldDataBlock> ExtraFields;
    TSCCryptoAlgorithm SCEncryptionAlgorithm = caPkzipClassic;
    bool bHugeFile = false;
    TSCZip64ExtendedInfo Zip64ExtInfo;
    bool Modified = false;
    std::string Password;
    std::shared_ptr<TStream> Stream;
    bool bDestroyStream = false;
    int64_t Position = 0;
    bool Tagged = false;
    std::string SrcFileName;
    uint16_t CompressionMethod = 0;
    uint8_t CompressionMode = 0;
    TSCProcessOperation Operation = poAdd;
    // The name's bytes as the archive stored them, written back unchanged while
    // Name is not changed (keeps names of other tools byte for byte).
    std::string RawName;
    bool RawNameValid = false;
    // Rebuilt from a local header whose data does not end inside the archive
    // (cut short, or its data descriptor missing): reading it fails.
    bool DataCutShort = false;

    // Effective values: the Zip64 value where the 32-bit field is escaped.
    int64_t CompressedSize() const;
    int64_t UncompressedSize() const;
    int64_t LocalHeaderOffset() const;
    void SetLocalHeaderOffset(int64_t offset, bool forceZip64 = false);
    bool IsFolder() const;
};

// A list of strings with an index from each (lower-cased) string to its
// position; when a string occurs more than once the highest position is found.
class TSCHashedStringList {
public:
    void Add(const std::string& s);
    void Update(int index, const std::string& s);
    void Delete(int index);
    void Clear();
    int IndexOf(const std::string& s);
    int Count() const { return static_cast<int>(FItems.size()); }
    const std::string& operator[](int i) const { return FItems[i]; }

private:
    void Rebuild();
    std::vector<std::string> FItems;
    std::unordered_map<std::string, std::vector<int>> FValueHash;
    bool FValueHashValid = true;
};

class TSCDirArray {
public:
    int Count() const { return static_cast<int>(FItems.size()); }
    // Growing adds cleared entries; 0 releases the storage. The name list is
    // not touched.
    void SetCount(int count);
    TDirItem GetItem(int index) const;         // native 2
    TDirItem& ItemsPtr(int index);             // native 3
    const TDirItem& ItemsPtr(int index) const;  // native 3
    void SetItem(int index, const TDirItem& item);  // native 1, 58
    void Assign(const TSCDirArray& other);
    void Append(const TSCDirArray& other);
    void DeleteItem(int index);  // native 4
    void Clear();
    void ClearTags();
    bool FileExists(const std::string& fileName, int& itemNo);
    // Names entry index: the name list follows by position, so an earlier entry
    // with the same (or an empty) name never gets in the way.
    void SetItemName(int index, const std::string& name);

private:
    std::vector<TDirItem> FItems;
    TSCHashedStringList FItemNamesList;
};

}  // namespace archive
