/*
 * Keeps one error number per thread and translates between POSIX errno values and the layer's
 * numbers. A failing call stores its cause either directly or from an errno, and the stored number
 * stays until the thread stores another; reading does not clear it. Translation to a number merges
 * several errno values into one, so the text, made by going back to a single errno, can be more
 * general than the first cause: EISDIR becomes 5 and then reads as EACCES.
 */
#include "platform/os/OSError.h"

#include <cerrno>
#include <cstring>

namespace os {

namespace {
thread_local int32_t lastError = OS_ERROR_SUCCESS;

}  // namespace

int32_t GetOSError() { return lastError; }

void SetOSError(int32_t error) { lastError = error; }

int32_t ErrnoToOSError(int errnoValue) {
    switch (errnoValue) {
    case 0: return OS_ERROR_SUCCESS;
    case ENOENT: return OS_ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return OS_ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return OS_ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EISDIR: return OS_ERROR_ACCESS_DENIED;
    case EROFS: return OS_ERROR_WRITE_PROTECT;
    case EBADF: return OS_ERROR_INVALID_HANDLE;
    case ENOMEM: return OS_ERROR_NOT_ENOUGH_MEMORY;
    case ENODEV:
    case ENXIO: return OS_ERROR_INVALID_DRIVE;
    case EXDEV: return OS_ERROR_NOT_SAME_DEVICE;
    case EEXIST: return OS_ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return OS_ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT: return OS_ERROR_DISK_FULL;
    case ENAMETOOLONG: return OS_ERROR_FILENAME_EXCED_RANGE;
    case EINVAL: return OS_ERROR_INVALID_PARAMETER;
    // Where both names have one value, a second label would be a duplicate case and not compile,
    // hence the guard below.
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EDEADLK: return OS_ERROR_LOCK_VIOLATION;
    case ELOOP: return OS_ERROR_BAD_PATHNAME;
    case EIO: return OS_ERROR_IO_DEVICE;
    case ENOTSUP: return OS_ERROR_NOT_SUPPORTED;
    // The offset keeps the errno recoverable: EPIPE, 32 on Linux, becomes 10032 and cannot be
    // taken for the sharing violation 32.
    default: return 10000 + errnoValue;  // outside the table: maps to "unknown"
    }
}

void SetOSErrorFromErrno(int errnoValue) { lastError = ErrnoToOSError(errnoValue); }

std::string OSErrorText(int32_t error) {
    int errnoValue = 0;
    switch (error) {
    case OS_ERROR_SUCCESS: return "Success";
    case OS_ERROR_FILE_NOT_FOUND: errnoValue = ENOENT; break;
    case OS_ERROR_PATH_NOT_FOUND: errnoValue = ENOTDIR; break;
    case OS_ERROR_TOO_MANY_OPEN_FILES: errnoValue = EMFILE; break;
    case OS_ERROR_ACCESS_DENIED: errnoValue = EACCES; break;
    case OS_ERROR_WRITE_PROTECT: errnoValue = EROFS; break;
    case OS_ERROR_INVALID_HANDLE: errnoValue = EBADF; break;
    case OS_ERROR_NOT_ENOUGH_MEMORY:
    case OS_ERROR_OUTOFMEMORY: errnoValue = ENOMEM; break;
    case OS_ERROR_INVALID_DRIVE: errnoValue = ENODEV; break;
    case OS_ERROR_NOT_SAME_DEVICE: errnoValue = EXDEV; break;
    case OS_ERROR_ALREADY_EXISTS:
    case OS_ERROR_FILE_EXISTS: errnoValue = EEXIST; break;
    case OS_ERROR_DIR_NOT_EMPTY: errnoValue = ENOTEMPTY; break;
    case OS_ERROR_HANDLE_DISK_FULL:
    case OS_ERROR_DISK_FULL: errnoValue = ENOSPC; break;
    case OS_ERROR_FILENAME_EXCED_RANGE: errnoValue = ENAMETOOLONG; break;
    case OS_ERROR_INVALID_PARAMETER: errnoValue = EINVAL; break;
    case OS_ERROR_SHARING_VIOLATION:
    case OS_ERROR_LOCK_VIOLATION: errnoValue = EAGAIN; break;
    case OS_ERROR_BAD_PATHNAME: errnoValue = ELOOP; break;
    case OS_ERROR_IO_DEVICE: errnoValue = EIO; break;
    case OS_ERROR_NOT_SUPPORTED: errnoValue = ENOTSUP; break;
    default:
        // Undoes that offset, so 10032 gives the text of errno 32. Numbers with no errno
        // counterpart, such as 158, come out as "Error 158".
        if (error > 10000) errnoValue = error - 10000;
        else return "Error " + std::to_string(error);
    }
    char buffer[128];
    // The GNU form returns the text's address, which need not be buffer; the std::string copies it
    // before buffer goes away.
    return ::strerror_r(errnoValue, buffer, sizeof buffer);
}

}  // namespace os
