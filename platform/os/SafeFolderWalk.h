#pragma once
// The one safe walk to a folder for writing what an archive or a backup names:
// a base folder the caller chose (it may be reached through links, and is made
// with its parents when missing), then each folder step below it opened
// relative to the one before with O_NOFOLLOW, so a step that is a link is
// refused and a link swapped in after a check is never followed. The folders
// made on the way are remembered so that a failed write can remove them again.
// One object per walk, one thread.
#include "platform/os/FileSystem.h"

#include <memory>
#include <string>
#include <vector>

namespace os {

class TSafeFolderWalk {
public:
    enum class TResult { Ok, Link, Failed };

    TSafeFolderWalk() = default;
    TSafeFolderWalk(const TSafeFolderWalk&) = delete;
    TSafeFolderWalk& operator=(const TSafeFolderWalk&) = delete;

    // Opens base (empty: the working folder), then steps (single names, none
    // "." or "..") below it. With create, missing folders are made. Link: a
    // step is a symbolic link (nothing below it is touched); Failed: a folder is
    // missing or cannot be made or opened (last error set). FailedPath names the
    // step in either case.
    TResult Open(const std::string& base, const std::vector<std::string>& steps, bool create);

    // The folder reached by a successful Open.
    TOSFolder& Folder() { return *folder_; }
    // The path of the folder reached: base and the steps joined by "/".
    const std::string& Path() const { return path_; }
    const std::string& FailedPath() const { return failedPath_; }
    // Removes the folders this walk made, innermost first, as far as they are empty.
    void RemoveCreatedFolders();
    bool MadeFolders() const { return !created_.empty(); }

private:
    std::unique_ptr<TOSFolder> folder_;
    std::string path_;
    std::string failedPath_;
    std::vector<std::string> created_;  // full paths, outermost first
};

}  // namespace os
