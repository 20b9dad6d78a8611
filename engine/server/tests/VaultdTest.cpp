// vaultd as its users start it: a settings file, a configuration file, the
// server on an ephemeral loopback port, its log on standard error. The
// independent Python client (vault_client.py, written from the protocol's
// description) gets the same answers as the project's own client, is refused
// the same way, and its hostile frames close only their own connections.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "engine/core/engine/EngineErrors.h"
#include "engine/core/remote/RemoteAdministration.h"
#include "engine/server/tests/ServerFixture.h"

namespace quarry::server {
namespace {

using namespace quarry::server::testing;

// Runs vaultd as a separate process and judges it by its exit code, output, log, port file and the
// configuration it leaves on disk. VaultdTest prepares the files in SetUp and starts a host thread
// that stays in RunCommand until a stop file appears, so hostResult may be read only once that
// thread is joined. The bound ports come back through the port file. RunClient then starts the
// Python script as another process, while OwnClient makes remote sessions inside the test. The
// VaultdOptionsTest cases use no host thread: they expect vaultd to end by itself.
std::string Python() { return testsupport::HaveProgram("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }
std::string ClientScript() { return std::string(TEST_SOURCE_DIR) + "/vault_client.py"; }
// vaultd is expected beside the test executable: a test at /build/bin/tests gives
// /build/bin/vaultd.
std::string Vaultd() {
    const std::string self = testsupport::SelfExecutable();
    return self.substr(0, self.find_last_of('/')) + "/vaultd";
}
// The shell's || makes the exit code 0 when either library can be imported; the second import is
// tried only after the first has failed.
bool HavePythonCipher() {
    return testsupport::RunCommand(Python() + " -c 'from Cryptodome.Cipher import Blowfish' 2>/dev/null || " +
                                       Python() +
                                       " -c 'from cryptography.hazmat.decrepit.ciphers.algorithms import Blowfish'",
                                   30)
               .exitCode == 0;
}

// Splits each line at its first '=', so "a=b=c" gives the key "a" and the value "b=c". Lines
// without '=' are skipped, and a repeated key keeps its last value.
std::map<std::string, std::string> Answers(const std::string& output) {
    std::map<std::string, std::string> answers;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line))
        if (const size_t eq = line.find('='); eq != std::string::npos) answers[line.substr(0, eq)] = line.substr(eq + 1);
    return answers;
}

class VaultdTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip leaves SetUp before the host thread exists; the test body does not run, but
        // TearDown still does.
        if (!HavePythonCipher()) GTEST_SKIP() << "python3 with a Blowfish cipher (Cryptodome or cryptography) is not installed";
        // The same password appears as DefaultPassword in the settings file and as an argument of
        // the Python client; the three have to agree.
        instance.Engine().SetDefaultPassword("installation-default");
        instance.Engine().Initialize("quarry.lck");
        // The configuration vaultd reads: alice with drRead and drInsert on Main.
        TConfigurationSettings settings;
        // The settings file below names this configuration without the extension, as "vaultd", and
        // both names must lead to the same file.
        settings.FilePath = dir.File("vaultd.scf");
        settings.FilePassword = "file-pw";
        settings.InitialAdminPassword = "admin-pw";
        settings.PasswordIterations = 10;
        TConfiguration configuration(settings);
        // The directory is new, so there is nothing to read yet. No save call follows either: the
        // additions below have to be on disk by the time vaultd starts.
        configuration.ReadFromFile();
        configuration.AddUser("alice", "alice-pw", "", false, 4);
        bool directoryError = false;
        configuration.AddDatabase("Main", "", dir.File("main"), directoryError);
        configuration.AddDatabaseUser("Main", "alice", 0x3);
        // Port 0 lets the system pick free ports, so the real numbers are known only from
        // PortFile. extraSettings comes last and has to be set before SetUp runs.
        testsupport::WriteFileText(dir.File("vaultd.ini"),
                                   "# test server\n"
                                   "ServerName=TESTVAULT\n"
                                   "ServerMainAddress=127.0.0.1\n"
                                   "ServerMainPort=0\n"
                                   "ServerAdminPort=0\n"
                                   "ServerConfigFileName=" + dir.File("vaultd") + "\n"
                                   "ServerConfigPassword=file-pw\n"
                                   "DefaultPassword=installation-default\n"
                                   "AdminServer=1\n"
                                   "PortFile=" + dir.File("ports") + "\n" + extraSettings);
        // vaultd runs until the stop file appears; the shell and the time limit bound it.
        const std::string command = testsupport::ShellQuote(Vaultd()) + " " +
                                    testsupport::ShellQuote(dir.File("vaultd.ini")) + " 2>" +
                                    testsupport::ShellQuote(dir.File("vaultd.log")) + " & pid=$!; while [ ! -e " +
                                    testsupport::ShellQuote(dir.File("stop")) +
                                    " ] && kill -0 $pid 2>/dev/null; do sleep 0.05; done; kill -TERM $pid; wait $pid; "
                                    "echo vaultd-exit=$?";
        // RunCommand blocks, so it gets a thread of its own. The shell loop ends when the stop
        // file appears or when vaultd is gone (kill -0 fails); then it sends SIGTERM, collects the
        // status with wait and prints it. "vaultd-exit=0" in the output therefore means an orderly
        // end after the signal. The command is captured by value because the thread outlives
        // SetUp's locals.
        host = std::thread([this, command] { hostResult = testsupport::RunCommand(command, 120); });
        // Reading throws while the file does not exist; an empty result makes the wait below try
        // again.
        auto ports = [&] {
            try {
                return testsupport::ReadFileBytes(dir.File("ports"));
            } catch (...) {
                return std::vector<uint8_t>();
            }
        };
        // A failure here returns from SetUp and skips the test body; TearDown still writes the
        // stop file and joins the host.
        ASSERT_TRUE(WaitFor([&] { return !ports().empty(); }, 20000)) << "vaultd did not start";
        const std::vector<uint8_t> bound = ports();
        std::istringstream numbers(std::string(bound.begin(), bound.end()));
        // The main port is written first. If the file held a single number, the admin port would
        // not keep a usable value, which the administration test checks before going on.
        numbers >> port >> adminPort;
    }
    void TearDown() override {
        // Nothing is left to join when SetUp skipped the test or when StopAndLog has already
        // joined the host.
        if (!host.joinable()) return;
        testsupport::WriteFileText(dir.File("stop"), "");
        host.join();
    }
    // Ends vaultd and returns its whole log. Joining before reading makes the log complete and
    // hostResult readable. Call it at most once in a test: a second join on the same thread would
    // throw.
    std::string StopAndLog() {
        testsupport::WriteFileText(dir.File("stop"), "");
        host.join();
        const std::vector<uint8_t> log = testsupport::ReadFileBytes(dir.File("vaultd.log"));
        return std::string(log.begin(), log.end());
    }
    // Runs one scenario of the Python client to its end and returns its answers. The scenario goes
    // into the shell command unquoted, so it must be a plain word. A bad exit code is recorded
    // without stopping, so the caller still gets the answers printed so far.
    std::map<std::string, std::string> RunClient(const std::string& scenario) {
        const testsupport::CommandResult result =
            testsupport::RunCommand(Python() + " " + testsupport::ShellQuote(ClientScript()) + " " +
                                        std::to_string(port) + " " + testsupport::ShellQuote(instance.Engine().Signature()) +
                                        " installation-default alice alice-pw " + scenario,
                                    90);
        // The text after << is built only when the check fails, so the log is not read otherwise.
        // vaultd is still running then, and a missing log gives an empty string.
        EXPECT_EQ(result.exitCode, 0) << result.output << "\nvaultd: " << [&] {
            try {
                const std::vector<uint8_t> log = testsupport::ReadFileBytes(dir.File("vaultd.log"));
                return std::string(log.begin(), log.end());
            } catch (...) {
                return std::string();
            }
        }();
        return Answers(result.output);
    }
    // Prepares a session but does not log in, so callers can still change port, user or encryption
    // before Login. Each call starts another session in the shared engine instance.
    TDataSession& OwnClient() {
        TDataSession* s = instance.Engine().StartDataSession();
        s->SetIsRemote(true);
        s->Remote().SetAddress("127.0.0.1");
        s->Remote().SetPort(port);
        s->Remote().SetTimeOut(15);
        s->Remote().SetUserName("alice");
        s->Remote().SetPassword("alice-pw");
        return *s;
    }

