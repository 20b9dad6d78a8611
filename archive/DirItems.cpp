/*
 * Keeps a list of directory entries and a lower-cased name list in step by position, and picks an
 * entry's real sizes and offset from its 32-bit or Zip64 fields. A name lookup goes from the array
 * to the hashed list, whose hash maps a string to the ascending positions where it occurs.
 * Deleting only marks that hash stale, and the next lookup rebuilds it. Entries made by growing
 * the array have no name in the list yet, so they must be given one in ascending order.
 */
#include "archive/DirItems.h"

#include <algorithm>

#include "archive/ArchiveFileSystem.h"
#include "archive/SCExcept.h"
#include "archive/SCUtils.h"

namespace archive {

// An escape in the 32-bit field, not the presence of a Zip64 block, decides which value counts, so
// a leftover Zip64 value is ignored.
int64_t TDirItem::CompressedSize() const {
    return CentralDir.compSize == kEscape32 ? Zip64ExtInfo.compSize : CentralDir.compSize;
}
int64_t TDirItem::UncompressedSize() const {
    return CentralDir.unCompSize == kEscape32 ? Zip64ExtInfo.uncompSize : CentralDir.unCompSize;
}
int64_t TDirItem::LocalHeaderOffset() const {
    return CentralDir.relOffsetLH == kEscape32 ? Zip64ExtInfo.relOffsetLH : CentralDir.relOffsetLH;
}
void TDirItem::SetLocalHeaderOffset(int64_t offset, bool forceZip64) {
    // The escape value itself cannot be stored as a real offset: 0xFFFFFFFE stays in the 32-bit
    // field, while 0xFFFFFFFF goes to the Zip64 block.
    if (forceZip64 || offset >= static_cast<int64_t>(kEscape32)) {
        CentralDir.relOffsetLH = kEscape32;
        Zip64ExtInfo.relOffsetLH = offset;
        bHugeFile = true;
    } else {
        CentralDir.relOffsetLH = static_cast<uint32_t>(offset);
    }
}
bool TDirItem::IsFolder() const {
    return (CentralDir.externalAttr & faDirectory) || (!Name.empty() && Name.back() == '/');
}

void TSCHashedStringList::Add(const std::string& s) {
    FItems.push_back(s);
    if (FValueHashValid) FValueHash[s].push_back(static_cast<int>(FItems.size()) - 1);
}

void TSCHashedStringList::Update(int index, const std::string& s) {
    std::string old = FItems[index];
    FItems[index] = s;
    if (!FValueHashValid) return;
    auto it = FValueHash.find(old);
    if (it != FValueHash.end()) {
        auto& v = it->second;
        v.erase(std::remove(v.begin(), v.end(), index), v.end());
        if (v.empty()) FValueHash.erase(it);
    }
    // Positions stay ascending because IndexOf takes the last one: putting 2 into {1, 4} gives {1,
    // 2, 4}, and 4 is still found.
    auto& v = FValueHash[s];
    v.insert(std::upper_bound(v.begin(), v.end(), index), index);
}

// Every later string moves down one position, so the stored positions are wrong until Rebuild runs
// in the next IndexOf.
void TSCHashedStringList::Delete(int index) {
    FItems.erase(FItems.begin() + index);
    FValueHashValid = false;
}

void TSCHashedStringList::Clear() {
    FItems.clear();
    FValueHash.clear();
    FValueHashValid = true;
}

void TSCHashedStringList::Rebuild() {
    FValueHash.clear();
    FValueHash.reserve(FItems.size());
    for (int i = 0; i < Count(); ++i) FValueHash[FItems[i]].push_back(i);
    FValueHashValid = true;
}

int TSCHashedStringList::IndexOf(const std::string& s) {
    if (!FValueHashValid) Rebuild();
    auto it = FValueHash.find(LowerAscii(s));
    return it == FValueHash.end() || it->second.empty() ? -1 : it->second.back();
}

void TSCDirArray::SetCount(int count) {
    if (count <= 0) {
        // Swapping with an empty vector frees the memory, which clear() would not do.
        std::vector<TDirItem>().swap(FItems);
        return;
    }
    FItems.resize(static_cast<size_t>(count));
}

TDirItem TSCDirArray::GetItem(int index) const {
    if (index < 0 || index >= Count()) throw ESCException(kNativeGetItemIndex);
    return FItems[index];
}

TDirItem& TSCDirArray::ItemsPtr(int index) {
    if (index < 0 || index >= Count()) throw ESCException(kNativeItemsPtrIndex);
    return FItems[index];
}

const TDirItem& TSCDirArray::ItemsPtr(int index) const {
    if (index < 0 || index >= Count()) throw ESCException(kNativeItemsPtrIndex);
    return FItems[index];
}

void TSCDirArray::SetItem(int index, const TDirItem& item) {
    if (index < 0 || index >= Count()) throw ESCException(kNativeSetItemIndex);
    // The name list may be at most one short of this entry. With 3 names, index 2 replaces a name,
    // index 3 adds one, and index 4 throws before the item is changed.
    if (index < FItemNamesList.Count()) FItemNamesList.Update(index, LowerAscii(item.Name));
    else if (index == FItemNamesList.Count()) FItemNamesList.Add(LowerAscii(item.Name));
    else throw ESCException(kNativeHashedListOnSet);
    FItems[index] = item;
}

void TSCDirArray::Assign(const TSCDirArray& other) {
    FItems = other.FItems;
    FItemNamesList = other.FItemNamesList;
}

void TSCDirArray::Append(const TSCDirArray& other) {
    for (const TDirItem& it : other.FItems) {
        FItems.push_back(it);
        FItemNamesList.Add(LowerAscii(it.Name));
    }
}

void TSCDirArray::DeleteItem(int index) {
    if (index < 0 || index >= Count()) throw ESCException(kNativeDeleteItemIndex);
    FItems.erase(FItems.begin() + index);
    if (index < FItemNamesList.Count()) FItemNamesList.Delete(index);
}

void TSCDirArray::Clear() {
    FItems.clear();
    FItemNamesList.Clear();
}

void TSCDirArray::ClearTags() {
    for (TDirItem& it : FItems) it.Tagged = false;
}

bool TSCDirArray::FileExists(const std::string& fileName, int& itemNo) {
    itemNo = FItemNamesList.IndexOf(LowerAscii(fileName));
    return itemNo >= 0;
}

void TSCDirArray::SetItemName(int index, const std::string& name) {
    if (index < 0 || index >= Count()) throw ESCException(kNativeItemsPtrIndex);
    if (index < FItemNamesList.Count()) FItemNamesList.Update(index, LowerAscii(name));
    else if (index == FItemNamesList.Count()) FItemNamesList.Add(LowerAscii(name));
    else throw ESCException(kNativeHashedListOnRename);
    FItems[index].Name = name;
}

}  // namespace archive
