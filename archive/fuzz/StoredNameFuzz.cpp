// Stored entry names decoded from fuzzed bytes: the first byte's bit 0 is the
// UTF-8 flag, bit 1 chooses the OEM code page, bit 2 installs windows-1251 as
// the ANSI code page (the installation's setting) instead of windows-1252. A
// decoded name is valid UTF-8; encoded again it decodes to itself; a name taken
// from the OEM page gives back its bytes, and one from the ANSI page does so
// whenever the code page claims it holds every character.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "archive/CodePages.h"
#include "archive/SCUtils.h"
#include "platform/os/AnsiCodePage.h"

namespace {

[[noreturn]] void Broken(const char* what, const std::string& bytes) {
    std::fprintf(stderr, "stored name broken: %s (%zu bytes)\n", what, bytes.size());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace archive;
    if (size < 1 || size > 1024) return 0;
    const bool utf8Flag = data[0] & 1, oem = data[0] & 2;
    os::SetAnsiCodePage((data[0] & 4) ? "windows-1251" : "windows-1252");
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string name;
    const bool decodedUtf8 = DecodeEntryName(bytes, utf8Flag, oem, name);
    if (!IsValidUtf8(name)) Broken("not UTF-8", bytes);
    if (!decodedUtf8 && !utf8Flag) {
        std::string back;
        const bool whole = oem ? Utf8ToOem(name, back) : Utf8ToAnsi(name, back);
        if ((oem || whole) && back != bytes) Broken("code page does not give back the stored bytes", bytes);
        if (oem && !whole) Broken("the OEM page lost a character", bytes);
    }
    if (name.size() <= kMaxUtf8NameBytes) {
        std::string stored, again;
        const bool flag = EncodeEntryName(name, oem, stored);
        DecodeEntryName(stored, flag, oem, again);
        if (again != name) Broken("encoded name does not decode to itself", bytes);
    }
    return 0;
}