    // The clients of these cases speak plain and sealed connections alike.
    std::string extraSettings = "ServerEncryptedOnly=0\n";
    // Members are destroyed in reverse order, so the directory outlives the engine instance
    // declared after it.
    testsupport::TempDir dir;
    TQuarryEngineInstance instance;
    // Has to be joined before the fixture is destroyed: the destructor of a joinable std::thread
    // ends the whole process.
    std::thread host;
    // Written by the host thread without a lock; the join is what makes reading it valid.
    testsupport::CommandResult hostResult;
    uint32_t port = 0, adminPort = 0;
};

TEST_F(VaultdTest, ThePythonClientGetsTheAnswersOfTheProjectsClient) {
    // The project's client first.
    TDataSession& own = OwnClient();
    own.Remote().Login();
    TRemoteAdministration calls(own);
    const std::string name = calls.GetRemoteServerName();
    const std::string description = calls.GetRemoteServerDescription();
    TNameList databases;
    calls.GetRemoteDatabaseNames(databases);
    uint32_t rights = 0;
    calls.GetRemoteDatabaseUser("Main", "alice", rights);
    // The code itself is not fixed here: the Python client must report the same one, as "error"
    // and the number.
    const uint16_t unknown = CodeOf([&] { calls.GetRemoteDatabaseUser("Nowhere", "alice", rights); });
    const double utc = calls.GetRemoteUTCDateTime();
    own.Remote().Logout();
    EXPECT_EQ(name, "TESTVAULT");
    ASSERT_EQ(databases.size(), 1u);

    const std::map<std::string, std::string> py = RunClient("session");
    // The script reports the same set of answers for a plain and for a sealed connection, told
    // apart by prefix. at() throws on a missing key, so an answer the script did not print fails
    // the test too.
    for (const std::string prefix : {"plain.", "sealed."}) {
        EXPECT_EQ(py.at(prefix + "connect"), "0");
        EXPECT_EQ(py.at(prefix + "build"), std::to_string(own.Remote().RemoteEngineBuildNumber()));
        EXPECT_EQ(py.at(prefix + "bad_login"), std::to_string(QUARRY_REMOTEINVLOGIN));
        EXPECT_EQ(py.at(prefix + "login"), "0");
        EXPECT_EQ(py.at(prefix + "name"), name);
        // a reply of at most 16 result bytes travels uncompressed, its byte saying the client's level
        EXPECT_EQ(py.at(prefix + "name_compression"), std::string(prefix) == "sealed." ? "60" : "0");
        EXPECT_EQ(py.at(prefix + "description"), description);
        EXPECT_EQ(py.at(prefix + "databases"), databases[0]);
        EXPECT_EQ(py.at(prefix + "rights"), std::to_string(rights));
        EXPECT_EQ(py.at(prefix + "rights_unknown"), "error " + std::to_string(unknown));
        // The times are in days, so 60.0 / 86400 is one minute: the two clients ask at different
        // moments.
        EXPECT_NEAR(std::stod(py.at(prefix + "utc")), utc, 60.0 / 86400);
        EXPECT_EQ(py.at(prefix + "settings"), "0");
        EXPECT_EQ(py.at(prefix + "open_database"), "0");
        EXPECT_EQ(py.at(prefix + "logout"), "closed");
    }
    const std::string log = StopAndLog();
    // The settings ask for port 0, so the log must show the number really bound, the one the port
    // file gave.
    EXPECT_NE(log.find("Starting server on address 127.0.0.1 and port " + std::to_string(port)), std::string::npos)
        << "the port bound: " << log;
    EXPECT_NE(log.find("Invalid login"), std::string::npos);
    EXPECT_NE(log.find("Logout"), std::string::npos);
    EXPECT_EQ(log.find("alice-pw"), std::string::npos) << "no secret in the log";
    EXPECT_NE(hostResult.output.find("vaultd-exit=0"), std::string::npos) << hostResult.output;
}

