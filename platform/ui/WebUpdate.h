#pragma once
// The web update. Execute() asks before connecting, fetches the update
// information file and its detached signature (the address with ".sig"
// appended) over HTTPS only, with certificate checks and a time limit, and
// verifies the signature against the public key shipped with the program.
// When the offered version is newer it offers "Install": the release archive is
// downloaded beside the installation (at most the information's Size bytes),
// its SHA-256 compared with the information's, and only then unpacked by
// Unpack (the program binds the archive component) into a new folder beside
// the installation, which replaces the installation by rename. An archive that fails a check is deleted and
// reported; nothing of it is unpacked or run. The new version starts at the
// next program start. Each run appends one line to the log. Every question and
// message goes through IDialogs. Main thread only (runs nested event loops).
#include <cstdint>
#include <functional>
#include <string>

#include <QList>
#include <QSslCertificate>

namespace ui {

class TWebUpdate {
public:
    std::string Caption = "Penwick Update";
    std::string ProgramName = "Penwick";
    // The information file's address (an installation setting, UpdateURL).
    std::string InfoAddress;
    // The PEM public key that signs the information file.
    std::string PublicKeyFile;
    // The running program's version "a.b.c.d".
    std::string CurrentVersion;
    // The folder the program is installed in (replaced on install).
    std::string InstallFolder;
    // WUPDATE.LOG in the user's penwick settings folder.
    std::string LogFile;
    int TimeoutMs = 30000;
    // Certificates trusted besides the system's (a test server's).
    QList<QSslCertificate> ExtraCaCertificates;
    std::function<void(int64_t received, int64_t total)> OnProgress;
    // Unpacks the release archive into a new folder; false with the reason
    // when any of it fails. The program binds it to the archive component.
    std::function<bool(const std::string& archiveFile, const std::string& folder, std::string& reason)> Unpack;

    // Defaults from the installation settings and the program's folder.
    TWebUpdate();

    // Runs the whole dialogue; returns the logged result line's text.
    std::string Execute();

    // The steps, for callers and tests: each returns false with the reason.
    bool Fetch(const std::string& address, int64_t limit, std::string& body, std::string& reason);
    bool Download(const std::string& address, int64_t limit, const std::string& fileName, std::string& reason);
    bool Install(const std::string& archiveFile, std::string& reason);

private:
    void Log(const std::string& result);
};

}  // namespace ui
