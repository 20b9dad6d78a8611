// The thread's last error and its translation to the engine's codes.
#include "platform/os/OSError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

using namespace os;

TEST(OSError, WindowsNumbersToEngineCodes) {
    const struct {
        int32_t osError;
        uint16_t engineCode;
    } cases[] = {
        {2, 11010},  {3, 11010},  {4, 11012},  {5, 11013},  {32, 11013}, {65, 11013},
        {183, 11013}, {6, 11014}, {8, 11016},  {14, 11016}, {15, 11023}, {17, 11025},
        {0, 11047},  {33, 11047}, {80, 11047}, {112, 11047}, {99999, 11047},
    };
    for (const auto& c : cases) EXPECT_EQ(OSErrorToEngineError(c.osError), c.engineCode) << c.osError;
}

TEST(OSError, ErrnoValuesToWindowsNumbers) {
    const struct {
        int errnoValue;
        int32_t osError;
    } cases[] = {
        {ENOENT, 2}, {ENOTDIR, 3}, {EMFILE, 4}, {ENFILE, 4}, {EACCES, 5}, {EPERM, 5}, {EBADF, 6},
        {ENOMEM, 8}, {EXDEV, 17}, {EEXIST, 183}, {ENOSPC, 112}, {EAGAIN, 33}, {ENAMETOOLONG, 206},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrnoToOSError(c.errnoValue), c.osError) << c.errnoValue;
    // Unknown errno values land outside the table and so map to "unknown".
    EXPECT_EQ(OSErrorToEngineError(ErrnoToOSError(EPROTO)), 11047);
}

TEST(OSError, IsKeptPerThread) {
    SetOSError(OS_ERROR_ACCESS_DENIED);
    int32_t seenByOther = -1;
    std::thread other([&] {
        seenByOther = GetOSError();
        SetOSError(OS_ERROR_FILE_NOT_FOUND);
    });
    other.join();
    EXPECT_EQ(seenByOther, 0);
    EXPECT_EQ(GetOSError(), OS_ERROR_ACCESS_DENIED);
    EXPECT_EQ(OSErrorToEngineError(), 11013);
    SetOSErrorFromErrno(ENOENT);
    EXPECT_EQ(OSErrorToEngineError(), 11010);
}
