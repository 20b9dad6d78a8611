// The register as a process on a desktop: the real program on an X server of
// its own (xvfb-run) with a window manager, driven through the keyboard by
// xdotool as a user would. What only shows there: whether the process ends
// when its window closes, the start after a command-line repair, the keys as
// they reach the dialogs. The data folder is made here beforehand (a user and
// a file) and let go before the program starts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <string>
#include <vector>

#include "app/tests/RegisterFixture.h"
#include "platform/os/FileSystem.h"
#include "platform/ui/IniFile.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::RunCommand;
using testsupport::ShellQuote;

// The helpers every session script has: win TITLE SECONDS waits for a shown
// window whose title matches the pattern and prints its id; ended SECONDS
// waits for the program's end; press WINDOW KEYS activates the window and
// types the keys. Every wait polls for its condition up to its limit.
constexpr const char* kPrelude = R"SH(
set -u
wmlog="$(dirname "$0")/openbox.log"
# On a loaded machine the manager can fail to reach the server at its start
# and end at once; the program's window then stays unmanaged, never gets the
# focus, and no Alt+F4 (the manager's key) reaches it. The manager starts
# once the server answers, and again while it ends before it manages the
# screen (its check window is there: xprop says "window id"; before, xprop
# says "no such atom on any window"); without one the session stops here.
n=0; until xprop -root >/dev/null 2>&1; do n=$((n+1)); [ $n -gt 300 ] && break; sleep 0.1; done
openbox --sm-disable >"$wmlog" 2>&1 &
wm=$!
n=0; until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
  if ! kill -0 $wm 2>/dev/null; then openbox --sm-disable >>"$wmlog" 2>&1 & wm=$!; fi
  n=$((n+1)); if [ $n -gt 300 ]; then echo 'no window manager'; cat "$wmlog"; exit 2; fi; sleep 0.1; done
# The manager frames windows once its loop runs, which shows when it has
# answered a client's request: a window mapped before may stay unframed.
n=0; until xdotool set_num_desktops 2 >/dev/null 2>&1; xprop -root _NET_NUMBER_OF_DESKTOPS 2>/dev/null | grep -q '= 2'; do
  n=$((n+1)); [ $n -gt 300 ] && break; sleep 0.1; done
win() { n=0; while [ $n -lt $(( $2 * 10 )) ]; do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
    if [ -n "$id" ]; then echo "$id"; return 0; fi; sleep 0.1; n=$((n+1)); done
  echo "no window '$1'" >&2; return 1; }
ended() { n=0; while [ $n -lt $(( $1 * 10 )) ]; do kill -0 $app 2>/dev/null || return 0; sleep 0.1; n=$((n+1)); done
  return 1; }
press() { xdotool windowactivate --sync "$1" >/dev/null 2>&1; shift; xdotool key --clearmodifiers --delay 60 "$@"; }
typed() { xdotool windowactivate --sync "$1" >/dev/null 2>&1; xdotool type --delay 40 "$2"; }
# closes WINDOW: Alt+F4 to it, again (three times at most) while after ten
# seconds the program still runs, the window is still shown and no question
# of the close is up: on a loaded machine the manager can take the keys
# before the window it has just framed holds its focus.
closes() { for try in 1 2 3; do press "$1" alt+F4; n=0; while [ $n -lt 100 ]; do
    kill -0 $app 2>/dev/null || return 0
    xdotool search --onlyvisible --name '^Confirm$' >/dev/null 2>&1 && return 0
    xwininfo -id "$1" 2>/dev/null | grep -q IsViewable || return 0
    sleep 0.1; n=$((n+1)); done; done; return 0; }
# stuck: what a program that does not end shows: its windows, the one that
# holds the focus, and where each of its threads waits.
stuck() { echo '--- windows:'; for w in $(xdotool search --onlyvisible --name . 2>/dev/null); do
    echo "$w '$(xdotool getwindowname $w 2>/dev/null)' $(xprop -id $w _NET_WM_STATE WM_TRANSIENT_FOR 2>/dev/null | tr '\n' ' ')"; done
  echo "active: $(xdotool getactivewindow 2>/dev/null) focus: $(xdotool getwindowfocus 2>/dev/null)"
  kill -0 $wm 2>/dev/null && echo 'manager running' || echo 'manager gone'; cat "$wmlog"
  xprop -root _NET_CLIENT_LIST _NET_ACTIVE_WINDOW; for w in $(xdotool search --onlyvisible --name . 2>/dev/null); do
    xprop -id $w WM_STATE _NET_FRAME_EXTENTS WM_PROTOCOLS; xwininfo -id $w -children | grep -i parent; done
  command -v gdb >/dev/null 2>&1 && timeout 60 gdb -p $app -batch -nx -ex 'thread apply all bt 30' </dev/null 2>&1 | grep '^#\|^Thread'; }
)SH";

