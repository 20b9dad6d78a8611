#include "app/rules/InstallSettings.h"

#include <chrono>
#include <memory>
#include <thread>

#include "app/rules/Places.h"
#include "platform/os/FileSystem.h"
#include "platform/os/OSError.h"
#include "platform/os/RandomBytes.h"
#include "platform/rtl/Exceptions.h"
#include "platform/ui/IniDocument.h"
#include "platform/ui/IniFile.h"

namespace penwick {

namespace {

constexpr const char* kSection = "Installation";
constexpr int64_t kMaxFileSize = 64 * 1024;

[[noreturn]] void Fail(const std::string& file, const std::string& what) {
    throw rtl::Exception("The installation settings " + file + " " + what + ".");
}

// The file's text, or false when there is no file.
bool ReadText(const std::string& path, std::string& text) {
    os::TFileStat st;
    if (!os::FileSystem().Stat(path, st, true) || st.Kind == os::TFileKind::Missing) return false;
    if (st.Kind != os::TFileKind::Regular) Fail(path, "are not a file");
    auto file = os::FileSystem().OpenFile(path, os::TOpenMode{});
    if (!file) Fail(path, "cannot be read");
    const int64_t size = file->Size();
    if (size < 0) Fail(path, "cannot be read");
    if (size > kMaxFileSize) Fail(path, "are too large");
    text.assign(size_t(size), '\0');
    if (size > 0 && file->ReadAt(0, text.data(), size) != size) Fail(path, "cannot be read");
    return true;
}

bool Acceptable(const std::string& value) {
    if (value.empty() || value.size() > TInstallSettings::MaxValueLength) return false;
    for (unsigned char c : value)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

struct TKey {
    const char* Name;
    std::string TInstallValues::*Field;
};
constexpr TKey kKeys[] = {{"TablePassword", &TInstallValues::TablePassword},
                          {"EnginePassword", &TInstallValues::EnginePassword},
                          {"AdminPassword", &TInstallValues::AdminPassword}};

// Writes text as the user's file: a temporary file of mode 0600 beside it,
// synced, then renamed into place (replacing only when replace is set).
// False when another process made the file first (and replace is not set).
bool WriteUserFile(const std::string& path, const std::string& text, bool replace) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    if (!os::ForceFolders(folder)) Fail(path, "cannot be made (no folder)");
    std::string temp;
    auto file = os::CreateTempFile(folder, ".install-", temp);
    if (!file) Fail(path, "cannot be made");
    bool ok = file->SetMode(0600) && file->WriteAt(0, text.data(), int64_t(text.size())) == int64_t(text.size()) &&
              file->Sync();
    file.reset();
    if (!ok) {
        os::FileSystem().Remove(temp);
        Fail(path, "cannot be written");
    }
    if (!os::FileSystem().Rename(temp, path, replace)) {
        os::FileSystem().Remove(temp);
        if (!replace && os::FileExists(path)) return false;
        Fail(path, "cannot be written");
    }
    os::FileSystem().SyncFolder(folder);
    return true;
}

// An exclusive lock of the user's file as it is, held while the file is
// completed, so that two programs completing it at once do not each put in
// values of their own and one of them keep values the file no longer holds.
// Null when the file cannot be opened for writing (it is then completed
// without the lock). Waits at most 10 s for another program's lock.
std::unique_ptr<os::TOSFile> LockForCompletion(const std::string& path) {
    os::TOpenMode mode;
    mode.Access = os::TAccess::ReadWrite;
    mode.Disposition = os::TDisposition::OpenExisting;
    mode.NoFollow = true;
    auto file = os::FileSystem().OpenFile(path, mode);
    if (!file) return nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!file->Lock(os::TLockKind::Exclusive, 0, 1)) {
        if (os::GetOSError() != os::OS_ERROR_LOCK_VIOLATION || std::chrono::steady_clock::now() > deadline)
            Fail(path, "cannot be locked");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return file;
}

}  // namespace

bool ParseInstallValues(const std::string& text, TInstallValues& values, std::vector<std::string>& missing) {
    ui::TIniDocument doc(text);
    missing.clear();
    for (const TKey& k : kKeys) {
        std::optional<std::string> v = doc.Value(kSection, k.Name);
        if (!v) {
            missing.push_back(k.Name);
            continue;
        }
        if (!Acceptable(*v)) return false;
        values.*k.Field = *v;
    }
    return true;
}

TInstallSettings::TInstallSettings(std::string installerFile, std::string userFile)
    : installer_(std::move(installerFile)), user_(std::move(userFile)) {}

std::string TInstallSettings::RandomValue() {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string value;
    while (value.size() < GeneratedLength) {
        unsigned char bytes[32];
        if (!os::RandomBytes(bytes, sizeof(bytes))) throw rtl::Exception("No random values can be made.");
        for (unsigned char b : bytes) {
            if (b >= 248) continue;  // 248 = 4 * 62: keeps every character equally likely
            if (value.size() < GeneratedLength) value += kAlphabet[b % 62];
        }
    }
    return value;
}

TInstallValues TInstallSettings::Load() {
    std::string text;
    TInstallValues values;
    std::vector<std::string> missing;
    if (!installer_.empty() && ReadText(installer_, text)) {
        used_ = installer_;
        if (!ParseInstallValues(text, values, missing)) Fail(installer_, "hold an unusable value");
        if (!missing.empty()) Fail(installer_, "hold no " + missing.front());
        return values;
    }
    used_ = user_;
    for (int attempt = 0; attempt < 3; ++attempt) {
        bool exists = ReadText(user_, text);
        if (!exists) text.clear();
        values = TInstallValues();
        if (!ParseInstallValues(text, values, missing)) Fail(user_, "hold an unusable value");
        if (missing.empty()) return values;
        std::unique_ptr<os::TOSFile> lock;
        if (exists && (lock = LockForCompletion(user_))) {
            // Another program may have completed the file while this one waited.
            exists = ReadText(user_, text);
            if (!exists) text.clear();
            values = TInstallValues();
            if (!ParseInstallValues(text, values, missing)) Fail(user_, "hold an unusable value");
            if (missing.empty()) return values;
        }
        ui::TIniDocument doc(text);
        for (const TKey& k : kKeys) {
            if (!(values.*k.Field).empty()) continue;
            values.*k.Field = RandomValue();
            doc.SetValue(kSection, k.Name, values.*k.Field);
        }
        if (WriteUserFile(user_, doc.Text(), exists)) return values;
        // Another program made the file meanwhile: read that one.
    }
    Fail(user_, "cannot be made");
}

TInstallSettings CurrentInstallSettings() {
    return TInstallSettings(ui::ProgramFolder() + "/install.ini", CurrentPlaces().UserInstallFile);
}

}  // namespace penwick
