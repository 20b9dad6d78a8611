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
    // A name spelled as on disk is its own native name: one look at it says
    // all. Only a name that is not there as written is resolved first.
    struct stat st;
    if (::stat(converted.c_str(), &st) == 0) {
        identity.Device = uint64_t(st.st_dev);
        identity.Inode = uint64_t(st.st_ino);
        identity.Known = true;
        return identity;
    }
    std::string native;
    if (!ResolveNativePath(converted, native)) {
        SetOSError(OS_ERROR_FILE_NOT_FOUND);
        return identity;
    }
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
