/*
 * Runs a private cupsd for tests and collects what its PDF queue prints. Start checks the machine,
 * lays out a scratch folder with the server's configuration, forks cupsd, waits for its socket and
 * then has lpadmin add the queue; a step that fails leaves its cause in reason_. Finished jobs
 * land in the pdf subfolder, which WaitForPdfs polls until the files look whole. The recorded
 * paths and process id tell Stop, called by the destructor, what to end and remove.
 */
#include "tests/support/CupsServer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace testsupport {
namespace {

constexpr const char* kCupsd = "/usr/sbin/cupsd";
constexpr const char* kPdfBackend = "/usr/lib/cups/backend/cups-pdf";
constexpr const char* kPdfPpd = "/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd";
constexpr const char* kSystemConfig = "/etc/cups";

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Polls every 50 ms on the steady clock, which changes to the system time do not move. The
// condition is tested before the clock, so it runs at least once; some callers also reap the child
// in it.
template <typename Done>
bool WaitFor(Done done, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// A PDF is complete once it ends with its end-of-file marker.
bool CompletePdf(const std::string& path) {
    const std::string text = ReadText(path);
    // The marker has 5 characters and must start less than 16 bytes before the end, so up to 10
    // more bytes, such as a line end, may follow. For "%%EOF\n" the distance is 6.
    return text.rfind("%%EOF") != std::string::npos && text.size() - text.rfind("%%EOF") < 16;
}

}  // namespace

TCupsServer::~TCupsServer() { Stop(); }

bool TCupsServer::Start() {
    if (geteuid() != 0) {
        reason_ = "the PDF print queue needs root";
        return false;
    }
    // The checks come before anything is created, so a skipped test leaves no trace.
    for (const char* need : {kCupsd, kPdfBackend, kPdfPpd}) {
        if (!fs::exists(need)) {
            reason_ = std::string(need) + " is missing (cups, printer-driver-cups-pdf)";
            return false;
        }
    }
    if (!HaveProgram("lpadmin") || !fs::is_directory(kSystemConfig)) {
        reason_ = "lpadmin is missing (cups-client)";
        return false;
    }
    // A short folder of its own: the socket's path must stay short.
    char pattern[] = "/tmp/penwick-cups-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        reason_ = "no scratch folder for the print system";
        return false;
    }
    folder_ = pattern;
    chmod(folder_.c_str(), 0755);  // the filters run as the print system's own user
    for (const char* sub : {"etc", "spool", "cache", "state", "log", "pdf"}) fs::create_directories(folder_ + "/" + sub);
    fs::create_directories(folder_ + "/tmp");
    chmod((folder_ + "/tmp").c_str(), 01777);
    socket_ = folder_ + "/cups.sock";
    pdfFolder_ = folder_ + "/pdf";
    // The process id keeps test processes running side by side apart: process 4321 gets the queue
    // PenwickTestPdf4321.
    queue_ = "PenwickTestPdf" + std::to_string(getpid());

    // Listening on the socket path alone opens no network port; the open /admin location and
    // policy let lpadmin add the queue without a login.
    WriteText(folder_ + "/etc/cupsd.conf",
              "Listen " + socket_ + "\n"
              "LogLevel warn\nBrowsing No\nWebInterface No\nDefaultAuthType None\n"
              "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
              "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n"
              "<Policy default>\n  <Limit All>\n    Order deny,allow\n    Allow all\n  </Limit>\n</Policy>\n");
    WriteText(folder_ + "/etc/cups-files.conf",
              "ServerRoot " + folder_ + "/etc\n"
              "RequestRoot " + folder_ + "/spool\n"
              "TempDir " + folder_ + "/tmp\n"
              "CacheDir " + folder_ + "/cache\n"
              "StateDir " + folder_ + "/state\n"
              "AccessLog " + folder_ + "/log/access_log\n"
              "ErrorLog " + folder_ + "/log/error_log\n"
              "PageLog " + folder_ + "/log/page_log\n"
              "ServerBin /usr/lib/cups\nDataDir /usr/share/cups\nSystemGroup root\n");
    // The PDF back end reads the settings of its queue by the queue's name
    // from the system's folder only; this one sends the files here.
    queueConfig_ = std::string(kSystemConfig) + "/cups-pdf-" + queue_ + ".conf";
    WriteText(queueConfig_, "Out " + pdfFolder_ + "\nAnonDirName " + pdfFolder_ + "\n");

