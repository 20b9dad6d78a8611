#pragma once
// The one seam between the project and the network: blocking TCP stream
// sockets, as the file system has its own (FileSystem.h). Remote sessions of
// the engine connect through the current TSockets, so a test can put a scripted
// peer in its place (a socket pair, see MakeSocketPair, or a loopback listener).
//
// Contract:
// - Nothing here throws. A failing call returns false, -1 or nullptr and sets
//   the thread's last error (OSError.h) and its socket error number (the POSIX
//   errno of the failing call, 0 when none); read them right after the call.
// - Sends never raise SIGPIPE; a peer that went away is a failed send.
// - Threads: one TSocket is used by one thread at a time (the engine holds its
//   session's request lock around every use). TSockets calls are safe from any
//   thread.
// - SetSockets is for tests and start-up: the replacement outlives every socket
//   opened through it.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace os {

// A connected stream socket; closed when the object goes.
class TSocket {
public:
    virtual ~TSocket() = default;
    // Bytes sent (at least 1 unless count is 0), -1 on failure.
    virtual int64_t Send(const void* buffer, int64_t count) = 0;
    // Bytes received (at most count), 0 when the peer closed its side, -1 on failure.
    virtual int64_t Receive(void* buffer, int64_t count) = 0;
    // True when something can be read within timeoutMs (data or the peer's
    // close); false on time-out or failure. A negative time waits for ever.
    virtual bool WaitForData(int32_t timeoutMs) = 0;
    virtual void Close() = 0;
    virtual bool Connected() const = 0;
};

// Where a client connects: a host name (looked up) when set, else a numeric
// address; a service name (looked up) when set, else the port.
struct TSocketAddress {
    std::string Host;
    std::string Address = "127.0.0.1";
    uint32_t Port = 0;
    std::string Service;
};

class TSockets {
public:
    virtual ~TSockets() = default;
    // A socket connected to the address, nullptr when no connection can be made.
    virtual std::unique_ptr<TSocket> Connect(const TSocketAddress& address) = 0;
};

// The current socket layer (the POSIX one unless a test replaced it).
TSockets& Sockets();
// Installs a replacement (nullptr: the POSIX one again); returns the previous one.
TSockets* SetSockets(TSockets* sockets);
TSockets& PosixSockets();

// Two connected stream sockets of this process (AF_UNIX), for tests that
// play the peer; both nullptr on failure.
std::pair<std::unique_ptr<TSocket>, std::unique_ptr<TSocket>> MakeSocketPair();

// The calling thread's socket error number: the errno of its last failing
// socket call, 0 when the last call did not fail at the system.
int32_t GetSocketError();

}  // namespace os
