/*
 * Keeps an owned, ordered list of items and reports its changes through Update. Adding, moving and
 * renaming end in Changed or ItemChanged, which stay silent while FUpdateCount is above zero; the
 * EndUpdate that brings it back to zero reports the whole list once. Removal runs through the
 * item's destructor, which calls Detach, so deleting an item directly and calling Delete have the
 * same effect.
 */
#include "platform/rtl/Collection.h"

#include <algorithm>
#include <typeinfo>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/ScopeGuard.h"

namespace rtl {

TCollectionItem::~TCollectionItem() {
    if (FCollection) FCollection->Detach(this);
}

int TCollectionItem::Index() const { return FCollection ? FCollection->IndexOf(this) : -1; }

// An index out of range is clamped to the nearest end, and an item already in its place reports
// nothing.
void TCollectionItem::SetIndex(int index) {
    if (!FCollection) return;
    const int current = Index();
    if (index < 0) index = 0;
    if (index >= FCollection->Count()) index = FCollection->Count() - 1;
    if (current != index) {
        FCollection->MoveItem(current, index);
        Changed(true);
    }
}

std::string TCollectionItem::GetDisplayName() const { return typeid(*this).name(); }

void TCollectionItem::Assign(const TCollectionItem& source) {
    throw EConvertError(std::string("Cannot assign a ") + typeid(source).name() + " to a " + typeid(*this).name());
}

void TCollectionItem::Changed(bool allItems) {
    if (!FCollection) return;
    if (allItems) FCollection->Changed();
    else FCollection->ItemChanged(this);
}

TCollection::~TCollection() {
    for (TCollectionItem* item : FItems) {
        // Cut the link first: otherwise the item's destructor would call Detach, which erases from
        // FItems during this loop and calls virtual methods of a collection already half
        // destroyed.
        item->FCollection = nullptr;
        delete item;
    }
}

TCollectionItem* TCollection::Add() { return Insert(Count()); }

TCollectionItem* TCollection::Insert(int index) {
    if (index < 0 || index > Count()) throw EListError::IndexOutOfBounds(index);
    std::unique_ptr<TCollectionItem> item = CreateItem();
    TCollectionItem* raw = item.release();
    raw->FCollection = this;
    FItems.insert(FItems.begin() + index, raw);
    // The item is linked and in the list by now, so Added and Update can ask for its index.
    Added(raw);
    Changed();
    return raw;
}

void TCollection::Delete(int index) {
    TCollectionItem* item = Items(index);
    delete item;  // detaches itself and reports the change
}

void TCollection::Detach(TCollectionItem* item) {
    // Deleting runs while the item still has its index, but its derived part is already destroyed,
    // so an override may use the item's base members only.
    Deleting(item);
    FItems.erase(std::remove(FItems.begin(), FItems.end(), item), FItems.end());
    item->FCollection = nullptr;
    Changed();
}

void TCollection::Clear() {
    if (FItems.empty()) return;
    // The bracket turns the reports of the single deletions into one. Each delete shrinks FItems
    // through Detach, which is what ends the loop.
    BeginUpdate();
    rtl::TFinally restore{[&] { EndUpdate(); }};
    while (!FItems.empty()) delete FItems.back();
}

TCollectionItem* TCollection::Items(int index) const {
    if (index < 0 || index >= Count()) throw EListError::IndexOutOfBounds(index);
    return FItems[index];
}

int TCollection::IndexOf(const TCollectionItem* item) const {
    const auto it = std::find(FItems.begin(), FItems.end(), item);
    return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}

void TCollection::EndUpdate() {
    if (FUpdateCount > 0 && --FUpdateCount == 0) Changed();
}

void TCollection::Assign(const TCollection& source) {
    // Assigning a collection to itself would otherwise clear the source before copying it.
    if (&source == this) return;
    BeginUpdate();
    rtl::TFinally restore{[&] { EndUpdate(); }};
    Clear();
    for (int i = 0; i < source.Count(); ++i) Add()->Assign(*source.Items(i));
}

void TCollection::Update(TCollectionItem*) {}

void TCollection::Changed() {
    if (FUpdateCount == 0) Update(nullptr);
}

// Inside a bracket the item is not remembered; the closing report names the whole list.
void TCollection::ItemChanged(TCollectionItem* item) {
    if (FUpdateCount == 0) Update(item);
}

void TCollection::MoveItem(int from, int to) {
    TCollectionItem* item = FItems[from];
    FItems.erase(FItems.begin() + from);
    // The target counts in the list without the item: moving 0 to 2 in A, B, C leaves B, C, then
    // gives B, C, A.
    FItems.insert(FItems.begin() + to, item);
}

void TNamedItem::SetName(const std::string& name) {
    FName = name;
    Changed(false);
}

}  // namespace rtl