TEST_F(VaultdTest, ThePythonClientReconnectsOnlyToItsOwnSession) {
    const std::map<std::string, std::string> py = RunClient("reconnect");
    // One scenario gives three answers: the attempt from another process is refused with a code,
    // the one from the same client succeeds, and a request after it is served again.
    EXPECT_EQ(py.at("other_process"), std::to_string(QUARRY_REMOTECONNECT));
    EXPECT_EQ(py.at("same_client"), "0");
    EXPECT_EQ(py.at("after_reconnect"), "TESTVAULT");
}

TEST_F(VaultdTest, HostileFramesCloseOnlyTheirOwnConnection) {
    TDataSession& bystander = OwnClient();
    // Logged in before the hostile frames and kept open through them, so that the request after
    // the scenario shows whether the session survived.
    bystander.Remote().Login();
    const std::map<std::string, std::string> py = RunClient("hostile");
    // Without this check an empty map would pass, as the loop below would have nothing to compare.
    ASSERT_FALSE(py.empty());
    for (const auto& [key, value] : py) {
        // rfind with position 0 tests for a prefix. Keys under "after." must say "served"; the
        // others must say "closed", except for one frame that is answered with an error code.
        if (key.rfind("after.", 0) == 0) {
            EXPECT_EQ(value, "served") << key;
        } else if (key == "hostile.item_past_end") {
            EXPECT_EQ(value, "reply " + std::to_string(QUARRY_UNCOMPRESS)) << key;
        } else {
            EXPECT_EQ(value, "closed") << key;
        }
    }
    TRemoteAdministration calls(bystander);
    EXPECT_EQ(calls.GetRemoteServerName(), "TESTVAULT") << "a bystander's session is untouched";
    bystander.Remote().Logout();
    const std::string log = StopAndLog();
    EXPECT_NE(log.find("Internal error processing request"), std::string::npos) << log;
    EXPECT_NE(hostResult.output.find("vaultd-exit=0"), std::string::npos) << hostResult.output;
}

