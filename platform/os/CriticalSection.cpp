/*
 * Allocates and frees heap sections; freeing an already null pointer does nothing.
 */
#include "platform/os/CriticalSection.h"

namespace os {

TCriticalSection* NewCriticalSection() { return new TCriticalSection(); }

void FreeCriticalSection(TCriticalSection*& section) {
    delete section;
    section = nullptr;
}

}  // namespace os
