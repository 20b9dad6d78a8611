// POSIX stream sockets: getaddrinfo, a blocking connect, send with
// MSG_NOSIGNAL, recv, and poll for the readability wait and for telling
// a connection the peer closed.
#include "platform/os/Sockets.h"

#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/os/OSError.h"

namespace os {
namespace {

// Last socket errno of this thread, kept beside the OS error. Sending, receiving, waiting,
// accepting, connecting and listening clear it on entry, so GetSocketError must be asked on the
// same thread before the next such call.
thread_local int32_t tSocketError = 0;

void Fail(int errnoValue) {
    tSocketError = errnoValue;
    SetOSErrorFromErrno(errnoValue);
}

class TPosixSocket final : public TSocket {
public:
    explicit TPosixSocket(int fd) : FFd(fd) {}
    ~TPosixSocket() override { Close(); }

    // One send may take fewer bytes than count; that number is returned and the caller has to send
    // the rest. MSG_NOSIGNAL makes a broken connection an EPIPE error instead of a SIGPIPE, which
    // ends the process by default.
    int64_t Send(const void* buffer, int64_t count) override {
        tSocketError = 0;
        if (FFd < 0) return Fail(EBADF), -1;
        if (count <= 0) return 0;
        for (;;) {
            ssize_t n = ::send(FFd, buffer, size_t(count), MSG_NOSIGNAL);
            if (n >= 0) return n;
            if (errno == EINTR) continue;
            Fail(errno);
            return -1;
        }
    }
    // Returns what one recv delivers, which may be less than count. With a positive count, 0 means
    // the peer has finished sending.
    int64_t Receive(void* buffer, int64_t count) override {
        tSocketError = 0;
        if (FFd < 0) return Fail(EBADF), -1;
        if (count <= 0) return 0;
        for (;;) {
            ssize_t n = ::recv(FFd, buffer, size_t(count), 0);
            if (n >= 0) return n;
            if (errno == EINTR) continue;
            Fail(errno);
            return -1;
        }
    }
    // A negative timeout waits without limit and 0 just looks. False means a timeout or a failure;
    // GetSocketError tells them apart, being 0 after a timeout.
    bool WaitForData(int32_t timeoutMs) override {
        tSocketError = 0;
        if (FFd < 0) return Fail(EBADF), false;
        pollfd p{FFd, POLLIN, 0};
        for (;;) {
            int r = ::poll(&p, 1, timeoutMs < 0 ? -1 : timeoutMs);
            if (r > 0) return true;  // data, a close or an error: the read tells which
            if (r == 0) return false;
            if (errno == EINTR) continue;
            Fail(errno);
            return false;
        }
    }
    bool PeerClosed() override {
        tSocketError = 0;
        if (FFd < 0) return true;
        pollfd p{FFd, short(POLLIN | POLLRDHUP), 0};
        int r;
        do r = ::poll(&p, 1, 0);
        while (r < 0 && errno == EINTR);
        if (r <= 0) return false;  // nothing to read and no hang-up: open
        if (p.revents & POLLNVAL) return true;
        // Readable: a close reads as 0 bytes, a reset as an error; data
        // waiting means the connection still carries something.
        uint8_t byte;
        ssize_t n;
        // MSG_PEEK leaves the byte for the next Receive, and MSG_DONTWAIT keeps this check from
        // blocking if there is nothing to read after all.
        do n = ::recv(FFd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        while (n < 0 && errno == EINTR);
        // Unread data wins over a hang-up: a peer that sent 10 bytes and closed is reported open
        // until they are read.
        if (n > 0) return false;
        if (n == 0) return true;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
        Fail(errno);
        return true;
    }
    // May run more than once: with FFd at -1 a second call, or the destructor after it, does
    // nothing.
    void Close() override {
        std::lock_guard<std::mutex> hold(FCloseLock);
        if (FFd >= 0) ::close(FFd);
        FFd = -1;
    }
    bool Connected() const override { return FFd >= 0; }
    // Ends both directions but keeps the descriptor, so a thread blocked in send or recv wakes up
    // while the number stays taken until Close.
    void Shutdown() override {
        std::lock_guard<std::mutex> hold(FCloseLock);
        if (FFd >= 0) ::shutdown(FFd, SHUT_RDWR);
    }
    void SetSendTimeout(int32_t timeoutMs) override {
        std::lock_guard<std::mutex> hold(FCloseLock);
        if (FFd < 0) return;
        // Zero or a negative value keeps the zeroed limit, which the socket option takes as no
        // timeout. 1500 ms becomes 1 second and 500000 microseconds.
        timeval limit{};
        if (timeoutMs > 0) {
            limit.tv_sec = timeoutMs / 1000;
            limit.tv_usec = (timeoutMs % 1000) * 1000;
        }
        ::setsockopt(FFd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    }
    std::string RemoteAddress() const override {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        if (FFd < 0 || ::getpeername(FFd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return {};
        return NumericAddress(peer);
    }

    static std::string NumericAddress(const sockaddr_storage& peer) {
        char text[INET6_ADDRSTRLEN] = {};
        if (peer.ss_family == AF_INET)
            ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(peer).sin_addr, text, sizeof text);
        else if (peer.ss_family == AF_INET6)
            ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr, text, sizeof text);
        return text;
    }

private:
    // Shutdown may come from another thread: the descriptor is closed only
    // under this lock, so a shutdown never reaches a reused number.
    std::mutex FCloseLock;
    std::atomic<int> FFd;
};

class TPosixListener final : public TListener {
public:
    TPosixListener(int fd, uint32_t port) : FFd(fd), FPort(port) {}
    ~TPosixListener() override { ::close(FFd); }
    // Waits with poll, then accepts one connection. Null with GetSocketError at 0 means a timeout,
    // a signal or a stopped listener; a failed poll or accept sets the error.
    std::unique_ptr<TSocket> Accept(int32_t timeoutMs) override {
        tSocketError = 0;
        if (FStopped.load()) return nullptr;
        pollfd p{FFd, POLLIN, 0};
        int r = ::poll(&p, 1, timeoutMs < 0 ? -1 : timeoutMs);
        if (r <= 0 || FStopped.load()) {
            if (r < 0 && errno != EINTR) Fail(errno);
            return nullptr;
        }
        int fd = ::accept4(FFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            Fail(errno);
            return nullptr;
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return std::make_unique<TPosixSocket>(fd);
    }
    void Shutdown() override {
        // Set before the shutdown call, which wakes the poll in Accept: the woken thread must find
        // the flag already true, or it would go on to accept4.
        FStopped = true;
        ::shutdown(FFd, SHUT_RDWR);
    }
    uint32_t Port() const override { return FPort; }

private:
    int FFd;
    uint32_t FPort;
    std::atomic<bool> FStopped{false};
};

class TPosixSockets final : public TSockets {
public:
    // Tries the addresses from getaddrinfo in order until one connects, so a host whose IPv6
    // address is unreachable may still be reached over IPv4. If none connects, the error of the
    // last attempt is reported.
    std::unique_ptr<TSocket> Connect(const TSocketAddress& address) override {
        tSocketError = 0;
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        const std::string node = address.Host.empty() ? address.Address : address.Host;
        // Address must already be numeric: the flag rules out a name lookup, so a malformed value
        // fails at once.
        if (address.Host.empty()) hints.ai_flags |= AI_NUMERICHOST;
        const std::string service = address.Service.empty() ? std::to_string(address.Port) : address.Service;
        if (address.Service.empty()) hints.ai_flags |= AI_NUMERICSERV;
        addrinfo* list = nullptr;
        if (::getaddrinfo(node.c_str(), service.c_str(), &hints, &list) != 0 || !list) {
            // getaddrinfo returns its own codes, not errno values, so a failed lookup is reported
            // as EHOSTUNREACH.
            Fail(EHOSTUNREACH);
            return nullptr;
        }
        int lastErrno = ECONNREFUSED;
        for (addrinfo* a = list; a; a = a->ai_next) {
            int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
            if (fd < 0) {
                lastErrno = errno;
                continue;
            }
            int r;
            do r = ::connect(fd, a->ai_addr, a->ai_addrlen);
            while (r != 0 && errno == EINTR);
            if (r == 0) {
                int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                ::freeaddrinfo(list);
                return std::make_unique<TPosixSocket>(fd);
            }
            lastErrno = errno;
            ::close(fd);
        }
        ::freeaddrinfo(list);
        Fail(lastErrno);
        return nullptr;
    }
};

std::atomic<TSockets*> gSockets{nullptr};

}  // namespace

// Listens on the first address that can be bound. An empty address means all interfaces, through
// IPv6 if possible, and port 0 lets the kernel choose a port.
std::unique_ptr<TListener> Listen(const std::string& address, uint32_t port, int32_t backlog) {
    tSocketError = 0;
    addrinfo hints{};
    hints.ai_family = address.empty() ? AF_INET6 : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV | (address.empty() ? 0 : AI_NUMERICHOST);
    const std::string service = std::to_string(port);
    addrinfo* list = nullptr;
    if (::getaddrinfo(address.empty() ? nullptr : address.c_str(), service.c_str(), &hints, &list) != 0 || !list) {
        if (!address.empty()) return Fail(EADDRNOTAVAIL), nullptr;
        hints.ai_family = AF_INET;  // a host without IPv6
        if (::getaddrinfo(nullptr, service.c_str(), &hints, &list) != 0 || !list) return Fail(EADDRNOTAVAIL), nullptr;
    }
    int lastErrno = EADDRNOTAVAIL;
    for (addrinfo* a = list; a; a = a->ai_next) {
        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            lastErrno = errno;
            continue;
        }
        int one = 1, zero = 0;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // With V6ONLY off, the one IPv6 socket also takes IPv4 clients, which appear with
        // IPv4-mapped IPv6 addresses.
        if (a->ai_family == AF_INET6 && address.empty()) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, backlog) == 0) {
            sockaddr_storage bound{};
            socklen_t length = sizeof bound;
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
            // Read back from the bound socket, so that a requested port 0 becomes the number
            // really in use; ntohs undoes the network byte order.
            const uint32_t boundPort = bound.ss_family == AF_INET6
                                           ? ntohs(reinterpret_cast<sockaddr_in6&>(bound).sin6_port)
                                           : ntohs(reinterpret_cast<sockaddr_in&>(bound).sin_port);
            ::freeaddrinfo(list);
            return std::make_unique<TPosixListener>(fd, boundPort);
        }
        lastErrno = errno;
        ::close(fd);
    }
    ::freeaddrinfo(list);
    Fail(lastErrno);
    return nullptr;
}

TSockets& PosixSockets() {
    static TPosixSockets instance;
    return instance;
}

TSockets& Sockets() {
    TSockets* s = gSockets.load();
    return s ? *s : PosixSockets();
}

// Returns the pointer that was installed, which is null if the POSIX sockets were in effect;
// passing that null back restores them. The object is not owned here and must outlive its use.
TSockets* SetSockets(TSockets* sockets) { return gSockets.exchange(sockets); }

// Two connected ends made without a network, so RemoteAddress gives an empty string for them. On
// failure both pointers are null.
std::pair<std::unique_ptr<TSocket>, std::unique_ptr<TSocket>> MakeSocketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        Fail(errno);
        return {};
    }
    return {std::make_unique<TPosixSocket>(fds[0]), std::make_unique<TPosixSocket>(fds[1])};
}

int32_t GetSocketError() { return tSocketError; }

}  // namespace os