TEST_F(VaultdTest, AnAdministratorAdministersVaultdAndTheChangesOutliveIt) {
    ASSERT_NE(adminPort, 0u);
    // Overrides what OwnClient has set: the admin port, encryption with the installation's
    // password, and the given user. Each call yields a new session, so a refused one does not
    // affect the next.
    auto adminSession = [&](const std::string& user, const std::string& password) -> TDataSession& {
        TDataSession& s = OwnClient();
        s.Remote().SetPort(adminPort);
        s.Remote().SetIsEncrypted(true);
        s.Remote().SetEncryptPassword("installation-default");
        s.Remote().SetUserName(user);
        s.Remote().SetPassword(password);
        return s;
    };
    TDataSession& alice = adminSession("alice", "alice-pw");
    // alice's password is right, so the refusal comes from her not being an administrator and not
    // from a failed login.
    EXPECT_EQ(CodeOf([&] { alice.Remote().Login(); }), QUARRY_REMOTENOTADMIN);
    TDataSession& plain = OwnClient();
    // This session stays logged in on purpose: it is the one session counted and described further
    // down.
    plain.Remote().Login();
    TRemoteAdministration plainCalls(plain);
    TNameList names;
    EXPECT_EQ(CodeOf([&] { plainCalls.GetRemoteUserNames(names); }), QUARRY_REMOTEINVREQUEST)
        << "the main port serves no administration";

    TDataSession& admin = adminSession("Admin", "admin-pw");
    admin.Remote().Login();
    TRemoteAdministration calls(admin);
    calls.GetRemoteUserNames(names);
    EXPECT_EQ(names, (TNameList{"Admin", "alice"}));
    calls.AddRemoteUser("bob", "bob-pw", "Bob", false, 2);
    calls.AddRemoteDatabase("Ledger", "", dir.File("ledger"));
    calls.AddRemoteDatabaseUser("Ledger", "bob", 0x1);
    calls.AddRemoteProcedure("Recalc", "");
    calls.AddRemoteProcedureUser("Recalc", "bob", 1);
    TRemoteEvent event;
    event.RunType = rtDaily;
    event.Interval = 1;
    event.DayOfMonth = 1;
    event.DayOfWeek = 1;
    calls.AddRemoteEvent("Nightly", event);
    TRemoteConfig config;
    TNameList authorized, blocked;
    // The configuration is written back as a whole together with both lists, so it is fetched
    // first. Sending a fresh TRemoteConfig would replace the other settings as well.
    calls.GetRemoteConfig(config, authorized, blocked);
    config.MaxDeadSessions = 7;
    calls.ModifyRemoteConfig(config, authorized, blocked);
    EXPECT_EQ(calls.GetRemoteServerName(), "TESTVAULT");
    EXPECT_EQ(calls.GetRemoteMainPort(), port);
    EXPECT_EQ(calls.GetRemoteAdminPort(), adminPort);
    EXPECT_EQ(calls.GetRemoteSessionCount(), 1u) << "the plain session; administration sessions are not counted";
    TRemoteSessionInfo info;
    // Sessions are numbered from 1, like the log records below.
    ASSERT_TRUE(calls.GetRemoteSessionInfo(1, info));
    EXPECT_EQ(info.UserName, "alice");
    // vaultd's log file answers the log requests, oldest entry first.
    const uint32_t logged = calls.GetRemoteLogCount();
    EXPECT_GT(logged, 3u);
    EXPECT_EQ(calls.GetRemoteLogRecord(1).Text.Get().rfind("Starting admin server on", 0), 0u)
        << calls.GetRemoteLogRecord(1).Text.Get();
    EXPECT_EQ(calls.GetRemoteLogRecord(logged + 1).DateTime, 0.0) << "past the end: a zero record";
    // Stops the main listener only: this administration session goes on being served, reports an
    // up time of -1 while stopped, and can start the server again.
    calls.StopRemoteServer();
    EXPECT_EQ(calls.GetRemoteUpTime(), -1);
    calls.StartRemoteServer();
    EXPECT_GE(calls.GetRemoteUpTime(), 0);
    EXPECT_GT(calls.GetRemoteLogCount(), logged);
    // The port file follows the main listener's restart.
    const uint32_t restarted = calls.GetRemoteMainPort();
    // With ServerMainPort=0 a restart may bind another number, so the file is polled until its
    // first number matches. A read that fails or finds the file half written counts as not yet.
    EXPECT_TRUE(WaitFor([&] {
        try {
            const std::vector<uint8_t> bytes = testsupport::ReadFileBytes(dir.File("ports"));
            std::istringstream numbers(std::string(bytes.begin(), bytes.end()));
            uint32_t main = 0;
            numbers >> main;
            return main == restarted;
        } catch (...) {
            return false;
        }
    })) << restarted;
    admin.Remote().Logout();

    const std::string log = StopAndLog();
    EXPECT_NE(log.find("Admin login"), std::string::npos) << log;
    EXPECT_NE(log.find("Invalid admin login"), std::string::npos);
    EXPECT_EQ(log.find("bob-pw"), std::string::npos) << "no secret in the log";
    EXPECT_NE(hostResult.output.find("vaultd-exit=0"), std::string::npos) << hostResult.output;
    // what the server wrote as it went is what the file holds after it ended
    TConfigurationSettings settings;
    settings.FilePath = dir.File("vaultd.scf");
    settings.FilePassword = "file-pw";
    // Opened only after vaultd has ended, and without an initial administrator password, so what
    // is found here can come only from the file.
    TConfiguration stored(settings);
    stored.ReadFromFile();
    // Logging in with the password shows that it was stored along with the name.
    EXPECT_TRUE(stored.LoginUser("bob", "bob-pw"));
    uint32_t rights = 0;
    EXPECT_TRUE(stored.GetDatabaseUser("Ledger", "bob", rights));
    EXPECT_EQ(rights, 0x1u);
    EXPECT_TRUE(stored.CheckForProcedure("bob", "Recalc"));
    TConfigEvent nightly;
    bool inProgress = false;
    EXPECT_TRUE(stored.GetEvent("Nightly", nightly, inProgress));
    TConfigServerSettings server;
    stored.GetServer(server);
    EXPECT_EQ(server.MaxDeadSessions, 7);
}

