/*
 * Wraps a base file system and makes chosen calls fail, the disk look full or a power cut lose
 * unsynced work. The file system and the files and folders it opens share one TState, whose mutex
 * guards the counters, nodes and log. Opening for change, renaming and removing first note a
 * file's old bytes in a TNode, then run on the base, then log the name change. Syncing a file
 * refreshes its durable bytes and syncing a folder drops its logged names, so CutPower can undo
 * whatever is left.
 */
#include "platform/os/FaultFileSystem.h"

#include "platform/os/OSError.h"

#include <algorithm>
#include <array>
#include <functional>

namespace os {

// What this object knows of one file: its path now and its durable bytes.
struct TFaultFileSystem::TNode {
    // Find compares this as plain text, so every route to a file has to produce the same spelling.
    std::string path;
    // What a power cut puts back: the bytes found at the first touch or at the last successful
    // sync. It is empty for a new file that was never synced.
    std::string durable;
    bool gone = false;  // removed or replaced (and not brought back)
};

namespace {

enum class TNameChange { Created, Renamed, Removed };

// One name change that no sync has made durable yet, with what is needed to undo it. The node is
// null when the name belonged to no regular file.
struct TNameOp {
    TNameChange change;
    std::string path;  // the new name (Created, Renamed) or the old one (Removed)
    std::string from;  // Renamed: the old name
    std::shared_ptr<TFaultFileSystem::TNode> node;
    std::shared_ptr<TFaultFileSystem::TNode> replaced;  // Renamed over an existing file
};

// A trailing slash would give one file two keys: "/data//" becomes "/data", while a lone "/"
// stays.
std::string Clean(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// "/a/b" gives "/a", "/a" gives "/" and a bare "b" gives ".".
std::string Parent(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Leaves out "." so that a file reached through that folder has the same key as one opened
// directly by its bare name.
std::string Join(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder == ".") return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

// Files and folders hold this by shared_ptr and may outlive the file system object, but base is
// only a reference and must outlive them all. The methods take no lock themselves; the caller
// holds the mutex.
struct TFaultFileSystem::TState {
    explicit TState(TFileSystem& b) : base(b) {}
    TFileSystem& base;
    mutable std::mutex mutex;
    // These three arrays are indexed by TFaultOp. failAt holds the absolute call number that is to
    // fail, not a distance, and 0 means none.
    std::array<int, static_cast<size_t>(TFaultOp::Count_)> calls{};
    std::array<int, static_cast<size_t>(TFaultOp::Count_)> failAt{};
    std::array<int32_t, static_cast<size_t>(TFaultOp::Count_)> failError{};
    bool diskFull = false;
    std::vector<std::pair<std::string, int64_t>> freeSpace;  // folder, bytes
    std::vector<std::pair<std::string, bool>> removable;     // folder, flag

    // The value set for the longest folder that holds path, or nullptr.
    template <typename T>
    const T* Setting(const std::vector<std::pair<std::string, T>>& list, const std::string& path) const {
        const T* found = nullptr;
        size_t best = 0;
        const std::string p = Clean(path);
        for (const auto& [folder, value] : list) {
            // The character after the folder must be a slash, so "/data" holds "/data/x" but not
            // "/database". The root already ends in one and needs no such check.
            const bool inside = p == folder || (p.size() > folder.size() && p.compare(0, folder.size(), folder) == 0 &&
                                                (folder.back() == '/' || p[folder.size()] == '/'));
            if (inside && folder.size() >= best) {
                best = folder.size();
                found = &value;
            }
        }
        // Points into the list, so the caller must read the value before it lets go of the lock.
        return found;
    }
    // Raised by each power cut; a file handle that carries an older number is dead.
    uint64_t generation = 0;
    // Counts attempts, including those that an armed failure then stops.
    int writesAndSyncs = 0;
    // The value of writesAndSyncs at which the power goes, or 0 for no trigger.
    int cutPowerAt = 0;
    // Set only by the cut that CutPowerAtNth arms; PowerCut leaves it alone.
    bool powerOff = false;
    // Nodes marked gone stay here until the next cut, because undoing a removal or a rename can
    // bring them back.
    std::vector<std::shared_ptr<TNode>> nodes;
    // Oldest first; CutPower works from the back.
    std::vector<TNameOp> log;

    // Counts a call of op; false (last error set) when it is the one to fail.
    bool Pass(TFaultOp op) {
        const size_t i = static_cast<size_t>(op);
        ++calls[i];
        if (failAt[i] == 0 || calls[i] != failAt[i]) return true;
        // Disarmed before the failure is reported, so a retry of the same operation goes through.
        failAt[i] = 0;
        SetOSError(failError[i]);
        return false;
    }

    std::shared_ptr<TNode> Find(const std::string& path) const {
        // A gone node may have the same path as a newer file, so it must be passed over.
        for (const auto& node : nodes)
            if (!node->gone && node->path == path) return node;
        return nullptr;
    }

    // The bytes of the file at path as they are now; false when it is no file.
    bool ReadNow(const std::string& path, std::string& data) {
        // Goes straight to the base, so this read is not counted and cannot set off a fault.
        TOpenMode mode;
        auto file = base.OpenFile(path, mode);
        if (!file) return false;
        const int64_t size = file->Size();
        if (size < 0) return false;
        data.assign(static_cast<size_t>(size), '\0');
        const int64_t got = file->ReadAt(0, data.data(), size);
        data.resize(got < 0 ? 0 : static_cast<size_t>(got));
        return true;
    }

    // The node of an existing file, made (its bytes taken as durable) when this
    // is the first time it is touched; nullptr when there is no regular file.
    std::shared_ptr<TNode> Track(const std::string& path) {
        if (auto node = Find(path)) return node;
        TFileStat st;
        // Folders and other special entries get no node; their name changes are logged without any
        // bytes to restore.
        if (!base.Stat(path, st, false) || st.Kind != TFileKind::Regular) return nullptr;
        auto node = std::make_shared<TNode>();
        node->path = path;
        // The bytes are read here as they stand, so callers must track a file before they change,
        // replace or remove it.
        if (!ReadNow(path, node->durable)) return nullptr;
        nodes.push_back(node);
        return node;
    }

    // The new node's durable bytes are empty. If only the folder is synced, a cut leaves an empty
    // file; if only the file is synced, the cut removes it, since its name was never durable.
    void Created(const std::string& path) {
        auto node = std::make_shared<TNode>();
        node->path = path;
        nodes.push_back(node);
        log.push_back({TNameChange::Created, path, std::string(), node, nullptr});
    }

    void Renamed(const std::string& from, const std::string& to, std::shared_ptr<TNode> node,
                 std::shared_ptr<TNode> replaced) {
        // Keeps Find from seeing two files at the new path; the log entry still holds the node for
        // the undo.
        if (replaced) replaced->gone = true;
        if (node) node->path = to;
        log.push_back({TNameChange::Renamed, to, from, std::move(node), std::move(replaced)});
    }

    void Removed(const std::string& path, std::shared_ptr<TNode> node) {
        if (node) node->gone = true;
        log.push_back({TNameChange::Removed, path, std::string(), std::move(node), nullptr});
    }

    void FolderSynced(const std::string& folder) {
        // Cleaned so that "dir/" matches what Parent returns. A rename is matched by the folder of
        // its new name.
        const std::string clean = Clean(folder);
        log.erase(std::remove_if(log.begin(), log.end(),
                                 [&](const TNameOp& op) { return Parent(op.path) == clean; }),
                  log.end());
    }

    // Drops what was not durable. Called with the lock held.
    void CutPower() {
        // Every handle opened before this point now fails in Alive, so none can write into the
        // restored files.
        ++generation;
        // Name changes that never reached the device, newest first.
        for (auto it = log.rbegin(); it != log.rend(); ++it) {
            // The order matters: after creating a and renaming it to b, b must first become a
            // again, and only then can a be removed. Starting with the creation would leave a file
            // behind.
            switch (it->change) {
            case TNameChange::Created:
                base.Remove(it->path);
                if (it->node) it->node->gone = true;
                break;
            case TNameChange::Renamed:
                // The name moves back first, which frees the place for the durable bytes of the
                // file that had been overwritten.
                base.Rename(it->path, it->from, true);
                if (it->node) it->node->path = it->from;
                if (it->replaced) {
                    it->replaced->gone = false;
                    it->replaced->path = it->path;
                    WriteWhole(it->path, it->replaced->durable);
                }
                break;
            case TNameChange::Removed:
                if (it->node) {
                    it->node->gone = false;
                    WriteWhole(it->path, it->node->durable);
                }
                break;
            }
        }
        log.clear();
        // Every file keeps only its durable bytes.
        for (const auto& node : nodes)
            if (!node->gone) WriteWhole(node->path, node->durable);
        // What is on the disk now counts as durable, so the next touch of a file starts a fresh
        // node from it.
        nodes.clear();
    }

    // Counts a write or sync; false (the power now cut) when it is the one
    // the trigger waits for, or when the power is off.
    bool PowerStep() {
        // Calls refused while the power is off are not counted.
        if (powerOff) return Off();
        ++writesAndSyncs;
        // With 5 steps counted, CutPowerAtNth(3) sets the trigger to 8: steps 6 and 7 pass, and
        // step 8 cuts the power before doing its own work.
        if (cutPowerAt == 0 || writesAndSyncs != cutPowerAt) return true;
        cutPowerAt = 0;
        CutPower();
        powerOff = true;
        return Off();
    }

    // Returns false so that a caller can set the error and fail in one statement.
    bool Off() const {
        SetOSError(OS_ERROR_IO_DEVICE);
        return false;
    }

    // Works on the base directly, so restoring a file is neither counted nor made to fail by an
    // armed fault.
    void WriteWhole(const std::string& path, const std::string& data) {
        TOpenMode mode;
        mode.Access = TAccess::Write;
        mode.Disposition = TDisposition::CreateOrTruncate;
        if (auto file = base.OpenFile(path, mode)) {
            file->WriteAt(0, data.data(), static_cast<int64_t>(data.size()));
            file->Sync();
        }
    }
};

namespace {

using TState = TFaultFileSystem::TState;
using TNode = TFaultFileSystem::TNode;

// An open file that checks in a fixed order: first whether the handle is alive, then the power
// trigger, then an armed failure, and only then the base file.
class TFaultFile final : public TOSFile {
public:
    // generation_ is read through the member state_, because the parameter has been moved from by
    // then; state_ must therefore stay declared before it.
    TFaultFile(std::shared_ptr<TState> state, std::unique_ptr<TOSFile> file, std::shared_ptr<TNode> node)
        : state_(std::move(state)), file_(std::move(file)), node_(std::move(node)), generation_(state_->generation) {}

    int64_t ReadAt(int64_t offset, void* buffer, int64_t count) override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (!Alive()) return -1;
        return file_->ReadAt(offset, buffer, count);
    }

    int64_t WriteAt(int64_t offset, const void* buffer, int64_t count) override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (!Alive()) return -1;
        // Comes before Pass, so a write that is made to fail still advances the power trigger.
        if (!state_->PowerStep()) return -1;
        if (!state_->Pass(TFaultOp::Write)) return -1;
        if (state_->diskFull) {
            const int64_t size = file_->Size();
            // A full disk still lets existing bytes be overwritten. With size 100, offset 90 and
            // count 20 the room is 10, so 10 bytes are written; at offset 100 the room is 0 and
            // the call fails.
            const int64_t room = std::max<int64_t>(0, std::min(count, size - offset));
            if (room < count) {
                const int64_t done = room > 0 ? file_->WriteAt(offset, buffer, room) : 0;
                SetOSError(OS_ERROR_DISK_FULL);
                // A short write returns its count with the disk-full error already set, so the
                // caller has to compare the count with what it asked for.
                return done > 0 ? done : -1;
            }
        }
        return file_->WriteAt(offset, buffer, count);
    }

    int64_t Size() override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return Alive() ? file_->Size() : -1;
    }

    bool Truncate(int64_t size) override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (!Alive()) return false;
        // Only growth needs space; shrinking works on a full disk. Either change is lost in a
        // power cut unless Sync follows.
        if (state_->diskFull && size > file_->Size()) {
            SetOSError(OS_ERROR_DISK_FULL);
            return false;
        }
        return file_->Truncate(size);
    }

