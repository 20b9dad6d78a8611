/*
 * Checks the server's configuration codec both as whole files, with header, cipher and
 * compression, and as the bare body beneath them. Fixture supplies one full configuration, and
 * AsReadAt cuts it down to what a given version can hold, which is the expected result of a
 * decode. ToJson hands the same configuration to a Python script that checks or builds files on
 * its own. Damaged input must end in EConfigurationFileError or in some configuration, with no
 * other exception.
 */
#include "engine/server/ConfigurationFile.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <cstring>
#include <zlib.h>

namespace {

using namespace quarry::server;

std::string Python() { return testsupport::HaveProgram("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }
std::string Script() { return std::string(TEST_SOURCE_DIR) + "/config_file.py"; }
// The shell runs the second import only when the first fails, so exit code 0 means that at least
// one of the two packages offers Blowfish.
bool HavePythonCipher() {
    return testsupport::RunCommand(Python() + " -c 'from Cryptodome.Cipher import Blowfish' 2>/dev/null || " +
                                       Python() +
                                       " -c 'from cryptography.hazmat.decrepit.ciphers.algorithms import Blowfish'",
                                   30)
               .exitCode == 0;
}

// A configuration with every field set to something other than its default.
TConfigurationData Fixture() {
    TConfigurationData d;
    d.AuthorizedAddresses = {"192.168.*", "127.0.0.1"};
    d.BlockedAddresses = {"192.168.1.13"};
    d.DenyLogins = true;
    d.MaxConnections = 77;
    d.Timeout = 301;
    d.DeadSessionInterval = 31;
    d.DeadSessionExpires = 60000;
    d.MaxDeadSessions = 65;
    d.TemporaryDirectory = "/var/tmp/vaultd";
    // One password has the form of a PBKDF2 string and the other is plain; both must come back as
    // they went in. Zed's limit of 3 shows the reset to 100 in versions below 40900, which amy's
    // 100 could not show.
    d.Users.Add({"Zed", "Zed Zebra", "$pbkdf2-sha256$10$00112233445566778899aabbccddeeff$" + std::string(64, 'a'),
                 "last", false, 3});
    // The escapes are single windows-1252 bytes. A hex escape swallows every hex digit after it,
    // so the next letter must not be one; the l of "lise" ends it.
    d.Users.Add({"amy", "Amy \xC9lise", "plainpw", "first \xE9", true, 100});
    TConfigDatabase db{"Books", "the books", "/srv/books", {}};
    db.AuthorizedUsers.Add({"*", drRead});
    db.AuthorizedUsers.Add({"amy", AllDatabaseRights});
    d.Databases.Add(db);
    d.Databases.Add({"Archive", "", "", {}});
    TConfigProcedure proc{"Cleanup", "nightly", {}};
    proc.AuthorizedUsers.Add({"Zed", prExecute});
    d.Procedures.Add(proc);
    TConfigEvent e;
    e.Name = "Nightly";
    e.Description = "backup";
    e.RunType = TEventRunType::rtMonthly;
    // The dates and times chosen here are exact in binary, so the decoded doubles can be compared
    // with ==.
    e.StartDate = 46000;
    e.EndDate = 47000.5;
    e.StartTime = 0.125;
    e.EndTime = 0.75;
    // 513 is 0x0201; with its bytes swapped it would read as 258, so a wrong byte order shows.
    e.Interval = 513;
    e.Days = {true, false, true, false, false, true, true};
    e.DayOfMonth = 36;
    e.DayOfWeek = 6;
    e.Months = {true, false, false, true, false, false, true, false, false, true, false, true};
    e.LastRun = 46123.25;
    d.Events.Add(e);
    return d;
}

// What a file of an older version keeps of the fixture.
TConfigurationData AsReadAt(TConfigurationData d, int64_t version) {
    // The gates add up. At 40800, for example, user limits become 100 and the descriptions of
    // databases and procedures go, while the procedures themselves and the events stay. d is a
    // copy, so the caller's fixture stays whole.
    if (version < 40900)
        for (auto& u : d.Users) u.MaxConnections = 100;
    if (version < 42200)
        for (auto& db : d.Databases) db.Description.clear();
    // This gate includes its own version: 40400 has no procedures, 40500 has them.
    if (version <= 40400) d.Procedures.Clear();
    if (version < 42300)
        for (auto& p : d.Procedures) p.Description.clear();
    if (version < 40000) {
        d.Events.Clear();
        d.Procedures.Clear();
        // The oldest format keeps the low eight bits of the rights: 0x1FF would come back as 0xFF.
        for (auto& db : d.Databases)
            for (auto& a : db.AuthorizedUsers) a.Rights &= 0xFF;
    }
    return d;
}

std::string Json(const std::string& s) {
    // Engine texts are windows-1252; the fixture uses only its Latin-1 part.
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') { out += '\\'; out += static_cast<char>(c); }
        else if (c < 0x20 || c >= 0x80) { char buf[8]; std::snprintf(buf, sizeof buf, "\\u%04x", c); out += buf; }
        else out += static_cast<char>(c);
    }
    return out + "\"";
}
std::string Json(double v) { char buf[40]; std::snprintf(buf, sizeof buf, "%.17g", v); return buf; }
// Integers go through std::to_string instead, since an int converts to double and to bool equally
// well and the call would be ambiguous. A bare string literal would land here and give true, as
// pointer to bool wins over a conversion to std::string.
std::string Json(bool v) { return v ? "true" : "false"; }
template <typename T> std::string JsonList(const T& list) {
    std::string out = "[";
    for (const auto& item : list) out += (out.size() > 1 ? "," : "") + Json(item);
    return out + "]";
}
std::string JsonAuth(const TNamedList<TConfigAuthorization>& list) {
    std::string out = "[";
    for (const auto& a : list) out += (out.size() > 1 ? "," : "") + ("[" + Json(a.Name) + "," + std::to_string(a.Rights) + "]");
    return out + "]";
}
// The key names and their nesting are an agreement with the script, which gets this text for both
// check and write.
std::string ToJson(const TConfigurationData& d) {
    std::string j = "{\"Authorized\":" + JsonList(d.AuthorizedAddresses) + ",\"Blocked\":" + JsonList(d.BlockedAddresses) +
                    ",\"DenyLogins\":" + Json(d.DenyLogins) + ",\"MaxConnections\":" + std::to_string(d.MaxConnections) +
                    ",\"Timeout\":" + std::to_string(d.Timeout) + ",\"DeadSessionInterval\":" +
                    std::to_string(d.DeadSessionInterval) + ",\"DeadSessionExpires\":" +
                    std::to_string(d.DeadSessionExpires) + ",\"MaxDeadSessions\":" + std::to_string(d.MaxDeadSessions) +
                    ",\"TemporaryDirectory\":" + Json(d.TemporaryDirectory) + ",\"Users\":[";
    bool first = true;
    for (const auto& u : d.Users) {
        // The inner parentheses make a std::string first; the comma and the opening text are plain
        // pointers, which cannot be added.
        j += (first ? "" : ",") + ("{\"Name\":" + Json(u.Name) + ",\"FullName\":" + Json(u.FullName) + ",\"Password\":" +
                                   Json(u.Password) + ",\"Description\":" + Json(u.Description) + ",\"Administrator\":" +
                                   Json(u.Administrator) + ",\"MaxConnections\":" + std::to_string(u.MaxConnections) + "}");
        first = false;
    }
    j += "],\"Databases\":[";
    first = true;
    for (const auto& db : d.Databases) {
        j += (first ? "" : ",") + ("{\"Name\":" + Json(db.Name) + ",\"Description\":" + Json(db.Description) +
                                   ",\"Path\":" + Json(db.Path) + ",\"Users\":" + JsonAuth(db.AuthorizedUsers) + "}");
        first = false;
    }
    j += "],\"Procedures\":[";
    first = true;
    for (const auto& p : d.Procedures) {
        j += (first ? "" : ",") + ("{\"Name\":" + Json(p.Name) + ",\"Description\":" + Json(p.Description) +
                                   ",\"Users\":" + JsonAuth(p.AuthorizedUsers) + "}");
        first = false;
    }
    j += "],\"Events\":[";
    first = true;
    for (const auto& e : d.Events) {
        j += (first ? "" : ",") +
             ("{\"Name\":" + Json(e.Name) + ",\"Description\":" + Json(e.Description) + ",\"RunType\":" +
              std::to_string(static_cast<int>(e.RunType)) + ",\"StartDate\":" + Json(e.StartDate) + ",\"EndDate\":" +
              Json(e.EndDate) + ",\"StartTime\":" + Json(e.StartTime) + ",\"EndTime\":" + Json(e.EndTime) +
              ",\"Interval\":" + std::to_string(e.Interval) + ",\"Days\":" + JsonList(e.Days) + ",\"DayOfMonth\":" +
              std::to_string(e.DayOfMonth) + ",\"DayOfWeek\":" + std::to_string(e.DayOfWeek) + ",\"Months\":" +
              JsonList(e.Months) + ",\"LastRun\":" + Json(e.LastRun) + "}");
        first = false;
    }
    return j + "]}";
}

TEST(ConfigurationFileTest, WritesTheCurrentVersionAndReadsItBack) {
    const TConfigurationData d = Fixture();
    const std::vector<uint8_t> bytes = EncodeConfigurationFile(d, "file password");
    // 0xAAB4 is 43700, lowest byte first in an eight-byte header.
    const std::vector<uint8_t> version = {0xB4, 0xAA, 0, 0, 0, 0, 0, 0};
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8), version);
    EXPECT_EQ(DecodeConfigurationFile(bytes, "file password"), d);

