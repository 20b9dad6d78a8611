#include "engine/server/ConfigurationFile.h"
#include "engine/server/ServerConfiguration.h"

#include "engine/server/ScheduledEvents.h"
#include "platform/os/FaultFileSystem.h"
#include "platform/rtl/PasswordHash.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include <sys/stat.h>

namespace {

using namespace quarry::server;

struct Fixture {
    testsupport::TempDir dir;
    std::vector<std::string> log;
    double now = 46000.5;
    TConfigurationSettings Settings(const std::string& adminPassword = "initial-admin") {
        TConfigurationSettings s;
        s.FilePath = dir.File("vaultd.scf");
        s.FilePassword = "file-pw";
        s.InitialAdminPassword = adminPassword;
        s.PasswordIterations = 10;
        s.Now = [this] { return now; };
        return s;
    }
    std::unique_ptr<TConfiguration> Make(const std::string& adminPassword = "initial-admin") {
        auto c = std::make_unique<TConfiguration>(Settings(adminPassword),
                                                  [this](const std::string& m) { log.push_back(m); });
        c->ReadFromFile();
        return c;
    }
};

TEST(ServerConfigurationTest, DefaultsHaveNoBuiltInSecret) {
    Fixture f;
    auto c = f.Make();
    EXPECT_FALSE(c->IsDirty());
    struct stat none{};
    EXPECT_NE(::stat(f.dir.File("vaultd.scf").c_str(), &none), 0) << "defaults are not written until a change";
    std::vector<std::string> users;
    c->GetUserList(users);
    EXPECT_EQ(users, std::vector<std::string>{"Admin"});
    EXPECT_TRUE(c->LoginUser("admin", "initial-admin"));
    EXPECT_FALSE(c->LoginUser("Admin", "Initial-admin"));
    EXPECT_TRUE(c->CheckForAdministrator("ADMIN"));
    std::string password = "x", description;
    bool admin = false;
    uint16_t max = 0;
    ASSERT_TRUE(c->GetUser("Admin", password, description, admin, max));
    EXPECT_EQ(password, "") << "stored passwords are never given out";
    EXPECT_TRUE(admin);
    EXPECT_EQ(max, 100);
    EXPECT_TRUE(rtl::IsPasswordHash(c->Snapshot().Users.Find("Admin")->Password));

    // Without an installation password the defaults hold no user at all.
    Fixture g;
    auto empty = g.Make("");
    users.clear();
    empty->GetUserList(users);
    EXPECT_TRUE(users.empty());
    EXPECT_FALSE(empty->LoginUser("Admin", ""));
}

TEST(ServerConfigurationTest, AddressChecks) {
    Fixture f;
    auto c = f.Make();
    TConfigServerSettings s;
    c->GetServer(s);
    s.BlockedAddresses = {"10.0.*"};
    c->ModifyServer(s);
    struct Case { const char* address; bool allowed; };
    for (const Case& k : {Case{"10.0.0.5", false}, Case{"192.168.1.2", true}, Case{"::ffff:10.0.0.5", false},
                          Case{"::FFFF:192.168.1.2", true}, Case{"::1", true}})
        EXPECT_EQ(c->CheckIPAddress(k.address), k.allowed) << k.address;
    // Patterns written in the mapped form an address is shown in hold for it too.
    s.BlockedAddresses = {"::ffff:10.0.*"};
    c->ModifyServer(s);
    EXPECT_FALSE(c->CheckIPAddress("::ffff:10.0.0.5"));
    EXPECT_TRUE(c->CheckIPAddress("10.1.0.5"));
    s.AuthorizedAddresses = {"::ffff:192.168.*"};
    s.BlockedAddresses.clear();
    c->ModifyServer(s);
    EXPECT_TRUE(c->CheckIPAddress("::ffff:192.168.1.2"));
    EXPECT_FALSE(c->CheckIPAddress("::ffff:10.0.0.5"));
    s.AuthorizedAddresses.clear();
    c->ModifyServer(s);
    EXPECT_FALSE(c->CheckIPAddress("192.168.1.2")) << "an empty authorised list refuses everyone";
}

TEST(ServerConfigurationTest, RightsComeFromTheFirstMatchingEntryInSortedOrder) {
    Fixture f;
    auto c = f.Make();
    bool directoryError = true;
    ASSERT_TRUE(c->AddDatabase("Books", "", "", directoryError));
    EXPECT_FALSE(directoryError);
    ASSERT_TRUE(c->AddUser("bob", "pw", "", false, 1));
    ASSERT_TRUE(c->AddDatabaseUser("Books", "bob", drRead | drInsert));
    ASSERT_TRUE(c->AddDatabaseUser("Books", "b*", drRead));
    EXPECT_FALSE(c->AddDatabaseUser("Books", "BOB", drRead)) << "names ignore case";
    EXPECT_EQ(c->GetDatabaseRights("bob", "Books"), drRead) << "\"b*\" sorts before \"bob\"";
    EXPECT_EQ(c->GetDatabaseRights("admin", "Books"), AllDatabaseRights);
    EXPECT_EQ(c->GetDatabaseRights("carol", "Books"), 0u);
    EXPECT_EQ(c->GetDatabaseRights("bob", "Nothing"), 0u);
    std::string path;
    EXPECT_TRUE(c->CheckForDatabase("bob", "books", path));
    EXPECT_FALSE(c->CheckForDatabase("carol", "Books", path));
    std::vector<std::string> list;
    c->GetDatabaseList("carol", true, list);
    EXPECT_TRUE(list.empty());
    c->GetDatabaseList("carol", false, list);
    EXPECT_EQ(list, std::vector<std::string>{"Books"});

    ASSERT_TRUE(c->AddProcedure("Cleanup", "nightly"));
    EXPECT_FALSE(c->CheckForProcedure("bob", "Cleanup"));
    ASSERT_TRUE(c->AddProcedureUser("Cleanup", "*", prExecute));
    EXPECT_TRUE(c->CheckForProcedure("bob", "cleanup"));
    EXPECT_TRUE(c->CheckForProcedure("Admin", "Cleanup"));
}

TEST(ServerConfigurationTest, AdministrationOperationsAndTheirRefusals) {
    Fixture f;
    auto c = f.Make();
    EXPECT_FALSE(c->AddUser("admin", "x", "", false, 1)) << "\"Admin\" exists";
    ASSERT_TRUE(c->AddUser("one", "pw", "d", false, 1));
    EXPECT_TRUE(c->CheckUserMaxConnections("one"));
    EXPECT_FALSE(c->CheckUserMaxConnections("one"));
    c->DisconnectUser("one");
    EXPECT_TRUE(c->CheckUserMaxConnections("ONE"));
    EXPECT_FALSE(c->CheckUserMaxConnections("nobody"));

    bool directoryError = false;
    // A folder under a regular file cannot be made.
    testsupport::WriteFileText(f.dir.File("plain"), "x");
    EXPECT_FALSE(c->AddDatabase("Bad", "", f.dir.File("plain/sub"), directoryError));
    EXPECT_TRUE(directoryError);
    EXPECT_TRUE(c->AddDatabase("Good", "desc", f.dir.File("made/deep"), directoryError));
    EXPECT_FALSE(directoryError);
    struct stat st{};
    EXPECT_EQ(::stat(f.dir.File("made/deep").c_str(), &st), 0);
    EXPECT_FALSE(c->AddDatabase("good", "", "", directoryError));
    EXPECT_FALSE(c->ModifyDatabase("Missing", "", "", directoryError));
    EXPECT_FALSE(c->DeleteDatabaseUser("Good", "nobody"));
    EXPECT_FALSE(c->ModifyProcedure("Missing", ""));
    EXPECT_FALSE(c->DeleteUser("Missing"));

    EXPECT_TRUE(c->ModifyUserPassword("one", "new"));
    EXPECT_FALSE(c->LoginUser("one", "pw"));
    EXPECT_TRUE(c->LoginUser("one", "new"));
}

TEST(ServerConfigurationTest, ReadingAUserAndWritingItBackKeepsItsPassword) {
    Fixture f;
    auto c = f.Make();
    ASSERT_TRUE(c->AddUser("bob", "secret", "old", false, 3));
    std::string password, description;
    bool admin = true;
    uint16_t max = 0;
    ASSERT_TRUE(c->GetUser("bob", password, description, admin, max));
    ASSERT_TRUE(c->ModifyUser("bob", password, "new", admin, 4));
    EXPECT_TRUE(c->LoginUser("bob", "secret"));
    EXPECT_FALSE(c->LoginUser("bob", ""));
    ASSERT_TRUE(c->GetUser("bob", password, description, admin, max));
    EXPECT_EQ(description, "new");
    EXPECT_EQ(max, 4);
    // A password given replaces it; the empty one is set through ModifyUserPassword.
    ASSERT_TRUE(c->ModifyUser("bob", "other", "new", false, 4));
    EXPECT_TRUE(c->LoginUser("bob", "other"));
    ASSERT_TRUE(c->ModifyUserPassword("bob", ""));
    EXPECT_TRUE(c->LoginUser("bob", ""));
}

TEST(ServerConfigurationTest, ALoginDoesNotHoldTheLockThroughTheHash) {
    Fixture f;
    {
        TConfigurationData d;
        d.AuthorizedAddresses = {"*"};
        d.Users.Add({"slow", "", rtl::HashPassword("secret", 1500000), "", false, 100});
        testsupport::WriteFileBytes(f.dir.File("vaultd.scf"), EncodeConfigurationFile(d, "file-pw"));
    }
    auto c = f.Make();
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    std::thread login([&c] { EXPECT_FALSE(c->LoginUser("slow", "wrong")); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const Clock::time_point checkStart = Clock::now();
    EXPECT_TRUE(c->CheckIPAddress("192.168.1.2"));
    const Clock::duration check = Clock::now() - checkStart;
    login.join();
    const Clock::duration loginTime = Clock::now() - start;
    EXPECT_LT(check * 4, loginTime) << "the address check waited for the login's hash";
}

// A login of a user who does not exist costs a password check of the
// configured cost, as a wrong password of one who does: the time taken does
// not tell which user names exist.
TEST(ServerConfigurationTest, AnUnknownUsersLoginTakesAsLongAsAWrongPassword) {
    Fixture f;
    TConfigurationSettings settings = f.Settings();
    settings.PasswordIterations = 200000;
    TConfiguration c(settings, [&f](const std::string& m) { f.log.push_back(m); });
    c.ReadFromFile();
    ASSERT_TRUE(c.AddUser("known", "secret", "", false, 4));
    using Clock = std::chrono::steady_clock;
    auto timed = [&](const std::string& user) {
        const Clock::time_point start = Clock::now();
        EXPECT_FALSE(c.LoginUser(user, "wrong"));
        return Clock::now() - start;
    };
    timed("nobody");  // the first one also makes the stand-in hash
    const Clock::duration wrong = timed("known"), unknown = timed("nobody");
    EXPECT_GT(unknown * 3, wrong) << "an unknown user is answered without a password check";
}

TEST(ServerConfigurationTest, AnEventOfAnUnknownRunTypeKeepsTheFileReadable) {
    Fixture f;
    {
        auto c = f.Make();
        TConfigEvent e;
        e.Name = "Later";
        e.RunType = static_cast<TEventRunType>(9);
        ASSERT_TRUE(c->AddEvent(e));
    }
    auto again = f.Make();
    TConfigEvent read;
    bool inProgress = false;
    ASSERT_TRUE(again->GetEvent("Later", read, inProgress));
    EXPECT_EQ(static_cast<int>(read.RunType), 9);
    EXPECT_FALSE(IsEventDue(read, 46000.5));
}

TEST(ServerConfigurationTest, AFailedWriteKeepsTheChangeAndTheFileWhole) {
    Fixture f;
    auto c = f.Make();
    ASSERT_TRUE(c->AddUser("bob", "secret", "", false, 3));
    ASSERT_TRUE(c->AddUser("carl", "secret", "", false, 3));
    const std::vector<uint8_t> file = testsupport::ReadFileBytes(f.dir.File("vaultd.scf"));
    struct Case { const char* what; std::function<void(os::TFaultFileSystem&)> fault; };
    const Case cases[] = {
        {"disk full", [](os::TFaultFileSystem& fs) { fs.SetDiskFull(true); }},
        {"previous copy not renamed", [](os::TFaultFileSystem& fs) { fs.FailNth(os::TFaultOp::Rename, 1); }},
        {"file not renamed", [](os::TFaultFileSystem& fs) { fs.FailNth(os::TFaultOp::Rename, 2); }},
        {"file not synced", [](os::TFaultFileSystem& fs) { fs.FailNth(os::TFaultOp::Sync, 2); }},
    };
    int n = 0;
    for (const Case& k : cases) {
        {
            os::TFaultFileSystemScope fs;
            k.fault(*fs);
            const size_t logged = f.log.size();
            ASSERT_TRUE(c->AddUser("u" + std::to_string(n++), "x", "", false, 1)) << k.what;
            EXPECT_TRUE(c->IsDirty()) << k.what;
            ASSERT_GT(f.log.size(), logged) << k.what;
            EXPECT_NE(f.log.back().find("Server could not save configuration file to disk - "), std::string::npos);
        }
        EXPECT_EQ(testsupport::ReadFileBytes(f.dir.File("vaultd.scf")), file) << k.what;
        std::vector<os::TFolderEntry> entries;
        ASSERT_TRUE(os::FileSystem().ListFolder(f.dir.Path(), entries));
        EXPECT_EQ(entries.size(), 2u) << k.what << ": no work file is left behind";
    }
    // A power cut at any write or sync leaves a file that reads.
    for (int cut = 1; cut <= 8; ++cut) {
        {
            os::TFaultFileSystemScope fs;
            fs->CutPowerAtNth(cut);
            c->AddUser("p" + std::to_string(cut), "x", "", false, 1);
            fs->PowerOn();
        }
        TConfiguration after(f.Settings(), nullptr);
        EXPECT_NO_THROW(after.ReadFromFile()) << "power cut at " << cut;
    }
    c->WriteToFile();
    EXPECT_FALSE(c->IsDirty());
    auto again = f.Make();
    EXPECT_EQ(again->Snapshot(), c->Snapshot());
}

TEST(ServerConfigurationTest, EveryChangeIsWrittenAndReadBack) {
    Fixture f;
    {
        auto c = f.Make();
        bool directoryError;
        ASSERT_TRUE(c->AddUser("bob", "secret", "desc", false, 7));
        ASSERT_TRUE(c->AddDatabase("Books", "the books", "", directoryError));
        ASSERT_TRUE(c->AddDatabaseUser("Books", "bob", drRead | drUpdate));
        TConfigEvent e;
        e.Name = "Hourly";
        e.RunType = TEventRunType::rtHourly;
        e.Interval = 2;
        e.LastRun = 99;  // ignored: a new event never ran
        ASSERT_TRUE(c->AddEvent(e));
        EXPECT_FALSE(c->IsDirty());
    }
    const std::vector<uint8_t> bytes = testsupport::ReadFileBytes(f.dir.File("vaultd.scf"));
    ASSERT_GE(bytes.size(), 8u);
    for (const char* secret : {"secret", "initial-admin"})
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()).find(secret), std::string::npos);
    struct stat st{};
    ASSERT_EQ(::stat(f.dir.File("vaultd.scf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto again = f.Make();
    EXPECT_TRUE(again->LoginUser("bob", "secret"));
    EXPECT_EQ(again->GetDatabaseRights("bob", "books"), drRead | drUpdate);
    TConfigEvent read;
    bool inProgress = true;
    ASSERT_TRUE(again->GetEvent("hourly", read, inProgress));
    EXPECT_EQ(read.Interval, 2);
    EXPECT_EQ(read.LastRun, 0);
    EXPECT_FALSE(inProgress);

    // The previous copy holds the file as it was before the last write.
    const std::vector<uint8_t> before = testsupport::ReadFileBytes(f.dir.File("vaultd.scf"));
    ASSERT_TRUE(again->AddProcedure("P", ""));
    EXPECT_EQ(testsupport::ReadFileBytes(f.dir.File("vaultd.scb")), before);
    EXPECT_NE(testsupport::ReadFileBytes(f.dir.File("vaultd.scf")), before);
}

TEST(ServerConfigurationTest, AnUnreadableFileStopsTheServerAndIsKept) {
    Fixture f;
    {
        auto c = f.Make();
        ASSERT_TRUE(c->AddUser("bob", "secret", "", false, 1));
    }
    std::vector<uint8_t> bytes = testsupport::ReadFileBytes(f.dir.File("vaultd.scf"));
    // Wrongly keyed.
    {
        TConfigurationSettings s = f.Settings();
        s.FilePassword = "another";
        TConfiguration c(s, [&f](const std::string& m) { f.log.push_back(m); });
        EXPECT_THROW(c.ReadFromFile(), EConfigurationFileError);
    }
    // Damaged.
    bytes[bytes.size() / 2] ^= 0x55;
    testsupport::WriteFileBytes(f.dir.File("vaultd.scf"), bytes);
    auto c = std::make_unique<TConfiguration>(f.Settings(), nullptr);
    try {
        c->ReadFromFile();
        FAIL() << "a damaged file was taken";
    } catch (const EConfigurationFileError& e) {
        EXPECT_NE(std::string(e.what()).find(f.dir.File("vaultd.scf")), std::string::npos) << e.what();
    }
    c.reset();
    EXPECT_EQ(testsupport::ReadFileBytes(f.dir.File("vaultd.scf")), bytes) << "the file is left as it was";
    ASSERT_FALSE(f.log.empty());
    EXPECT_NE(f.log.front().find("Configuration file corrupted or invalid"), std::string::npos);
}

TEST(ServerConfigurationTest, PlainPasswordsOfOlderFilesAreHashedAtLogin) {
    Fixture f;
    TConfigurationData d;
    d.AuthorizedAddresses = {"*"};
    d.Users.Add({"old", "", "Plain30", "", false, 100});
    testsupport::WriteFileBytes(f.dir.File("vaultd.scf"), EncodeConfigurationFile(d, "file-pw"));
    auto c = f.Make();
    EXPECT_FALSE(c->LoginUser("old", "plain30"));
    EXPECT_TRUE(c->LoginUser("old", "Plain30"));
    EXPECT_TRUE(rtl::IsPasswordHash(c->Snapshot().Users.Find("old")->Password));
    auto again = f.Make();
    EXPECT_TRUE(rtl::IsPasswordHash(again->Snapshot().Users.Find("old")->Password));
    EXPECT_TRUE(again->LoginUser("old", "Plain30"));
}

TEST(ServerConfigurationTest, EventRunsTakeTheirStartSlotFromTheClock) {
    Fixture f;
    auto c = f.Make();
    TConfigEvent daily;
    daily.Name = "Daily";
    daily.RunType = TEventRunType::rtDaily;
    daily.StartTime = 0.75;  // 18:00
    ASSERT_TRUE(c->AddEvent(daily));
    f.now = 46000.5;  // noon: before 18:00, so yesterday's slot
    ASSERT_TRUE(c->ModifyEventInProgress("Daily", true));
    EXPECT_DOUBLE_EQ(c->EventStartRun("Daily"), 45999.75);
    ASSERT_TRUE(c->ModifyEventLastRun("daily"));
    ASSERT_TRUE(c->ModifyEventInProgress("Daily", false));
    f.now = 46000.8;
    ASSERT_TRUE(c->ModifyEventInProgress("Daily", true));
    EXPECT_DOUBLE_EQ(c->EventStartRun("Daily"), 46000.75);
    TConfigEvent read;
    bool inProgress = false;
    ASSERT_TRUE(c->GetEvent("Daily", read, inProgress));
    EXPECT_TRUE(inProgress);
    EXPECT_DOUBLE_EQ(read.LastRun, 45999.75);
    auto again = f.Make();
    ASSERT_TRUE(again->GetEvent("Daily", read, inProgress));
    EXPECT_DOUBLE_EQ(read.LastRun, 45999.75) << "the last run is saved";
    EXPECT_FALSE(inProgress) << "a run in progress is not";
}

}  // namespace
