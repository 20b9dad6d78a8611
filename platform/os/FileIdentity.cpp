#include "platform/os/FileIdentity.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>

#include "platform/os/FileNames.h"
#include "platform/os/OSError.h"

namespace os {

TFileIdentity PhysicalFileIdentity(const std::string& name) {
    TFileIdentity identity;
    if (name.empty()) {
        SetOSError(OS_ERROR_PATH_NOT_FOUND);
        return identity;
    }
    const std::string converted = AnsiToNativeName(name);
    if (converted.size() >= PATH_MAX) {
        SetOSError(OS_ERROR_FILENAME_EXCED_RANGE);
        return identity;
    }
    std::string native;
    if (!ResolveNativePath(converted, native)) {
        SetOSError(OS_ERROR_FILE_NOT_FOUND);
        return identity;
    }
    struct stat st;
    if (::stat(native.c_str(), &st) != 0) {
        SetOSErrorFromErrno(errno);
        return identity;
    }
    identity.Device = uint64_t(st.st_dev);
    identity.Inode = uint64_t(st.st_ino);
    identity.Known = true;
    return identity;
}

}  // namespace os
