#pragma once
// The POSIX file system's views of a file's first page (TFileHeadView of
// FileSystem.h): a shared read-only mapping, given only where the file system
// keeps one copy of a file's pages for every reader and writer of this machine
// and no other machine can write the file (no network, cluster or user-space
// file system).
//
// A mapping faults (SIGBUS) when another program cuts the file below the
// mapped page. Reads from a view therefore run under a guard of this layer: a
// fault inside one ends that read with false, and the view then answers false
// for good. The guard's handler is put in place with the first view and hands
// every other SIGBUS to the handler that was there before it.
#include <memory>

#include "platform/os/FileSystem.h"

namespace os {

// A view of the first length bytes of the open descriptor fd (which the view
// does not keep), or nullptr with the thread's last error set as MapHead says.
std::unique_ptr<TFileHeadView> MapFileHead(int fd, int64_t length);

// Whether a file system of this type (statfs f_type) is one that MapFileHead
// gives views for.
bool HeadViewFileSystem(long type);

}  // namespace os
