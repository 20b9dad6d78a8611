#include "engine/core/database/TableSwap.h"

#include <algorithm>
#include <memory>
#include <sstream>
#include <vector>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/database/DataDirectoryLocks.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/core/files/EngineFile.h"
#include "engine/core/routines/PathRoutines.h"
#include "platform/os/FileSystem.h"
#include "platform/os/OSError.h"
#include "platform/os/RandomBytes.h"
#include "platform/os/Sync.h"

namespace quarry {

namespace {

constexpr const char* JournalMagicV1 = "quarry-table-swap 1";
constexpr const char* JournalMagic = "quarry-table-swap 2";
constexpr const char* JournalMagicV3 = "quarry-table-swap 3";
constexpr const char* SetMarkExtension = ".swapset";
// The start of the index copy that its digest covers: its header and first
// pages, which any later copy of a changed index differs in.
constexpr size_t DigestSpan = 64 * 1024;

std::string Lower(std::string name) {
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return name;
}

std::string Bits(const std::array<bool, 3>& bits) {
    std::string text;
    for (bool b : bits) text += b ? '1' : '0';
    return text;
}

bool ParseBits(const std::string& text, std::array<bool, 3>& bits) {
    if (text.size() != 3) return false;
    for (size_t i = 0; i < 3; ++i) {
        if (text[i] != '0' && text[i] != '1') return false;
        bits[i] = text[i] == '1';
    }
    return true;
}

bool PlainName(const std::string& name) {
    return name.find_first_of(std::string("/\\\0\r", 4)) == std::string::npos && name.find("..") == std::string::npos &&
           name.find_first_not_of(' ') != std::string::npos;
}

// A table's name as one line of the journal: lower case, and the line
// breaks a file name may hold (and the escape itself) as %0a, %0d, %25.
std::string TableLine(const std::string& base) {
    std::string line;
    for (char c : Lower(base)) line += c == '\n' ? "%0a" : c == '\r' ? "%0d" : c == '%' ? "%25" : std::string(1, c);
    return line;
}

bool Digits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

bool TailText(const std::string& text) {
    return text.size() == SwapTailLength && text.find_first_not_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos;
}

// The tail of a new table's name: what follows its leading digits.
std::string TailOf(const std::string& base) {
    const size_t digits = base.find_first_not_of("0123456789");
    return digits == std::string::npos ? std::string() : base.substr(digits);
}

bool SetText(const std::string& text) {
    const size_t ext = std::char_traits<char>::length(SetMarkExtension);
    return text.size() == SwapTailLength + ext && TailText(text.substr(0, SwapTailLength)) &&
           text.substr(SwapTailLength) == SetMarkExtension;
}

bool ParseSizes(const std::string& text, std::array<int64_t, 3>& sizes) {
    std::istringstream in(text);
    std::string part[3], more;
    in >> part[0] >> part[1] >> part[2];
    if (in >> more) return false;
    for (size_t i = 0; i < 3; ++i) {
        if (!Digits(part[i]) || part[i].size() > 18) return false;
        sizes[i] = std::stoll(part[i]);
    }
    return text == part[0] + ' ' + part[1] + ' ' + part[2];
}

bool ParseDigest(const std::string& text, uint64_t& digest) {
    if (text.size() != 16 || text.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
    digest = std::stoull(text, nullptr, 16);
    return true;
}

std::string DigestText(uint64_t digest) {
    static const char* hex = "0123456789abcdef";
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, digest >>= 4) text[size_t(i)] = hex[digest & 15];
    return text;
}

int64_t SizeOf(const std::string& name) {
    os::TFileStat stat;
    if (!os::FileSystem().Stat(name, stat, false) || stat.Kind != os::TFileKind::Regular) return -1;
    return stat.Size;
}

// FNV-1a over the first DigestSpan bytes of the file; 0 when it does not read.
uint64_t DigestOf(const std::string& name) {
    os::TOpenMode mode;
    mode.NoFollow = true;
    std::unique_ptr<os::TOSFile> file = os::FileSystem().OpenFile(name, mode);
    if (!file) return 0;
    std::string bytes(DigestSpan, '\0');
    const int64_t got = file->ReadAt(0, bytes.data(), int64_t(bytes.size()));
    if (got < 0) return 0;
    uint64_t hash = 14695981039346656037ull;
    for (int64_t i = 0; i < got; ++i) hash = (hash ^ uint8_t(bytes[size_t(i)])) * 1099511628211ull;
    return hash;
}

[[noreturn]] void RaiseOS(TDataDirectory& folder, const std::string& name, uint16_t code = QUARRY_OSEACCES) {
    TErrorContext context;
    context.TableName = name;
    context.DatabaseName = folder.ProperDataDirectoryName();
    folder.DataEngine().RaiseError(code, context);
}

}  // namespace

std::string FormatSwapJournal(const TSwapJournal& journal) {
    std::ostringstream text;
    const bool first = journal.Version == 1;
    const bool grouped = !first && !journal.Set.empty();
    text << (first ? JournalMagicV1 : grouped ? JournalMagicV3 : JournalMagic) << '\n';
    if (!first) text << journal.Table << '\n';
    text << char(journal.State) << '\n' << journal.NewBase << '\n';
    if (!first) text << journal.Tail << '\n';
    text << (journal.KeepBackups ? '1' : '0') << '\n' << Bits(journal.OldHas) << '\n' << Bits(journal.NewHas) << '\n';
    if (!first)
        text << journal.Sizes[0] << ' ' << journal.Sizes[1] << ' ' << journal.Sizes[2] << '\n'
             << DigestText(journal.Digest) << '\n';
    if (grouped) text << journal.Set << '\n';
    return text.str();
}

bool ParseSwapJournal(const std::string& bytes, TSwapJournal& journal) {
    if (bytes.size() > MaxSwapJournalSize) return false;
    std::istringstream text(bytes);
    std::string magic, table, state, newBase, tail, keep, oldHas, newHas, sizes, digest, set, rest;
    std::getline(text, magic);
    TSwapJournal parsed;
    const bool grouped = magic == JournalMagicV3;
    if (magic == JournalMagicV1)
        parsed.Version = 1;
    else if (magic != JournalMagic && !grouped)
        return false;
    const bool first = parsed.Version == 1;
    if (!first && (!std::getline(text, table) || !PlainName(table))) return false;
    std::getline(text, state);
    std::getline(text, newBase);
    if (!first) std::getline(text, tail);
    std::getline(text, keep);
    std::getline(text, oldHas);
    if (!std::getline(text, newHas)) return false;
    if (!first && (!std::getline(text, sizes) || !std::getline(text, digest))) return false;
    if (grouped && (!std::getline(text, set) || !SetText(set))) return false;
    if (std::getline(text, rest)) return false;
    if (state.size() != 1 || (state[0] != 'B' && state[0] != 'I' && state[0] != 'S')) return false;
    if (newBase.empty() ? state[0] != 'I' : !PlainName(newBase)) return false;
    if ((keep != "0" && keep != "1") || !ParseBits(oldHas, parsed.OldHas) || !ParseBits(newHas, parsed.NewHas))
        return false;
    if (!first) {
        // The new name is digits and the tail; the index state has neither.
        const bool fits = newBase.empty() ? tail.empty()
                                          : TailText(tail) && newBase.size() > tail.size() &&
                                                Digits(newBase.substr(0, newBase.size() - tail.size())) &&
                                                TailOf(newBase) == tail;
        if (!fits || !ParseSizes(sizes, parsed.Sizes) || !ParseDigest(digest, parsed.Digest)) return false;
    }
    parsed.Table = table;
    parsed.State = TSwapState(state[0]);
    parsed.NewBase = newBase;
    parsed.Tail = tail;
    parsed.KeepBackups = keep == "1";
    parsed.Set = set;
    journal = parsed;
    return true;
}

TTableSwap::TTableSwap(TDataDirectory& folder, const std::string& tableName)
    : FFolder(folder),
      FBase(RemoveFileExt(ExtractFileName(tableName), folder.DataEngine().DataExtension())),
      FMemory(folder.InMemory()),
      FJournalName(folder.Directory() + Lower(FBase) + ".swap") {}

std::string TTableSwap::FileName(const std::string& base, int kind, bool backup) const {
    TDataEngine& engine = FFolder.DataEngine();
    const std::string& ext = kind == 0   ? (backup ? engine.DataBackupExtension() : engine.DataExtension())
                             : kind == 1 ? (backup ? engine.IndexBackupExtension() : engine.IndexExtension())
                                         : (backup ? engine.BlobBackupExtension() : engine.BlobExtension());
    return FFolder.Directory() + Lower(base) + ext;
}

bool TTableSwap::Exists(const std::string& name) const {
    TEngineFile file;
    file.SetInMemory(FMemory);
    file.SetFileName(name);
    return file.Exists();
}

template <class F>
void TTableSwap::Retrying(F&& step) {
    // A file is refused (11013) while anyone has it open, and every opener of
    // the table opens its data file for a moment, if only to find it in use:
    // the step is tried again for as long as the write lock would wait.
    // Only that refusal is waited out (a file in use here, which the file
    // layer refuses without asking the system, or a sharing violation), not
    // a name without the rights to change it or a name already taken.
    const TDataEngine& engine = FFolder.DataEngine();
    for (uint32_t failures = 0;;) {
        try {
            step();
            return;
        } catch (const EQuarryEngineError& e) {
            const int32_t cause = os::GetOSError();
            const bool inUse = cause != os::OS_ERROR_ACCESS_DENIED && cause != os::OS_ERROR_NETWORK_ACCESS_DENIED &&
                               cause != os::OS_ERROR_ALREADY_EXISTS;
            if (!FWaitForOpeners || e.ErrorCode != QUARRY_OSEACCES || !inUse || ++failures > engine.WriteLockRetries())
                throw;
        }
        os::Sleep(engine.WriteLockWaitTime());
    }
}

void TTableSwap::Delete(const std::string& name) {
    Retrying([&] {
        TEngineFile file;
        file.SetInMemory(FMemory);
        file.SetFileName(name);
        if (!file.Exists()) return;
        os::SetOSError(os::OS_ERROR_SUCCESS);
        file.DeleteFile();
    });
}

void TTableSwap::Rename(const std::string& from, const std::string& to) {
    Retrying([&] {
        TEngineFile file;
        file.SetInMemory(FMemory);
        file.SetFileName(from);
        os::SetOSError(os::OS_ERROR_SUCCESS);
        file.RenameFile(to);
    });
}

std::array<bool, 3> TTableSwap::FilesOf(const std::string& base) const {
    return {Exists(FileName(base, 0, false)), Exists(FileName(base, 1, false)), Exists(FileName(base, 2, false))};
}

void TTableSwap::SyncFolder() {
    if (FMemory) return;
    if (!os::FileSystem().SyncFolder(FFolder.Directory())) RaiseOS(FFolder, FBase, QUARRY_WRITEERR);
}

bool TTableSwap::Pending() const {
    if (FMemory) return false;
    os::TFileStat stat;
    for (const std::string& name : {FJournalName, FJournalName + ".new"})
        if (os::FileSystem().Stat(name, stat, false) && stat.Kind != os::TFileKind::Missing) return true;
    return false;
}

std::string TTableSwap::UnusedNewBase() const {
    const std::string digits = RemoveFileExt(FFolder.GetTempDataTableName(), FFolder.DataEngine().DataTempExtension());
    for (;;) {
        unsigned char random[SwapTailLength];
        if (!os::RandomBytes(random, sizeof random)) RaiseOS(FFolder, FBase);
        std::string base = digits;
        for (unsigned char r : random) base += char('a' + r % 26);
        const std::array<bool, 3> files = FilesOf(base);
        if (!files[0] && !files[1] && !files[2] && !FFolder.DataTableExists(base, true, false)) return base;
    }
}

void TTableSwap::WriteJournal(const TSwapJournal& given, bool syncFolder) {
    if (FMemory) return;
    TSwapJournal journal = given;
    journal.Version = 2;
    journal.Table = TableLine(FBase);
    journal.Tail = TailOf(journal.NewBase);
    journal.Sizes = {};
    journal.Digest = 0;
    if (journal.State == TSwapState::Swapping) {
        for (int kind = 0; kind < 3; ++kind)
            if (journal.NewHas[kind]) journal.Sizes[kind] = std::max<int64_t>(0, SizeOf(FileName(journal.NewBase, kind, false)));
    } else if (journal.State == TSwapState::Index) {
        const std::string copy = FileName(FBase, 1, true);
        journal.Sizes[1] = std::max<int64_t>(0, SizeOf(copy));
        journal.Digest = DigestOf(copy);
    }
    const std::string bytes = FormatSwapJournal(journal);
    const std::string side = FJournalName + ".new";
    os::TOpenMode mode;
    mode.Access = os::TAccess::Write;
    mode.Disposition = os::TDisposition::CreateOrTruncate;
    mode.NoFollow = true;
    bool written = false;
    {
        std::unique_ptr<os::TOSFile> file = os::FileSystem().OpenFile(side, mode);
        written = file && file->WriteAt(0, bytes.data(), int64_t(bytes.size())) == int64_t(bytes.size()) && file->Sync();
    }
    if (!written || !os::FileSystem().Rename(side, FJournalName, true)) {
        os::FileSystem().Remove(side);
        RaiseOS(FFolder, FBase);
    }
    if (syncFolder) SyncFolder();
}

bool TTableSwap::Exchanging() const {
    if (FMemory) return false;
    os::TOpenMode mode;
    mode.NoFollow = true;
    std::unique_ptr<os::TOSFile> file = os::FileSystem().OpenFile(FJournalName, mode);
    if (!file) return false;
    std::string bytes(MaxSwapJournalSize + 1, '\0');
    const int64_t got = file->ReadAt(0, bytes.data(), int64_t(bytes.size()));
    if (got < 0) return false;
    bytes.resize(size_t(got));
    TSwapJournal journal;
    return ParseSwapJournal(bytes, journal) && journal.State != TSwapState::Building;
}

bool TTableSwap::ReadJournal(TSwapJournal& journal) const {
    if (FMemory) return false;
    // A side file that never took the journal's name says nothing.
    os::TFileStat side;
    if (os::FileSystem().Stat(FJournalName + ".new", side, false) && side.Kind == os::TFileKind::Regular)
        os::FileSystem().Remove(FJournalName + ".new");
    os::TFileStat stat;
    if (!os::FileSystem().Stat(FJournalName, stat, false) || stat.Kind == os::TFileKind::Missing) return false;
    os::TOpenMode mode;
    mode.NoFollow = true;
    std::unique_ptr<os::TOSFile> file =
        stat.Kind == os::TFileKind::Regular && stat.Size <= int64_t(MaxSwapJournalSize) ? os::FileSystem().OpenFile(FJournalName, mode)
                                                                                     : nullptr;
    std::string bytes(MaxSwapJournalSize, '\0');
    const int64_t got = file ? file->ReadAt(0, bytes.data(), int64_t(bytes.size())) : -1;
    if (got < 0) RaiseOS(FFolder, FJournalName);
    bytes.resize(size_t(got));
    if (!ParseSwapJournal(bytes, journal)) RaiseOS(FFolder, FJournalName);
    // The journal must be this table's, and the new table's name one of the
    // engine's temporary names (digits, then the journal's tail), never this
    // table's or another's. A journal that does not read is named in the
    // error: it is what the user must look at.
    if (journal.Version != 1 && journal.Table != TableLine(FBase)) RaiseOS(FFolder, FJournalName);
    if (!journal.NewBase.empty()) {
        bool fits = journal.Version != 1 || Digits(journal.NewBase);
        try {
            FFolder.CheckTableName(journal.NewBase);
        } catch (const EQuarryEngineError&) {
            fits = false;
        }
        if (!fits) RaiseOS(FFolder, FJournalName);
    }
    return true;
}

void TTableSwap::RemoveJournal(bool syncFolder) {
    if (FMemory) return;
    os::FileSystem().Remove(FJournalName);
    if (syncFolder) SyncFolder();
}

void TTableSwap::RollForward(const TSwapJournal& journal) {
    Exchange(journal);
    if (!journal.KeepBackups) DeleteRetired(journal);
    RemoveJournal();
}

void TTableSwap::Exchange(const TSwapJournal& journal) {
    Retire(journal);
    SyncFolder();
    Arrive(journal);
    SyncFolder();
}

void TTableSwap::Retire(const TSwapJournal& journal) {
    // The old files leave, data file first: from here on the table is missing
    // until the new data file arrives.
    for (int kind = 0; kind < 3; ++kind) {
        const std::string current = FileName(FBase, kind, false);
        const bool newWaiting = Exists(FileName(journal.NewBase, kind, false));
        // With the new file still waiting, what has the table's name is old;
        // a kind the new table lacks is old whatever happened.
        if ((newWaiting || !journal.NewHas[kind]) && Exists(current)) {
            const std::string retired = Retired(journal, kind);
            Delete(retired);
            Rename(current, retired);
        }
    }
}

void TTableSwap::Arrive(const TSwapJournal& journal) {
    for (int kind : {2, 1, 0}) {
        const std::string waiting = FileName(journal.NewBase, kind, false);
        if (Exists(waiting)) Rename(waiting, FileName(FBase, kind, false));
    }
}

void TTableSwap::DeleteRetired(const TSwapJournal& journal) {
    for (int kind = 0; kind < 3; ++kind) Delete(Retired(journal, kind));
}

bool TTableSwap::FinishExchange(const TSwapJournal& journal) noexcept {
    try {
        if (!journal.KeepBackups) DeleteRetired(journal);
        RemoveJournal();
        return true;
    } catch (...) {
        return false;
    }
}

bool TTableSwap::FilesMatch(const TSwapJournal& journal) const {
    if (journal.Version == 1) return true;
    switch (journal.State) {
        case TSwapState::Building: return true;
        case TSwapState::Index: {
            // A copy that is gone was put back already; one of another size
            // or start is not the copy this journal was written for.
            const std::string copy = FileName(FBase, 1, true);
            const int64_t size = SizeOf(copy);
            return size < 0 || (size == journal.Sizes[1] && DigestOf(copy) == journal.Digest);
        }
        case TSwapState::Swapping: break;
    }
    const bool dataWaiting = Exists(FileName(journal.NewBase, 0, false));
    for (int kind = 0; kind < 3; ++kind) {
        const std::string waiting = FileName(journal.NewBase, kind, false);
        const std::string current = FileName(FBase, kind, false);
        if (Exists(waiting)) {
            // Not yet moved: the new file as it was when it was complete.
            if (!dataWaiting || !journal.NewHas[kind] || SizeOf(waiting) != journal.Sizes[kind]) return false;
        } else if (journal.NewHas[kind]) {
            // Moved already; while the data file still waits, nobody can have
            // opened the table and changed it.
            if (!Exists(current) || (dataWaiting && SizeOf(current) != journal.Sizes[kind])) return false;
        } else if (!dataWaiting && Exists(current)) {
            // The exchange is complete: the old file of a kind the new table
            // lacks left before any new file arrived.
            return false;
        }
    }
    return true;
}

void TTableSwap::Recover(const TSwapJournal& journal) {
    if (!FilesMatch(journal)) RaiseOS(FFolder, FJournalName);
    switch (journal.State) {
        case TSwapState::Building:
            DeleteTableFiles(journal.NewBase);
            RemoveJournal();
            break;
        case TSwapState::Index: RestoreIndex(journal.KeepBackups); break;
        case TSwapState::Swapping:
            // A table of a set moves only with the set: forward once its
            // mark was made, else back.
            if (!journal.Set.empty() && !Exists(SetMarkName(journal.Set))) {
                if (!RollBack(journal)) RaiseOS(FFolder, FJournalName);
            } else {
                RollForward(journal);
                if (!journal.Set.empty()) ClearSetMarkOnceSettled(journal.Set);
            }
            break;
    }
}

namespace {

// The commit marks in folder that no journal there names, and whether the
// listing read whole (a journal that does not read keeps every mark).
std::vector<std::string> UnnamedSetMarks(const std::string& directory) {
    std::vector<os::TFolderEntry> entries;
    std::string folder = directory;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (!os::FileSystem().ListFolder(folder, entries)) return {};
    std::vector<std::string> marks, named;
    const std::string markEnd = SetMarkExtension, journalEnd = ".swap";
    for (const os::TFolderEntry& entry : entries) {
        const std::string& name = entry.Name;
        if (entry.Stat.Kind != os::TFileKind::Regular) continue;
        if (name.size() > markEnd.size() && name.compare(name.size() - markEnd.size(), markEnd.size(), markEnd) == 0)
            marks.push_back(name);
        if (!(name.size() > journalEnd.size() &&
              name.compare(name.size() - journalEnd.size(), journalEnd.size(), journalEnd) == 0))
            continue;
        if (entry.Stat.Size > int64_t(MaxSwapJournalSize)) return {};
        os::TOpenMode mode;
        mode.NoFollow = true;
        std::unique_ptr<os::TOSFile> file = os::FileSystem().OpenFile(directory + name, mode);
        if (!file) return {};
        std::string bytes(MaxSwapJournalSize, '\0');
        const int64_t got = file->ReadAt(0, bytes.data(), int64_t(bytes.size()));
        if (got < 0) return {};
        bytes.resize(size_t(got));
        TSwapJournal journal;
        if (!ParseSwapJournal(bytes, journal)) return {};
        named.push_back(journal.Set);
    }
    std::vector<std::string> unnamed;
    for (const std::string& mark : marks)
        if (std::find(named.begin(), named.end(), mark) == named.end()) unnamed.push_back(mark);
    return unnamed;
}

}  // namespace

void TTableSwap::ClearSetMarkOnceSettled(const std::string& set) {
    if (FMemory) return;
    // The mark goes with the last journal of its set.
    for (const std::string& mark : UnnamedSetMarks(FFolder.Directory())) {
        if (mark != set) continue;
        try {
            RemoveSetMark(set);
        } catch (...) {
            // a mark without journals is never acted on
        }
    }
}

void ClearSettledSetMarks(TDataDirectory& folder) {
    if (folder.InMemory()) return;
    // A mark is made after its set's journals and goes after them: one that
    // no journal names is done with (its writer was killed at the very end).
    for (const std::string& mark : UnnamedSetMarks(folder.Directory()))
        os::FileSystem().Remove(folder.Directory() + mark);
}

std::string TTableSwap::SetMarkName(const std::string& set) const { return FFolder.Directory() + set; }

std::string TTableSwap::UnusedSetName() const {
    for (;;) {
        unsigned char random[SwapTailLength];
        if (!os::RandomBytes(random, sizeof random)) RaiseOS(FFolder, FBase);
        std::string set;
        for (unsigned char r : random) set += char('a' + r % 26);
        set += SetMarkExtension;
        if (!Exists(SetMarkName(set))) return set;
    }
}

void TTableSwap::WriteSetMark(const std::string& set) {
    if (FMemory) return;
    os::TOpenMode mode;
    mode.Access = os::TAccess::Write;
    mode.Disposition = os::TDisposition::CreateOrTruncate;
    mode.NoFollow = true;
    bool written = false;
    {
        std::unique_ptr<os::TOSFile> file = os::FileSystem().OpenFile(SetMarkName(set), mode);
        written = file && file->Sync();
    }
    if (!written) {
        os::FileSystem().Remove(SetMarkName(set));
        RaiseOS(FFolder, FBase, QUARRY_WRITEERR);
    }
    SyncFolder();
}

void TTableSwap::RemoveSetMark(const std::string& set) {
    if (FMemory) return;
    os::TFileStat stat;
    if (!os::FileSystem().Stat(SetMarkName(set), stat, false) || stat.Kind == os::TFileKind::Missing) return;
    if (!os::FileSystem().Remove(SetMarkName(set))) RaiseOS(FFolder, SetMarkName(set));
    SyncFolder();
}

bool TTableSwap::RollBack(const TSwapJournal& journal) noexcept {
    try {
        for (int kind = 0; kind < 3; ++kind) {
            const std::string current = FileName(FBase, kind, false);
            const std::string waiting = FileName(journal.NewBase, kind, false);
            // A new file that already took the table's name goes back.
            if (journal.NewHas[kind] && !Exists(waiting) && Exists(current)) Rename(current, waiting);
        }
        for (int kind = 0; kind < 3; ++kind) {
            const std::string current = FileName(FBase, kind, false);
            if (journal.OldHas[kind] && !Exists(current)) Rename(Retired(journal, kind), current);
        }
        SyncFolder();
        TSwapJournal building = journal;
        building.State = TSwapState::Building;
        WriteJournal(building);
        DeleteTableFiles(journal.NewBase);
        RemoveJournal();
        return true;
    } catch (...) {
        return false;
    }
}

std::string TTableSwap::Retired(const TSwapJournal& journal, int kind) const {
    // Without backups the old files wait under names of their own, so that
    // the backups of an earlier change are not replaced.
    return journal.KeepBackups ? FileName(FBase, kind, true) : FileName(FBase, kind, false) + ".old";
}

void TTableSwap::DeleteTableFiles(const std::string& base) {
    for (int kind = 0; kind < 3; ++kind) Delete(FileName(base, kind, false));
    // The write journal of a table that was being written goes with it.
    Delete(FileName(base, 0, false) + "-journal");
}

void TTableSwap::RestoreIndex(bool keepCopy) {
    const std::string copy = FileName(FBase, 1, true);
    const std::string index = FileName(FBase, 1, false);
    if (Exists(copy)) {
        TEngineFile source;
        source.SetInMemory(FMemory);
        source.SetFileName(copy);
        source.OpenFile();
        const std::string side = index + ".new";
        Delete(side);
        try {
            source.CopyToFile(side, 0, nullptr, nullptr, 0);
        } catch (...) {
            source.CloseFile();
            throw;
        }
        source.CloseFile();
        if (!FMemory) {
            os::TOpenMode mode;
            mode.Access = os::TAccess::ReadWrite;
            std::unique_ptr<os::TOSFile> file = os::FileSystem().OpenFile(side, mode);
            if (!file || !file->Sync()) RaiseOS(FFolder, FBase);
            if (!os::FileSystem().Rename(side, index, true)) RaiseOS(FFolder, FBase);
        } else {
            Delete(index);
            Rename(side, index);
        }
        SyncFolder();
        if (!keepCopy) Delete(copy);
    }
    RemoveJournal();
}

TTableSwapLock::TTableSwapLock(TDataDirectory& folder, const std::string& tableName, bool wait) {
    if (folder.InMemory() || !folder.Locks()) return;
    const std::string base = RemoveFileExt(ExtractFileName(tableName), folder.DataEngine().DataExtension());
    TDataTableLocks& locks = folder.Locks()->AddDataTable(base);
    if (locks.Holds(lsWriteLocked)) return;
    if (wait) {
        locks.WriteLock(false);
    } else {
        // The same bytes as the table's write lock, tried once.
        const TDataEngine& engine = folder.DataEngine();
        const int64_t offset = engine.WriteLockByte() - int64_t(locks.TableID()) * engine.WriteLockRange();
        FHeld = folder.Locks()->LockBytes(offset, engine.WriteLockRange(), 0, 0);
        if (!FHeld) return;
        locks.AddState(lsWriteLocked);
    }
    FTaken = &locks;
}

TTableSwapLock::~TTableSwapLock() {
    if (!FTaken) return;
    try {
        FTaken->WriteUnlock(false);
    } catch (...) {
        // the lock goes with the lock file's handle at the latest
    }
}

}  // namespace quarry