    bool Sync() override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (!Alive()) return false;
        if (!state_->PowerStep()) return false;
        if (!state_->Pass(TFaultOp::Sync)) return false;
        // A failed sync returns here and leaves the earlier durable bytes in force.
        if (!file_->Sync()) return false;
        // The node is null for a file opened just for reading, and a gone node no longer has a
        // name to read from.
        if (node_ && !node_->gone) {
            // Read through a handle of its own: this one may be write-only.
            // The node follows renames, so its path names this file.
            std::string data;
            if (!state_->ReadNow(node_->path, data)) {
                const int64_t size = file_->Size();
                data.assign(static_cast<size_t>(std::max<int64_t>(size, 0)), '\0');
                const int64_t got = file_->ReadAt(0, data.data(), size);
                data.resize(got < 0 ? 0 : static_cast<size_t>(got));
            }
            node_->durable = std::move(data);
        }
        return true;
    }

    bool Stat(TFileStat& stat) override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return Alive() && file_->Stat(stat);
    }
    bool SetMode(uint32_t mode) override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return Alive() && file_->SetMode(mode);
    }
    bool SetModifiedTime(int64_t seconds) override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return Alive() && file_->SetModifiedTime(seconds);
    }
    bool Lock(TLockKind kind, int64_t offset, int64_t length) override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return Alive() && file_->Lock(kind, offset, length);
    }
    bool CanWrite() const override { return file_->CanWrite(); }
    const std::string& Path() const override { return file_->Path(); }

