// The BLOB parameter reference: its eight bytes, and the copies behind handles.
#include <gtest/gtest.h>

#include "engine/core/engine/ParameterBlobs.h"

namespace quarry {
namespace {

TEST(ParameterBlobs, TheReferenceIsALengthAndAHandleLittleEndian) {
    uint8_t bytes[8] = {};
    // Each byte has a different value, so swapped fields or a wrong byte order would show.
    EncodeBlobParameterReference({0x01020304, 0x0A0B0C0D}, bytes);
    const uint8_t expected[8] = {0x04, 0x03, 0x02, 0x01, 0x0D, 0x0C, 0x0B, 0x0A};
    EXPECT_EQ(0, std::memcmp(bytes, expected, 8));
    const TBlobParameterReference back = DecodeBlobParameterReference(expected);
    EXPECT_EQ(back.Length, 0x01020304);
    EXPECT_EQ(back.Handle, 0x0A0B0C0Du);
}

TEST(ParameterBlobs, CopiesAreReadByHandleAndLengthAndGoWithTheirOwner) {
    // The count is shared by the whole process, so the test compares with its starting value and
    // does not expect zero.
    const int32_t before = TParameterBlobs::Count();
    uint32_t handle = NoHandle;
    {
        TParameterBlobCopies copies;
        // The length is passed because the zero byte inside would otherwise end the string after
        // "a".
        handle = copies.Add(std::string("a\0b", 3));
        EXPECT_NE(handle, NoHandle);
        EXPECT_EQ(TParameterBlobs::Count(), before + 1);
        uint8_t out[3] = {};
        ASSERT_TRUE(TParameterBlobs::Read(handle, 3, out));
        EXPECT_EQ(0, std::memcmp(out, "a\0b", 3));
        // A valid handle is not enough: the length must match the stored copy too.
        EXPECT_FALSE(TParameterBlobs::Read(handle, 2, out));
        EXPECT_FALSE(TParameterBlobs::Read(handle + 999, 3, out));
        EXPECT_FALSE(TParameterBlobs::Read(NoHandle, 0, out));
    }
    uint8_t out[3] = {};
    // The owner went out of scope with the block above and took its copy along, so the old handle
    // no longer reads.
    EXPECT_FALSE(TParameterBlobs::Read(handle, 3, out));
    EXPECT_EQ(TParameterBlobs::Count(), before);
}

}  // namespace
}  // namespace quarry
