// Replies of a database server from arbitrary bytes, as a remote statement
// reads them: the connect reply, the opened database, then the statement's
// creation, preparation (with the description of a SELECT's result cursor)
// and execution, then a read of the result's rows. Input: a flags byte (bit 0: ask for a live result), then the
// bytes the server sends. Engine errors are the allowed outcome; nothing may
// read past a frame or allocate beyond the reply limit.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineInstance.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/core/remote/RemoteConnection.h"
#include "engine/sql/statement/SqlQueryStatement.h"
#include "platform/os/Sockets.h"
#include "platform/rtl/Exceptions.h"

namespace {

using namespace quarry;

// A server that has already said everything: reads come from the input,
// sends go nowhere, and the end of the input is a server that says no more.
class TRecordedSocket final : public os::TSocket {
public:
    TRecordedSocket(const uint8_t* data, size_t size) : FData(data, data + size) {}
    int64_t Send(const void*, int64_t count) override { return count; }
    int64_t Receive(void* buffer, int64_t count) override {
        const size_t n = std::min(size_t(count), FData.size() - FPos);
        std::memcpy(buffer, FData.data() + FPos, n);
        FPos += n;
        return int64_t(n);
    }
    bool WaitForData(int32_t) override { return FPos < FData.size(); }
    void Close() override {}
    bool Connected() const override { return true; }

private:
    std::vector<uint8_t> FData;
    size_t FPos = 0;
};

class TRecordedSockets final : public os::TSockets {
public:
    const uint8_t* Data = nullptr;
    size_t Size = 0;
    std::unique_ptr<os::TSocket> Connect(const os::TSocketAddress&) override {
        auto socket = std::make_unique<TRecordedSocket>(Data, Size);
        Size = 0;  // a reconnect finds a server with nothing to say
        return socket;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static TQuarryEngineInstance* instance = [] {
        auto* created = new TQuarryEngineInstance;
        created->Engine().Initialize("quarry.lck");
        return created;
    }();
    static TRecordedSockets sockets;
    os::SetSockets(&sockets);
    TDataSession* session = instance->Engine().StartDataSession();
    session->SetIsRemote(true);
    session->Remote().SetMaxReplySize(1 << 20);
    sockets.Data = data + 1;
    sockets.Size = size - 1;
    try {
        session->Remote().Connect();
        TDataDirectory& database = session->OpenDataDirectory("Main", "", false);
        auto* statement = new TSqlQueryStatement(database);  // the database frees it
        statement->SetWantLiveResult((data[0] & 1) != 0);
        statement->PrepareStatement("SELECT id FROM t");
        TDataCursor* result = nullptr;
        std::string plan;
        statement->ExecuteStatement(result, 0, nullptr, nullptr, 0, (data[0] & 2) != 0, plan);
        // Then the result's rows, read through its cursor as the description sized it.
        if (TRemoteCursor* cursor = statement->RemoteResultCursor()) {
            const TRemoteCursorInfo& at = statement->RemoteResult().State;
            cursor->GetRecords(true, at.Bookmark, at.Bof, at.Eof, 3);
        }
        // And through the cursor the execution gave, as a dataset reads it.
        if (result) {
            std::vector<uint8_t> record(size_t(std::max(result->RecordSize(), 1)), 0);
            result->SetToBegin();
            result->GetNextRecord(record.data());
        }
    } catch (const rtl::Exception&) {
        // engine errors and silent aborts are the expected outcomes
    }
    session->Remote().Disconnect();
    instance->Engine().CloseDataSession(session);
    os::SetSockets(nullptr);
    return 0;
}
