#include "archive/DirItems.h"

#include <algorithm>

#include "archive/ArchiveFileSystem.h"
#include "archive/SCExcept.h"
#include "archive/SCUtils.h"

namespace archive {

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
    items_.push_back(s);
    if (valid_) index_[s].push_back(static_cast<int>(items_.size()) - 1);
}

void TSCHashedStringList::Update(int index, const std::string& s) {
    std::string old = items_[index];
    items_[index] = s;
    if (!valid_) return;
    auto it = index_.find(old);
    if (it != index_.end()) {
        auto& v = it->second;
        v.erase(std::remove(v.begin(), v.end(), index), v.end());
        if (v.empty()) index_.erase(it);
    }
    auto& v = index_[s];
    v.insert(std::upper_bound(v.begin(), v.end(), index), index);
}

void TSCHashedStringList::Delete(int index) {
    items_.erase(items_.begin() + index);
    valid_ = false;
}

void TSCHashedStringList::Clear() {
    items_.clear();
    index_.clear();
    valid_ = true;
}

void TSCHashedStringList::Rebuild() {
    index_.clear();
    index_.reserve(items_.size());
    for (int i = 0; i < Count(); ++i) index_[items_[i]].push_back(i);
    valid_ = true;
}

int TSCHashedStringList::IndexOf(const std::string& s) {
    if (!valid_) Rebuild();
    auto it = index_.find(LowerAscii(s));
    return it == index_.end() || it->second.empty() ? -1 : it->second.back();
}

void TSCDirArray::SetCount(int count) {
    if (count <= 0) {
        std::vector<TDirItem>().swap(items_);
        return;
    }
    items_.resize(static_cast<size_t>(count));
}

TDirItem TSCDirArray::GetItem(int index) const {
    if (index < 0 || index >= Count()) throw ESCException(kNativeGetItemIndex);
    return items_[index];
}

TDirItem& TSCDirArray::ItemsPtr(int index) {
    if (index < 0 || index >= Count()) throw ESCException(kNativeItemsPtrIndex);
    return items_[index];
}

const TDirItem& TSCDirArray::ItemsPtr(int index) const {
    if (index < 0 || index >= Count()) throw ESCException(kNativeItemsPtrIndex);
    return items_[index];
}

void TSCDirArray::SetItem(int index, const TDirItem& item) {
    if (index < 0 || index >= Count()) throw ESCException(kNativeSetItemIndex);
    if (index < names_.Count()) names_.Update(index, LowerAscii(item.Name));
    else if (index == names_.Count()) names_.Add(LowerAscii(item.Name));
    else throw ESCException(kNativeHashedListOnSet);
    items_[index] = item;
}

void TSCDirArray::Assign(const TSCDirArray& other) {
    items_ = other.items_;
    names_ = other.names_;
}

void TSCDirArray::Append(const TSCDirArray& other) {
    for (const TDirItem& it : other.items_) {
        items_.push_back(it);
        names_.Add(LowerAscii(it.Name));
    }
}

void TSCDirArray::DeleteItem(int index) {
    if (index < 0 || index >= Count()) throw ESCException(kNativeDeleteItemIndex);
    items_.erase(items_.begin() + index);
    if (index < names_.Count()) names_.Delete(index);
}

void TSCDirArray::Clear() {
    items_.clear();
    names_.Clear();
}

void TSCDirArray::ClearTags() {
    for (TDirItem& it : items_) it.Tagged = false;
}

bool TSCDirArray::FileExists(const std::string& fileName, int& itemNo) {
    itemNo = names_.IndexOf(LowerAscii(fileName));
    return itemNo >= 0;
}

void TSCDirArray::SetItemName(int index, const std::string& name) {
    if (index < 0 || index >= Count()) throw ESCException(kNativeItemsPtrIndex);
    if (index < names_.Count()) names_.Update(index, LowerAscii(name));
    else if (index == names_.Count()) names_.Add(LowerAscii(name));
    else throw ESCException(kNativeHashedListOnRename);
    items_[index].Name = name;
}

}  // namespace archive
