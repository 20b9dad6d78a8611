#pragma once
// Components: objects with an owner and a name. An owner owns the components
// created with it and deletes them, the last created first, when it is itself
// deleted. A component may ask another for free notification: when either is
// deleted the other's Notification(c, opRemove) runs while the deleted one is
// still whole enough to be compared by address (and, for classes that call
// Destroying() first in their destructor, fully usable).
// Deleting an owned component directly is allowed; it leaves its owner first.
// Threads: main thread only.
#include <string>
#include <vector>

namespace rtl {

enum class TOperation { opInsert, opRemove };

class TComponent {
public:
    explicit TComponent(TComponent* owner = nullptr);
    virtual ~TComponent();
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return FOwner; }
    const std::string& Name() const { return FName; }
    virtual void SetName(const std::string& name) { FName = name; }

    int ComponentCount() const { return static_cast<int>(FComponents.size()); }
    TComponent* Components(int index) const;

    // Moves a component under this owner (removing it from its old one).
    void InsertComponent(TComponent* component);
    void RemoveComponent(TComponent* component);

    // Both sides get Notification(other, opRemove) when the other goes.
    void FreeNotification(TComponent* component);
    void RemoveFreeNotification(TComponent* component);

    // Called when a component this one knows of (owned, sibling under the same
    // owner, or asked for free notification) is inserted or removed.
    virtual void Notification(TComponent* component, TOperation operation);
    // Called by the code that built a component once its properties are set.
    virtual void Loaded() {}

    // True once deletion began.
    bool IsDestroying() const { return FDestroying; }

protected:
    // Starts the deletion: sends the free notifications and leaves the owner.
    // Derived destructors call it first so that observers see a whole object;
    // ~TComponent calls it when they did not. Safe to call twice.
    void Destroying();

private:
    void NotifyAll(TComponent* component, TOperation operation);
    TComponent* FOwner = nullptr;
    std::string FName;
    std::vector<TComponent*> FComponents;
    std::vector<TComponent*> FFreeNotifies;
    bool FDestroying = false;
};

}  // namespace rtl