private:
    // Needs no look at powerOff: the power goes off only after a cut has raised the generation,
    // and OpenTracked hands out no new file until it is back on.
    bool Alive() {
        if (generation_ == state_->generation) return true;
        SetOSError(OS_ERROR_INVALID_HANDLE);
        return false;
    }
    std::shared_ptr<TState> state_;
    std::unique_ptr<TOSFile> file_;
    std::shared_ptr<TNode> node_;
    uint64_t generation_;
};

// True even if the file already exists, so such an open still counts as a Create call.
bool Creates(const TOpenMode& mode) { return mode.Disposition != TDisposition::OpenExisting; }

// Opens path through open (the base file system or a base folder) with the
// bookkeeping of the fault file system. Called with the state's lock held.
template <typename TOpen>
std::unique_ptr<TOSFile> OpenTracked(const std::shared_ptr<TState>& state, const std::string& path,
                                     const TOpenMode& mode, TOpen open) {
    // The comma runs Off for its error code and then yields the null pointer.
    if (state->powerOff) return state->Off(), nullptr;
    std::shared_ptr<TNode> node;
    bool existed = false;
    // A plain read changes nothing that a cut could undo, so it is neither tracked nor counted.
    if (mode.Access != TAccess::Read || Creates(mode)) {
        if (Creates(mode) && !state->Pass(TFaultOp::Create)) return nullptr;
        TFileStat st;
        // Asked before open(), after which a new file could not be told from an old one. Track
        // must also read the bytes before the open can truncate them.
        existed = state->base.Stat(path, st, false) && st.Kind != TFileKind::Missing;
        if (existed) node = state->Track(path);
    }
    auto file = open();
    if (!file) return nullptr;
    if (Creates(mode) && !existed) {
        // Logged only once the open has succeeded, so a failed creation leaves nothing to undo.
        state->Created(path);
        node = state->Find(path);
    }
    return std::make_unique<TFaultFile>(state, std::move(file), std::move(node));
}

