/*
 * Asks an already loaded CUPS client library for its last status through symbols looked up at run
 * time; a missing library or status function counts as not refused, and message is then left
 * untouched.
 */
#include "platform/os/PrintSystem.h"

#include <dlfcn.h>

namespace os {

bool LastPrintRequestRefused(std::string& message) {
    void* library = dlopen("libcups.so.2", RTLD_LAZY | RTLD_NOLOAD);
    if (!library) return false;
    using TLastError = int (*)();
    using TLastErrorString = const char* (*)();
    const auto lastError = reinterpret_cast<TLastError>(dlsym(library, "cupsLastError"));
    const auto lastErrorString = reinterpret_cast<TLastErrorString>(dlsym(library, "cupsLastErrorString"));
    bool refused = false;
    // Status codes from 0x0400 on are the client's and the server's errors.
    if (lastError && lastError() >= 0x0400) {
        refused = true;
        const char* text = lastErrorString ? lastErrorString() : nullptr;
        message = text ? text : "";
    }
    // RTLD_NOLOAD still took a reference, which this gives back on both outcomes.
    dlclose(library);
    return refused;
}

}  // namespace os
