// The server's configuration file from any bytes. The first byte picks the
// form: even, a whole file read with the password "pw"; odd, a plain body whose
// version is the next 8 bytes. What reads must come back the same through the
// current file form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/server/ConfigurationFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quarry::server;
    if (size < 1) return 0;
    TConfigurationData read;
    try {
        if (data[0] % 2 == 0) {
            read = DecodeConfigurationFile(std::vector<uint8_t>(data + 1, data + size), "pw");
        } else {
            if (size < 9) return 0;
            int64_t version;
            std::memcpy(&version, data + 1, 8);
            if (version < 40000) return 0;
            read = DecodeConfigurationBody(data + 9, size - 9, version > 43700 ? 43700 : version);
        }
    } catch (const EConfigurationFileError&) {
        return 0;
    }
    // The same values, or the same bytes where a date-time is not a number
    // (the file keeps it as it is; it compares unequal to itself).
    const TConfigurationData again = DecodeConfigurationFile(EncodeConfigurationFile(read, "pw"), "pw");
    if (!(again == read) && EncodeConfigurationBody(again, ConfigurationFileVersion) !=
                                EncodeConfigurationBody(read, ConfigurationFileVersion))
        std::abort();
    return 0;
}
