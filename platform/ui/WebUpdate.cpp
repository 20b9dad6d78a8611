/*
 * Runs an update from the question to the user up to the replaced program folder. Execute fetches
 * the information text and its signature, verifies and parses them, downloads the archive,
 * compares its digest and hands it to Install. Fetch and Download are both thin layers over Get,
 * which differ in where the bytes go: a string or a file. Get waits in a nested event loop, so the
 * calls look synchronous while the application's events still run. Failures travel back as false
 * with a reason, which Execute shows and logs.
 */
#include "platform/ui/WebUpdate.h"

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProgressDialog>
#include <QSaveFile>
#include <QSslConfiguration>
#include <QTimer>

#include "platform/ui/Dialogs.h"
#include "platform/ui/IniFile.h"
#include "platform/ui/ProgramVersion.h"
#include "platform/ui/UpdateInfo.h"

namespace ui {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

std::string ReadSmallFile(const std::string& name, int64_t limit) {
    QFile f(Q(name));
    // A file that cannot be opened, is too large or is empty gives the same "", which Execute
    // reports as a missing key.
    if (!f.open(QIODevice::ReadOnly) || f.size() > limit) return "";
    return f.readAll().toStdString();
}

}  // namespace

TWebUpdate::TWebUpdate() {
    InfoAddress = TInstallSettings().Read("UpdateURL");
    PublicKeyFile = ProgramFolder() + "/update-key.pem";
    CurrentVersion = ProgramVersion();
    InstallFolder = ProgramFolder();
    LogFile = UserConfigFolder() + "/penwick/WUPDATE.LOG";
}

