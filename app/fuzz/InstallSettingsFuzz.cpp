// Reads the input as an install.ini text. Every value taken must be usable
// (1 to 255 bytes, no control characters), and a text written back from the
// values must read as the same values.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/rules/InstallSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    penwick::TInstallValues values;
    std::vector<std::string> missing;
    if (!penwick::ParseInstallValues(text, values, missing)) return 0;
    for (const std::string* v : {&values.TablePassword, &values.EnginePassword, &values.AdminPassword}) {
        if (v->size() > penwick::TInstallSettings::MaxValueLength) std::abort();
        for (unsigned char c : *v)
            if (c < 0x20 || c == 0x7F) std::abort();
    }
    if (!missing.empty()) return 0;
    const std::string again = "[Installation]\nTablePassword=" + values.TablePassword +
                              "\nEnginePassword=" + values.EnginePassword + "\nAdminPassword=" + values.AdminPassword +
                              "\n";
    penwick::TInstallValues reread;
    if (!penwick::ParseInstallValues(again, reread, missing) || !missing.empty() ||
        reread.TablePassword != values.TablePassword || reread.EnginePassword != values.EnginePassword ||
        reread.AdminPassword != values.AdminPassword) {
        std::fprintf(stderr, "install settings fuzz: values do not read back\n");
        std::abort();
    }
    return 0;
}
