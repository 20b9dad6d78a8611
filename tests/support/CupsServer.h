#pragma once
// A print system of the test's own: cupsd started on a private local socket
// with its own configuration, spool, cache and log folders (no network
// listener, no browsing), and one PDF queue whose jobs land as PDF files in
// PdfFolder(). A program that should print there gets CUPS_SERVER=Socket()
// in its environment before its first print call (a child process, see
// TChildProcess), and prints on QueueName().
//
// Start() fails, with a reason for GTEST_SKIP, when cupsd, lpadmin or the PDF
// back end is missing or the test does not run as root (the PDF back end runs
// only as root, and reads its queue settings from the system's print
// configuration folder, where the server writes one file for its own queue
// and removes it again). The destructor stops the server it started (by its
// process id) and removes everything it made. One thread.
#include <string>
#include <vector>

namespace testsupport {

class TCupsServer {
public:
    TCupsServer() = default;
    ~TCupsServer();
    TCupsServer(const TCupsServer&) = delete;
    TCupsServer& operator=(const TCupsServer&) = delete;

    // Starts cupsd and adds the PDF queue; waits for each with a generous limit.
    bool Start();
    const std::string& Reason() const { return reason_; }

    const std::string& Socket() const { return socket_; }
    const std::string& QueueName() const { return queue_; }
    const std::string& PdfFolder() const { return pdfFolder_; }

    // The PDF files that arrived so far, sorted by name.
    std::vector<std::string> Pdfs() const;
    // Waits until at least count PDF files arrived and are complete (at most
    // timeLimitSeconds); the files then, or fewer when the time ran out.
    std::vector<std::string> WaitForPdfs(size_t count, int timeLimitSeconds = 60) const;
    // The server's error log, for failure messages.
    std::string ErrorLog() const;

private:
    void Stop();

    std::string folder_, socket_, queue_, pdfFolder_, queueConfig_, reason_;
    int pid_ = -1;
};

}  // namespace testsupport