namespace {

// One GET over HTTPS: no redirect to a less safe address, the time limit
// without progress, at most limit bytes; the body goes to sink.
bool Get(const std::string& address, int64_t limit, int timeoutMs, const QList<QSslCertificate>& extraCa,
         const std::function<bool(const QByteArray&)>& sink,
         const std::function<void(int64_t, int64_t)>& progress, std::string& reason) {
    if (!IsHttpsAddress(address)) {
        reason = "the address is not an HTTPS address";
        return false;
    }
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(Q(address))};
    // From an HTTPS address this policy follows redirects to HTTPS only, so the check above holds
    // for later hops too.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(timeoutMs);
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // Added to the default authorities, not put in their place.
    if (!extraCa.isEmpty()) ssl.addCaCertificates(extraCa);
    request.setSslConfiguration(ssl);
    QNetworkReply* reply = manager.get(request);
    int64_t received = 0;
    bool failed = false;
    std::string failure;
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::readyRead, [&] {
        QByteArray chunk = reply->readAll();
        received += chunk.size();
        // Counted before the sink is called, so the sink never gets more than limit bytes in
        // total.
        if (received > limit) {
            failed = true;
            failure = "the download is larger than announced";
            // Aborting makes the reply emit finished, which ends the loop below.
            reply->abort();
            return;
        }
        if (!sink(chunk)) {
            failed = true;
            failure = "the download cannot be stored";
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, [&](qint64 r, qint64 total) {
        if (!progress || failed) return;
        // A failing progress handler ends the transfer with its message; the
        // exception never unwinds through the network code.
        try {
            progress(r, total);
        } catch (const std::exception& e) {
            failed = true;
            failure = e.what();
            reply->abort();
        } catch (...) {
            failed = true;
            failure = "the progress handler failed";
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // An outer limit too, in case the transfer timeout does not fire.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, reply, &QNetworkReply::abort);
    // With timeoutMs 30000 this is 121000 ms, counted from the start and not renewed by progress.
    guard.start(timeoutMs * 4 + 1000);
    // A reply that has already finished would not emit finished again, and the loop would have
    // nothing to end it.
    if (!reply->isFinished()) loop.exec();
    // Bytes may still be buffered when the reply finishes; they pass the same limit and sink.
    if (!failed && reply->bytesAvailable() > 0) {
        QByteArray rest = reply->readAll();
        received += rest.size();
        if (received > limit) {
            failed = true;
            failure = "the download is larger than announced";
        } else if (!sink(rest)) {
            failed = true;
            failure = "the download cannot be stored";
        }
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // An own failure comes first: abort also sets a reply error, whose general text would
    // otherwise hide the real cause.
    if (!failed && reply->error() != QNetworkReply::NoError) {
        failed = true;
        failure = reply->errorString().toStdString();
    } else if (!failed && status != 200) {
        failed = true;
        failure = "the server answered " + std::to_string(status);
    }
    reply->deleteLater();
    // The sink may have received part of a body by now, so what it stored must not be used after
    // false.
    if (failed) reason = failure;
    return !failed;
}

}  // namespace

bool TWebUpdate::Fetch(const std::string& address, int64_t limit, std::string& body, std::string& reason) {
    body.clear();
    return Get(
        address, limit, TimeoutMs, ExtraCaCertificates,
        [&](const QByteArray& chunk) {
            body.append(chunk.constData(), static_cast<size_t>(chunk.size()));
            // Storing in memory always goes on; the limit is what bounds the string.
            return true;
        },
        nullptr, reason);
}

bool TWebUpdate::Download(const std::string& address, int64_t limit, const std::string& fileName,
                          std::string& reason) {
    QFile file(Q(fileName));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        reason = "the download cannot be stored";
        return false;
    }
    bool ok = Get(
        address, limit, TimeoutMs, ExtraCaCertificates,
        [&](const QByteArray& chunk) { return file.write(chunk) == chunk.size(); }, OnProgress, reason);
    // QFile buffers its writes, so an error may show only when the rest is flushed.
    if (ok && !file.flush()) {
        ok = false;
        reason = "the download cannot be stored";
    }
    file.close();
    // No partial file stays behind.
    if (!ok) QFile::remove(Q(fileName));
    return ok;
}

// Unpacks into a sibling folder and swaps by two renames, so the installation stays untouched
// until the whole archive has been unpacked. Each failure before or during the swap removes the
// new folder again.
bool TWebUpdate::Install(const std::string& archiveFile, std::string& reason) {
    // Drops a final slash, without which the suffixes would name entries inside the folder:
    // "/opt/app/" becomes "/opt/app" and then "/opt/app.new".
    const QString install = QDir::cleanPath(Q(InstallFolder));
    const QString fresh = install + QStringLiteral(".new");
    const QString old = install + QStringLiteral(".old");
    // Leftovers of an interrupted run would otherwise mix with the new files.
    QDir(fresh).removeRecursively();
    if (!QDir().mkpath(fresh)) {
        reason = "the new folder cannot be created";
        return false;
    }
    std::string why;
    bool unpacked = false;
    if (!Unpack) {
        why = "no unpacker is set";
    } else {
        try {
            unpacked = Unpack(archiveFile, fresh.toStdString(), why);
        } catch (const std::exception& e) {
            why = e.what();
        }
    }
    if (!unpacked) {
        reason = "the release archive cannot be unpacked (" + why + ")";
        QDir(fresh).removeRecursively();
        return false;
    }
    // The rename needs the name to be free.
    QDir(old).removeRecursively();
    if (!QDir().rename(install, old)) {
        QDir(fresh).removeRecursively();
        reason = "the installation cannot be replaced";
        return false;
    }
    if (!QDir().rename(fresh, install)) {
        // The installation has already moved aside here, so this tries to bring it back under its
        // name.
        QDir().rename(old, install);
        QDir(fresh).removeRecursively();
        reason = "the installation cannot be replaced";
        return false;
    }
    // The result does not matter: a folder that stays is removed by the next Install.
    QDir(old).removeRecursively();
    return true;
}

void TWebUpdate::Log(const std::string& result) {
    const QString name = Q(LogFile);
    QDir().mkpath(QFileInfo(name).absolutePath());
    QFile log(name);
    // A log that cannot be written is skipped without affecting the update's result.
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append)) return;
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("MM/dd/yyyy hh:mm:ss"));
    log.write((stamp + QStringLiteral(" ") + Q(result) + QStringLiteral("\n")).toUtf8());
}

