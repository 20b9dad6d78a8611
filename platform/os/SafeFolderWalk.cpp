/*
 * Walks to a folder in two phases: the base is resolved by path, links allowed, and each step
 * below it is opened through the folder object before it. folder_ holds the current position and
 * is set only while the walk succeeds, so Folder may be used only after Ok. created_ collects what
 * was made, even when a later step fails, for RemoveCreatedFolders to undo.
 */
#include "platform/os/SafeFolderWalk.h"

#include "platform/os/OSError.h"

namespace os {

TSafeFolderWalk::TResult TSafeFolderWalk::Open(const std::string& base, const std::vector<std::string>& steps,
                                                bool create) {
    folder_.reset();
    failedPath_.clear();
    std::string start = base.empty() ? std::string(".") : base;
    while (start.size() > 1 && start.back() == '/') start.pop_back();

    // The base folder and its missing parents, outermost first.
    std::vector<std::string> missing;
    // Climbs until something exists: for "/a/b" with both missing it visits "/a/b", "/a" and "/",
    // then stops. A relative path stops at its first component.
    for (std::string path = start; !path.empty();) {
        TFileStat st;
        if (!FileSystem().Stat(path, st, true)) {
            failedPath_ = path;
            return TResult::Failed;
        }
        if (st.Kind != TFileKind::Missing) break;
        if (!create) {
            failedPath_ = path;
            SetOSError(OS_ERROR_PATH_NOT_FOUND);
            return TResult::Failed;
        }
        missing.insert(missing.begin(), path);
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos) break;
        path = path.substr(0, slash == 0 ? 1 : slash);
    }
    for (const std::string& path : missing) {
        if (!FileSystem().MakeFolder(path, 0777)) {
            failedPath_ = path;
            return TResult::Failed;
        }
        created_.push_back(path);
    }
    folder_ = FileSystem().OpenFolder(start);
    if (!folder_) {
        failedPath_ = start;
        return TResult::Failed;
    }
    path_ = start;
    for (const std::string& step : steps) {
        // With an empty base the paths stay relative without a "./" prefix: steps "a", "b" give
        // "a", then "a/b".
        const std::string next = path_ == "." && base.empty() ? step : path_ + "/" + step;
        TFileStat st;
        if (folder_->Stat(step, st) && st.Kind == TFileKind::Link) {
            failedPath_ = next;
            folder_.reset();
            SetOSError(OS_ERROR_BAD_PATHNAME);
            return TResult::Link;
        }
        bool made = false;
        auto inner = folder_->OpenFolder(step, create, made);
        // Recorded before the result is checked, so a folder that was made but could not be opened
        // is still removed later.
        if (made) created_.push_back(next);
        if (!inner) {
            // Catches a link that appeared after the Stat above. The error is read before anything
            // else runs that might change it.
            const bool link = GetOSError() == OS_ERROR_BAD_PATHNAME;
            failedPath_ = next;
            folder_.reset();
            return link ? TResult::Link : TResult::Failed;
        }
        folder_ = std::move(inner);
        path_ = next;
    }
    return TResult::Ok;
}

void TSafeFolderWalk::RemoveCreatedFolders() {
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) FileSystem().RemoveFolder(*it);
    created_.clear();
}

}  // namespace os