    // Under the cipher is a level-9 zlib stream.
    std::vector<uint8_t> packed(bytes.begin() + 8, bytes.end());
    // The header stays outside the cipher, so decryption starts at byte 8 and works in place.
    DecryptConfigurationBytes(packed, "file password");
    EXPECT_EQ(packed[0], 0x78);
    EXPECT_EQ(packed[1], 0xDA);
}

TEST(ConfigurationFileTest, BodyLayoutOfOneEvent) {
    TConfigurationData d;
    TConfigEvent e;
    e.Name = "E";
    e.RunType = TEventRunType::rtWeekly;
    e.Interval = 0x0102;
    e.Days = {true, false, false, false, false, false, true};
    e.DayOfMonth = 33;
    e.DayOfWeek = 2;
    e.Months[11] = true;
    d.Events.Add(e);
    const std::vector<uint8_t> body = EncodeConfigurationBody(d, 43700);
    // 4+4 address counts, 1+5*2 settings, 4 empty folder text, 4 users, 4 databases, 4 procedures, 4 events.
    const size_t eventAt = 8 + 11 + 4 + 4 + 4 + 4 + 4;
    // The event takes 75 bytes after the 39 before it, 114 in all. A text is a four-byte length
    // and its characters, so the name "E" takes 5 and the empty description 4. The 32 are four
    // doubles, and the last 8 are LastRun.
    ASSERT_EQ(body.size(), eventAt + 5 + 4 + 1 + 32 + 4 + 7 + 1 + 1 + 12 + 8);
    EXPECT_EQ(body[eventAt - 4], 1);  // the event count
    size_t at = eventAt + 5 + 4;      // name text, empty description
    EXPECT_EQ(body[at], 3);           // run type
    at += 1 + 32;
    // The interval is two bytes, low one first: 0x0102 gives 2, 1. The next two bytes repeat the
    // first two day flags, 1 and 0, before all seven flags follow, so the days start four bytes on
    // and not two.
    EXPECT_EQ((std::vector<uint8_t>(body.begin() + at, body.begin() + at + 4)), (std::vector<uint8_t>{2, 1, 1, 0}))
        << "the interval, then Sunday's and Monday's flags";
    at += 4;
    EXPECT_EQ((std::vector<uint8_t>(body.begin() + at, body.begin() + at + 7)), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(body[at + 7], 33);
    EXPECT_EQ(body[at + 8], 2);
    EXPECT_EQ(body[at + 9 + 11], 1);
    EXPECT_EQ(DecodeConfigurationBody(body.data(), body.size(), 43700), d);
}

TEST(ConfigurationFileTest, VersionGatesOfEveryGeneration) {
    const TConfigurationData d = Fixture();
    // The versions stand on both sides of the gates in AsReadAt, such as 40400 and 40500 for
    // procedures or 40800 and 40900 for user limits.
    for (int64_t version : {39000, 40000, 40400, 40500, 40800, 40900, 42100, 42200, 42300, 43700}) {
        std::vector<uint8_t> file;
        if (version < 40000) {
            file = EncodeOldestConfigurationFile(d, version);
        } else {
            // EncodeConfigurationFile takes no version, so its steps are done by hand: body,
            // compression, cipher, then the clear header in front.
            std::vector<uint8_t> body = EncodeConfigurationBody(d, version);
            uLongf size = compressBound(body.size());
            std::vector<uint8_t> packed(size);
            ASSERT_EQ(compress2(packed.data(), &size, body.data(), body.size(), 9), Z_OK);
            // compress2 puts the true length in size; without the cut, the unused rest of the
            // bound would be enciphered as well.
            packed.resize(size);
            EncryptConfigurationBytes(packed, "pw");
            file.resize(8);
            std::memcpy(file.data(), &version, 8);
            file.insert(file.end(), packed.begin(), packed.end());
        }
        EXPECT_EQ(DecodeConfigurationFile(file, "pw"), AsReadAt(d, version)) << version;
    }
    // A version above the current one reads as the current one.
    std::vector<uint8_t> newer = EncodeConfigurationFile(d, "pw");
    const int64_t future = 45000;
    std::memcpy(newer.data(), &future, 8);
    EXPECT_EQ(DecodeConfigurationFile(newer, "pw"), d);
}

TEST(ConfigurationFileTest, WrongPasswordCutAndMutatedFilesAreRefused) {
    const std::vector<uint8_t> good = EncodeConfigurationFile(Fixture(), "pw");
    EXPECT_THROW(DecodeConfigurationFile(good, "other"), EConfigurationFileError);
    // Sizes run 0, 16, 32 and on, below the full length, so the empty file is tried and the whole
    // one is not.
    for (size_t size = 0; size < good.size(); size += 16) {
        const std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_THROW(DecodeConfigurationFile(cut, "pw"), EConfigurationFileError) << size;
    }
    const std::vector<uint8_t> oldest = EncodeOldestConfigurationFile(Fixture(), 39000);
    for (size_t size = 0; size < oldest.size(); size += 16) {
        const std::vector<uint8_t> cut(oldest.begin(), oldest.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_THROW(DecodeConfigurationFile(cut, "pw"), EConfigurationFileError) << size;
    }
    // Mutations: each is refused or read as some configuration; neither crashes
    // nor reads past the buffer (the sanitizer build watches the second).
    std::mt19937 random(1234);
    int refused = 0;
    for (int round = 0; round < 1000; ++round) {
        // Odd rounds damage the current format and even ones the oldest, 500 each. The seed is
        // fixed, so a failing round can be repeated.
        std::vector<uint8_t> bytes = round % 2 ? good : oldest;
        const int flips = 1 + static_cast<int>(random() % 4);
        // The XOR value is 1 to 255, never 0, so each step changes its byte; two steps on the same
        // byte can still cancel out.
        for (int i = 0; i < flips; ++i) bytes[random() % bytes.size()] ^= static_cast<uint8_t>(1 + random() % 255);
        try {
            DecodeConfigurationFile(bytes, "pw");
        } catch (const EConfigurationFileError&) {
            ++refused;
        }
    }
    EXPECT_GT(refused, 400);
}

TEST(ConfigurationFileTest, AnIndependentReaderAndWriterAgree) {
    if (!HavePythonCipher()) GTEST_SKIP() << "no Python with a Blowfish cipher (Cryptodome or cryptography)";
    testsupport::TempDir dir;
    const TConfigurationData d = Fixture();
    // Ours read by theirs.
    testsupport::WriteFileBytes(dir.File("ours.scf"), EncodeConfigurationFile(d, "p\xE4ss"));
    testsupport::WriteFileText(dir.File("ours.json"), ToJson(d));
    // Both spell the same password: the engine takes the windows-1252 byte E4, the command line
    // carries the UTF-8 pair C3 A4.
    auto check = testsupport::RunCommand(Python() + " " + Script() + " check " + dir.File("ours.scf") + " " +
                                         testsupport::ShellQuote(std::string("p\xC3\xA4ss")) + " " + dir.File("ours.json"));
    EXPECT_EQ(check.exitCode, 0) << check.output;
    // Theirs read by ours, at every version gate.
    for (int64_t version : {39000, 40400, 40500, 40800, 42100, 42200, 43700}) {
        // The script gets the configuration already cut to the version, so its input is also what
        // the decoder must return.
        const TConfigurationData expected = AsReadAt(d, version);
        testsupport::WriteFileText(dir.File("theirs.json"), ToJson(expected));
        auto write = testsupport::RunCommand(Python() + " " + Script() + " write " + dir.File("theirs.scf") + " pw " +
                                             std::to_string(version) + " " + dir.File("theirs.json"));
        // The file names are used again each time round; going on after a failed write could read
        // the previous version's file.
        ASSERT_EQ(write.exitCode, 0) << write.output;
        EXPECT_EQ(DecodeConfigurationFile(testsupport::ReadFileBytes(dir.File("theirs.scf")), "pw"), expected) << version;
    }
}

}  // namespace