std::string TWebUpdate::Execute() {
    // The exits of Execute go through this, so the log line and the returned text are the same.
    auto finish = [this](const std::string& result) {
        Log(result);
        return result;
    };
    if (MessageDlg("Connect to the Internet to check for a newer version of " + ProgramName + "?", mtConfirmation,
                   mbYes | mbNo) != mrYes) {
        return finish("Cancelled");
    }
    std::string reason, info, signature;
    TUpdateInfo update;
    const std::string key = ReadSmallFile(PublicKeyFile, kUpdateSignatureLimit);
    // The comma expression stores the reason and yields false. Once ok is false the later steps
    // are skipped, so the reason shown is that of the first failure.
    bool ok = !InfoAddress.empty() || (reason = "no update address is set", false);
    ok = ok && (!key.empty() || (reason = "the update key is missing", false));
    ok = ok && Fetch(InfoAddress, kUpdateInfoLimit, info, reason);
    ok = ok && Fetch(InfoAddress + ".sig", kUpdateSignatureLimit, signature, reason);
    // Verification comes before parsing and covers the very bytes that are parsed next, so no
    // field is used from a text whose signature failed.
    ok = ok && VerifyDetachedSignature(info, signature, key, reason);
    ok = ok && ParseUpdateInfo(info, update, reason);
    if (!ok) {
        MessageDlg("Could not check for updates: " + reason, mtError, Btn(mbOK));
        return finish("Could not check for updates: " + reason);
    }
    // An equal or older version offered by the server ends here, so the installation is never
    // downgraded.
    if (CompareVersions(update.Version, CurrentVersion) <= 0) {
        MessageDlg("You have the latest version of " + ProgramName + ".", mtInformation, Btn(mbOK));
        return finish("Latest version " + CurrentVersion);
    }
    std::string text = "Version " + update.Version + " of " + update.Date + " is available.";
    if (!update.Notes.empty()) text += "\n\n" + update.Notes;
    // Index 0 is Install; any other value, Close included, declines.
    if (Dialogs().Choose(Caption, text, {"Install", "Close"}) != 0) {
        return finish("Version " + update.Version + " available, not installed");
    }
    const std::string download = QDir::cleanPath(Q(InstallFolder)).toStdString() + ".download";
    QProgressDialog progress(QStringLiteral("Downloading version %1...").arg(Q(update.Version)), QString(), 0, 100);
    progress.setWindowTitle(Q(Caption));
    progress.setMinimumDuration(500);
    auto previous = OnProgress;
    // The default handler refers to the local progress window, so the previous one must be put
    // back before this function returns. A handler set by the caller is used instead.
    if (!OnProgress) {
        OnProgress = [&progress](int64_t received, int64_t total) {
            // The total is not positive while the size is unknown, and the bar then stays at 0; 50
            // of 200 bytes gives 25.
            progress.setValue(total > 0 ? static_cast<int>(received * 100 / total) : 0);
        };
    }
    // The signed size serves as the limit. A shorter file passes this step and is caught by the
    // digest.
    const bool downloaded = Download(update.Archive, update.Size, download, reason);
    OnProgress = previous;
    progress.reset();
    if (!downloaded) {
        MessageDlg("The update could not be downloaded: " + reason, mtError, Btn(mbOK));
        return finish("Download failed: " + reason);
    }
    // The expected digest comes from the signed information, which ties the archive to the
    // signature. An unreadable file gives "", which cannot equal 64 digits and is refused as well.
    if (Sha256OfFile(download) != update.SHA256) {
        QFile::remove(Q(download));
        const std::string message = "The downloaded update does not match its digest and was deleted.";
        MessageDlg(message, mtError, Btn(mbOK));
        return finish(message);
    }
    ok = Install(download, reason);
    // The archive is deleted whether or not the installation succeeded.
    QFile::remove(Q(download));
    if (!ok) {
        MessageDlg("The update could not be installed: " + reason, mtError, Btn(mbOK));
        return finish("Install failed: " + reason);
    }
    MessageDlg(ProgramName + " was updated to version " + update.Version +
                   ". The new version starts at the next program start.",
               mtInformation, Btn(mbOK));
    return finish("Installed version " + update.Version);
}

}  // namespace ui