bool RenameTracked(const std::shared_ptr<TState>& state, const std::string& from, const std::string& to,
                   const std::function<bool()>& rename) {
    if (state->powerOff) return state->Off();
    if (!state->Pass(TFaultOp::Rename)) return false;
    // Both files are read before the rename, since the bytes of the one it overwrites are gone
    // afterwards.
    auto node = state->Track(from);
    auto replaced = state->Track(to);
    if (!rename()) return false;
    state->Renamed(from, to, node, replaced);
    return true;
}

// Works through the wrapped folder but builds joined paths for the bookkeeping, so files reached
// this way share nodes and log with those opened by full path.
class TFaultFolder final : public TOSFolder {
public:
    TFaultFolder(std::shared_ptr<TState> state, std::unique_ptr<TOSFolder> folder)
        : state_(std::move(state)), folder_(std::move(folder)) {}

    std::unique_ptr<TOSFolder> OpenFolder(const std::string& name, bool create, bool& made) override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        made = false;
        if (create) {
            TFileStat st;
            // Only a missing folder counts as a creation; opening an existing one cannot fail
            // here. A new folder is not logged, so a power cut leaves it in place.
            if (folder_->Stat(name, st) && st.Kind == TFileKind::Missing && !state_->Pass(TFaultOp::Create))
                return nullptr;
        }
        auto inner = folder_->OpenFolder(name, create, made);
        if (!inner) return nullptr;
        return std::make_unique<TFaultFolder>(state_, std::move(inner));
    }

    std::unique_ptr<TOSFile> OpenFile(const std::string& name, const TOpenMode& mode) override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return OpenTracked(state_, Clean(Join(folder_->Path(), name)), mode,
                           [&] { return folder_->OpenFile(name, mode); });
    }

    bool Stat(const std::string& name, TFileStat& stat) override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return folder_->Stat(name, stat);
    }

    bool Rename(const std::string& oldName, const std::string& newName) override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        const std::string dir = folder_->Path();
        return RenameTracked(state_, Clean(Join(dir, oldName)), Clean(Join(dir, newName)),
                             [&] { return folder_->Rename(oldName, newName); });
    }

    bool Remove(const std::string& name) override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        const std::string path = Clean(Join(folder_->Path(), name));
        if (state_->powerOff) return state_->Off();
        // Tracked while the bytes can still be read; a power cut before the next folder sync
        // writes them back.
        auto node = state_->Track(path);
        if (!folder_->Remove(name)) return false;
        state_->Removed(path, node);
        return true;
    }

    bool RemoveFolder(const std::string& name) override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return folder_->RemoveFolder(name);
    }

    bool Sync() override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (!state_->PowerStep()) return false;
        if (!state_->Pass(TFaultOp::SyncFolder)) return false;
        if (!folder_->Sync()) return false;
        // Reached only when the base sync succeeded; until then the name changes can still be
        // lost.
        state_->FolderSynced(folder_->Path());
        return true;
    }

    const std::string& Path() const override { return folder_->Path(); }

