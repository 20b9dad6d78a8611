#pragma once
// What a database component asks of the datasets that use it. A dataset of
// the engine (a table or a query) implements this beside its db::TDataSet and
// registers with its database through the connection's RegisterClient while
// it is open; the database closes its registered datasets, last first,
// through CloseDataSet when it disconnects. The session gives the datasets of
// its owner a new session name when its automatic name changes.
#include <string>

namespace quarry {

class IQuarryDatabaseClient {
public:
    virtual ~IQuarryDatabaseClient() = default;
    // Closes the dataset; afterwards it is no longer registered.
    virtual void CloseDataSet() = 0;
    virtual const std::string& SessionName() const = 0;
    virtual void SetSessionName(const std::string& value) = 0;
};

}  // namespace quarry
