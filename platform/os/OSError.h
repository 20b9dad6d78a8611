#pragma once
// The thread's last operating-system error, kept as a Win32-style error number
// (2 file not found, 5 access denied, 32 sharing violation ...): the layer's own
// numbers. What they mean to the engine is the engine's business
// (engine/core OSErrorMapping.h). Every call of the
// operating-system layer that fails sets it; callers read it right after the
// failing call. Thread-local; never throws.
#include <cstdint>
#include <string>

namespace os {

// Win32-style error numbers the layer reports.
enum : int32_t {
    OS_ERROR_SUCCESS = 0,
    OS_ERROR_INVALID_FUNCTION = 1,
    OS_ERROR_FILE_NOT_FOUND = 2,
    OS_ERROR_PATH_NOT_FOUND = 3,
    OS_ERROR_TOO_MANY_OPEN_FILES = 4,
    OS_ERROR_ACCESS_DENIED = 5,
    OS_ERROR_INVALID_HANDLE = 6,
    OS_ERROR_NOT_ENOUGH_MEMORY = 8,
    OS_ERROR_OUTOFMEMORY = 14,
    OS_ERROR_INVALID_DRIVE = 15,
    OS_ERROR_NOT_SAME_DEVICE = 17,
    OS_ERROR_WRITE_PROTECT = 19,
    OS_ERROR_SHARING_VIOLATION = 32,
    OS_ERROR_LOCK_VIOLATION = 33,
    OS_ERROR_HANDLE_DISK_FULL = 39,
    OS_ERROR_NOT_SUPPORTED = 50,
    OS_ERROR_NETWORK_ACCESS_DENIED = 65,
    OS_ERROR_FILE_EXISTS = 80,
    OS_ERROR_INVALID_PARAMETER = 87,
    OS_ERROR_DISK_FULL = 112,
    OS_ERROR_NEGATIVE_SEEK = 131,
    OS_ERROR_DIR_NOT_EMPTY = 145,
    OS_ERROR_NOT_LOCKED = 158,
    OS_ERROR_BAD_PATHNAME = 161,
    OS_ERROR_ALREADY_EXISTS = 183,
    OS_ERROR_FILENAME_EXCED_RANGE = 206,
    OS_ERROR_DIRECTORY = 267,
    OS_ERROR_IO_DEVICE = 1117,
};

// The calling thread's last error number.
int32_t GetOSError();
// Sets the calling thread's last error number.
void SetOSError(int32_t error);
// Translates a POSIX errno value to the Win32-style number above.
int32_t ErrnoToOSError(int errnoValue);
// Sets the thread's last error from a POSIX errno value (translated).
void SetOSErrorFromErrno(int errnoValue);
// A short English text for an error number ("No such file or directory"),
// for messages that name the cause.
std::string OSErrorText(int32_t error);
}  // namespace os
