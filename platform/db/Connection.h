#pragma once
// A connection that datasets use (the engine's database component derives
// from it). Open: BeforeConnect, DoConnect, a connect event to every
// registered dataset, AfterConnect; a failure in DoConnect leaves it
// disconnected and propagates. Close: BeforeDisconnect, a disconnect event,
// DoDisconnect, AfterDisconnect. Both do nothing when already there.
// Ownership: the datasets are not owned; a deleted dataset unregisters itself.
// Threads: main thread only.
#include <functional>
#include <vector>

#include "platform/db/DataSet.h"

namespace db {

class TCustomConnection : public rtl::TComponent {
public:
    explicit TCustomConnection(rtl::TComponent* owner = nullptr);
    ~TCustomConnection() override;

    bool Connected() { return GetConnected(); }
    void SetConnected(bool value);
    void Open() { SetConnected(true); }
    void Close() { SetConnected(false); }

    int DataSetCount() const { return static_cast<int>(FDataSets.size()); }
    TDataSet* DataSets(int index) const;
    virtual void RegisterClient(TDataSet* dataSet);
    virtual void UnRegisterClient(TDataSet* dataSet);

    std::function<void(TCustomConnection*)> BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;

    void Notification(rtl::TComponent* component, rtl::TOperation operation) override;

protected:
    virtual void DoConnect() {}
    virtual void DoDisconnect() {}
    virtual bool GetConnected() { return FConnected; }
    // deConnectChange to every registered dataset (info: 1 connecting, 0 not).
    void SendConnectEvent(bool connecting);

private:
    std::vector<TDataSet*> FDataSets;
    bool FConnected = false;
};

}  // namespace db
