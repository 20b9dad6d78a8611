#pragma once
// Collections: an ordered list of items that the collection owns and creates
// (CreateItem). Every change reaches Update(item) (nullptr: the whole list),
// once per change outside an update bracket and once at the outermost
// EndUpdate inside one. Items know their collection and their index.
// Threads: main thread only.
#include <memory>
#include <string>
#include <vector>

namespace rtl {

class TCollection;

class TCollectionItem {
public:
    TCollectionItem() = default;
    virtual ~TCollectionItem();
    TCollectionItem(const TCollectionItem&) = delete;
    TCollectionItem& operator=(const TCollectionItem&) = delete;

    TCollection* Collection() const { return FCollection; }
    int Index() const;
    void SetIndex(int index);
    virtual std::string GetDisplayName() const;
    // Copies the values of another item; the default raises EConvertError
    // "Cannot assign a <class> to a <class>" unless overridden.
    virtual void Assign(const TCollectionItem& source);

protected:
    // Reports a change of this item (allItems: of the whole list).
    void Changed(bool allItems);

private:
    friend class TCollection;
    TCollection* FCollection = nullptr;
};

class TCollection {
public:
    TCollection() = default;
    virtual ~TCollection();
    TCollection(const TCollection&) = delete;
    TCollection& operator=(const TCollection&) = delete;

    TCollectionItem* Add();
    TCollectionItem* Insert(int index);
    void Delete(int index);  // EListError outside the bounds
    void Clear();
    int Count() const { return static_cast<int>(FItems.size()); }
    TCollectionItem* Items(int index) const;  // EListError outside the bounds
    int IndexOf(const TCollectionItem* item) const;

    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate();
    int UpdateCount() const { return FUpdateCount; }

    // Replaces the items with copies of the source's items (Assign per item).
    virtual void Assign(const TCollection& source);
    // The object that owns the collection (nullptr for a free one).
    virtual void* GetOwner() const { return nullptr; }

protected:
    virtual std::unique_ptr<TCollectionItem> CreateItem() = 0;
    // The change notification (nullptr: the whole collection).
    virtual void Update(TCollectionItem* item);
    // An item was added or is about to be removed.
    virtual void Added(TCollectionItem*) {}
    virtual void Deleting(TCollectionItem*) {}
    void Changed();

private:
    friend class TCollectionItem;
    void ItemChanged(TCollectionItem* item);
    void Detach(TCollectionItem* item);
    void MoveItem(int from, int to);
    std::vector<TCollectionItem*> FItems;
    int FUpdateCount = 0;
};

// A collection of items of one class.
template <class T>
class TTypedCollection : public TCollection {
public:
    T* Add() { return static_cast<T*>(TCollection::Add()); }
    T* Insert(int index) { return static_cast<T*>(TCollection::Insert(index)); }
    T* Items(int index) const { return static_cast<T*>(TCollection::Items(index)); }

protected:
    std::unique_ptr<TCollectionItem> CreateItem() override { return std::make_unique<T>(); }
};

// An item with a name; its display name is the name.
class TNamedItem : public TCollectionItem {
public:
    const std::string& Name() const { return FName; }
    virtual void SetName(const std::string& name);
    std::string GetDisplayName() const override { return FName; }

private:
    std::string FName;
};

}  // namespace rtl
