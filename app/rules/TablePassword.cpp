/*
 * Changes one value of the installation settings by loading the file, setting the value in the
 * parsed document and replacing the file as a whole. Failures end in Fail, whose message carries
 * the path but not the password.
 */
#include "app/rules/TablePassword.h"

#include "platform/os/FileSystem.h"
#include "platform/rtl/Exceptions.h"
#include "platform/ui/IniDocument.h"

namespace penwick {

namespace {

[[noreturn]] void Fail(const std::string& file, const std::string& what) {
    throw rtl::Exception("The installation settings " + file + " " + what + ".");
}

std::string ReadWhole(const std::string& path) {
    auto file = os::FileSystem().OpenFile(path, os::TOpenMode{});
    if (!file) return std::string();
    const int64_t size = file->Size();
    // The size limit is 65536 bytes. A short read is refused as well, so a truncated text is not
    // written back over the full file.
    if (size < 0 || size > 64 * 1024) Fail(path, "cannot be read");
    std::string text(size_t(size), '\0');
    if (size > 0 && file->ReadAt(0, text.data(), size) != size) Fail(path, "cannot be read");
    return text;
}

}  // namespace

void KeepTablePassword(const std::string& installFile, const std::string& password) {
    ui::TIniDocument doc(ReadWhole(installFile));
    doc.SetValue("Installation", "TablePassword", password);
    const std::string text = doc.Text();
    const size_t slash = installFile.rfind('/');
    // The temporary file goes into the target's own folder so that the rename stays within one
    // file system. A path without "/" uses ".".
    const std::string folder = slash == std::string::npos ? "." : installFile.substr(0, slash);
    if (!os::ForceFolders(folder)) Fail(installFile, "cannot be written (no folder)");
    std::string temp;
    auto file = os::CreateTempFile(folder, ".install-", temp);
    if (!file) Fail(installFile, "cannot be written");
    // The mode is set before the password is written, and the chain stops at the first step that
    // fails. The file is then closed before the rename.
    const bool ok = file->SetMode(0600) &&
                    file->WriteAt(0, text.data(), int64_t(text.size())) == int64_t(text.size()) && file->Sync();
    file.reset();
    if (!ok || !os::FileSystem().Rename(temp, installFile, true)) {
        os::FileSystem().Remove(temp);
        Fail(installFile, "cannot be written");
    }
    os::FileSystem().SyncFolder(folder);
}

}  // namespace penwick
