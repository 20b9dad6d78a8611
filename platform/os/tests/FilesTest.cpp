// Files by name: reading and writing, attributes, listings, share modes and
// byte-range locks, within one process and between two real processes.
#include "platform/os/Files.h"

#include "platform/os/FileIdentity.h"
#include "platform/os/FileSystem.h"
#include "platform/os/OSError.h"
#include "platform/os/tests/ChildProcess.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace os;
using testsupport::TempDir;

namespace {

// Opens name shared for reading and writing; the test fails when it cannot.
TFileHandle OpenShared(const std::string& name) {
    const TFileHandle handle = PhysicalOpenFile(name, false, false, false, false);
    EXPECT_GT(handle, 0) << name << " error " << GetOSError();
    return handle;
}

std::string ReadAll(TFileHandle handle) {
    PhysicalSeekFile(handle, SEEK_FROM_START, 0);
    std::string text(4096, '\0');
    const int32_t n = PhysicalReadFile(handle, text.data(), static_cast<int32_t>(text.size()));
    text.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return text;
}

}  // namespace

TEST(Files, CreateWriteSeekReadTruncate) {
    TempDir dir;
    const std::string name = dir.File("data.dat");
    const TFileHandle handle = PhysicalCreateFile(name, false, false);
    ASSERT_GT(handle, 0);
    EXPECT_EQ(PhysicalWriteFile(handle, "0123456789", 10), 10);
    EXPECT_EQ(PhysicalSeekFile(handle, SEEK_FROM_END, -4), 6);
    char buffer[16] = {};
    EXPECT_EQ(PhysicalReadFile(handle, buffer, 16), 4);  // fewer at the end
    EXPECT_STREQ(buffer, "6789");
    EXPECT_EQ(PhysicalReadFile(handle, buffer, 16), 0);
    EXPECT_EQ(PhysicalSeekFile(handle, SEEK_FROM_CURRENT, -7), 3);
    EXPECT_TRUE(PhysicalTruncateFile(handle));
    EXPECT_EQ(PhysicalSeekFile(handle, SEEK_FROM_END, 0), 3);
    EXPECT_TRUE(PhysicalFlushFile(handle));
    // A seek before the start fails and keeps the position.
    EXPECT_EQ(PhysicalSeekFile(handle, SEEK_FROM_START, -1), -1);
    EXPECT_EQ(GetOSError(), OS_ERROR_NEGATIVE_SEEK);
    EXPECT_EQ(PhysicalSeekFile(handle, SEEK_FROM_CURRENT, 0), 3);
    EXPECT_EQ(PhysicalSeekFile(handle, 7, 0), -1);
    EXPECT_TRUE(PhysicalCloseFile(handle));
    EXPECT_FALSE(PhysicalCloseFile(handle));
    EXPECT_EQ(GetOSError(), OS_ERROR_INVALID_HANDLE);
    EXPECT_EQ(PhysicalReadFile(handle, buffer, 1), -1);
    EXPECT_EQ(testsupport::ReadFileBytes(name).size(), 3u);
}

TEST(Files, HandlesHaveTheirOwnPositions) {
    TempDir dir;
    testsupport::WriteFileText(dir.File("a.dat"), "abcdef");
    const TFileHandle first = OpenShared(dir.File("a.dat"));
    const TFileHandle second = OpenShared(dir.File("a.dat"));
    char buffer[4] = {};
    EXPECT_EQ(PhysicalReadFile(first, buffer, 3), 3);
    EXPECT_EQ(PhysicalSeekFile(second, SEEK_FROM_CURRENT, 0), 0);
    EXPECT_EQ(PhysicalReadFile(second, buffer, 2), 2);
    EXPECT_EQ(std::string(buffer, 2), "ab");
    PhysicalCloseFile(first);
    PhysicalCloseFile(second);
}

