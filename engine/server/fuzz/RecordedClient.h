#pragma once
// The peer of the server fuzz targets: a client that has already said
// everything (the fuzz input); what the server sends goes nowhere, and a
// closed connection reads nothing more.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/os/Sockets.h"

namespace quarry::server::fuzzing {

class TRecordedClient final : public os::TSocket {
public:
    explicit TRecordedClient(std::vector<uint8_t> data) : FData(std::move(data)) {}
    int64_t Send(const void*, int64_t count) override { return FOpen ? count : -1; }
    int64_t Receive(void* buffer, int64_t count) override {
        if (!FOpen) return 0;
        const size_t n = std::min(size_t(count), FData.size() - FPos);
        std::memcpy(buffer, FData.data() + FPos, n);
        FPos += n;
        return int64_t(n);
    }
    bool WaitForData(int32_t) override { return FOpen && FPos < FData.size(); }
    void Close() override { FOpen = false; }
    bool Connected() const override { return FOpen; }
    void Shutdown() override { FOpen = false; }
    std::string RemoteAddress() const override { return "10.9.8.7"; }

private:
    std::vector<uint8_t> FData;
    size_t FPos = 0;
    bool FOpen = true;
};

}  // namespace quarry::server::fuzzing