// Without a setting for it, vaultd takes encrypted connections only; new
// secrets are refused on a plain connection even where plain ones are allowed.
class VaultdDefaultsTest : public VaultdTest {
protected:
    // The constructor runs before SetUp writes the settings file, so the line that allows plain
    // connections never gets into it.
    VaultdDefaultsTest() { extraSettings.clear(); }
};

TEST_F(VaultdDefaultsTest, ConnectionsAreEncryptedUnlessASettingSaysOtherwise) {
    TDataSession& plain = OwnClient();
    EXPECT_EQ(CodeOf([&] { plain.Remote().Login(); }), QUARRY_REMOTEENCRYPTREQ);
    TDataSession& sealed = OwnClient();
    sealed.Remote().SetIsEncrypted(true);
    sealed.Remote().SetEncryptPassword("installation-default");
    // CodeOf gives 0 when the call raises no error, so this expects the login to succeed.
    EXPECT_EQ(CodeOf([&] { sealed.Remote().Login(); }), 0);
    EXPECT_EQ(CodeOf([&] { TRemoteAdministration(sealed).ModifyRemoteUserPassword("alice", "next-pw"); }), 0);
    sealed.Remote().Logout();
}

TEST_F(VaultdTest, ANewPasswordIsRefusedOnAPlainConnection) {
    TDataSession& plain = OwnClient();
    // This fixture allows plain connections, so the login passes and the refusal below belongs to
    // the password change alone.
    plain.Remote().Login();
    EXPECT_EQ(CodeOf([&] { TRemoteAdministration(plain).ModifyRemoteUserPassword("alice", "next-pw"); }),
              QUARRY_REMOTEENCRYPTREQ);
    plain.Remote().Logout();
}

