// The thread's last error and the numbers errno values become.
#include "platform/os/OSError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

using namespace os;

TEST(OSError, ErrnoValuesToWindowsNumbers) {
    const struct {
        int errnoValue;
        int32_t osError;
    } cases[] = {
        {ENOENT, 2}, {ENOTDIR, 3}, {EMFILE, 4}, {ENFILE, 4}, {EACCES, 5}, {EPERM, 5}, {EBADF, 6},
        {ENOMEM, 8}, {EXDEV, 17}, {EEXIST, 183}, {ENOSPC, 112}, {EAGAIN, 33}, {ENAMETOOLONG, 206},
    };
    // Several errno values may share one number: EMFILE and ENFILE both give 4, so the mapping
    // cannot be turned back.
    for (const auto& c : cases) EXPECT_EQ(ErrnoToOSError(c.errnoValue), c.osError) << c.errnoValue;
    // Unknown errno values land outside the table of known numbers.
    EXPECT_GT(ErrnoToOSError(EPROTO), 10000);
}

TEST(OSError, IsKeptPerThread) {
    SetOSError(OS_ERROR_ACCESS_DENIED);
    // Starts at -1 so that the 0 expected below can only have come from the new thread's own
    // GetOSError.
    int32_t seenByOther = -1;
    std::thread other([&] {
        seenByOther = GetOSError();
        SetOSError(OS_ERROR_FILE_NOT_FOUND);
    });
    // The join orders the other thread's write before the reads below, so a plain int is enough.
    other.join();
    EXPECT_EQ(seenByOther, 0);
    EXPECT_EQ(GetOSError(), OS_ERROR_ACCESS_DENIED);
    SetOSErrorFromErrno(ENOENT);
    EXPECT_EQ(GetOSError(), OS_ERROR_FILE_NOT_FOUND);
}
