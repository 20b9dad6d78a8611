/*
 * Maintains a tree of owners and owned components, plus two-way links between components that want
 * to hear of each other's deletion. Insertion and removal are announced to the owner and to the
 * components it owns. Deletion first tells the linked components, then leaves the owner, then
 * deletes the owned components from the back of the list.
 */
#include "platform/rtl/Component.h"

#include <algorithm>

#include "platform/rtl/Exceptions.h"

namespace rtl {
namespace {

void Erase(std::vector<TComponent*>& list, TComponent* item) {
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

}  // namespace

// The opInsert notice goes out before any derived constructor has run, so handlers see a bare
// TComponent here.
TComponent::TComponent(TComponent* owner) {
    if (owner) owner->InsertComponent(this);
}

TComponent::~TComponent() {
    Destroying();
    // Owned components go last created first; each removes itself from us.
    while (!FComponents.empty()) {
        TComponent* child = FComponents.back();
        delete child;
        // The child's destructor normally takes it off the list; if it is still last, this keeps
        // the loop from deleting it twice.
        if (!FComponents.empty() && FComponents.back() == child) FComponents.pop_back();
    }
}

void TComponent::Destroying() {
    if (FDestroying) return;
    // Set before any handler runs, so a second call, from a handler or from ~TComponent, returns
    // at once.
    FDestroying = true;
    while (!FFreeNotifies.empty()) {
        TComponent* other = FFreeNotifies.back();
        FFreeNotifies.pop_back();
        // Both ends of the link are gone before the handler runs, so it may delete its own
        // component without reaching back to this one.
        Erase(other->FFreeNotifies, this);
        other->Notification(this, TOperation::opRemove);
    }
    // A sibling that also asked for free notification hears opRemove a second time here.
    if (FOwner) FOwner->RemoveComponent(this);
}

TComponent* TComponent::Components(int index) const {
    if (index < 0 || index >= ComponentCount()) throw EListError::IndexOutOfBounds(index);
    return FComponents[index];
}

void TComponent::NotifyAll(TComponent* component, TOperation operation) {
    Notification(component, operation);
    // A handler may delete siblings: walk a copy and skip the ones gone.
    const std::vector<TComponent*> copy = FComponents;
    for (TComponent* c : copy)
        if (c != component && std::find(FComponents.begin(), FComponents.end(), c) != FComponents.end())
            c->Notification(component, operation);
}

void TComponent::InsertComponent(TComponent* component) {
    if (component->FOwner == this) return;
    // The old owner announces the removal before the new one announces the insertion.
    if (component->FOwner) component->FOwner->RemoveComponent(component);
    FComponents.push_back(component);
    component->FOwner = this;
    NotifyAll(component, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
    if (component->FOwner != this) return;
    // Sent while the component is still listed and still has its owner, so handlers can look it
    // up.
    NotifyAll(component, TOperation::opRemove);
    Erase(FComponents, component);
    component->FOwner = nullptr;
}

void TComponent::FreeNotification(TComponent* component) {
    if (!component || component == this) return;
    if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), component) == FFreeNotifies.end())
        FFreeNotifies.push_back(component);
    if (std::find(component->FFreeNotifies.begin(), component->FFreeNotifies.end(), this) ==
        component->FFreeNotifies.end())
        component->FFreeNotifies.push_back(this);
}

// Cuts the link in both directions, whichever side had asked for it.
void TComponent::RemoveFreeNotification(TComponent* component) {
    if (!component) return;
    Erase(FFreeNotifies, component);
    Erase(component->FFreeNotifies, this);
}

void TComponent::Notification(TComponent*, TOperation) {}

}  // namespace rtl
