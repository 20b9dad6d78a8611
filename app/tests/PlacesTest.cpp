// The writable places and the installation's settings file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <regex>

#include "app/rules/InstallSettings.h"
#include "app/rules/Places.h"
#include "platform/os/FaultFileSystem.h"
#include "platform/os/FileSystem.h"
#include "platform/rtl/Exceptions.h"
#include "tests/support/TestSupport.h"

namespace penwick {
namespace {

// Checks where the program keeps its files and how it comes by its three installation passwords.
// PlacesFor is a plain function of the values passed in, so the path cases need no real
// environment. The settings cases work on files in a temporary folder: Load takes the installer's
// file if there is one, and otherwise the user's file, which it creates or completes with
// generated values. The concurrency case starts further processes that run the disabled child test
// below, and the last case makes single file operations fail.
TEST(PlacesTest, XdgFoldersAndPenwickHome) {
    // The arguments are the program's own home, then the data, cache and configuration folders,
    // then HOME. "/c/" carries a slash that must not be doubled in "/c/penwick/".
    const TPlaces xdg = PlacesFor("", "/d", "/c/", "/g", "/home/u");
    EXPECT_EQ(xdg.DataFolder, "/d/penwick/data/");
    EXPECT_EQ(xdg.BackupFolder, "/d/penwick/backup/");
    EXPECT_EQ(xdg.PrivateFolder, "/c/penwick/");
    EXPECT_EQ(xdg.SettingsFile, "/g/penwick/penwick.ini");
    EXPECT_EQ(xdg.FilterFile, "/g/penwick/filter.txt");
    EXPECT_EQ(xdg.UserInstallFile, "/g/penwick/install.ini");

    // Unset or relative values fall back to the folders under HOME.
    const TPlaces fallback = PlacesFor("", "", "relative", "", "/home/u/");
    // The data value was empty and the cache value "relative", and both are replaced by the
    // standard folder under HOME.
    EXPECT_EQ(fallback.DataFolder, "/home/u/.local/share/penwick/data/");
    EXPECT_EQ(fallback.PrivateFolder, "/home/u/.cache/penwick/");
    EXPECT_EQ(fallback.SettingsFile, "/home/u/.config/penwick/penwick.ini");

    // A home of the program's own overrides the other four: everything lands under /p, without a
    // further penwick folder in between.
    const TPlaces home = PlacesFor("/p/", "/d", "/c", "/g", "/home/u");
    EXPECT_EQ(home.DataFolder, "/p/data/");
    EXPECT_EQ(home.BackupFolder, "/p/backup/");
    EXPECT_EQ(home.PrivateFolder, "/p/cache/");
    EXPECT_EQ(home.SettingsFile, "/p/config/penwick.ini");
    EXPECT_EQ(home.UserInstallFile, "/p/config/install.ini");

    // The program's folder: the test program's own, with its delimiter.
    const std::string self = testsupport::SelfExecutable();
    EXPECT_EQ(ExeDir(), self.substr(0, self.rfind('/') + 1));
}

class InstallSettingsTest : public ::testing::Test {
protected:
    // Must stay the first member, since the two paths below are initialised from it. Neither file
    // exists at the start of a test.
    testsupport::TempDir dir;
    std::string user = dir.File("config/install.ini");
    std::string installer = dir.File("program/install.ini");
};

TEST_F(InstallSettingsTest, TheFirstStartMakesRandomPrivateValues) {
    TInstallSettings settings(installer, user);
    const TInstallValues first = settings.Load();
    EXPECT_EQ(settings.FileUsed(), user);
    const std::regex form("[A-Za-z0-9]{24}");
    // regex_match has to cover the whole value, so this checks the length of 24 as well as the
    // characters.
    for (const std::string* v : {&first.TablePassword, &first.EnginePassword, &first.AdminPassword})
        EXPECT_TRUE(std::regex_match(*v, form)) << *v;
    EXPECT_NE(first.TablePassword, first.EnginePassword);
    struct stat st {};
    ASSERT_EQ(stat(user.c_str(), &st), 0);
    // Only the owner may read or write the file, because it holds passwords. The mask drops the
    // file type bits from st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The same values on the next start, and for the other program.
    const TInstallValues again = TInstallSettings(installer, user).Load();
    // A second object has nothing but the file to go by, so equal values prove that the first Load
    // saved them.
    EXPECT_EQ(again.TablePassword, first.TablePassword);
    EXPECT_EQ(again.AdminPassword, first.AdminPassword);
    // Another installation gets other values.
    testsupport::TempDir other;
    EXPECT_NE(TInstallSettings("", other.File("install.ini")).Load().TablePassword, first.TablePassword);

    // Python's configparser reads the file as we do.
    if (!testsupport::HaveProgram("python3")) return;
    // Interpolation is turned off so that a percent sign would be plain text, and optionxform=str
    // keeps the case of the keys, which configparser otherwise lowers. print adds the line feed
    // expected below.
    const auto r = testsupport::RunCommand(
        "python3 -c 'import configparser,sys; c=configparser.ConfigParser(interpolation=None); "
        "c.optionxform=str; c.read(sys.argv[1]); print(c[\"Installation\"][\"TablePassword\"])' " +
        testsupport::ShellQuote(user));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, first.TablePassword + "\n");
}

TEST_F(InstallSettingsTest, AnInstallersFileComesFirstAndMustBeWhole) {
    ASSERT_TRUE(os::ForceFolders(dir.File("program")));
    testsupport::WriteFileText(installer,
                               "[Installation]\nTablePassword=t'1\nEnginePassword=e 2\nAdminPassword=a3\n");
    TInstallSettings settings(installer, user);
    const TInstallValues v = settings.Load();
    EXPECT_EQ(settings.FileUsed(), installer);
    // The quote here and the inner space in the next value come back unchanged; neither is treated
    // as syntax.
    EXPECT_EQ(v.TablePassword, "t'1");
    EXPECT_EQ(v.EnginePassword, "e 2");
    // With a complete installer's file, the user's file is not even created.
    EXPECT_FALSE(os::FileExists(user));

    testsupport::WriteFileText(installer, "[Installation]\nTablePassword=only-this-secret\n");
    try {
        TInstallSettings(installer, user).Load();
        FAIL() << "an incomplete installer file was taken";
    } catch (const rtl::Exception& e) {
        const std::string text = e.what();
        // The error must name the missing key but not repeat the password that is present, as
        // messages may end up in logs or on screen.
        EXPECT_NE(text.find("EnginePassword"), std::string::npos) << text;
        EXPECT_EQ(text.find("only-this-secret"), std::string::npos) << text;
    }
}

TEST_F(InstallSettingsTest, MissingValuesAreAddedAndOthersKept) {
    ASSERT_TRUE(os::ForceFolders(dir.File("config")));
    testsupport::WriteFileText(user, "; kept\n[Installation]\nTablePassword=mine\n");
    const TInstallValues v = TInstallSettings("", user).Load();
    EXPECT_EQ(v.TablePassword, "mine");
    EXPECT_EQ(v.EnginePassword.size(), TInstallSettings::GeneratedLength);
    // ReadFileBytes is called twice, and both results live until the end of this declaration, so
    // the pointer into the first is still valid while the string copies from it.
    const std::string text(reinterpret_cast<const char*>(testsupport::ReadFileBytes(user).data()),
                           testsupport::ReadFileBytes(user).size());
    // rfind with position 0 tests for a prefix: the comment and the old lines stay byte for byte,
    // and the new values come after them.
    EXPECT_EQ(text.rfind("; kept\n[Installation]\nTablePassword=mine\n", 0), 0u) << text;

    testsupport::WriteFileText(user, "[Installation]\nTablePassword=\n");
    // A key that is present but empty is an error, unlike a missing key, which gets a generated
    // value.
    EXPECT_THROW(TInstallSettings("", user).Load(), rtl::Exception);
}

// The child: loads the installation settings of the file named in the
// environment and writes the engine password it got to its own file.
TEST(InstallSettingsChild, DISABLED_LoadsTheSettings) {
    const char* file = std::getenv("PENWICK_INSTALL_FILE");
    const char* out = std::getenv("PENWICK_INSTALL_OUT");
    // Both variables are needed before they are used as strings. A failure here also reaches the
    // parent, which expects exit code 0.
    ASSERT_TRUE(file && out);
    testsupport::WriteFileText(out, TInstallSettings("", file).Load().EnginePassword);
}

// Programs starting at once on a file that lacks a value all end up with the
// value the file keeps, not each with one of its own.
TEST_F(InstallSettingsTest, ProgramsCompletingTheFileAtOnceAgree) {
    ASSERT_TRUE(os::ForceFolders(dir.File("config")));
    auto text = [](const std::string& path) {
        const auto bytes = testsupport::ReadFileBytes(path);
        return std::string(bytes.begin(), bytes.end());
    };
    constexpr int kChildren = 6;
    for (int round = 0; round < 5; ++round) {
        // Each round starts again from a file that lacks two values, so that every round has
        // something to race for.
        testsupport::WriteFileText(user, "[Installation]\nTablePassword=mine\n");
        testsupport::TChildProcess children[kChildren];
        // All children are started before any is waited for, which is what lets their loads
        // overlap.
        for (int i = 0; i < kChildren; ++i) {
            ASSERT_TRUE(children[i].Start("InstallSettingsChild.DISABLED_LoadsTheSettings",
                                          {{"PENWICK_INSTALL_FILE", user},
                                           {"PENWICK_INSTALL_OUT", dir.File("out" + std::to_string(i))}}));
        }
        for (auto& child : children) ASSERT_EQ(child.Wait(60), 0) << child.Output();
        TInstallValues kept;
        std::vector<std::string> missing;
        // Parsed from the file as the last child left it. A child that returned a value of its
        // own, later replaced by another's, would differ from this one.
        ASSERT_TRUE(ParseInstallValues(text(user), kept, missing));
        ASSERT_TRUE(missing.empty());
        EXPECT_EQ(kept.TablePassword, "mine");
        for (int i = 0; i < kChildren; ++i)
            EXPECT_EQ(text(dir.File("out" + std::to_string(i))), kept.EnginePassword) << "round " << round << ", child " << i;
    }
}

TEST_F(InstallSettingsTest, AFailedWriteLeavesNoFile) {
    // Writing, syncing and renaming are the steps by which a new file gets its name; each is made
    // to fail once, on its first call.
    for (os::TFaultOp op : {os::TFaultOp::Write, os::TFaultOp::Sync, os::TFaultOp::Rename}) {
        // Declared inside the loop, so the fault of one round is gone before the next one starts.
        os::TFaultFileSystemScope faults;
        faults->FailNth(op, 1);
        EXPECT_THROW(TInstallSettings("", user).Load(), rtl::Exception) << int(op);
        EXPECT_FALSE(os::FileExists(user)) << int(op);
        std::vector<os::TFolderEntry> left;
        os::FileSystem().ListFolder(dir.File("config"), left);
        // Checks the folder and not just the final name, so a half-written temporary file would be
        // noticed. The message is evaluated only on failure, so front() is not called on an empty
        // list.
        EXPECT_TRUE(left.empty()) << int(op) << " left " << left.front().Name;
    }
}

}  // namespace
}  // namespace penwick
