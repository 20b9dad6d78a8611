/*
 * Opens and closes a connection and tells the registered datasets about it. SetConnected runs the
 * sequence around the virtual DoConnect and DoDisconnect, and SendConnectEvent passes each change
 * on. A list entry and a free notification are made and dropped together, so a dataset deleted
 * first leaves the list through Notification.
 */
#include "platform/db/Connection.h"

#include <algorithm>

namespace db {

TCustomConnection::TCustomConnection(rtl::TComponent* owner) : rtl::TComponent(owner) {}

// DoDisconnect is not called here; a virtual call would no longer reach a derived class's
// override.
TCustomConnection::~TCustomConnection() {
    Destroying();
    for (TDataSet* ds : FDataSets) RemoveFreeNotification(ds);
    FDataSets.clear();
}

void TCustomConnection::SetConnected(bool value) {
    if (value == GetConnected()) return;
    if (value) {
        if (BeforeConnect) BeforeConnect(this);
        DoConnect();
        // Set only once DoConnect has returned, so an exception from it leaves the flag false.
        FConnected = true;
        SendConnectEvent(true);
        if (AfterConnect) AfterConnect(this);
    } else {
        if (BeforeDisconnect) BeforeDisconnect(this);
        // Sent before DoDisconnect, while datasets can still use the connection.
        SendConnectEvent(false);
        DoDisconnect();
        FConnected = false;
        if (AfterDisconnect) AfterDisconnect(this);
    }
}

TDataSet* TCustomConnection::DataSets(int index) const {
    if (index < 0 || index >= DataSetCount()) throw rtl::EListError::IndexOutOfBounds(index);
    return FDataSets[static_cast<size_t>(index)];
}

void TCustomConnection::RegisterClient(TDataSet* dataSet) {
    // A second entry would make a dataset receive every event twice.
    if (!dataSet || std::find(FDataSets.begin(), FDataSets.end(), dataSet) != FDataSets.end()) return;
    FDataSets.push_back(dataSet);
    FreeNotification(dataSet);
}

void TCustomConnection::UnRegisterClient(TDataSet* dataSet) {
    FDataSets.erase(std::remove(FDataSets.begin(), FDataSets.end(), dataSet), FDataSets.end());
    RemoveFreeNotification(dataSet);
}

void TCustomConnection::Notification(rtl::TComponent* component, rtl::TOperation operation) {
    rtl::TComponent::Notification(component, operation);
    if (operation == rtl::TOperation::opRemove)
        FDataSets.erase(std::remove(FDataSets.begin(), FDataSets.end(), component), FDataSets.end());
}

void TCustomConnection::SendConnectEvent(bool connecting) {
    // A copy, because a dataset that registers or unregisters during its event would invalidate
    // iterators into FDataSets.
    const std::vector<TDataSet*> sets = FDataSets;
    for (TDataSet* ds : sets) ds->DataEvent(deConnectChange, connecting ? 1 : 0);
}

}  // namespace db
