#include "platform/os/FileHeadView.h"

#include "platform/os/OSError.h"

#include <signal.h>
#include <setjmp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace os {

namespace {

// The jump of the guarded read running on this thread, if any.
thread_local sigjmp_buf* tGuardJump = nullptr;
struct sigaction gPreviousBus;
std::once_flag gGuardOnce;
bool gGuardInstalled = false;

void PassOn(int sig, siginfo_t* info, void* context) {
    const struct sigaction& prev = gPreviousBus;
    if ((prev.sa_flags & SA_SIGINFO) != 0 && prev.sa_sigaction != nullptr) {
        prev.sa_sigaction(sig, info, context);
        return;
    }
    if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN && prev.sa_handler != nullptr) {
        prev.sa_handler(sig);
        return;
    }
    // The default: put it back and let the fault happen again (a fault
    // repeats when the handler returns; a sent signal is sent again).
    ::signal(sig, SIG_DFL);
    if (info == nullptr || info->si_code <= 0) ::raise(sig);
}

void OnBusError(int sig, siginfo_t* info, void* context) {
    if (sigjmp_buf* jump = tGuardJump) {
        tGuardJump = nullptr;
        siglongjmp(*jump, 1);
    }
    PassOn(sig, info, context);
}

bool InstallGuard() {
    std::call_once(gGuardOnce, [] {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_sigaction = OnBusError;
        // Not deferred: the read jumps out of the handler without restoring a
        // signal mask, so SIGBUS must not stay blocked afterwards.
        action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        gGuardInstalled = ::sigaction(SIGBUS, &action, &gPreviousBus) == 0;
    });
    return gGuardInstalled;
}

// Copies under the guard; false when the pages faulted.
bool GuardedCopy(void* to, const volatile unsigned char* from, size_t count) {
    sigjmp_buf jump;
    if (sigsetjmp(jump, 0) != 0) return false;
    tGuardJump = &jump;
    auto* out = static_cast<unsigned char*>(to);
    size_t i = 0;
    // Whole aligned words in one load each, so that a number another process
    // writes at the same moment is seen either before or after that write.
    if (reinterpret_cast<uintptr_t>(from) % sizeof(uint32_t) == 0) {
        for (; i + sizeof(uint32_t) <= count; i += sizeof(uint32_t)) {
            const uint32_t word = *reinterpret_cast<const volatile uint32_t*>(from + i);
            std::memcpy(out + i, &word, sizeof word);
        }
    }
    for (; i < count; ++i) out[i] = from[i];
    tGuardJump = nullptr;
    return true;
}

class TMappedHead final : public TFileHeadView {
public:
    TMappedHead(void* base, size_t mapped, int64_t length) : base_(base), mapped_(mapped), length_(length) {}
    ~TMappedHead() override { ::munmap(base_, mapped_); }

    int64_t Length() const override { return length_; }

    bool Read(int64_t offset, void* buffer, int64_t count) const override {
        if (offset < 0 || count < 0 || offset > length_ || count > length_ - offset) return false;
        if (lost_.load(std::memory_order_relaxed)) return false;
        if (GuardedCopy(buffer, static_cast<const volatile unsigned char*>(base_) + offset, size_t(count))) return true;
        lost_.store(true, std::memory_order_relaxed);
        return false;
    }

private:
    void* base_;
    size_t mapped_;
    int64_t length_;
    mutable std::atomic<bool> lost_{false};
};

}  // namespace

bool HeadViewFileSystem(long type) {
    switch (static_cast<unsigned long>(type) & 0xFFFFFFFFul) {
    case 0x6969ul:      // NFS
    case 0x517Bul:      // SMB
    case 0xFF534D42ul:  // CIFS
    case 0xFE534D42ul:  // SMB2
    case 0x65735546ul:  // FUSE
    case 0x00C36400ul:  // Ceph
    case 0x5346414Ful:  // AFS
    case 0x6B414653ul:  // kAFS
    case 0x01021997ul:  // 9P
    case 0x73757245ul:  // Coda
    case 0x564Cul:      // NCP
    case 0x01161970ul:  // GFS2
    case 0x7461636Ful:  // OCFS2
    case 0x19830326ul:  // FhGFS / BeeGFS
    case 0x0BD00BD0ul:  // Lustre
    case 0x47504653ul:  // GPFS
    case 0xAAD7AAEAul:  // PanFS
    case 0x013111A8ul:  // IBRIX
    case 0xFF534D43ul:  // SMB (another client)
        return false;
    default:
        return true;
    }
}

std::unique_ptr<TFileHeadView> MapFileHead(int fd, int64_t length) {
    const long page = ::sysconf(_SC_PAGESIZE);
    if (length <= 0 || page <= 0 || length > page) {
        SetOSError(OS_ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    struct statfs fs;
    if (::fstatfs(fd, &fs) != 0) {
        SetOSErrorFromErrno(errno);
        return nullptr;
    }
    if (!HeadViewFileSystem(long(fs.f_type))) {
        SetOSError(OS_ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        SetOSErrorFromErrno(errno);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode) || st.st_size < length) {
        SetOSError(OS_ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!InstallGuard()) {
        SetOSError(OS_ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    void* base = ::mmap(nullptr, size_t(page), PROT_READ, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
        SetOSErrorFromErrno(errno);
        return nullptr;
    }
    return std::make_unique<TMappedHead>(base, size_t(page), length);
}

}  // namespace os