class DesktopSessionTest : public penwick::apptest::TRegisterTest {
protected:
    void SetUp() override {
        if (!testsupport::HaveProgram("xvfb-run") || !testsupport::HaveProgram("xdotool") ||
            !testsupport::HaveProgram("openbox") || !testsupport::HaveProgram("xprop"))
            GTEST_SKIP() << "needs xvfb-run, openbox, xprop and xdotool";
        user = AddUser("Ann");
        file = AddFile(user, "Checking", "100");
    }

    ui::TIniFile Settings() { return ui::TIniFile(places.SettingsFile); }

    // Runs the program with args under its own X server; steps drive it (the
    // program's pid is $app). The output ends with "penwick exit N" when the
    // program ended by itself after the steps, "penwick still running" when
    // it had to be killed; steps that stopped (exit N) or a program that had
    // to be killed add what the desktop showed then (stuck).
    // A user id given runs the program as that user (the X server's key
    // readable to it).
    testsupport::CommandResult RunSession(const std::string& args, const std::string& steps,
                                          const std::string& asUser = "") {
        data.Disconnect();  // the program opens the tables itself
        const std::string program = std::string(PROJECT_BUILD_DIR) + "/app/main/penwick";
        const std::string runAs =
            asUser.empty() ? std::string()
                           : "chmod a+x \"$(dirname \"$XAUTHORITY\")\"; chmod a+r \"$XAUTHORITY\"\n";
        const std::string script =
            std::string(kPrelude) + runAs + "env -i PATH=/usr/bin:/bin HOME=" + ShellQuote(home.Path()) +
            " PENWICK_HOME=" + ShellQuote(home.Path()) +
            " DISPLAY=\"$DISPLAY\" XAUTHORITY=\"${XAUTHORITY:-}\" QT_QPA_PLATFORM=xcb " + (std::getenv("DESKTOP_SESSION_WRAP") ? std::string(std::getenv("DESKTOP_SESSION_WRAP")) + " " : std::string()) +
            (asUser.empty() ? std::string()
                            : "setpriv --reuid=" + asUser + " --regid=" + asUser + " --clear-groups ") +
            ShellQuote(program) + " " +
            args + " </dev/null >" + ShellQuote(home.Path() + "/penwick.log") + " 2>&1 &\napp=$!\n(\n" + steps +
            "\n)\nrc=$?; told=0; if [ $rc -ne 0 ]; then echo \"the steps stopped at $rc\"; stuck; told=1; fi\n"
            "if ended 40; then wait $app; echo \"penwick exit $?\"; else echo 'penwick still running'; "
            "[ $told = 1 ] || stuck; kill $app; fi\nkill $wm 2>/dev/null\n";
        testsupport::WriteFileText(home.Path() + "/session.sh", script);
        // The search for a free display starts at a number of this run's own:
        // other programs' servers started at the same moment from the same
        // number could take the one found.
        static int runs = 0;
        const int start = 100 + int((unsigned(getpid()) * 37u + unsigned(runs++) * 11u) % 800u);
        auto r = RunCommand("xvfb-run -a -n " + std::to_string(start) + " -s '-screen 0 1280x1024x24' sh " +
                                ShellQuote(home.Path() + "/session.sh"),
                            150);
        std::string log;
        if (os::FileExists(home.Path() + "/penwick.log")) {
            const auto bytes = testsupport::ReadFileBytes(home.Path() + "/penwick.log");
            log.assign(bytes.begin(), bytes.end());
        }
        r.output += "\n--- penwick's output:\n" + log;
        if (std::getenv("DESKTOP_SESSION_SHOW")) std::fprintf(stderr, "%s\n", r.output.c_str());
        return r;
    }

    int Archives() const {
        const std::string folder = places.BackupFolder;
        if (!os::FolderExists(folder)) return 0;
        int n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().extension() == ".zip") ++n;
        return n;
    }

    std::string user, file;
};

constexpr const char* kEnded = "penwick exit 0";