private:
    std::shared_ptr<TState> state_;
    std::unique_ptr<TOSFolder> folder_;
};

}  // namespace

TFaultFileSystem::TFaultFileSystem(TFileSystem& base) : state_(std::make_shared<TState>(base)) {}

TFaultFileSystem::~TFaultFileSystem() = default;

void TFaultFileSystem::FailNth(TFaultOp op, int n, int32_t error) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    const size_t i = static_cast<size_t>(op);
    // Turns a distance into a call number: after 3 calls, n = 2 gives 5, so the next call passes
    // and the one after it fails. Zero or less disarms the fault.
    state_->failAt[i] = n <= 0 ? 0 : state_->calls[i] + n;
    // Error 0 asks for the usual one: disk full for a write, a device error for the other
    // operations.
    if (error == 0) error = op == TFaultOp::Write ? OS_ERROR_DISK_FULL : OS_ERROR_IO_DEVICE;
    state_->failError[i] = error;
}

int TFaultFileSystem::Calls(TFaultOp op) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->calls[static_cast<size_t>(op)];
}

void TFaultFileSystem::SetDiskFull(bool full) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->diskFull = full;
}

// Leaves the power on, unlike the armed cut: files can be opened again at once, though older
// handles are dead.
void TFaultFileSystem::PowerCut() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->CutPower();
}

void TFaultFileSystem::CutPowerAtNth(int n) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->cutPowerAt = n <= 0 ? 0 : state_->writesAndSyncs + n;
}

int TFaultFileSystem::WritesAndSyncs() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->writesAndSyncs;
}

bool TFaultFileSystem::PowerIsOff() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->powerOff;
}

// Does not revive handles from before the cut; files have to be opened again.
void TFaultFileSystem::PowerOn() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->powerOff = false;
}

std::unique_ptr<TOSFile> TFaultFileSystem::OpenFile(const std::string& path, const TOpenMode& mode) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // The cleaned path is only the tracking key; the base receives the path as it was given.
    return OpenTracked(state_, Clean(path), mode, [&] { return state_->base.OpenFile(path, mode); });
}

std::unique_ptr<TOSFolder> TFaultFileSystem::OpenFolder(const std::string& path) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->powerOff) return state_->Off(), nullptr;
    auto folder = state_->base.OpenFolder(path);
    if (!folder) return nullptr;
    return std::make_unique<TFaultFolder>(state_, std::move(folder));
}