// A configuration that would have no user (none on disk, no initial
// administrator password) stops vaultd before it listens, saying what to set.
TEST(VaultdOptionsTest, AConfigurationWithoutUsersStopsVaultdWithTheWayOut) {
    testsupport::TempDir dir;
    // The file names neither a configuration password nor an initial administrator password, and
    // the new directory holds no configuration to read users from.
    testsupport::WriteFileText(dir.File("vaultd.ini"), "ServerMainAddress=127.0.0.1\n"
                                                       "ServerMainPort=0\n"
                                                       "ServerConfigFileName=" + dir.File("vaultd") + "\n"
                                                       "PortFile=" + dir.File("ports") + "\n");
    const auto r = testsupport::RunCommand(
        testsupport::ShellQuote(Vaultd()) + " " + testsupport::ShellQuote(dir.File("vaultd.ini")), 20);
    EXPECT_FALSE(r.timedOut);
    // A configuration without users gives 1, while bad arguments and bad settings give 2 in the
    // tests below.
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("has no user"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("InitialAdminPassword="), std::string::npos) << r.output;
    // The port file appears once the ports are bound, so its absence stands for never having
    // listened.
    EXPECT_FALSE(std::ifstream(dir.File("ports")).good()) << "nothing listened";
}

TEST(VaultdOptionsTest, HelpAndVersionAnswerOnStandardOutputAndSucceed) {
    struct TCase {
        const char* Arguments;
        int ExitCode;
        const char* Shown;
    };
    const TCase cases[] = {
        {"--help", 0, "usage: vaultd <settings file>"},
        {"--version", 0, "vaultd 4.37"},
        {"--bogus", 2, "usage: vaultd <settings file>"},
        {"", 2, "usage: vaultd <settings file>"},
    };
    for (const TCase& c : cases) {
        // Each case runs twice: here with standard error dropped, then with both streams.
        // "--bogus" must show the usage text in the second run but not in this one, while "--help"
        // must show it in both.
        const auto r = testsupport::RunCommand(testsupport::ShellQuote(Vaultd()) + " " + c.Arguments + " 2>/dev/null", 10);
        const auto both = testsupport::RunCommand(testsupport::ShellQuote(Vaultd()) + " " + c.Arguments, 10);
        EXPECT_EQ(both.exitCode, c.ExitCode) << c.Arguments;
        EXPECT_NE(both.output.find(c.Shown), std::string::npos) << c.Arguments << ": " << both.output;
        EXPECT_EQ(r.output.find(c.Shown) != std::string::npos, c.ExitCode == 0)
            << c.Arguments << ": answered on standard output only when asked for";
    }
}