TEST(Files, MissingFilesAndFolders) {
    TempDir dir;
    EXPECT_EQ(PhysicalFileReadOnly(dir.File("missing.dat")), -1);
    EXPECT_EQ(GetOSError(), OS_ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(PhysicalOpenFile(dir.File("missing.dat"), false, false, false, false), INVALID_FILE_HANDLE);
    EXPECT_EQ(GetOSError(), OS_ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(PhysicalOpenFile(dir.File("nofolder/x.dat"), true, false, false, false), INVALID_FILE_HANDLE);
    EXPECT_EQ(GetOSError(), OS_ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(PhysicalFileAge(dir.File("nofolder/x.dat")), -1);
    EXPECT_EQ(GetOSError(), OS_ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(PhysicalDeleteFile(dir.File("missing.dat")));
    EXPECT_EQ(GetOSError(), OS_ERROR_FILE_NOT_FOUND);
    // A folder is not a file.
    ASSERT_EQ(::mkdir(dir.File("sub").c_str(), 0755), 0);
    EXPECT_FALSE(PhysicalFileExists(dir.File("sub")));
    EXPECT_EQ(PhysicalFileAge(dir.File("sub")), -1);
    EXPECT_EQ(PhysicalOpenFile(dir.File("sub"), true, false, false, false), INVALID_FILE_HANDLE);
    EXPECT_EQ(GetOSError(), OS_ERROR_ACCESS_DENIED);
    EXPECT_FALSE(PhysicalDeleteFile(dir.File("sub")));
}

TEST(Files, NamesTooLongFailInsteadOfBeingCut) {
    TempDir dir;
    testsupport::WriteFileText(dir.File("x"), "x");
    const std::string longName = dir.File(std::string(5000, 'x'));
    EXPECT_EQ(PhysicalOpenFile(longName, true, false, false, false), INVALID_FILE_HANDLE);
    EXPECT_EQ(GetOSError(), OS_ERROR_FILENAME_EXCED_RANGE);
    EXPECT_EQ(PhysicalCreateFile(longName, false, false), INVALID_FILE_HANDLE);
}

TEST(Files, ReadOnlyMarkAndAge) {
    TempDir dir;
    const std::string name = dir.File("ro.dat");
    testsupport::WriteFileText(name, "data");
    EXPECT_EQ(PhysicalFileReadOnly(name), 0);
    ASSERT_EQ(::chmod(name.c_str(), 0444), 0);
    EXPECT_EQ(PhysicalFileReadOnly(name), 1);
    // Write access is refused for a marked file, whoever runs the test.
    EXPECT_EQ(PhysicalOpenFile(name, false, false, false, false), INVALID_FILE_HANDLE);
    EXPECT_EQ(GetOSError(), OS_ERROR_ACCESS_DENIED);
    EXPECT_FALSE(PhysicalDeleteFile(name));
    EXPECT_EQ(PhysicalCreateFile(name, false, false), INVALID_FILE_HANDLE);
    // Asked to say the mark, the open finds it and opens for reading alone.
    bool marked = false;
    const TFileHandle noted = PhysicalOpenFile(name, false, false, false, false, &marked);
    ASSERT_GT(noted, 0);
    EXPECT_TRUE(marked);
    EXPECT_EQ(PhysicalWriteFile(noted, "x", 1), -1);
    PhysicalCloseFile(noted);
    const TFileHandle handle = PhysicalOpenFile(name, true, false, false, false);
    ASSERT_GT(handle, 0);
    EXPECT_EQ(ReadAll(handle), "data");
    EXPECT_EQ(PhysicalWriteFile(handle, "x", 1), -1);
    EXPECT_EQ(GetOSError(), OS_ERROR_ACCESS_DENIED);
    EXPECT_FALSE(PhysicalTruncateFile(handle));
    // Exclusive byte-range locks work on a read-only handle too.
    EXPECT_TRUE(PhysicalLockFile(handle, 1, 100));
    PhysicalCloseFile(handle);

    const int32_t age = PhysicalFileAge(name);
    ASSERT_NE(age, -1);
    const time_t now = ::time(nullptr);
    struct tm local = {};
    ::localtime_r(&now, &local);
    EXPECT_EQ((age >> 25) & 0x7F, local.tm_year + 1900 - 1980);
    EXPECT_EQ((age >> 21) & 0x0F, local.tm_mon + 1);
    EXPECT_TRUE(PhysicalFileExists(name));
}

TEST(Files, ExistsAsWrittenLooksForTheOneSpellingInAFolderFoundAsWritten) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.File("Data").c_str(), 0755), 0);
    testsupport::WriteFileText(dir.File("Data/register.dat-journal"), "j");
    testsupport::WriteFileText(dir.File("Data/Other.DAT-journal"), "j");
    const struct {
        const char* Name;
        bool Found;
    } cases[] = {
        {"Data/register.dat-journal", true},
        {"Data/missing.dat-journal", false},
        {"Data", false},                      // a folder is no file
        {"Data/other.dat-journal", false},    // another spelling in a folder as written
        {"DATA/register.dat-journal", true},  // a folder spelled otherwise is resolved
        {"DATA/missing.dat-journal", false},
        {"Nowhere/register.dat-journal", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PhysicalFileExistsAsWritten(dir.File(c.Name)), c.Found) << c.Name;
        if (c.Found) {
            EXPECT_TRUE(PhysicalFileExists(dir.File(c.Name))) << c.Name;
        }
    }
}

TEST(Files, NamesAreFoundWithoutRegardToCase) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.File("Data").c_str(), 0755), 0);
    testsupport::WriteFileText(dir.File("Data/Register.DAT"), "abc");
    EXPECT_TRUE(PhysicalFileExists(dir.File("data/register.dat")));
    const TFileHandle handle = OpenShared(dir.File("DATA/REGISTER.dat"));
    EXPECT_EQ(ReadAll(handle), "abc");
    PhysicalCloseFile(handle);
    // A create of another spelling replaces the existing file, as one name.
    const TFileHandle created = PhysicalCreateFile(dir.File("data/register.dat"), false, false);
    ASSERT_GT(created, 0);
    PhysicalCloseFile(created);
    EXPECT_EQ(testsupport::ReadFileBytes(dir.File("Data/Register.DAT")).size(), 0u);
    EXPECT_FALSE(PhysicalFileExists(dir.File("Data/register.dat.x")));
    // The engine's names are windows-1252 text; on disk they are UTF-8.
    const std::string ansi = dir.File("Data/caf\xC9.dat");
    const TFileHandle accented = PhysicalCreateFile(ansi, false, false);
    ASSERT_GT(accented, 0);
    PhysicalCloseFile(accented);
    struct stat st;
    EXPECT_EQ(::stat(dir.File("Data/caf\xC3\x89.dat").c_str(), &st), 0);
    EXPECT_TRUE(PhysicalFileExists(dir.File("data/CAF\xE9.DAT")));
    // Rename to another spelling of the same name changes only the spelling.
    EXPECT_TRUE(PhysicalRenameFile(dir.File("data/register.dat"), dir.File("Data/register.dat")));
    EXPECT_EQ(::stat(dir.File("Data/register.dat").c_str(), &st), 0);
}

