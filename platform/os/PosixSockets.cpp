// POSIX stream sockets: getaddrinfo, a blocking connect, send with
// MSG_NOSIGNAL, recv, and poll for the readability wait.
#include "platform/os/Sockets.h"

#include <atomic>
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/os/OSError.h"

namespace os {
namespace {

thread_local int32_t tSocketError = 0;

void Fail(int errnoValue) {
    tSocketError = errnoValue;
    SetOSErrorFromErrno(errnoValue);
}

class TPosixSocket final : public TSocket {
public:
    explicit TPosixSocket(int fd) : FFd(fd) {}
    ~TPosixSocket() override { Close(); }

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
    void Close() override {
        if (FFd >= 0) ::close(FFd);
        FFd = -1;
    }
    bool Connected() const override { return FFd >= 0; }

private:
    int FFd;
};

class TPosixSockets final : public TSockets {
public:
    std::unique_ptr<TSocket> Connect(const TSocketAddress& address) override {
        tSocketError = 0;
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        const std::string node = address.Host.empty() ? address.Address : address.Host;
        if (address.Host.empty()) hints.ai_flags |= AI_NUMERICHOST;
        const std::string service = address.Service.empty() ? std::to_string(address.Port) : address.Service;
        if (address.Service.empty()) hints.ai_flags |= AI_NUMERICSERV;
        addrinfo* list = nullptr;
        if (::getaddrinfo(node.c_str(), service.c_str(), &hints, &list) != 0 || !list) {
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

TSockets& PosixSockets() {
    static TPosixSockets instance;
    return instance;
}

TSockets& Sockets() {
    TSockets* s = gSockets.load();
    return s ? *s : PosixSockets();
}

TSockets* SetSockets(TSockets* sockets) { return gSockets.exchange(sockets); }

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
