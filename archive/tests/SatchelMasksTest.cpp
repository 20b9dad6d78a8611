// Which files a mask and an exclusion mask select when adding.
#include <gtest/gtest.h>

#include <unistd.h>

#include <set>

#include "archive/ArchiveFileSystem.h"
#include "archive/Satchel.h"
#include "tests/support/TestSupport.h"

using namespace archive;
using testsupport::TempDir;
using testsupport::WriteFileText;

namespace {

// Builds an archive in a temporary folder of its own, so the archive never lies among the files
// being searched. The names pass through a std::set, which sorts them bytewise, and are joined
// with one space, so an expected list has to be written in that order.
std::string AddedNames(const std::string& base, const std::string& mask, const std::string& exclusion, bool recurse) {
    TempDir t;
    TSatchel a;
    a.FileName = t.File("x.zip");
    a.OpenArchive(fmCreate);
    a.BaseDir = base;
    a.Options.Recurse = recurse;
    // Clearing the faDirectory bit asks for files alone, which is why no expected list holds a
    // folder name.
    a.AddFiles(mask, kDefaultSearchAttr & ~static_cast<int32_t>(faDirectory), exclusion);
    std::set<std::string> names;
    // The names come from the directory of the open archive, so this has to run before
    // CloseArchive.
    for (int i = 0; i < a.DMHandle()->CDir.Count(); ++i) names.insert(a.DMHandle()->CDir.ItemsPtr(i).Name);
    a.CloseArchive();
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : " ") + n;
    return out;
}

}  // namespace