TEST(Files, FileNamesListsMatchingRegularFiles) {
    TempDir dir;
    for (const char* name : {"b.dat", "A.DAT", "c.idx", ".hidden.dat", "d.dat.bak", "e"})
        testsupport::WriteFileText(dir.File(name), "x");
    ASSERT_EQ(::mkdir(dir.File("folder.dat").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("b.dat", dir.File("link.dat").c_str()), 0);
    testsupport::WriteFileBytes(dir.File("bad\xFF.dat"), {});  // no ANSI form: not UTF-8

    struct Case {
        std::string mask;
        bool withExtension;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"/*.dat", true, {"A.DAT", "b.dat", "link.dat"}},
        {"/*.DAT", false, {"A", "b", "link"}},
        {"/?.*", true, {"A.DAT", "b.dat", "c.idx", "d.dat.bak", "e"}},
        {"/?.dat", true, {"A.DAT", "b.dat"}},
        {"/*", true, {"A.DAT", "b.dat", "c.idx", "d.dat.bak", "e", "link.dat"}},
        {"/x*", true, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> names = {"stale"};
        PhysicalFileNames(names, dir.Path() + c.mask, c.withExtension);
        EXPECT_EQ(names, c.expected) << c.mask;
    }
    std::vector<std::string> names = {"stale"};
    PhysicalFileNames(names, dir.File("nofolder/*.dat"), true);
    EXPECT_TRUE(names.empty());
}

TEST(Files, TemporaryCreateNeverReusesAnExistingName) {
    TempDir dir;
    const std::string name = dir.File("t.tmp");
    const TFileHandle handle = PhysicalCreateFile(name, true, false);
    ASSERT_GT(handle, 0);
    struct stat st;
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    PhysicalCloseFile(handle);
    EXPECT_EQ(PhysicalCreateFile(name, true, false), INVALID_FILE_HANDLE);
    EXPECT_EQ(GetOSError(), OS_ERROR_ALREADY_EXISTS);
    // A link planted under the name is not followed.
    const std::string target = dir.File("victim");
    testsupport::WriteFileText(target, "keep");
    ASSERT_EQ(::symlink(target.c_str(), dir.File("planted.tmp").c_str()), 0);
    EXPECT_EQ(PhysicalCreateFile(dir.File("planted.tmp"), true, false), INVALID_FILE_HANDLE);
    EXPECT_EQ(testsupport::ReadFileBytes(target).size(), 4u);
}

// A file system whose files refuse byte-range locks (as one mounted without
// lock support does) or the status of an open file.
class TLocklessFileSystem final : public TFileSystem {
public:
    bool FailLock = false, FailStat = false;

    std::unique_ptr<TOSFile> OpenFile(const std::string& path, const TOpenMode& mode) override {
        auto file = PosixFileSystem().OpenFile(path, mode);
        if (!file) return file;
        return std::make_unique<TFile>(*this, std::move(file));
    }
    std::unique_ptr<TOSFolder> OpenFolder(const std::string& p) override { return PosixFileSystem().OpenFolder(p); }
    bool Stat(const std::string& p, TFileStat& s, bool f) override { return PosixFileSystem().Stat(p, s, f); }
    bool Rename(const std::string& a, const std::string& b, bool r) override { return PosixFileSystem().Rename(a, b, r); }
    bool Remove(const std::string& p) override { return PosixFileSystem().Remove(p); }
    bool MakeFolder(const std::string& p, uint32_t m) override { return PosixFileSystem().MakeFolder(p, m); }
    bool RemoveFolder(const std::string& p) override { return PosixFileSystem().RemoveFolder(p); }
    bool ListFolder(const std::string& p, std::vector<TFolderEntry>& e) override {
        return PosixFileSystem().ListFolder(p, e);
    }
    bool SyncFolder(const std::string& p) override { return PosixFileSystem().SyncFolder(p); }
    bool SyncFileSystem(const std::string& p) override { return PosixFileSystem().SyncFileSystem(p); }
    bool SetMode(const std::string& p, uint32_t m) override { return PosixFileSystem().SetMode(p, m); }
    bool SetModifiedTime(const std::string& p, int64_t s) override { return PosixFileSystem().SetModifiedTime(p, s); }
    bool FreeSpace(const std::string& p, uint64_t& b) override { return PosixFileSystem().FreeSpace(p, b); }
    bool IsRemovable(const std::string& p) override { return PosixFileSystem().IsRemovable(p); }
    uint32_t CreationMode(uint32_t r) override { return PosixFileSystem().CreationMode(r); }

private:
    class TFile final : public TOSFile {
    public:
        TFile(TLocklessFileSystem& owner, std::unique_ptr<TOSFile> base) : owner_(owner), base_(std::move(base)) {}
        int64_t ReadAt(int64_t o, void* b, int64_t c) override { return base_->ReadAt(o, b, c); }
        int64_t WriteAt(int64_t o, const void* b, int64_t c) override { return base_->WriteAt(o, b, c); }
        int64_t Size() override { return base_->Size(); }
        bool Truncate(int64_t s) override { return base_->Truncate(s); }
        bool Sync() override { return base_->Sync(); }
        bool Stat(TFileStat& s) override {
            if (owner_.FailStat) {
                SetOSError(OS_ERROR_ACCESS_DENIED);
                return false;
            }
            return base_->Stat(s);
        }
        bool SetMode(uint32_t m) override { return base_->SetMode(m); }
        bool SetModifiedTime(int64_t s) override { return base_->SetModifiedTime(s); }
        bool Lock(TLockKind k, int64_t o, int64_t l) override {
            if (owner_.FailLock) {
                SetOSError(ErrnoToOSError(ENOLCK));
                return false;
            }
            return base_->Lock(k, o, l);
        }
        bool CanWrite() const override { return base_->CanWrite(); }
        const std::string& Path() const override { return base_->Path(); }

    private:
        TLocklessFileSystem& owner_;
        std::unique_ptr<TOSFile> base_;
    };
};

TEST(Files, NewOnlyCreateThatCannotHoldItsFileLeavesNothing) {
    // A file made new that cannot then be held (no lock, no status) is not
    // left behind under its name: the next create of the name must succeed.
    // A file that was there before the create is kept.
    TempDir dir;
    testsupport::WriteFileText(dir.File("kept.dat"), "keep");
    TLocklessFileSystem lockless;
    struct TCase {
        const char* Name;
        bool Lock, Stat;
    } cases[] = {{"lock refused", true, false}, {"status refused", false, true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        lockless.FailLock = c.Lock;
        lockless.FailStat = c.Stat;
        TFileSystem* previous = SetFileSystem(&lockless);
        const TFileHandle own = PhysicalCreateOwnFile(dir.File("q1_0.dat"));
        const TFileHandle temporary = PhysicalCreateFile(dir.File("q2_0.dat"), true, false);
        const TFileHandle replaced = PhysicalCreateFile(dir.File("kept.dat"), false, false);
        SetFileSystem(previous == &PosixFileSystem() ? nullptr : previous);
        EXPECT_EQ(own, INVALID_FILE_HANDLE);
        EXPECT_EQ(temporary, INVALID_FILE_HANDLE);
        EXPECT_EQ(replaced, INVALID_FILE_HANDLE);
        EXPECT_FALSE(PhysicalFileExists(dir.File("q1_0.dat")));
        EXPECT_FALSE(PhysicalFileExists(dir.File("q2_0.dat")));
        EXPECT_EQ(testsupport::ReadFileBytes(dir.File("kept.dat")).size(), 4u);
        const TFileHandle again = PhysicalCreateOwnFile(dir.File("q1_0.dat"));
        EXPECT_GT(again, 0) << GetOSError();
        PhysicalCloseFile(again);
        PhysicalDeleteFile(dir.File("q1_0.dat"));
    }
}

TEST(Files, OwnNameCreateMakesExactlyThatSpelling) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.File("Data").c_str(), 0755), 0);
    testsupport::WriteFileText(dir.File("Data/Q1_0.DAT-tmp"), "other");
    // Another spelling in the folder is another file: it is neither found nor touched.
    const TFileHandle made = PhysicalCreateOwnFile(dir.File("Data/q1_0.dat-tmp"));
    ASSERT_GT(made, 0) << GetOSError();
    struct stat st;
    ASSERT_EQ(::stat(dir.File("Data/q1_0.dat-tmp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(testsupport::ReadFileBytes(dir.File("Data/Q1_0.DAT-tmp")).size(), 5u);
    // Held with no sharing, as any create.
    EXPECT_EQ(PhysicalOpenFile(dir.File("Data/q1_0.dat-tmp"), true, false, false, false), INVALID_FILE_HANDLE);
    EXPECT_EQ(GetOSError(), OS_ERROR_SHARING_VIOLATION);
    PhysicalCloseFile(made);
    // The exact spelling already there refuses the create and is kept.
    EXPECT_EQ(PhysicalCreateOwnFile(dir.File("Data/Q1_0.DAT-tmp")), INVALID_FILE_HANDLE);
    EXPECT_EQ(GetOSError(), OS_ERROR_ALREADY_EXISTS);
    EXPECT_EQ(testsupport::ReadFileBytes(dir.File("Data/Q1_0.DAT-tmp")).size(), 5u);
    // A link planted under the name is not followed.
    const std::string target = dir.File("victim");
    testsupport::WriteFileText(target, "keep");
    ASSERT_EQ(::symlink(target.c_str(), dir.File("Data/planted.tmp").c_str()), 0);
    EXPECT_EQ(PhysicalCreateOwnFile(dir.File("Data/planted.tmp")), INVALID_FILE_HANDLE);
    EXPECT_EQ(testsupport::ReadFileBytes(target).size(), 4u);
    // A folder spelled otherwise is found as by every other call; a missing one fails.
    const TFileHandle inOther = PhysicalCreateOwnFile(dir.File("DATA/q2_0.dat-tmp"));
    ASSERT_GT(inOther, 0) << GetOSError();
    PhysicalCloseFile(inOther);
    EXPECT_TRUE(PhysicalFileExistsAsWritten(dir.File("Data/q2_0.dat-tmp")));
    EXPECT_EQ(PhysicalCreateOwnFile(dir.File("Nowhere/q3_0.dat-tmp")), INVALID_FILE_HANDLE);
    EXPECT_EQ(GetOSError(), OS_ERROR_PATH_NOT_FOUND);
}

TEST(Files, HandleIdentityIsTheFileItsNameReaches) {
    TempDir dir;
    const std::string name = dir.File("id.dat");
    const TFileHandle made = PhysicalCreateFile(name, false, false);
    ASSERT_GT(made, 0);
    const TFileHandle own = PhysicalCreateOwnFile(dir.File("own.dat-tmp"));
    ASSERT_GT(own, 0);
    EXPECT_TRUE(PhysicalHandleIdentity(made) == PhysicalFileIdentity(name));
    EXPECT_TRUE(PhysicalHandleIdentity(own) == PhysicalFileIdentity(dir.File("own.dat-tmp")));
    EXPECT_FALSE(PhysicalHandleIdentity(made) == PhysicalHandleIdentity(own));
    PhysicalCloseFile(made);
    const TFileHandle opened = OpenShared(name);
    EXPECT_TRUE(PhysicalHandleIdentity(opened) == PhysicalFileIdentity(name));
    PhysicalCloseFile(opened);
    PhysicalCloseFile(own);
    EXPECT_FALSE(PhysicalHandleIdentity(own).Known);
    EXPECT_EQ(GetOSError(), OS_ERROR_INVALID_HANDLE);
}

TEST(Files, HeldDeleteRemovesOnlyAFileHeldAlone) {
    TempDir dir;
    const std::string name = dir.File("r.dat-tmp");
    // A created file goes while still held; the handle stays usable until closed.
    TFileHandle made = PhysicalCreateOwnFile(name);
    ASSERT_GT(made, 0);
    EXPECT_EQ(PhysicalWriteFile(made, "abc", 3), 3);
    EXPECT_TRUE(PhysicalDeleteHeldFile(made)) << GetOSError();
    EXPECT_FALSE(PhysicalFileExists(name));
    EXPECT_EQ(PhysicalSeekFile(made, SEEK_FROM_END, 0), 3);
    EXPECT_TRUE(PhysicalCloseFile(made));
    EXPECT_FALSE(PhysicalDeleteHeldFile(made));
    EXPECT_EQ(GetOSError(), OS_ERROR_INVALID_HANDLE);

    // A shared handle proves nothing: refused, the file stays.
    testsupport::WriteFileText(name, "shared");
    const TFileHandle shared = OpenShared(name);
    EXPECT_FALSE(PhysicalDeleteHeldFile(shared));
    EXPECT_EQ(GetOSError(), OS_ERROR_SHARING_VIOLATION);
    EXPECT_TRUE(PhysicalFileExists(name));
    PhysicalCloseFile(shared);

    // The name no longer leading to the held file (replaced behind the engine's
    // back): the file now under the name is left alone.
    const TFileHandle exclusive = PhysicalOpenFile(name, false, true, false, false);
    ASSERT_GT(exclusive, 0);
    ASSERT_EQ(::unlink(name.c_str()), 0);
    testsupport::WriteFileText(name, "newcomer");
    EXPECT_FALSE(PhysicalDeleteHeldFile(exclusive));
    EXPECT_EQ(GetOSError(), OS_ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(testsupport::ReadFileBytes(name).size(), 8u);
    PhysicalCloseFile(exclusive);

    // An exclusive open of a file with the read-only mark is refused as a delete is.
    ASSERT_EQ(::chmod(name.c_str(), 0600), 0);
    const TFileHandle held = PhysicalOpenFile(name, false, true, false, false);
    ASSERT_GT(held, 0);
    ASSERT_EQ(::chmod(name.c_str(), 0400), 0);
    EXPECT_FALSE(PhysicalDeleteHeldFile(held));
    EXPECT_EQ(GetOSError(), OS_ERROR_ACCESS_DENIED);
    EXPECT_TRUE(PhysicalFileExists(name));
    PhysicalCloseFile(held);
    ASSERT_EQ(::chmod(name.c_str(), 0600), 0);
}

TEST(Files, ShareModesInOneProcess) {
    TempDir dir;
    const std::string name = dir.File("s.dat");
    testsupport::WriteFileText(name, "content");
    const TFileHandle exclusive = PhysicalOpenFile(name, false, true, false, false);
    ASSERT_GT(exclusive, 0);
    EXPECT_EQ(PhysicalOpenFile(name, true, false, false, false), INVALID_FILE_HANDLE);
    EXPECT_EQ(GetOSError(), OS_ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(PhysicalDeleteFile(name));
    EXPECT_EQ(GetOSError(), OS_ERROR_SHARING_VIOLATION);
    PhysicalCloseFile(exclusive);

    const TFileHandle shared = OpenShared(name);
    const TFileHandle again = OpenShared(name);
    EXPECT_EQ(PhysicalOpenFile(name, false, true, false, false), INVALID_FILE_HANDLE);
    EXPECT_EQ(GetOSError(), OS_ERROR_SHARING_VIOLATION);
    // Neither a create nor a delete nor a rename touches a file that is open.
    EXPECT_EQ(PhysicalCreateFile(name, false, false), INVALID_FILE_HANDLE);
    EXPECT_EQ(GetOSError(), OS_ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(PhysicalDeleteFile(name));
    EXPECT_EQ(GetOSError(), OS_ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(PhysicalRenameFile(name, dir.File("t.dat")));
    EXPECT_EQ(GetOSError(), OS_ERROR_SHARING_VIOLATION);
    EXPECT_EQ(ReadAll(shared), "content");
    PhysicalCloseFile(shared);
    PhysicalCloseFile(again);

    EXPECT_TRUE(PhysicalRenameFile(name, dir.File("t.dat")));
    EXPECT_FALSE(PhysicalFileExists(name));
    testsupport::WriteFileText(name, "other");
    EXPECT_FALSE(PhysicalRenameFile(dir.File("t.dat"), name));  // the target exists
    EXPECT_EQ(GetOSError(), OS_ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(PhysicalDeleteFile(dir.File("T.DAT")));
    EXPECT_FALSE(PhysicalFileExists(dir.File("t.dat")));
}

TEST(Files, LocksInOneProcessHaveWindowsMeaning) {
    TempDir dir;
    const std::string name = dir.File("l.dat");
    testsupport::WriteFileText(name, "x");
    const TFileHandle handle = OpenShared(name);
    const TFileHandle other = OpenShared(name);

    EXPECT_TRUE(PhysicalLockFile(handle, 5, 10));   // bytes 10..14
    EXPECT_FALSE(PhysicalLockFile(handle, 5, 10));  // the same range again
    EXPECT_EQ(GetOSError(), OS_ERROR_LOCK_VIOLATION);
    EXPECT_FALSE(PhysicalLockFile(handle, 1, 12));  // inside it
    EXPECT_FALSE(PhysicalLockFile(handle, 2, 9));   // overlapping its start
    EXPECT_FALSE(PhysicalLockFile(handle, 1, 14));  // its last byte
    EXPECT_TRUE(PhysicalLockFile(handle, 1, 15));   // adjacent
    EXPECT_TRUE(PhysicalLockFile(handle, 1, 9));    // adjacent below
    // Another handle of the same process is refused too.
    EXPECT_FALSE(PhysicalLockFile(other, 1, 12));
    EXPECT_EQ(GetOSError(), OS_ERROR_LOCK_VIOLATION);
    EXPECT_TRUE(PhysicalLockFile(other, 1, 16));

    // Only the exact range unlocks.
    EXPECT_FALSE(PhysicalUnlockFile(handle, 1, 12));
    EXPECT_EQ(GetOSError(), OS_ERROR_NOT_LOCKED);
    EXPECT_FALSE(PhysicalUnlockFile(handle, 4, 10));
    EXPECT_FALSE(PhysicalUnlockFile(handle, 1, 1000));  // never locked
    EXPECT_FALSE(PhysicalUnlockFile(other, 5, 10));     // held by the other handle
    EXPECT_TRUE(PhysicalUnlockFile(handle, 5, 10));
    EXPECT_FALSE(PhysicalUnlockFile(handle, 5, 10));
    EXPECT_TRUE(PhysicalLockFile(other, 1, 12));         // free now
    EXPECT_FALSE(PhysicalLockFile(handle, 1, 15 + 0));   // still held
    // Far offsets work; the share byte and bad ranges are refused.
    EXPECT_TRUE(PhysicalLockFile(handle, 1, INT64_MAX - 1));
    EXPECT_FALSE(PhysicalLockFile(handle, 1, SHARE_GATE_OFFSET));
    EXPECT_FALSE(PhysicalLockFile(handle, 2, INT64_MAX - 1));
    EXPECT_FALSE(PhysicalLockFile(handle, 0, 20));
    EXPECT_FALSE(PhysicalLockFile(handle, 1, -1));
    EXPECT_EQ(GetOSError(), OS_ERROR_INVALID_PARAMETER);

    // Closing one handle drops its locks only.
    PhysicalCloseFile(other);
    EXPECT_TRUE(PhysicalLockFile(handle, 1, 16));
    EXPECT_FALSE(PhysicalLockFile(handle, 1, 15));
    PhysicalCloseFile(handle);
}

TEST(Files, SpanUnlockReleasesOnlyTheRangesWhollyInsideIt) {
    TempDir dir;
    const std::string name = dir.File("s.dat");
    testsupport::WriteFileText(name, "x");
    const TFileHandle handle = OpenShared(name);
    const TFileHandle other = OpenShared(name);
    for (int64_t b = 100; b < 110; ++b) ASSERT_TRUE(PhysicalLockFile(handle, 1, b));
    ASSERT_TRUE(PhysicalLockFile(handle, 4, 120));  // bytes 120..123
    ASSERT_TRUE(PhysicalLockFile(other, 1, 99));     // another handle's, just below

    // A span that cuts a range, or holds none, releases nothing.
    EXPECT_FALSE(PhysicalUnlockFileSpan(handle, 17, 105));  // 105..121 cuts 120..123
    EXPECT_EQ(GetOSError(), OS_ERROR_NOT_LOCKED);
    EXPECT_FALSE(PhysicalUnlockFileSpan(handle, 5, 121));   // starts inside 120..123
    EXPECT_FALSE(PhysicalUnlockFileSpan(handle, 5, 110));   // only gaps
    EXPECT_FALSE(PhysicalUnlockFileSpan(handle, 0, 100));
    EXPECT_EQ(GetOSError(), OS_ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(PhysicalLockFile(other, 1, 105));  // still held

    // Bytes 100..104 go; the other handle's byte 99 inside the span stays.
    EXPECT_TRUE(PhysicalUnlockFileSpan(handle, 6, 99));
    EXPECT_TRUE(PhysicalLockFile(other, 5, 100));
    EXPECT_FALSE(PhysicalLockFile(handle, 1, 99));
    EXPECT_FALSE(PhysicalUnlockFile(handle, 1, 104));  // no longer in the list
    EXPECT_FALSE(PhysicalLockFile(other, 1, 106));     // the rest is still held
    // The rest in one span over a gap.
    EXPECT_TRUE(PhysicalUnlockFileSpan(handle, 19, 105));
    EXPECT_TRUE(PhysicalLockFile(other, 19, 105));
    PhysicalCloseFile(other);
    PhysicalCloseFile(handle);
}

// A block of locks taken as one range and given back in parts: each part
// released is free for other handles at once, the rest stays held, and the
// pieces left behind are ranges of their own in the handle's list.
TEST(Files, PartUnlockSplitsARangeAsTheSystemDoes) {
    TempDir dir;
    const std::string name = dir.File("p.dat");
    testsupport::WriteFileText(name, "x");
    const TFileHandle handle = OpenShared(name);
    const TFileHandle other = OpenShared(name);
    ASSERT_TRUE(PhysicalLockFile(handle, 100, 1000));  // bytes 1000..1099
    ASSERT_TRUE(PhysicalLockFile(handle, 10, 2000));   // bytes 2000..2009

    // Spans no one range holds whole release nothing.
    const struct {
        int64_t length, offset;
    } refused[] = {{10, 995}, {10, 1095}, {1, 1100}, {1100, 1000}, {5, 1500}, {2000, 1000}};
    for (const auto& r : refused) {
        EXPECT_FALSE(PhysicalUnlockFilePart(handle, r.length, r.offset)) << r.offset << "+" << r.length;
        EXPECT_EQ(GetOSError(), OS_ERROR_NOT_LOCKED);
    }
    EXPECT_FALSE(PhysicalUnlockFilePart(handle, 0, 1000));
    EXPECT_EQ(GetOSError(), OS_ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(PhysicalLockFile(other, 1, 1000));

    // The middle, then the first byte, then the last: what is left stays held.
    EXPECT_TRUE(PhysicalUnlockFilePart(handle, 10, 1040));  // 1000..1039 and 1050..1099 left
    EXPECT_TRUE(PhysicalLockFile(other, 10, 1040));
    EXPECT_FALSE(PhysicalLockFile(other, 1, 1039));
    EXPECT_FALSE(PhysicalLockFile(other, 1, 1050));
    EXPECT_TRUE(PhysicalUnlockFilePart(handle, 1, 1000));
    EXPECT_TRUE(PhysicalUnlockFilePart(handle, 1, 1099));
    EXPECT_TRUE(PhysicalLockFile(other, 1, 1000));
    EXPECT_TRUE(PhysicalLockFile(other, 1, 1099));
    EXPECT_FALSE(PhysicalUnlockFilePart(handle, 12, 1035)) << "spans two pieces and a gap";
    // The pieces are ranges of their own now: exact and span unlocks take them.
    EXPECT_TRUE(PhysicalUnlockFile(handle, 39, 1001));
    EXPECT_TRUE(PhysicalUnlockFileSpan(handle, 60, 1040));
    EXPECT_TRUE(PhysicalLockFile(other, 39, 1001));
    EXPECT_TRUE(PhysicalLockFile(other, 49, 1050));
    // A whole range released as a part is gone from the list.
    EXPECT_TRUE(PhysicalUnlockFilePart(handle, 10, 2000));
    EXPECT_FALSE(PhysicalUnlockFile(handle, 10, 2000));
    EXPECT_TRUE(PhysicalLockFile(handle, 10, 2000));
    PhysicalCloseFile(other);
    PhysicalCloseFile(handle);
}

TEST(FilesTwoProcesses, SpanUnlockFreesTheBytesForAnotherProcess) {
    TempDir dir;
    const std::string name = dir.File("q.dat");
    testsupport::WriteFileText(name, "x");
    const TFileHandle handle = OpenShared(name);
    for (int64_t b = 200; b < 300; ++b) ASSERT_TRUE(PhysicalLockFile(handle, 1, b));
    {
        ostest::TChildHolder refused;
        EXPECT_FALSE(refused.Start({name, "lock", 250, 1}, dir.Path())) << refused.Report();
        refused.Release();
    }
    ASSERT_TRUE(PhysicalUnlockFileSpan(handle, 100, 200));
    ostest::TChildHolder child;
    EXPECT_TRUE(child.Start({name, "lock", 200, 100}, dir.Path())) << child.Report();
    child.Kill();
    // A part of one block range is free for another process; the rest is not.
    ASSERT_TRUE(PhysicalLockFile(handle, 100, 400));
    ASSERT_TRUE(PhysicalUnlockFilePart(handle, 50, 420));
    {
        ostest::TChildHolder part;
        EXPECT_TRUE(part.Start({name, "lock", 420, 50}, dir.Path())) << part.Report();
        part.Kill();
        ostest::TChildHolder rest;
        EXPECT_FALSE(rest.Start({name, "lock", 470, 1}, dir.Path())) << rest.Report();
        rest.Release();
    }
    PhysicalCloseFile(handle);
}

// --- two processes ---------------------------------------------------------

TEST(FilesTwoProcesses, LockHeldByAnotherProcessRefusesUntilItDies) {
    TempDir dir;
    const std::string name = dir.File("p.dat");
    testsupport::WriteFileText(name, "x");
    ostest::TChildHolder child;
    ASSERT_TRUE(child.Start({name, "lock", 100, 10}, dir.Path())) << child.Report();

    const TFileHandle handle = OpenShared(name);
    EXPECT_FALSE(PhysicalLockFile(handle, 1, 105));
    EXPECT_EQ(GetOSError(), OS_ERROR_LOCK_VIOLATION);
    EXPECT_FALSE(PhysicalLockFile(handle, 200, 0));
    EXPECT_TRUE(PhysicalLockFile(handle, 1, 110));  // adjacent
    // Closing another descriptor of the same file in this process changes nothing
    // for the other process's lock or for ours.
    const TFileHandle extra = OpenShared(name);
    PhysicalCloseFile(extra);
    EXPECT_FALSE(PhysicalLockFile(handle, 1, 100));

    ostest::TChildHolder second;
    EXPECT_FALSE(second.Start({name, "lock", 110, 1}, dir.Path())) << second.Report();
    second.Release();

    child.Kill();  // no chance to unlock: the kernel drops the lock with the process
    EXPECT_TRUE(PhysicalLockFile(handle, 10, 100));
    PhysicalCloseFile(handle);
}

TEST(FilesTwoProcesses, ExclusiveOpenAndDeleteAndRenameAcrossProcesses) {
    TempDir dir;
    const std::string name = dir.File("x.dat");
    testsupport::WriteFileText(name, "keep me");
    {
        ostest::TChildHolder child;
        ASSERT_TRUE(child.Start({name, "openro"}, dir.Path())) << child.Report();
        EXPECT_EQ(PhysicalOpenFile(name, false, true, false, false), INVALID_FILE_HANDLE);
        EXPECT_EQ(GetOSError(), OS_ERROR_SHARING_VIOLATION);
        EXPECT_FALSE(PhysicalDeleteFile(name));
        EXPECT_EQ(GetOSError(), OS_ERROR_SHARING_VIOLATION);
        EXPECT_FALSE(PhysicalRenameFile(name, dir.File("y.dat")));
        EXPECT_EQ(GetOSError(), OS_ERROR_SHARING_VIOLATION);
        // A create does not truncate a file that another process has open.
        EXPECT_EQ(PhysicalCreateFile(name, false, false), INVALID_FILE_HANDLE);
        EXPECT_EQ(testsupport::ReadFileBytes(name).size(), 7u);
        const TFileHandle shared = OpenShared(name);
        PhysicalCloseFile(shared);
        child.Release();
    }
    {
        ostest::TChildHolder child;
        ASSERT_TRUE(child.Start({name, "exclusive"}, dir.Path())) << child.Report();
        EXPECT_EQ(PhysicalOpenFile(name, true, false, false, false), INVALID_FILE_HANDLE);
        EXPECT_EQ(GetOSError(), OS_ERROR_SHARING_VIOLATION);
        child.Release();
    }
    // With the holder gone, everything is allowed again.
    const TFileHandle exclusive = PhysicalOpenFile(name, false, true, false, false);
    ASSERT_GT(exclusive, 0);
    {
        ostest::TChildHolder child;
        EXPECT_FALSE(child.Start({name, "open"}, dir.Path()));
        EXPECT_EQ(child.Report(), "fail " + std::to_string(OS_ERROR_SHARING_VIOLATION));
        child.Release();
    }
    PhysicalCloseFile(exclusive);
    EXPECT_TRUE(PhysicalRenameFile(name, dir.File("y.dat")));
    EXPECT_TRUE(PhysicalDeleteFile(dir.File("y.dat")));
}

TEST(FilesTwoProcesses, LocksAreOpenFileDescriptionLocksSeenByAPeer) {
    if (!testsupport::HaveProgram("python3")) GTEST_SKIP() << "python3 missing";
    TempDir dir;
    const std::string name = dir.File("peer.dat");
    testsupport::WriteFileText(name, "x");
    const TFileHandle handle = OpenShared(name);
    ASSERT_TRUE(PhysicalLockFile(handle, 4, 1000));
    // The peer tries its own write locks with F_OFD_SETLK: one overlapping ours,
    // one beside it, and one on the share byte (held shared by our open handle).
    const std::string script =
        "import fcntl, os, struct, sys\n"
        "F = getattr(fcntl, 'F_OFD_SETLK', 37)\n"
        "fd = os.open(sys.argv[1], os.O_RDWR)\n"
        "def lock(start, length):\n"
        "    try:\n"
        "        fcntl.fcntl(fd, F, struct.pack('hhqqi4x', fcntl.F_WRLCK, 0, start, length, 0))\n"
        "        return 'ok'\n"
        "    except OSError:\n"
        "        return 'refused'\n"
        "print(lock(1002, 1), lock(1004, 1), lock(2**63 - 1, 1))\n";
    testsupport::WriteFileText(dir.File("peer.py"), script);
    const auto result = testsupport::RunCommand("python3 " + testsupport::ShellQuote(dir.File("peer.py")) + " " +
                                                testsupport::ShellQuote(name));
    EXPECT_EQ(result.output, "refused ok refused\n");
    PhysicalCloseFile(handle);
}
