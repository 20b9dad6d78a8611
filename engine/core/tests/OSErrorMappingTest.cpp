// The layer's error numbers as the engine's codes, including numbers the layer
// makes of errno values it does not know.
#include "engine/core/engine/OSErrorMapping.h"

#include "platform/os/Files.h"
#include "platform/os/OSError.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>

using quarry::OSErrorToEngineError;

TEST(OSErrorMapping, LayerNumbersToEngineCodes) {
    const struct {
        int32_t osError;
        uint16_t engineCode;
    } cases[] = {
        {2, 11010},  {3, 11010},  {4, 11012},  {5, 11013},  {32, 11013}, {65, 11013},
        {183, 11013}, {6, 11014}, {8, 11016},  {14, 11016}, {15, 11023}, {17, 11025},
        {0, 11047},  {33, 11047}, {80, 11047}, {112, 11047}, {99999, 11047},
    };
    for (const auto& c : cases) EXPECT_EQ(OSErrorToEngineError(c.osError), c.engineCode) << c.osError;
    // Unknown errno values land outside the table and so map to "unknown".
    EXPECT_EQ(OSErrorToEngineError(os::ErrnoToOSError(EPROTO)), 11047);
}

TEST(OSErrorMapping, FailingFileCallsGiveTheirCodes) {
    testsupport::TempDir dir;
    EXPECT_EQ(os::PhysicalFileReadOnly(dir.File("missing.dat")), -1);
    EXPECT_EQ(OSErrorToEngineError(os::GetOSError()), 11010);
    EXPECT_EQ(os::PhysicalOpenFile(dir.File("nofolder/x.dat"), true, false, false, false), os::INVALID_FILE_HANDLE);
    EXPECT_EQ(OSErrorToEngineError(os::GetOSError()), 11010);
    const std::string name = dir.File("held.dat");
    const os::TFileHandle held = os::PhysicalCreateFile(name, false, false);
    ASSERT_GT(held, 0);
    EXPECT_EQ(os::PhysicalOpenFile(name, true, false, false, false), os::INVALID_FILE_HANDLE);
    EXPECT_EQ(OSErrorToEngineError(os::GetOSError()), 11013);  // sharing violation
    os::PhysicalCloseFile(held);
}