// The main window's close ends the process, whatever the automatic backup
// asks or shows on the way: the question answered either way, no question.
TEST_F(DesktopSessionTest, ClosingTheWindowEndsTheProgramWithTheAutomaticBackupOn) {
    struct Case {
        const char* name;
        bool prompt;
        const char* answer;  // keys in the question box, "" without one
        int archives;
    };
    for (const Case& c : {Case{"asked, No", true, "alt+n", 0}, Case{"asked, Yes", true, "alt+y", 1},
                          Case{"not asked", false, "", 1}}) {
        SCOPED_TRACE(c.name);
        const int before = Archives();
        {
            ui::TIniFile store = Settings();
            store.WriteBool("General", "Automatic Backup", true);
            store.WriteBool("General", "Automatic Backup Prompt", c.prompt);
        }
        std::string steps = "w=$(win '^Penwick - Checking$' 40) || exit 3\ncloses $w\n";
        if (*c.answer) steps += std::string("q=$(win '^Confirm$' 20) || exit 4\npress $q ") + c.answer + "\n";
        const auto r = RunSession("", steps);
        EXPECT_NE(r.output.find(kEnded), std::string::npos) << r.output;
        EXPECT_EQ(Archives() - before, c.archives) << r.output;
    }
}

// "-r" repairs the tables and the start goes on to the register; the
// program then ends at its close.
TEST_F(DesktopSessionTest, TheRepairSwitchRepairsAndThenOpensTheRegister) {
    for (const std::string& args : {std::string("-r"), ShellQuote(places.DataFolder) + " -r",
                                   "-r " + ShellQuote(places.DataFolder)}) {
        SCOPED_TRACE(args);
        const auto r = RunSession(args,
                                  "w=$(win '^Penwick - Checking$' 60) || exit 3\n"
                                  "if xdotool search --onlyvisible --name '^Error$' >/dev/null 2>&1; then "
                                  "echo 'an error box is up'; fi\ncloses $w\n");
        EXPECT_EQ(r.output.find("an error box is up"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(kEnded), std::string::npos) << r.output;
    }
}

// With the user chosen at the last login the focus is in the password; Tab
// then reaches Ok, and Enter on Ok logs in (it does not move on to Cancel).
TEST_F(DesktopSessionTest, EnterOnTheLoginsOkButtonLogsIn) {
    // A second user makes the login show; Ann is the user of the last login.
    AddUser("Bob", "");
    Settings().WriteString("General", "User", "Ann");
    const auto r = RunSession("",
                              "l=$(win '^Penwick User Login$' 40) || exit 3\n"
                              "press $l Tab Return\n"
                              "w=$(win '^Penwick - Checking$' 30) || exit 4\n"
                              "echo 'logged in'\ncloses $w\n");
    EXPECT_NE(r.output.find("logged in"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(kEnded), std::string::npos) << r.output;
}

// A new user's first file typed as a user types it: the name replaces the
// selected "Untitled", Tab into the beginning balance selects its "0.00" so
// that the typed amount replaces it, Enter on Ok saves.
TEST_F(DesktopSessionTest, TheNewFileDialogTakesWhatIsTypedOverItsDefaults) {
    const std::string cy = AddUser("Cy");
    Settings().WriteString("General", "User", "Cy");
    const auto r = RunSession("",
                              "l=$(win '^Penwick User Login$' 40) || exit 3\n"
                              "press $l Tab Return\n"
                              "f=$(win '^File$' 30) || exit 4\n"
                              "typed $f Household\npress $f Tab Tab\ntyped $f 250\npress $f Tab Return\n"
                              "w=$(win '^Penwick - Household$' 30) || exit 5\ncloses $w\n");
    EXPECT_NE(r.output.find(kEnded), std::string::npos) << r.output;
    data.Connect(places.DataFolder, install.TablePassword, places.PrivateFolder);
    const auto rows =
        penwick::SelectSql(data.PWDB, "SELECT FileName, BeginBal FROM \"file\" WHERE UserID = " + penwick::SqlQuoted(cy));
    ASSERT_EQ(rows.size(), 1u) << r.output;
    EXPECT_EQ(rows[0][0].value_or(""), "Household");
    EXPECT_EQ(std::stod(rows[0][1].value_or("0")), 250.0);
}

// The window comes up where it was: two starts and closes in a row leave
// its stored place as the first close stored it.
TEST_F(DesktopSessionTest, TheWindowKeepsItsPlaceFromOneStartToTheNext) {
    {
        ui::TIniFile store = Settings();
        store.WriteInteger("Main", "Left", 120);
        store.WriteInteger("Main", "Top", 90);
    }
    std::vector<std::pair<int, int>> places;
    for (int start = 0; start < 3; ++start) {
        const auto r = RunSession("", "w=$(win '^Penwick - Checking$' 40) || exit 3\ncloses $w\n");
        ASSERT_NE(r.output.find(kEnded), std::string::npos) << r.output;
        ui::TIniFile store = Settings();
        places.emplace_back(store.ReadInteger("Main", "Left", -1), store.ReadInteger("Main", "Top", -1));
    }
    EXPECT_EQ(places[0], std::make_pair(120, 90));
    EXPECT_EQ(places[1], places[0]);
    EXPECT_EQ(places[2], places[0]);
}

// A refused value says so once: a date that is no date, left with Tab. (The
// first Escape puts the date back, the second cancels.)
TEST_F(DesktopSessionTest, ARefusedValueShowsOneErrorBox) {
    const auto r = RunSession("",
                              "w=$(win '^Penwick - Checking$' 40) || exit 3\npress $w Insert\n"
                              "t=$(win '^Add Transaction$' 30) || exit 4\n"
                              "press $t ctrl+a\ntyped $t 99/99/99\npress $t Tab\n"
                              "e=$(win '^Error$' 20) || exit 5\npress $e Return\n"
                              "n=0; while [ $n -lt 30 ]; do\n"
                              "  if xdotool search --onlyvisible --name '^Error$' >/dev/null 2>&1; then echo 'a second error box'; "
                              "break; fi; sleep 0.1; n=$((n+1)); done\n"
                              "t=$(win '^Add Transaction$' 10) || exit 6\npress $t Escape Escape\n"
                              "w=$(win '^Penwick - Checking$' 20) && closes $w\n");
    EXPECT_EQ(r.output.find("a second error box"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(kEnded), std::string::npos) << r.output;
}

// A folder on the command line that holds no data is made a new register
// only when the user says so: No ends the program and leaves nothing there.
TEST_F(DesktopSessionTest, AFolderWithoutDataOnTheCommandLineIsMadeOnlyOnYes) {
    const std::string typo = home.Path() + "/recrods";
    const auto no = RunSession(ShellQuote(typo), "q=$(win '^Confirm$' 40) || exit 3\npress $q alt+n\n");
    EXPECT_NE(no.output.find(kEnded), std::string::npos) << no.output;
    EXPECT_FALSE(os::FileExists(typo + "/user.dat")) << no.output;

    const auto yes = RunSession(ShellQuote(typo),
                                "q=$(win '^Confirm$' 40) || exit 3\npress $q alt+y\n"
                                "l=$(win '^Penwick User Login$' 40) || exit 4\npress $l Escape\n");
    EXPECT_NE(yes.output.find(kEnded), std::string::npos) << yes.output;
    EXPECT_TRUE(os::FileExists(typo + "/user.dat")) << yes.output;
}

// A missing index file: the start offers the repair. Yes repairs and the
// register opens; No brings the window up without the data (nothing
// repaired, no second error box), and its close ends the program.
TEST_F(DesktopSessionTest, AMissingIndexFileOffersTheRepairAtTheStart) {
    data.Disconnect();
    struct Case {
        const char* answer;
        const char* title;
        bool repaired;
    };
    for (const Case& c : {Case{"alt+y", "^Penwick - Checking$", true}, Case{"alt+n", "^Penwick - Untitled$", false}}) {
        SCOPED_TRACE(c.answer);
        ASSERT_TRUE(os::FileExists(places.DataFolder + "file.idx"));
        std::filesystem::remove(places.DataFolder + "file.idx");
        const auto r = RunSession("",
                                  std::string("e=$(win '^Error$' 40) || exit 3\npress $e ") + c.answer +
                                      "\nw=$(win '" + c.title + "' 60) || exit 4\necho 'window shown'\n"
                                      "if xdotool search --onlyvisible --name '^Error$' >/dev/null 2>&1; then "
                                      "echo 'an error box is up'; fi\ncloses $w\n");
        EXPECT_NE(r.output.find("window shown"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("an error box is up"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(kEnded), std::string::npos) << r.output;
        EXPECT_EQ(os::FileExists(places.DataFolder + "file.idx"), c.repaired);
    }
}

// The index of the register, the table opened after the login, is missing:
// the repair is offered there too. Yes repairs and the start goes on to the
// register; No leaves the window up without the data.
TEST_F(DesktopSessionTest, AMissingRegisterIndexOffersTheRepairAfterTheLogin) {
    data.Disconnect();
    struct Case {
        const char* answer;
        const char* title;
        bool repaired;
    };
    for (const Case& c : {Case{"alt+y", "^Penwick - Checking$", true}, Case{"alt+n", "^Penwick - Untitled$", false}}) {
        SCOPED_TRACE(c.answer);
        ASSERT_TRUE(os::FileExists(places.DataFolder + "register.idx"));
        std::filesystem::remove(places.DataFolder + "register.idx");
        // The window is up behind the question already: the question goes
        // first, then the window is looked at.
        const auto r = RunSession("", std::string("e=$(win '^Error$' 40) || exit 3\npress $e ") + c.answer +
                                          "\nn=0; while xwininfo -id $e 2>/dev/null | grep -q IsViewable; do "
                                          "n=$((n+1)); [ $n -gt 300 ] && exit 5; sleep 0.1; done\n"
                                          "w=$(win '" + c.title + "' 60) || exit 4\necho 'window shown'\n"
                                          "if xdotool search --onlyvisible --name '^Error$' >/dev/null 2>&1; then "
                                          "echo 'an error box is up'; fi\ncloses $w\n");
        EXPECT_NE(r.output.find("window shown"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("an error box is up"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(kEnded), std::string::npos) << r.output;
        EXPECT_EQ(os::FileExists(places.DataFolder + "register.idx"), c.repaired);
    }
}

// A data folder the user cannot write: the start says so in words, with the
// folder, and the program ends. Run as another user than the folder's owner
// (the permission bits do not hold for root).
TEST_F(DesktopSessionTest, AFolderThatCannotBeWrittenIsToldInWordsAndEndsTheStart) {
    if (getuid() != 0 || !testsupport::HaveProgram("setpriv")) GTEST_SKIP() << "needs root and setpriv";
    data.Disconnect();
    const std::string other = "65534";
    auto r0 = RunCommand("chown -R " + other + " " + ShellQuote(home.Path()) + " && chown -R 0 " +
                             ShellQuote(places.DataFolder) + " && chmod -R go-w " + ShellQuote(places.DataFolder),
                         30);
    ASSERT_EQ(r0.exitCode, 0) << r0.output;
    const std::string shot = home.Path() + "/unwritable.png";
    const auto r = RunSession("",
                              "e=$(win '^Error$' 40) || exit 3\necho 'an error box'\n"
                              "xdotool search --onlyvisible --name '^Penwick User Login$' >/dev/null 2>&1 && "
                              "echo 'a login'\nimport -window root " + ShellQuote(shot) +
                                  " </dev/null >/dev/null 2>&1\n"
                                  "press $e Return\n",
                              other);
    RunCommand("chown -R 0 " + ShellQuote(home.Path()), 30);
    if (const char* keep = std::getenv("DESKTOP_SESSION_SHOTS"))
        std::filesystem::copy_file(shot, std::string(keep) + "/unwritable.png",
                                   std::filesystem::copy_options::overwrite_existing);
    EXPECT_NE(r.output.find("an error box"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("a login"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("penwick exit"), std::string::npos) << "the program ends\n" << r.output;
}

// The window without data after No to the repair at the start: the
// commands that need the data do nothing, by their keys either; the repair
// from the menu mends the folder and the start goes on to the register.
TEST_F(DesktopSessionTest, TheRepairFromTheMenuAfterNoOpensTheRegister) {
    data.Disconnect();
    std::filesystem::remove(places.DataFolder + "file.idx");
    const auto r = RunSession("",
                              "e=$(win '^Error$' 40) || exit 3\npress $e alt+n\n"
                              "w=$(win '^Penwick - Untitled$' 60) || exit 4\n"
                              "press $w Insert ctrl+e ctrl+n ctrl+o ctrl+f\n"
                              "if win '^(Transaction|File|Files|Find)$' 3 >/dev/null 2>&1; then echo 'a command ran'; fi\n"
                              "press $w alt+f d\n"
                              "w=$(win '^Penwick - Checking$' 60) || exit 5\necho 'register shown'\ncloses $w\n");
    EXPECT_EQ(r.output.find("a command ran"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("register shown"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(kEnded), std::string::npos) << r.output;
    EXPECT_TRUE(os::FileExists(places.DataFolder + "file.idx"));
}

}  // namespace
