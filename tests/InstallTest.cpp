// The installation: `cmake --install` of this build into a scratch prefix
// brings both programs, their desktop entries and icons and the help pages;
// the installed programs answer --version, and the installed register starts
// on a fresh PENWICK_HOME (no source tree file is read: the stock check
// templates and the schema are built into the program) far enough to make its
// data folder and wait at the login.
#include <gtest/gtest.h>

#include <string>

#include "platform/os/FileSystem.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::RunCommand;
using testsupport::ShellQuote;

class InstallTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        prefix_ = new testsupport::TempDir();
        install_ = RunCommand(ShellQuote(CMAKE_PROGRAM) + " --install " + ShellQuote(PROJECT_BUILD_DIR) +
                                  " --prefix " + ShellQuote(prefix_->Path()),
                              120);
    }
    static void TearDownTestSuite() {
        delete prefix_;
        prefix_ = nullptr;
    }
    static std::string Installed(const std::string& relative) { return prefix_->Path() + "/" + relative; }
    // Runs an installed program with a clean environment of its own: nothing
    // points at the build or the source tree.
    static testsupport::CommandResult RunInstalled(const std::string& program, const std::string& args,
                                                   const std::string& home, int seconds) {
        const std::string env = "env -i PATH=/usr/bin:/bin HOME=" + ShellQuote(home) +
                                " PENWICK_HOME=" + ShellQuote(home) + " QT_QPA_PLATFORM=offscreen ";
        // From a folder outside the source and build trees.
        return RunCommand("cd " + ShellQuote(home) + " && " + env + ShellQuote(Installed("bin/" + program)) + " " + args,
                          seconds);
    }

    static testsupport::TempDir* prefix_;
    static testsupport::CommandResult install_;
};

testsupport::TempDir* InstallTest::prefix_ = nullptr;
testsupport::CommandResult InstallTest::install_;

TEST_F(InstallTest, InstallsBothProgramsWithTheirDesktopEntriesIconsAndHelp) {
    ASSERT_EQ(install_.exitCode, 0) << install_.output;
    for (const char* file : {"bin/penwick", "bin/keelbox", "share/applications/penwick.desktop",
                             "share/applications/keelbox.desktop", "share/icons/hicolor/scalable/apps/penwick.svg",
                             "share/icons/hicolor/scalable/apps/keelbox.svg"})
        EXPECT_TRUE(os::FileExists(Installed(file))) << file;
    // The help pages sit beside the program, where the register's Help opens them.
    if (os::FolderExists(std::string(PROJECT_ROOT_DIR) + "/app/main/help")) {
        EXPECT_TRUE(os::FileExists(Installed("bin/penwick.help/index.html")));
    }
    // The desktop entries start the installed names and name their icons.
    for (const char* program : {"penwick", "keelbox"}) {
        const auto bytes = testsupport::ReadFileBytes(Installed(std::string("share/applications/") + program + ".desktop"));
        const std::string text(bytes.begin(), bytes.end());
        EXPECT_NE(text.find(std::string("Exec=") + program), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("Icon=") + program), std::string::npos) << text;
    }
}

TEST_F(InstallTest, TheInstalledProgramsTellTheirVersion) {
    ASSERT_EQ(install_.exitCode, 0) << install_.output;
    testsupport::TempDir home;
    for (const char* program : {"penwick", "keelbox"}) {
        auto r = RunInstalled(program, "--version", home.Path(), 20);
        EXPECT_EQ(r.exitCode, 0) << program << ": " << r.output;
        EXPECT_EQ(r.output.rfind(std::string(program) + " ", 0), 0u) << r.output;
    }
}

