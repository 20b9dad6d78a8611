/*
 * Checks the update path end to end: parsing the update information, fetching it over HTTPS,
 * verifying its signature, downloading the archive, and replacing the installation or leaving it
 * alone. The fixture starts a real local HTTPS server once per suite, and its helpers write
 * archives and signed information files into the www folder that server serves. A test makes an
 * installation folder and an information file, queues the answers for the scripted dialogs, and
 * runs Execute on an object from Updater. It then judges the result text, the files on disk and
 * the server's request log. An empty port_ means the server is not available, and every fixture
 * test is then skipped.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <stdexcept>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "QtTestApp.h"
#include "archive/ExtractAll.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/ScriptedDialogs.h"
#include "platform/ui/UpdateInfo.h"
#include "platform/ui/WebUpdate.h"
#include "tests/support/TestSupport.h"

using namespace ui;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace {

// A file that cannot be opened gives an empty string, not an error; port_ and Requests() both
// depend on that.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The time limit and the empty standard input keep a tool that hangs or asks something from
// blocking the run. ASSERT_EQ leaves only this function, so the caller goes on after a failure
// that has been recorded.
void RunTool(const std::string& command) {
    testsupport::CommandResult r = RunCommand("timeout 60 " + command + " </dev/null");
    ASSERT_EQ(r.exitCode, 0) << command << "\n" << r.output;
}

// One HTTPS server on the loopback address for the whole suite, with a
// self-signed certificate for 127.0.0.1 and a signing key pair.
class WebUpdateTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        uitest::App();
        // Returning here leaves port_ empty and both pointers null, which SetUp and
        // TearDownTestSuite allow for.
        if (!testsupport::HaveProgram("openssl") || !testsupport::HaveProgram("python3")) return;
        dir_ = new testsupport::TempDir();
        const std::string d = dir_->Path();
        std::filesystem::create_directories(d + "/www");
        // The address goes into subjectAltName as an IP entry because TLS clients look there when
        // the host in the URL is an address. -nodes leaves the key without a passphrase, so the
        // server can load it unattended.
        RunTool("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1"
            " -addext subjectAltName=IP:127.0.0.1 -keyout " + ShellQuote(d + "/tls-key.pem") + " -out " +
            ShellQuote(d + "/tls-cert.pem") + " 2>&1");
        // The signing keys lie beside www, not in it. The updater is given only the public half,
        // update-key.pem.
        RunTool("openssl ecparam -name prime256v1 -genkey -noout -out " + ShellQuote(d + "/sign-key.pem"));
        RunTool("openssl ec -in " + ShellQuote(d + "/sign-key.pem") + " -pubout -out " + ShellQuote(d + "/update-key.pem") +
            " 2>&1");
        // A valid key whose public half the updater never gets: signatures made with it are well
        // formed but must not verify.
        RunTool("openssl ecparam -name prime256v1 -genkey -noout -out " + ShellQuote(d + "/other-key.pem"));
        server_ = new QProcess();
        server_->setStandardInputFile(QProcess::nullDevice());
        // Started directly (the script ends itself after its limit), so that
        // the process the teardown ends by its id is the server itself.
        server_->start(QStringLiteral("python3"),
                       {QStringLiteral(TEST_SOURCE_DIR "/https_server.py"), QString::fromStdString(d + "/www"),
                        QString::fromStdString(d + "/tls-cert.pem"), QString::fromStdString(d + "/tls-key.pem"),
                        QString::fromStdString(d + "/port"), QStringLiteral("100")});
        // The port file is the sign that the server is up. It is polled every 20 ms for at most 60
        // seconds; if it never appears, ReadAll returns "" and the tests skip.
        QElapsedTimer clock;
        clock.start();
        while (!QFile::exists(QString::fromStdString(d + "/port")) && clock.elapsed() < 60000) QThread::msleep(20);
        port_ = ReadAll(d + "/port");
    }

    static void TearDownTestSuite() {
        if (server_ != nullptr) {
            // processId() is 0 when no process runs, and kill() with 0 would signal the whole
            // process group of the test itself, hence the guard.
            if (server_->processId() > 0) ::kill(static_cast<pid_t>(server_->processId()), SIGTERM);
            // SIGTERM gets five seconds to work before the process is killed outright. The server
            // is gone before dir_ is deleted, since its files are in that folder.
            if (!server_->waitForFinished(5000)) {
                server_->kill();
                server_->waitForFinished(5000);
            }
            delete server_;
            server_ = nullptr;
        }
        delete dir_;
        dir_ = nullptr;
    }

    void SetUp() override {
        // GoogleTest still calls TearDown after a skip here, so TearDown repeats the check;
        // otherwise it would install the null previous_.
        if (port_.empty()) GTEST_SKIP() << "no openssl or python3, or the server did not start";
        previous_ = SetDialogs(dialogs_);
    }
    void TearDown() override {
        if (!port_.empty()) SetDialogs(previous_);
    }

    static std::string Dir() { return dir_->Path(); }
    static std::string Url(const std::string& path) { return "https://127.0.0.1:" + port_ + "/" + path; }

    // An installation folder holding one old file.
    std::string MakeInstallation(const std::string& name) {
        std::string folder = Dir() + "/" + name;
        std::filesystem::create_directories(folder);
        // The text "old program" is the marker: a test that must install nothing looks for it
        // unchanged afterwards.
        testsupport::WriteFileText(folder + "/penwick", "old program");
        return folder;
    }

    // A release archive in the server folder; entries "name=content".
    std::string MakeArchive(const std::string& name, const std::vector<std::pair<std::string, std::string>>& entries) {
        // Python's zipfile writes entry names as given, so even a name like "../escaped" gets into
        // the archive. With -c, the first argument after the script is sys.argv[1], the file to
        // write.
        std::string script = "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n";
        for (auto& [n, c] : entries) script += "z.writestr(" + PyText(n) + "," + PyText(c) + ")\n";
        script += "z.close()\n";
        const std::string file = Dir() + "/www/" + name;
        RunTool("python3 -c " + ShellQuote(script) + " " + ShellQuote(file));
        return file;
    }

    // Makes a single-quoted Python literal by putting a backslash before quotes and backslashes:
    // it's becomes 'it\'s'. Line breaks are not escaped, so names and contents must be on one
    // line.
    static std::string PyText(const std::string& s) {
        std::string out = "'";
        for (char c : s) out += (c == '\'' || c == '\\') ? std::string("\\") + c : std::string(1, c);
        return out + "'";
    }

    // The information file and its signature; tamper changes it after signing.
    void MakeInfo(const std::string& name, const std::string& text, const std::string& signingKey = "sign-key.pem",
                  const std::string& tamper = "") {
        const std::string file = Dir() + "/www/" + name;
        testsupport::WriteFileText(file, text);
        // The signature covers the bytes written just above and lands in www as the file's name
        // plus ".sig". A tampered text is written only afterwards, so the old signature stays
        // beside new content.
        RunTool("openssl dgst -sha256 -sign " + ShellQuote(Dir() + "/" + signingKey) + " -out " + ShellQuote(file + ".sig") +
            " " + ShellQuote(file));
        if (!tamper.empty()) testsupport::WriteFileText(file, tamper);
    }

    static std::string InfoText(const std::string& version, const std::string& archive, const std::string& digest,
                                int64_t size) {
        // Lines end in CR LF here, while the parser test uses bare LF, so both line endings are
        // exercised.
        return "[Update]\r\nVersion=" + version + "\r\nDate=12/01/2026\r\nArchive=" + Url(archive) + "\r\nSHA256=" +
               digest + "\r\nSize=" + std::to_string(size) + "\r\nNotes=Fixes the due list.\r\n";
    }

    TWebUpdate Updater(const std::string& install, const std::string& infoPath) {
        TWebUpdate u;
        u.InfoAddress = Url(infoPath);
        u.PublicKeyFile = Dir() + "/update-key.pem";
        u.CurrentVersion = "1.4.0.0";
        u.InstallFolder = install;
        u.LogFile = Dir() + "/config/penwick/WUPDATE.LOG";
        u.TimeoutMs = 5000;
        // The server's certificate is self-signed, so it has to be trusted as its own authority.
        // Clearing this list makes the handshake fail, which OnlyTrustedHttpsIsUsed uses.
        u.ExtraCaCertificates = QSslCertificate::fromPath(QString::fromStdString(Dir() + "/tls-cert.pem"));
        u.Unpack = archive::ExtractAllInto;
        return u;
    }

    // A missing log reads as "", so after the log is removed an empty result means no request was
    // recorded.
    static std::string Requests() { return ReadAll(Dir() + "/www/requests.log"); }

    // GoogleTest builds a new fixture object for each test, so recorded calls and queued answers
    // do not carry over between tests.
    std::shared_ptr<TScriptedDialogs> dialogs_ = std::make_shared<TScriptedDialogs>();
    std::shared_ptr<IDialogs> previous_;
    // Static because the suite shares one server and folder across its fixture objects.
    static testsupport::TempDir* dir_;
    static QProcess* server_;
    static std::string port_;
};

testsupport::TempDir* WebUpdateTest::dir_ = nullptr;
QProcess* WebUpdateTest::server_ = nullptr;
std::string WebUpdateTest::port_;

}  // namespace

TEST(UpdateInfo, ParsesOnlyWellFormedInformation) {
    const std::string digest(64, 'a');
    auto info = [&](const std::string& version, const std::string& date, const std::string& archive,
                    const std::string& sha, const std::string& size) {
        // Notes is left out on purpose of none of the rows: the first one parses without it, so
        // the field is optional.
        return "[Update]\nVersion=" + version + "\nDate=" + date + "\nArchive=" + archive + "\nSHA256=" + sha +
               "\nSize=" + size + "\n";
    };
    struct Case {
        std::string text;
        const char* reason;  // "" when it parses
    };
    // The first row is valid; the others up to the size rows each spoil one field of it. The
    // digest is tried both one digit short (63) and at the right length with a character that is
    // not hexadecimal.
    const Case cases[] = {
        {info("2.0.1.7", "12/01/2026", "https://x/a.zip", digest, "100"), ""},
        {info("2.0.1", "12/01/2026", "https://x/a.zip", digest, "100"), "the update information has an invalid version"},
        {info("2.0.1.x", "12/01/2026", "https://x/a.zip", digest, "100"), "the update information has an invalid version"},
        {info("2.0.1.7", "2026-12-01", "https://x/a.zip", digest, "100"), "the update information has an invalid date"},
        {info("2.0.1.7", "12/01/2026", "http://x/a.zip", digest, "100"), "the release archive is not offered over HTTPS"},
        {info("2.0.1.7", "12/01/2026", "file:///etc/passwd", digest, "100"),
         "the release archive is not offered over HTTPS"},
        {info("2.0.1.7", "12/01/2026", "https://x/a.zip", digest.substr(1), "100"),
         "the update information has an invalid digest"},
        {info("2.0.1.7", "12/01/2026", "https://x/a.zip", std::string(63, 'a') + "g", "100"),
         "the update information has an invalid digest"},
        {info("2.0.1.7", "12/01/2026", "https://x/a.zip", digest, "-1"), "the update information has an invalid size"},
        {info("2.0.1.7", "12/01/2026", "https://x/a.zip", digest, "99999999999999"),
         "the update information has an invalid size"},
        {"[Update]\nVersion=2.0.0.0\n", "the update information has no Date"},
        {std::string(kUpdateInfoLimit + 1, ' '), "the update information is too large"},
    };
    for (const Case& c : cases) {
        TUpdateInfo parsed;
        std::string reason;
        // Success and an empty reason must go together. The text is cut to 80 characters in the
        // message because the oversized row would flood the output.
        EXPECT_EQ(ParseUpdateInfo(c.text, parsed, reason), std::string(c.reason).empty()) << c.text.substr(0, 80);
        EXPECT_EQ(reason, c.reason);
    }
    // Parts compare as numbers: 10 is above 9, although as text "1.10" would sort before "1.9".
    EXPECT_GT(CompareVersions("1.10.0.0", "1.9.9.9"), 0);
    EXPECT_EQ(CompareVersions("2.0.0.0", "2.0.0.0"), 0);
    EXPECT_LT(CompareVersions("2.0.0.0", "2.0.0.1"), 0);
    // The well-known SHA-256 test value for "abc".
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(WebUpdateTest, NewerSignedReleaseIsVerifiedUnpackedAndReplacesTheInstallation) {
    const std::string install = MakeInstallation("good");
    // The entry under help/ makes the unpacking create a subfolder as well.
    const std::string zip = MakeArchive("good.zip", {{"penwick", "new program"}, {"help/index.html", "<html/>"}});
    MakeInfo("good.inf", InfoText("1.5.0.0", "good.zip", Sha256OfFile(zip), std::filesystem::file_size(zip)));
    // Answers are queued before Execute runs: Yes to connecting, then choice 0, which is Install
    // in the list "Install,Close".
    dialogs_->Answer(mrYes);
    dialogs_->AnswerChoice(0);
    TWebUpdate u = Updater(install, "good.inf");
    EXPECT_EQ(u.Execute(), "Installed version 1.5.0.0");
    EXPECT_EQ(ReadAll(install + "/penwick"), "new program");
    EXPECT_EQ(ReadAll(install + "/help/index.html"), "<html/>");
    // These are siblings of the installation folder, such as good.new and good.old; none may
    // remain after a success.
    for (const char* left : {".new", ".old", ".download"}) EXPECT_FALSE(std::filesystem::exists(install + left)) << left;
    ASSERT_EQ(dialogs_->Calls.size(), 3u);
    EXPECT_EQ(dialogs_->Calls[0],
              "MessageBox Confirm|Connect to the Internet to check for a newer version of Penwick?|&Yes,&No");
    EXPECT_EQ(dialogs_->Calls[1],
              "Choose Penwick Update|Version 1.5.0.0 of 12/01/2026 is available.\n\nFixes the due list.|Install,Close");
    EXPECT_NE(dialogs_->Calls[2].find("was updated to version 1.5.0.0"), std::string::npos);
    std::string log = ReadAll(Dir() + "/config/penwick/WUPDATE.LOG");
    EXPECT_NE(log.find(" Installed version 1.5.0.0\n"), std::string::npos) << log;
    // The date changes with each run, so only its shape is checked: in a form like 12/01/2026 the
    // slashes are at positions 2 and 5.
    EXPECT_EQ(log[2], '/');
    EXPECT_EQ(log[5], '/');
}

TEST_F(WebUpdateTest, FailedChecksInstallNothing) {
    const std::string zip = MakeArchive("rel.zip", {{"penwick", "new program"}});
    const std::string digest = Sha256OfFile(zip);
    const int64_t size = static_cast<int64_t>(std::filesystem::file_size(zip));
    // Unpacked in a folder directly under Dir(), the entry "../escaped" would land at
    // Dir()/escaped, which the loop checks for.
    const std::string evil = MakeArchive("evil.zip", {{"../escaped", "x"}, {"penwick", "new program"}});
    MakeInfo("latest.inf", InfoText("1.4.0.0", "rel.zip", digest, size));
    MakeInfo("tampered.inf", InfoText("1.5.0.0", "rel.zip", digest, size), "sign-key.pem",
             InfoText("9.0.0.0", "rel.zip", digest, size));
    MakeInfo("otherkey.inf", InfoText("1.5.0.0", "rel.zip", digest, size), "other-key.pem");
    MakeInfo("digest.inf", InfoText("1.5.0.0", "rel.zip", std::string(64, '0'), size));
    // Announces one byte less than the archive really has, so the download must stop for its size
    // even though the digest is right.
    MakeInfo("small.inf", InfoText("1.5.0.0", "rel.zip", digest, size - 1));
    MakeInfo("missing.inf", InfoText("1.5.0.0", "nothere.zip", digest, size));
    MakeInfo("evil.inf", InfoText("1.5.0.0", "evil.zip", Sha256OfFile(evil), std::filesystem::file_size(evil)));
    struct Case {
        const char* info;
        std::vector<TModalResult> answers;  // the question, then Install (mrOk) or not
        const char* result;
        // Whether the request log must mention a .zip; false shows that the run stopped before
        // asking for the archive.
        bool archiveFetched;
    };
    const Case cases[] = {
        {"latest.inf", {mrYes}, "Latest version 1.4.0.0", false},
        {"tampered.inf", {mrYes}, "Could not check for updates: the signature of the update information does not verify",
         false},
        {"otherkey.inf", {mrYes}, "Could not check for updates: the signature of the update information does not verify",
         false},
        {"digest.inf", {mrYes, mrOk}, "The downloaded update does not match its digest and was deleted.", true},
        {"small.inf", {mrYes, mrOk}, "Download failed: the download is larger than announced", true},
        {"missing.inf", {mrYes, mrOk}, "Download failed: ", true},  // the server's "not found"
        {"evil.inf", {mrYes, mrOk}, "Install failed: the release archive cannot be unpacked", true},
        {"digest.inf", {mrYes, mrCancel}, "Version 1.5.0.0 available, not installed", false},
        {"latest.inf", {mrNo}, "Cancelled", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.info);
        // Each case gets its own folder (case0, case1 and so on), because some information files
        // are used twice.
        const std::string install = MakeInstallation("case" + std::to_string(n++));
        // Removed so that the log holds this case's requests only.
        std::filesystem::remove(Dir() + "/www/requests.log");
        // An answer left unused by the previous case would otherwise be taken for this one's first
        // question.
        dialogs_->Answers.clear();
        for (TModalResult a : c.answers) dialogs_->Answer(a);
        TWebUpdate u = Updater(install, c.info);
        std::string result = u.Execute();
        // rfind from position 0 can match only at the start, so this is a prefix test; the row for
        // missing.inf leaves the server's own wording open.
        EXPECT_EQ(result.rfind(c.result, 0), 0u) << result;
        EXPECT_EQ(ReadAll(install + "/penwick"), "old program");
        for (const char* left : {".new", ".old", ".download"}) EXPECT_FALSE(std::filesystem::exists(install + left));
        EXPECT_FALSE(std::filesystem::exists(Dir() + "/escaped"));
        EXPECT_EQ(Requests().find(".zip") != std::string::npos, c.archiveFetched) << Requests();
        // After No to the first question, not even the information file may be requested.
        if (c.answers.front() == mrNo) {
            EXPECT_EQ(Requests(), "");
        }
    }
    // A progress handler that fails ends the download with its message.
    const std::string install = MakeInstallation("progress");
    MakeInfo("fine.inf", InfoText("1.5.0.0", "rel.zip", digest, size));
    dialogs_->Answers.clear();
    dialogs_->Answer(mrYes);
    dialogs_->Answer(mrOk);
    TWebUpdate u = Updater(install, "fine.inf");
    // Thrown from inside the download, the exception must not leave Execute; its text becomes the
    // end of the result, and the installation stays as it was.
    u.OnProgress = [](int64_t, int64_t) { throw std::runtime_error("the progress window is gone"); };
    EXPECT_EQ(u.Execute(), "Download failed: the progress window is gone");
    EXPECT_EQ(ReadAll(install + "/penwick"), "old program");
    for (const char* left : {".new", ".old", ".download"}) EXPECT_FALSE(std::filesystem::exists(install + left));
}

TEST_F(WebUpdateTest, OnlyTrustedHttpsIsUsed) {
    const std::string install = MakeInstallation("https");
    // The archive details do not matter here: all three cases end before the information is
    // accepted.
    MakeInfo("plain.inf", InfoText("1.5.0.0", "rel.zip", std::string(64, '0'), 10));
    struct Case {
        std::string address;
        bool trustTestServer;
        const char* result;
    };
    const Case cases[] = {
        {"http://127.0.0.1:" + port_ + "/plain.inf", true,
         "Could not check for updates: the address is not an HTTPS address"},
        {Url("plain.inf"), false, "Could not check for updates: SSL handshake failed"},
        {"", true, "Could not check for updates: no update address is set"},
    };
    for (const Case& c : cases) {
        dialogs_->Answers.clear();
        dialogs_->Answer(mrYes);
        TWebUpdate u = Updater(install, "plain.inf");
        u.InfoAddress = c.address;
        // Without the extra certificate nothing vouches for the self-signed server.
        if (!c.trustTestServer) u.ExtraCaCertificates.clear();
        std::string result = u.Execute();
        EXPECT_EQ(result.rfind(c.result, 0), 0u) << result;
        // Only the answers are cleared between cases, so the box of the current case is the last
        // one.
        EXPECT_EQ(dialogs_->Boxes.back().Type, mtError);
    }
}
