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
    // True when the peer is already known to have closed its side (or the
    // connection failed), told at once without waiting or consuming a byte;
    // false while it is open, while unread data waits, or when it cannot be
    // told (the default). A client asks before sending on a connection that
    // sat idle, so that it replaces one the peer dropped rather than send into it.
    virtual bool PeerClosed() { return false; }
    // Ends both directions without releasing the descriptor: a read or wait
    // blocked in another thread returns at once. Safe from any thread while
    // the owner may be inside a call; only the owner closes.
    virtual void Shutdown() {}
    // Bounds the Sends that follow: one that cannot move a byte within
    // timeoutMs fails, one that moved some returns the count (0 or less: no
    // bound, the default).
    virtual void SetSendTimeout(int32_t) {}
    // The peer's numeric address ("127.0.0.1", "::1"), empty when unknown.
    virtual std::string RemoteAddress() const { return {}; }
};

// A listening TCP socket: accepts connections on an address and port.
// Accept waits with a time-out so that its thread can look at a stop flag;
// Shutdown (from any thread) makes a waiting Accept return at once.
class TListener {
public:
    virtual ~TListener() = default;
    // A connected socket, or nullptr on time-out, failure or after Shutdown.
    virtual std::unique_ptr<TSocket> Accept(int32_t timeoutMs) = 0;
    virtual void Shutdown() = 0;
    // The port bound (the one chosen by the system when 0 was asked for).
    virtual uint32_t Port() const = 0;
};

// Listens on address (empty: every address, IPv6 and IPv4) and port (0: any
// free port); nullptr on failure with the socket error set.
std::unique_ptr<TListener> Listen(const std::string& address, uint32_t port, int32_t backlog = 128);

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