    const int pid = fork();
    if (pid < 0) {
        reason_ = "cupsd could not be started";
        return false;
    }
    // The early messages of cupsd go to a file that Start quotes on failure. With -f cupsd stays
    // in the foreground, so the forked process id remains the server's. If execl returns, _exit
    // skips the exit handlers inherited from the test.
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open((folder_ + "/log/cupsd.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in >= 0) dup2(in, 0);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        const std::string conf = folder_ + "/etc/cupsd.conf", files = folder_ + "/etc/cups-files.conf";
        execl(kCupsd, kCupsd, "-f", "-c", conf.c_str(), "-s", files.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    pid_ = pid;
    // The wait ends when the socket appears or when cupsd has exited, so a bad configuration does
    // not cost the full 60 s; the second look at the socket tells the two apart.
    if (!WaitFor([&] { return fs::exists(socket_) || waitpid(pid_, nullptr, WNOHANG) == pid_; }, 60) ||
        !fs::exists(socket_)) {
        reason_ = "cupsd did not start: " + ReadText(folder_ + "/log/cupsd.out") + ErrorLog();
        return false;
    }
    const std::string env = "CUPS_SERVER=" + ShellQuote(socket_) + " ";
    // Rendered through cairo, the text of the PDF that arrives still reads
    // as text (the other renderers lose the fonts' character maps).
    CommandResult added = RunCommand(env + "lpadmin -p " + queue_ + " -E -v cups-pdf:/" + queue_ + " -o pdftops-renderer-default=pdftocairo -P " +
                                         std::string(kPdfPpd) + " 2>&1",
                                     120);
    if (added.exitCode != 0) {
        reason_ = "the PDF queue could not be added: " + added.output + ErrorLog();
        return false;
    }
    return true;
}

std::vector<std::string> TCupsServer::Pdfs() const {
    std::vector<std::string> files;
    std::error_code ec;
    if (pdfFolder_.empty() || !fs::is_directory(pdfFolder_, ec)) return files;
    for (const auto& e : fs::directory_iterator(pdfFolder_, ec))
        if (e.path().extension() == ".pdf") files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> TCupsServer::WaitForPdfs(size_t count, int timeLimitSeconds) const {
    // The list is read afresh after the wait, whether or not it succeeded. With count 0 and no
    // files the condition holds at once.
    WaitFor(
        [&] {
            std::vector<std::string> files = Pdfs();
            if (files.size() < count) return false;
            return std::all_of(files.begin(), files.end(), CompletePdf);
        },
        timeLimitSeconds);
    return Pdfs();
}

std::string TCupsServer::ErrorLog() const { return folder_.empty() ? "" : ReadText(folder_ + "/log/error_log"); }

void TCupsServer::Stop() {
    // A pid of -1 must not reach kill, where it means every process the caller may signal.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // waitpid also reaps the server, so no zombie stays behind. After 30 s SIGKILL follows,
        // which a process cannot ignore, so the second wait may block.
        if (!WaitFor([&] { return waitpid(pid_, nullptr, WNOHANG) == pid_; }, 30)) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }
    std::error_code ec;
    if (!queueConfig_.empty()) fs::remove(queueConfig_, ec);
    if (!queue_.empty()) fs::remove("/var/log/cups/cups-pdf-" + queue_ + "_log", ec);
    if (!folder_.empty()) fs::remove_all(folder_, ec);
    queueConfig_.clear();
    folder_.clear();
}

}  // namespace testsupport
