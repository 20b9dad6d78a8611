// Views of a file's first page: what another descriptor writes shows at once,
// a file cut under the view gives false instead of a fault, file systems that
// cannot promise fresh pages give no view, and a fault outside a view's read
// still ends the process.
#include "platform/os/FaultFileSystem.h"
#include "platform/os/FileHeadView.h"
#include "platform/os/FileSystem.h"
#include "platform/os/OSError.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

using namespace os;
using testsupport::TempDir;

namespace {

std::unique_ptr<TOSFile> Open(const std::string& path, TDisposition disposition) {
    TOpenMode mode;
    mode.Access = TAccess::ReadWrite;
    mode.Disposition = disposition;
    return FileSystem().OpenFile(path, mode);
}

uint32_t ReadWord(const TFileHeadView& view, int64_t offset, bool& ok) {
    uint32_t word = 0;
    ok = view.Read(offset, &word, sizeof word);
    return word;
}

}  // namespace

TEST(FileHeadView, ShowsWritesAtOnceAndSurvivesACutFile) {
    TempDir dir;
    auto writer = Open(dir.File("t.dat"), TDisposition::CreateOrTruncate);
    ASSERT_TRUE(writer);
    std::vector<uint8_t> bytes(10000, 0x11);
    ASSERT_EQ(writer->WriteAt(0, bytes.data(), int64_t(bytes.size())), int64_t(bytes.size()));

    auto reader = Open(dir.File("t.dat"), TDisposition::OpenExisting);
    ASSERT_TRUE(reader);
    auto view = reader->MapHead(512);
    ASSERT_TRUE(view) << "ext4 and tmpfs give views";
    EXPECT_EQ(view->Length(), 512);
    reader.reset();  // the view outlives its file

    bool ok = false;
    EXPECT_EQ(ReadWord(*view, 8, ok), 0x11111111u);
    EXPECT_TRUE(ok);
    for (uint32_t stamp : {7u, 8u, 0xFFFFFFFFu}) {
        ASSERT_EQ(writer->WriteAt(8, &stamp, sizeof stamp), 4);
        EXPECT_EQ(ReadWord(*view, 8, ok), stamp);
        EXPECT_TRUE(ok);
    }
    // Outside the view, or a negative span: refused, not read.
    EXPECT_FALSE(view->Read(510, &ok, 4));
    EXPECT_FALSE(view->Read(-1, &ok, 1));
    uint8_t last = 0;
    EXPECT_TRUE(view->Read(511, &last, 1));

    // Another program cuts the file: the page is gone and the read says so,
    // now and later, even once the file has grown again.
    ASSERT_TRUE(writer->Truncate(0));
    ReadWord(*view, 8, ok);
    EXPECT_FALSE(ok);
    ASSERT_EQ(writer->WriteAt(0, bytes.data(), int64_t(bytes.size())), int64_t(bytes.size()));
    ReadWord(*view, 8, ok);
    EXPECT_FALSE(ok);
}

TEST(FileHeadView, GivenOnlyWhereItCanBeTrusted) {
    TempDir dir;
    auto file = Open(dir.File("small.dat"), TDisposition::CreateOrTruncate);
    ASSERT_TRUE(file);
    const char text[] = "header";
    ASSERT_EQ(file->WriteAt(0, text, 6), 6);
    EXPECT_FALSE(file->MapHead(7)) << "shorter than asked";
    EXPECT_EQ(GetOSError(), OS_ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(file->MapHead(0));
    EXPECT_FALSE(file->MapHead(int64_t(::sysconf(_SC_PAGESIZE)) + 1)) << "more than a page";
    EXPECT_TRUE(file->MapHead(6));

    {
        TFaultFileSystemScope faults;
        auto faulty = Open(dir.File("small.dat"), TDisposition::OpenExisting);
        ASSERT_TRUE(faulty);
        EXPECT_FALSE(faulty->MapHead(6)) << "the fault file system's reads stay reads";
        EXPECT_EQ(GetOSError(), OS_ERROR_NOT_SUPPORTED);
    }

    const struct {
        unsigned long type;
        bool mapped;
    } kinds[] = {
        {0xEF53, true},       {0x01021994, true},   {0x58465342, true},   {0x9123683E, true},
        {0x6969, false},      {0x517B, false},      {0xFF534D42, false},  {0xFE534D42, false},
        {0x65735546, false},  {0x00C36400, false},  {0x01021997, false},  {0x5346414F, false},
    };
    for (const auto& k : kinds) EXPECT_EQ(HeadViewFileSystem(long(k.type)), k.mapped) << std::hex << k.type;
}

// The guard takes only faults of a view's own reads: any other SIGBUS still
// ends the process as before.
TEST(FileHeadViewDeathTest, OtherBusErrorsStillEndTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    auto file = Open(dir.File("t.dat"), TDisposition::CreateOrTruncate);
    ASSERT_TRUE(file);
    const char byte = 1;
    ASSERT_EQ(file->WriteAt(0, &byte, 1), 1);
    ASSERT_TRUE(file->MapHead(1));  // the guard is in place
    EXPECT_EXIT(::raise(SIGBUS), ::testing::KilledBySignal(SIGBUS), "");
    EXPECT_EXIT(
        {
            const long page = ::sysconf(_SC_PAGESIZE);
            // A page wholly past the end of the file faults when touched.
            const int fd = ::open(dir.File("t.dat").c_str(), O_RDONLY);
            auto* p = static_cast<volatile char*>(::mmap(nullptr, size_t(page) * 2, PROT_READ, MAP_SHARED, fd, 0));
            char c = p[page];
            (void)c;
            ::_exit(0);
        },
        ::testing::KilledBySignal(SIGBUS), "");
}
