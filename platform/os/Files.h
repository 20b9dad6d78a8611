#pragma once
// Files on disk by name: open, create, read, write, byte-range locks, delete,
// rename, attributes and folder listings, with the meaning the engine expects
// of them (the meaning of the Windows file calls), built on POSIX.
//
// Contract for callers (the engine's base files):
// - Names are the engine's ANSI text (FileNames.h), found without regard to case;
//   "/" is the delimiter. A name is never cut; one too long fails the call.
// - A handle is a positive 32-bit number owned by whoever opened it, valid until
//   PhysicalCloseFile; INVALID_FILE_HANDLE (negative) means failure. Each handle
//   has its own descriptor and its own position.
// - Nothing here throws or waits for another process. A failing call returns its
//   failure value and sets the thread's last error (OSError.h); read it right
//   after the call.
// - Share modes: every open handle holds a lock on SHARE_GATE_OFFSET, a byte no
//   engine lock may use: shared opens a read lock, exclusive opens and creates a
//   write lock. So an exclusive open or a create fails with a sharing violation
//   while any other handle (of any process) has the file open, and any open fails
//   while another handle holds it exclusively. Delete and rename take the byte
//   exclusively for the moment of the change, so they fail with a sharing
//   violation while the file is open anywhere, this process included. A file
//   that no descriptor of ours may write (read-only media, no permission) can be
//   held only with a read lock: it then refuses other exclusive opens but not
//   other shared ones.
// - Byte-range locks never wait. A lock fails when it overlaps a lock of any
//   other handle (any process, open file description locks) or of the same handle
//   (the handle's own list); only the exact range of a lock unlocks it. Locks go
//   when their handle closes or their process ends, not when another descriptor
//   of the same file closes.
// - Threads: every call is safe from any thread. Calls on one handle are atomic
//   one by one; a caller that needs a seek and the following read or write to go
//   together serialises them itself (the base file's file section).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/FileSystem.h"  // TFileHeadView

