/*
 * Reads and writes typed settings in an ini file, with TIniDocument doing the text work. Nothing
 * is cached: a read loads the file and replays pending changes on it. A write is a function that
 * edits a document; Modify queues it during a batch and otherwise hands it to Apply. Apply locks,
 * loads, runs the changes and replaces the file, so the edits land on the file's present content
 * and not on an old copy.
 */
#include "platform/ui/IniFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/os/FileSystem.h"
#include "platform/os/WholeFiles.h"
#include "platform/rtl/Exceptions.h"
#include "platform/ui/QtText.h"
#include "platform/rtl/ScopeGuard.h"

namespace ui {

namespace {

constexpr int kLockWaitMs = 5000;
// A settings file larger than this is not ours: it reads as empty.
constexpr int64_t kMaxSettingsBytes = 16 << 20;

// The exclusive lock of "<settings file>.lock", held while the object lives.
// The lock file is only a name to lock: it is never written nor synced, and
// the lock goes with the open file (also when the process dies).
class TSettingsLock {
public:
    // Does not report failure itself: if the file cannot be opened or the wait runs out, held_
    // stays false and the caller has to ask Held().
    explicit TSettingsLock(const std::string& settingsFile) {
        os::TOpenMode mode;
        mode.Access = os::TAccess::ReadWrite;
        mode.Disposition = os::TDisposition::CreateOrOpen;
        mode.NoFollow = true;
        file_ = os::FileSystem().OpenFile(settingsFile + ".lock", mode);
        if (!file_) return;
        // The steady clock keeps the wait at five seconds even if the system time is changed
        // meanwhile.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLockWaitMs);
        // The lock is tried before the time is checked, so at least one attempt is made, then one
        // about every 5 ms.
        while (!(held_ = file_->Lock(os::TLockKind::Exclusive, 0, 1))) {
            if (std::chrono::steady_clock::now() >= until) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    bool Held() const { return held_; }

private:
    std::unique_ptr<os::TOSFile> file_;
    bool held_ = false;
};

}  // namespace

// Accepts blanks around the number and one sign; value is left untouched when false is returned.
bool TryParseIniInteger(const std::string& text, int32_t& value) {
    size_t i = 0, end = text.size();
    while (i < end && (text[i] == ' ' || text[i] == '\t')) ++i;
    while (end > i && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    bool negative = false;
    if (i < end && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    // Rejects empty or blank text and a sign with no digits after it.
    if (i == end) return false;
    int64_t n = 0;
    for (; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        n = n * 10 + (text[i] - '0');
        // One more than INT32_MAX has to pass here, because "-2147483648" is valid. Stopping at
        // this point also keeps a long row of digits from overflowing n.
        if (n > 2147483648LL) return false;
    }
    if (negative) n = -n;
    // Turns away 2147483648 without a minus sign, which the loop let through.
    if (n > INT32_MAX || n < INT32_MIN) return false;
    value = static_cast<int32_t>(n);
    return true;
}

std::string UserConfigFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // Only an absolute path is taken; an unset, empty or relative one falls back to .config in the
    // home folder. "/cfg//" becomes "/cfg", while "/" stays.
    if (xdg != nullptr && xdg[0] == '/') {
        std::string folder = xdg;
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        return folder;
    }
    return QDir::homePath().toStdString() + "/.config";
}

std::string ProgramFolder() {
    if (QCoreApplication::instance() != nullptr) return QCoreApplication::applicationDirPath().toStdString();
    // applicationDirPath needs an application object, so before there is one the link to the
    // running executable is resolved instead.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath().toStdString();
}

TIniFile::TIniFile(std::string fileName) : fileName_(std::move(fileName)) {}

// A file that cannot be read gives an empty document, so reads then return their defaults.
TIniDocument TIniFile::ReadDocument(const std::string& fileName) {
    std::string bytes;
    if (!os::ReadWholeFile(fileName, kMaxSettingsBytes, bytes)) return TIniDocument();
    return TIniDocument(bytes);
}

TIniDocument TIniFile::Load() const { return ReadDocument(fileName_); }

void TIniFile::Modify(const std::function<void(TIniDocument&)>& change) {
    if (batching_) {
        pending_.push_back(change);
        return;
    }
    Apply({change});
}

void TIniFile::Apply(const std::vector<std::function<void(TIniDocument&)>>& changes) {
    // A batch without writes creates neither the folder nor the lock file.
    if (changes.empty()) return;
    const QString folder = QFileInfo(Q(fileName_)).absolutePath();
    // The folder has to exist before the lock, whose file is created inside it.
    if (!os::ForceFolders(folder.toStdString())) throw rtl::EFCreateError::ForFile(fileName_);
    const TSettingsLock lock(fileName_);
    if (!lock.Held()) throw rtl::EFCreateError::ForFile(fileName_);
    // Loaded only once the lock is held; a copy read earlier could miss another writer's change
    // and undo it.
    TIniDocument document = LoadForWrite();
    const std::string before = document.Text();
    for (const auto& change : changes) change(document);
    const std::string after = document.Text();
    if (after == before) return;  // nothing changed: the file stays as it is
    if (!os::ReplaceWholeFile(fileName_, after)) throw rtl::EFCreateError::ForFile(fileName_);
}

// Gathers the writes so that they cost one lock and at most one replacement of the file. An inner
// batch just joins the outer one, which applies everything at its end.
void TIniFile::Batch(const std::function<void()>& writes) {
    if (batching_) {
        writes();
        return;
    }
    batching_ = true;
    auto finish = [this] {
        batching_ = false;
        std::vector<std::function<void(TIniDocument&)>> changes;
        // The queue is emptied and batching_ cleared before Apply, so if Apply throws, later
        // writes neither stay queued nor repeat these changes.
        changes.swap(pending_);
        Apply(changes);
    };
    rtl::TFinally done{finish};
    writes();
}

// Replaying the queue lets code inside a batch read back what it has just written. Each call loads
// and parses the file again.
TIniDocument TIniFile::Current() const {
    TIniDocument document = Load();
    for (const auto& change : pending_) change(document);
    return document;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& ident, const std::string& def) const {
    std::optional<std::string> v = Current().Value(section, ident);
    // A key present with nothing after "=" returns the empty string; def is for a missing key
    // only.
    return v ? *v : def;
}

void TIniFile::WriteString(const std::string& section, const std::string& ident, const std::string& value) {
    // The strings are captured by copy because a batched change runs after this call has returned.
    // It may run several times, once for each read in the batch and again in Apply.
    Modify([=](TIniDocument& d) { d.SetValue(section, ident, value); });
}

int32_t TIniFile::ReadInteger(const std::string& section, const std::string& ident, int32_t def) const {
    std::optional<std::string> v = Current().Value(section, ident);
    int32_t n = 0;
    // Text that is not a whole number in range, such as "12abc", counts as missing and gives def.
    return (v && TryParseIniInteger(*v, n)) ? n : def;
}

void TIniFile::WriteInteger(const std::string& section, const std::string& ident, int32_t value) {
    WriteString(section, ident, std::to_string(value));
}

bool TIniFile::ReadBool(const std::string& section, const std::string& ident, bool def) const {
    std::optional<std::string> v = Current().Value(section, ident);
    int32_t n = 0;
    // Any number but 0 is true; a word such as "true" does not parse and gives def.
    return (v && TryParseIniInteger(*v, n)) ? n != 0 : def;
}

void TIniFile::WriteBool(const std::string& section, const std::string& ident, bool value) {
    WriteString(section, ident, value ? "1" : "0");
}

bool TIniFile::ValueExists(const std::string& section, const std::string& ident) const {
    return Current().Value(section, ident).has_value();
}

bool TIniFile::SectionExists(const std::string& section) const { return Current().SectionExists(section); }

void TIniFile::EraseSection(const std::string& section) {
    Modify([=](TIniDocument& d) { d.EraseSection(section); });
}

void TIniFile::DeleteKey(const std::string& section, const std::string& ident) {
    Modify([=](TIniDocument& d) { d.DeleteKey(section, ident); });
}

std::vector<std::string> TIniFile::ReadSections() const { return Current().Sections(); }

// Returns the key names of the section, not their values.
std::vector<std::string> TIniFile::ReadSection(const std::string& section) const { return Current().Keys(section); }

std::string TRegistryIniFile::FileNameFor(const std::string& storeName) {
    // The lower-case name serves for both folder and file: "Penwick" gives "penwick/penwick.ini"
    // under the config folder.
    std::string lower = QString::fromStdString(storeName).toLower().toStdString();
    return UserConfigFolder() + "/" + lower + "/" + lower + ".ini";
}

TRegistryIniFile::TRegistryIniFile(const std::string& storeName) : TIniFile(FileNameFor(storeName)) {}

TFallbackIniFile::TFallbackIniFile(std::string userFile, std::string fallbackFile)
    : TIniFile(std::move(userFile)), fallback_(std::move(fallbackFile)) {}

TIniDocument TFallbackIniFile::Load() const {
    // The test is for existence alone: once the user's file is there, the fallback is ignored
    // entirely, even for keys the user's file lacks.
    if (os::FileExists(FileName())) return ReadDocument(FileName());
    return ReadDocument(fallback_);
}

// A write starts from the same document that reads see, fallback values included.
TIniDocument TFallbackIniFile::LoadForWrite() const { return Load(); }

TInstallSettings::TInstallSettings(std::string fileName) : file_(std::move(fileName)) {}

std::string TInstallSettings::Read(const std::string& ident, const std::string& def) const {
    // Lookups are confined to the "Installation" section; a missing file or key gives def.
    return file_.ReadString("Installation", ident, def);
}

}  // namespace ui
