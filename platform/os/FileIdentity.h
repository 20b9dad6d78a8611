#pragma once
// What a file is on disk, apart from the names that reach it: the device and
// the inode of the file a name leads to. Two names reach one file exactly when
// their identities are equal (links, ".", a spelling in another case that the
// case-insensitive lookup resolves, all lead to the same identity; names that
// only look alike to a collation do not).
//
// Names are the engine's ANSI text, resolved as the file calls resolve them
// (FileNames.h: without regard to case); symbolic links are followed. Nothing
// here throws; every call is safe from any thread.
#include <cstdint>
#include <string>

namespace os {

struct TFileIdentity {
    uint64_t Device = 0;
    uint64_t Inode = 0;
    bool Known = false;  // false: the name reached no file

    friend bool operator==(const TFileIdentity& a, const TFileIdentity& b) {
        return a.Known && b.Known && a.Device == b.Device && a.Inode == b.Inode;
    }
};

// The identity of the file that name reaches; Known false (and the thread's last
// error set, OSError.h) when it reaches none.
TFileIdentity PhysicalFileIdentity(const std::string& name);
// The identity of the file an open handle (Files.h) has open, as taken when it
// was opened or created, without a call to the system; Known false (last
// error: invalid handle) for a handle that is not open.
TFileIdentity PhysicalHandleIdentity(int32_t handle);

}  // namespace os