namespace os {

using TFileHandle = int32_t;
inline constexpr TFileHandle INVALID_FILE_HANDLE = -1;

// The byte that emulates share modes; locks that touch it are refused.
inline constexpr int64_t SHARE_GATE_OFFSET = INT64_MAX;

enum : int32_t { SEEK_FROM_START = 0, SEEK_FROM_CURRENT = 1, SEEK_FROM_END = 2 };

// 1 when the file carries the read-only mark (no write permission bit at all),
// 0 when not; -1 when it cannot be found (last error: file not found).
int32_t PhysicalFileReadOnly(const std::string& name);
// Last-write time in local time as a 32-bit DOS date (high word) and time (low
// word); -1 when missing or a folder. Times outside the DOS range (1980-2107)
// are clamped to its ends.
int32_t PhysicalFileAge(const std::string& name);
bool PhysicalFileExists(const std::string& name);
// As PhysicalFileExists for a name that has one spelling only (one the engine
// makes itself, such as a flush journal's): when its folder is there as
// written, the last name is looked up as written, without reading the folder
// for other spellings. A folder not there as written is resolved as by
// PhysicalFileExists.
bool PhysicalFileExistsAsWritten(const std::string& name);

// Opens an existing file; read access alone when readOnly, else read and write
// (a file with the read-only mark refuses write access). exclusive: no sharing.
// temporary and hidden are hints without effect on this platform.
// markedReadOnly, when given, is set from the same look at the file that the
// open makes (as PhysicalFileReadOnly would say, without looking twice), and a
// file with the read-only mark is then opened for read access alone.
TFileHandle PhysicalOpenFile(const std::string& name, bool readOnly, bool exclusive, bool temporary,
                             bool hidden, bool* markedReadOnly = nullptr);
// Creates a new empty file, or truncates an existing one, for reading and
// writing with no sharing. With temporary the name must not exist yet: the file
// is made with O_CREAT|O_EXCL|O_NOFOLLOW and mode 0600 (never check-then-create).
TFileHandle PhysicalCreateFile(const std::string& name, bool temporary, bool hidden);
// As PhysicalCreateFile with temporary, for a name the engine makes itself and
// never spells another way: the name is created exactly as written, so no other
// spelling is looked for (its folder is not read). Fails with "already exists"
// when anything is there as written. A folder part not there as written is
// found without regard to case, as by the other calls.
TFileHandle PhysicalCreateOwnFile(const std::string& name);
bool PhysicalCloseFile(TFileHandle handle);
// Fails while the file is open anywhere (sharing violation), for a folder or a
// file with the read-only mark (access denied), or when it does not exist.
bool PhysicalDeleteFile(const std::string& name);
// Removes the file a handle holds with no sharing (made by a create, or opened
// exclusively with write access): that hold already proves that no other handle
// anywhere has it open, so the file is not opened again to prove it. The handle
// stays open until the caller closes it. Fails, removing nothing: with a sharing
// violation when the handle holds the file shared; with "file not found" when
// the name the handle was opened under no longer leads to its file; with access
// denied for a file with the read-only mark.
bool PhysicalDeleteHeldFile(TFileHandle handle);
// Renames or moves within one file system (17, not same device, across them);
// fails while the file is open anywhere, and when newName exists (183).
bool PhysicalRenameFile(const std::string& oldName, const std::string& newName);

// Byte-range locks: length > 0, offset >= 0, the range below SHARE_GATE_OFFSET.
bool PhysicalLockFile(TFileHandle handle, int64_t length, int64_t offset);
bool PhysicalUnlockFile(TFileHandle handle, int64_t length, int64_t offset);
// Releases, in one system call, every range of this handle that lies wholly
// inside the span (many one-byte record locks given back together). Fails
// without releasing anything (OS_ERROR_NOT_LOCKED) when the span holds no
// range of the handle or cuts through one.
bool PhysicalUnlockFileSpan(TFileHandle handle, int64_t length, int64_t offset);
// Releases the bytes of the span out of the one range of this handle that
// holds them all (a block of locks taken at once and given back in parts): the
// rest of that range stays held, as one range before the span and one after
// it, each of which may be released again in parts. Fails without releasing
// anything (OS_ERROR_NOT_LOCKED) when no one range holds the whole span.
bool PhysicalUnlockFilePart(TFileHandle handle, int64_t length, int64_t offset);

// Moves the handle's position; returns the new position, or -1 (position kept)
// for a bad handle or origin or a position before the start.
int64_t PhysicalSeekFile(TFileHandle handle, int32_t origin, int64_t distance);
// Bytes read at the position (fewer at the end of the file), -1 on failure.
int32_t PhysicalReadFile(TFileHandle handle, void* buffer, int32_t count);
// Bytes written at the position (fewer when the disk fills up), -1 on failure
// (a read-only handle fails with access denied).
int32_t PhysicalWriteFile(TFileHandle handle, const void* buffer, int32_t count);
// The file ends at the handle's position.
bool PhysicalTruncateFile(TFileHandle handle);
// The operating system has written the file's data to the device.
bool PhysicalFlushFile(TFileHandle handle);
// A view of the first length bytes of the handle's file (TOSFile::MapHead:
// local file systems only, nullptr elsewhere, for a bad handle and for a file
// shorter than length). It stays valid after the handle closes.
std::unique_ptr<TFileHeadView> PhysicalMapFileHead(TFileHandle handle, int64_t length);

// Clears names, then adds the name (without folder) of every regular file that
// matches mask (a folder and a Windows file mask, e.g. "/data/*.dat"), leaving
// out folders, hidden (dot) files and other kinds of entries, and names with no
// ANSI form; with or without the extension. Sorted without regard to case.
void PhysicalFileNames(std::vector<std::string>& names, const std::string& mask, bool withExtension);

}  // namespace os