bool TFaultFileSystem::Stat(const std::string& path, TFileStat& stat, bool followLinks) {
    {
        // Held just to read the flag; the base call runs without the lock.
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (state_->powerOff) return state_->Off();
    }
    return state_->base.Stat(path, stat, followLinks);
}

bool TFaultFileSystem::Rename(const std::string& oldPath, const std::string& newPath, bool replace) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return RenameTracked(state_, Clean(oldPath), Clean(newPath),
                         [&] { return state_->base.Rename(oldPath, newPath, replace); });
}

bool TFaultFileSystem::Remove(const std::string& path) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->powerOff) return state_->Off();
    auto node = state_->Track(Clean(path));
    if (!state_->base.Remove(path)) return false;
    state_->Removed(Clean(path), node);
    return true;
}

bool TFaultFileSystem::MakeFolder(const std::string& path, uint32_t mode) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->powerOff) return state_->Off();
    if (!state_->Pass(TFaultOp::Create)) return false;
    return state_->base.MakeFolder(path, mode);
}

bool TFaultFileSystem::RemoveFolder(const std::string& path) { return state_->base.RemoveFolder(path); }

bool TFaultFileSystem::ListFolder(const std::string& path, std::vector<TFolderEntry>& entries) {
    return state_->base.ListFolder(path, entries);
}

bool TFaultFileSystem::SyncFolder(const std::string& path) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->PowerStep()) return false;
    if (!state_->Pass(TFaultOp::SyncFolder)) return false;
    if (!state_->base.SyncFolder(path)) return false;
    // Parent gives "." for a bare name, so an empty path has to become "." to match those log
    // entries.
    state_->FolderSynced(path.empty() ? std::string(".") : path);
    return true;
}

bool TFaultFileSystem::SyncFileSystem(const std::string& path) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->Pass(TFaultOp::SyncFileSystem)) return false;
    if (!state_->base.SyncFileSystem(path)) return false;
    // Takes every tracked file as durable, whatever the path, and then forgets all pending name
    // changes.
    for (const auto& node : state_->nodes)
        if (!node->gone) state_->ReadNow(node->path, node->durable);
    state_->log.clear();
    return true;
}

void TFaultFileSystem::SetFreeSpace(const std::string& folder, int64_t bytes) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto& list = state_->freeSpace;
    const std::string f = Clean(folder);
    // Removing the old entry first keeps one value per folder; a negative size only removes it,
    // which hands the question back to a setting on an outer folder or to the base.
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& e) { return e.first == f; }), list.end());
    if (bytes >= 0) list.emplace_back(f, bytes);
}

void TFaultFileSystem::SetRemovable(const std::string& folder, bool removable) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto& list = state_->removable;
    const std::string f = Clean(folder);
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& e) { return e.first == f; }), list.end());
    // False is stored as well, so it can overrule a base that reports the folder as removable.
    list.emplace_back(f, removable);
}

bool TFaultFileSystem::SetMode(const std::string& path, uint32_t mode) { return state_->base.SetMode(path, mode); }
bool TFaultFileSystem::SetOwner(const std::string& path, uint32_t owner, uint32_t group) {
    return state_->base.SetOwner(path, owner, group);
}

bool TFaultFileSystem::SetModifiedTime(const std::string& path, int64_t seconds) {
    return state_->base.SetModifiedTime(path, seconds);
}

bool TFaultFileSystem::FreeSpace(const std::string& path, uint64_t& bytes) {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // A full disk outranks any size set for a folder.
        if (state_->diskFull) {
            bytes = 0;
            return true;
        }
        if (const int64_t* set = state_->Setting(state_->freeSpace, path)) {
            bytes = static_cast<uint64_t>(*set);
            return true;
        }
    }
    return state_->base.FreeSpace(path, bytes);
}

bool TFaultFileSystem::IsRemovable(const std::string& path) {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // The value is copied out while the lock still protects the list.
        if (const bool* set = state_->Setting(state_->removable, path)) return *set;
    }
    return state_->base.IsRemovable(path);
}

uint32_t TFaultFileSystem::CreationMode(uint32_t requested) { return state_->base.CreationMode(requested); }

}  // namespace os
