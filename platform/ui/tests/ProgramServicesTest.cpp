// The calculator command and the program's version.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <thread>

#include "QtTestApp.h"
#include "platform/os/FileSystem.h"
#include "platform/ui/Calculator.h"
#include "platform/ui/IniFile.h"
#include "platform/ui/ProgramVersion.h"
#include "platform/ui/ScriptedDialogs.h"
#include "tests/support/TestSupport.h"

using namespace ui;

TEST(Calculator, RunsTheConfiguredCommandWithoutAShellOrSaysItCannot) {
    uitest::App();
    auto dialogs = std::make_shared<TScriptedDialogs>();
    // The dialogs are shared by the whole program; the ones replaced here are put back at the end.
    auto previous = SetDialogs(dialogs);
    testsupport::TempDir t;
    TIniFile settings(t.File("penwick.ini"));
    const std::string mark = t.File("calc ran; rm -rf x");  // a shell would split this
    // The mark is cut at its first space, which leaves touch with the path of "calc" as its one
    // argument.
    settings.WriteString("General", "Calculator", "touch " + mark.substr(0, mark.find(' ')));
    EXPECT_EQ(CalculatorCommand(&settings), (std::vector<std::string>{"touch", t.File("calc")}));
    EXPECT_TRUE(StartCalculator(&settings));
    // The command runs on its own after StartCalculator returns, so its file is awaited for up to
    // ten seconds.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!os::FileExists(t.File("calc")) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(os::FileExists(t.File("calc")));
    EXPECT_TRUE(dialogs->Calls.empty());

    settings.WriteString("General", "Calculator", "no-such-calculator-program --fast");
    EXPECT_FALSE(StartCalculator(&settings));
    // The successful start recorded no call, so this single one belongs to the failure.
    ASSERT_EQ(dialogs->Calls.size(), 1u);
    EXPECT_EQ(dialogs->Calls[0],
              "MessageBox Error|There is a problem executing Calculator.\rUse Add/Remove Programs in Control Panel to "
              "Install it.|OK");
    SetDialogs(previous);
}

TEST(ProgramVersion, IsTheBuildsFourNumbers) {
    EXPECT_TRUE(std::regex_match(ProgramVersion(), std::regex(R"(\d+\.\d+\.\d+\.\d+)"))) << ProgramVersion();
}
