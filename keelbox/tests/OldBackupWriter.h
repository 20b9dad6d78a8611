#pragma once
// Test helpers: the table files of a folder copied into a new folder (a
// snapshot), and an older release's backup of such a folder written by the
// format's rules (little-endian 32-bit values, every block stored as it is).
// Used by keelbox's own tests and by the scenario through both programs.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "app/rules/DataBackup.h"
#include "platform/os/DosDateTime.h"
#include "tests/support/TestSupport.h"

namespace keelbox::test {

inline std::string Snapshot(const std::string& from, const std::string& to) {
    namespace fs = std::filesystem;
    fs::create_directories(to);
    for (const auto& entry : fs::directory_iterator(from))
        if (entry.is_regular_file() && penwick::IsTableFileName(entry.path().filename().string()))
            fs::copy_file(entry.path(), to + "/" + entry.path().filename().string());
    return to;
}

namespace oldbackup {
inline void Put32(std::string& out, int32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((static_cast<uint32_t>(value) >> (8 * i)) & 0xFF));
}
inline void PutFile(std::string& out, const std::string& name, const std::string& content, bool goodMarker = true) {
    Put32(out, static_cast<int32_t>(name.size()));
    out += name;
    Put32(out, static_cast<int32_t>(os::UnixToDosDateTime(std::time(nullptr))));
    out += goodMarker ? std::string("EC2\0", 4) : std::string("XX2\0", 4);
    for (size_t at = 0; at < content.size(); at += 16384) {
        const std::string block = content.substr(at, 16384);
        Put32(out, -static_cast<int32_t>(block.size()));  // stored as it is
        out += block;
    }
    Put32(out, 0);
}
}  // namespace oldbackup

// Every file of tablesFolder in one volume, as if backed up from C:\PW\DATA;
// damaged: every file after the first has a bad block-stream marker.
inline std::string OldBackup(const std::string& tablesFolder, const std::string& file, bool damaged = false) {
    namespace fs = std::filesystem;
    using oldbackup::Put32;
    std::string records;
    int64_t total = 0;
    oldbackup::PutFile(records, "FILE:LIST", "C:\\PW\\DATA\\*.*");
    bool first = true;
    for (const auto& entry : fs::directory_iterator(tablesFolder)) {
        const std::vector<uint8_t> bytes = testsupport::ReadFileBytes(entry.path().string());
        const std::string content(bytes.begin(), bytes.end());
        total += static_cast<int64_t>(content.size());
        oldbackup::PutFile(records, "C:\\PW\\DATA\\" + entry.path().filename().string(), content, !(damaged && !first));
        first = false;
    }
    std::string out;
    Put32(out, 5);
    out += "PWBAK";
    Put32(out, static_cast<int32_t>(total));
    Put32(out, 0);
    out += records;
    Put32(out, 0);
    testsupport::WriteFileText(file, out);
    return file;
}

}  // namespace keelbox::test