TEST(VaultdOptionsTest, ANumberOutsideItsRangeStopsVaultdBeforeItListens) {
    struct TCase {
        const char* Line;
        const char* Message;
    };
    const TCase cases[] = {
        {"LoginTimeLimit=-1", "line 6: LoginTimeLimit=-1 is not a whole number from 1 to 4294967"},
        {"LoginTimeLimit=0", "line 6: LoginTimeLimit=0 is not"},
        {"LoginTimeLimit=4294968", "line 6: LoginTimeLimit=4294968 is not"},
        {"MaxRequestSize=abc", "line 6: MaxRequestSize=abc is not a whole number from 65536 to 2147483647"},
        {"MaxRequestSize=100", "line 6: MaxRequestSize=100 is not"},
        {"MaxWaitingLogin=12x", "line 6: MaxWaitingLogin=12x is not"},
        {"ServerMainPort=70000", "line 6: ServerMainPort=70000 is not a whole number from 0 to 65535"},
        {"ServerAdminPort=+5", "line 6: ServerAdminPort=+5 is not"},
        {"ServerEncryptedOnly=yes", "line 6: ServerEncryptedOnly=yes is not a whole number from 0 to 1"},
        {"AdminServer=2", "line 6: AdminServer=2 is not"},
        {"ServerMainThreadCacheSize=-3", "line 6: ServerMainThreadCacheSize=-3 is not"},
        {"PasswordIterations=99999999999", "line 6: PasswordIterations=99999999999 is not"},
    };
    testsupport::TempDir dir;
    for (const TCase& c : cases) {
        // The cases share one directory; a port file left by an earlier case would make this one
        // look as if it had listened.
        std::remove(dir.File("ports").c_str());
        testsupport::WriteFileText(dir.File("vaultd.ini"), "# settings\n"
                                                           "ServerMainAddress=127.0.0.1\n"
                                                           "ServerMainPort=0\n"
                                                           "ServerConfigFileName=" + dir.File("vaultd") + "\n"
                                                           "PortFile=" + dir.File("ports") + "\n" +
                                                           c.Line + "\n");
        // A value taken for a good one would leave vaultd serving: the time limit ends it.
        const auto r = testsupport::RunCommand(
            testsupport::ShellQuote(Vaultd()) + " " + testsupport::ShellQuote(dir.File("vaultd.ini")), 5);
        EXPECT_FALSE(r.timedOut) << c.Line;
        // These settings also lead to a configuration without users, which by itself ends vaultd
        // with 1. Exit code 2 shows that the bad number was refused first.
        EXPECT_EQ(r.exitCode, 2) << c.Line;
        EXPECT_NE(r.output.find(c.Message), std::string::npos) << c.Line << ": " << r.output;
        EXPECT_FALSE(std::ifstream(dir.File("ports")).good()) << c.Line << ": nothing listened";
    }
}

}  // namespace
}  // namespace quarry::server