TEST_F(InstallTest, TheInstalledRegisterStartsOnAFreshHomeAndWaitsAtTheLogin) {
    ASSERT_EQ(install_.exitCode, 0) << install_.output;
    testsupport::TempDir home;
    // The login is modal and nobody answers it: the program is still running
    // once its data folder is made, and is ended then.
    const std::string data = ShellQuote(home.Path() + "/data");
    const std::string made = "[ -s " + data + "/check.blb ] && [ -e " + data + "/user.dat ] && [ -e " + data +
                             "/file.dat ] && [ -e " + data + "/register.dat ] && [ -e " + data + "/paytype.dat ] && [ -e " +
                             data + "/check.dat ]";
    const std::string env = "env -i PATH=/usr/bin:/bin HOME=" + ShellQuote(home.Path()) +
                            " PENWICK_HOME=" + ShellQuote(home.Path()) + " QT_QPA_PLATFORM=offscreen ";
    auto r = RunCommand("cd " + ShellQuote(home.Path()) + " && " + env + ShellQuote(Installed("bin/penwick")) +
                            " </dev/null & p=$!; i=0; while [ $i -lt 600 ] && kill -0 $p 2>/dev/null && ! { " + made +
                            "; }; do sleep 0.1; i=$((i+1)); done; if kill -0 $p 2>/dev/null; then echo waiting; "
                            "kill $p; wait $p; else wait $p; echo \"ended: $?\"; fi",
                        90);
    EXPECT_FALSE(r.timedOut) << r.output;
    EXPECT_NE(r.output.find("waiting"), std::string::npos) << "ended before the login:\n" << r.output;
    // The first start made the data folder with its tables and the stock
    // check templates (their designs are in check.blb).
    for (const char* table : {"user", "file", "register", "paytype", "check"})
        EXPECT_TRUE(os::FileExists(home.Path() + "/data/" + table + ".dat")) << table;
    EXPECT_GT(testsupport::ReadFileBytes(home.Path() + "/data/check.blb").size(), 0u) << "the templates are in the BLOB file";
}

TEST_F(InstallTest, TheInstalledMaintenanceProgramShowsItsWindowOnADataFolderAndEndsAtExit) {
    ASSERT_EQ(install_.exitCode, 0) << install_.output;
    if (!testsupport::HaveProgram("xvfb-run") || !testsupport::HaveProgram("python3"))
        GTEST_SKIP() << "needs xvfb-run and python3 to show the window and click in it";
    testsupport::TempDir home;
    const std::string data = home.Path() + "/records";
    ASSERT_TRUE(os::ForceFolders(data));
    // On a display of its own, with a clean environment, from a folder
    // outside the trees. Exit is the window's default button: Enter finds it
    // wherever fonts and themes put it, and must end the program by itself.
    // A warning shown before the window (a register program running on the
    // machine) is answered the same way: what else runs does not matter here.
    const std::string presser = std::string(PROJECT_ROOT_DIR) + "/tests/tools/press_default_button.py";
    const std::string inner =
        "cd " + ShellQuote(home.Path()) + " && env -i PATH=/usr/bin:/bin HOME=" + ShellQuote(home.Path()) +
        " PENWICK_HOME=" + ShellQuote(home.Path()) + " DISPLAY=\"$DISPLAY\" XAUTHORITY=\"$XAUTHORITY\" " +
        ShellQuote(Installed("bin/keelbox")) + " " + ShellQuote(data) + " </dev/null & k=$!; python3 " +
        ShellQuote(presser) + " Keelbox 60; c=$?; wait $k; echo \"keelbox exit $?\"; exit $c";
    const auto r = RunCommand("xvfb-run -a -s '-screen 0 1024x768x24' sh -c " + ShellQuote(inner), 120);
    if (r.output.find("no libX11 or libXtst") != std::string::npos) GTEST_SKIP() << "needs libXtst to press a key";
    EXPECT_FALSE(r.timedOut) << "the program did not end at Exit\n" << r.output;
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("shown: Keelbox main window"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("keelbox exit 0"), std::string::npos) << r.output;
}

TEST_F(InstallTest, TheMaintenanceProgramReadsOnlyItsFirstArgument) {
    ASSERT_EQ(install_.exitCode, 0) << install_.output;
    testsupport::TempDir home;
    // Further arguments are left alone, so an option first still only prints.
    for (const char* args : {"--version extra", "--help more words"}) {
        const auto r = RunInstalled("keelbox", args, home.Path(), 20);
        EXPECT_FALSE(r.timedOut) << args;
        EXPECT_EQ(r.exitCode, 0) << args << ": " << r.output;
    }
    EXPECT_EQ(RunInstalled("keelbox", "--version extra", home.Path(), 20).output.rfind("keelbox ", 0), 0u);
    EXPECT_NE(RunInstalled("keelbox", "--help more", home.Path(), 20).output.find("Usage: keelbox"), std::string::npos);
}

}  // namespace