// All cases share one tree of eight files, since AddedNames only reads from it and writes its
// archive elsewhere.
TEST(SatchelMasks, PlainNamesRecurseAndExclusionsFollowTheirFolder) {
    TempDir t;
    const std::string b = t.Path();
    ForceDirectories(b + "/sub/deep");
    ForceDirectories(b + "/other");
    // The folders must exist before this loop. Each file holds its own relative path as text; only
    // the names matter to the cases.
    for (const char* f : {"a.txt", "b.dat", "sub/a.txt", "sub/c.tmp", "sub/deep/a.txt", "sub/deep/d.tmp", "other/a.txt",
                          "other/c.tmp"})
        WriteFileText(b + "/" + f, f);
    const struct {
        const char* mask;
        const char* exclusion;
        bool recurse;
        const char* added;
    } cases[] = {
        // A plain name is found in every folder with Recurse, in the base folder without.
        {"a.txt", "", true, "a.txt other/a.txt sub/a.txt sub/deep/a.txt"},
        {"a.txt", "", false, "a.txt"},
        {"sub/a.txt", "", true, "sub/a.txt"},  // a path names one file
        {"sub/*.txt", "", true, "sub/a.txt sub/deep/a.txt"},
        {"sub/*.txt", "", false, "sub/a.txt"},
        // Exclusions select what the same mask would add.
        {"*.*", "*.tmp", true, "a.txt b.dat other/a.txt sub/a.txt sub/deep/a.txt"},
        {"*.*", "sub/*.tmp", true, "a.txt b.dat other/a.txt other/c.tmp sub/a.txt sub/deep/a.txt"},
        {"*.*", "other/a.txt", true, "a.txt b.dat other/c.tmp sub/a.txt sub/c.tmp sub/deep/a.txt sub/deep/d.tmp"},
        {"*.*", "sub/deep/*.*", true, "a.txt b.dat other/a.txt other/c.tmp sub/a.txt sub/c.tmp"},
        {"*.*", "sub/deep", true, "a.txt b.dat other/a.txt other/c.tmp sub/a.txt sub/c.tmp"},
        {"*.*", "sub/", true, "a.txt b.dat other/a.txt other/c.tmp"},
        {"a.txt", "sub/*.txt", true, "a.txt other/a.txt"},
        {"*.*", "SUB/A.TXT", true, "a.txt b.dat other/a.txt other/c.tmp sub/c.tmp sub/deep/a.txt sub/deep/d.tmp"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AddedNames(b, c.mask, c.exclusion, c.recurse), c.added)
            << c.mask << " without " << c.exclusion << (c.recurse ? " recursing" : "");
}

TEST(SatchelInMemory, SwitchingWhileOpenFollowsTheSetterRules) {
    TempDir t;
    const std::string zip = t.File("m.zip");
    // Memory to file without a file name: native 29, nothing changes.
    {
        TSatchel a;
        a.SetInMemory(true);
        a.OpenArchive(fmCreate);
        a.AddFromString("a.txt", "alpha");
        // ADD_FAILURE is reached only if the setter returns normally, so a silent success fails
        // the test as a wrong error code would.
        try {
            a.SetInMemory(false);
            ADD_FAILURE() << "switched to a file without a name";
        } catch (const ESCException& e) {
            EXPECT_EQ(e.NativeError, 29);
        }
        EXPECT_TRUE(a.InMemory());
        EXPECT_EQ(a.FileCount(), 1);
        // With a name the archive is written there and reopened from the file.
        a.FileName = zip;
        // This is the same object whose switch was refused above, so it also shows that the
        // refusal left the archive usable.
        a.SetInMemory(false);
        EXPECT_FALSE(a.InMemory());
        EXPECT_TRUE(a.Active());
        EXPECT_EQ(a.FileCount(), 1);
        a.AddFromString("b.txt", "beta");  // goes to the file now
        a.CloseArchive();
    }
    {
        TSatchel r;
        r.FileName = zip;
        r.OpenArchive(fmOpenRead);
        // "alpha" was added in memory and had to survive the switch; "beta" was added after it.
        std::string text;
        r.ExtractToString("a.txt", text);
        EXPECT_EQ(text, "alpha");
        r.ExtractToString("b.txt", text);
        EXPECT_EQ(text, "beta");
        // File to memory: a new, empty archive in memory; the file is left alone.
        std::vector<uint8_t> before = testsupport::ReadFileBytes(zip);
        r.SetInMemory(true);
        EXPECT_TRUE(r.Active());
        EXPECT_EQ(r.FileCount(), 0);
        // An entry is added and the archive closed before the comparison, so a write that still
        // went to the old file would show in its bytes.
        r.AddFromString("c.txt", "gamma");
        r.CloseArchive();
        EXPECT_EQ(testsupport::ReadFileBytes(zip), before);
        // Closed: only the flag changes.
        r.SetInMemory(false);
        EXPECT_FALSE(r.Active());
        EXPECT_FALSE(r.InMemory());
    }
    // Inside a transaction the switch is refused.
    TSatchel u;
    u.SetInMemory(true);
    u.OpenArchive(fmCreate);
    u.BeginUpdate();
    // The name is set here so that a missing one cannot be the reason for the exception; only the
    // open transaction is left.
    u.FileName = t.File("u.zip");
    EXPECT_THROW(u.SetInMemory(false), ESCException);
    u.CancelUpdate();
}

TEST(SatchelLinks, UpdateThroughALinkReplacesTheFileItNames) {
    TempDir t;
    const std::string real = t.File("real.zip"), link = t.File("link.zip");
    {
        TSatchel a;
        a.FileName = real;
        a.OpenArchive(fmCreate);
        a.AddFromString("one.txt", "first");
        a.CloseArchive();
    }
    // The link text is relative and resolves from the link's own folder, where real.zip lies too.
    ASSERT_EQ(::symlink("real.zip", link.c_str()), 0);
    {
        TSatchel a;
        a.FileName = link;
        a.OpenArchive();
        a.AddFromString("two.txt", "second");
        a.CloseArchive();
    }
    EXPECT_TRUE(IsSymlink(link));  // still a link
    TSatchel r;
    r.FileName = real;
    r.OpenArchive(fmOpenRead);
    // Reading through the real name tells the two outcomes apart: had the update replaced the link
    // by a new file, real.zip would still hold one entry.
    EXPECT_EQ(r.FileCount(), 2);
    std::string text;
    r.ExtractToString("two.txt", text);
    EXPECT_EQ(text, "second");
    r.CloseArchive();
}
