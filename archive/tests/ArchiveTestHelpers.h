#pragma once
// Shared helpers of the archive tests: outside-tool listings parsed into
// comparable records, and a plain reader of one entry's data.
#include <cstdint>
#include <string>
#include <vector>

#include "archive/DirManager.h"
#include "tests/support/TestSupport.h"

namespace archivetest {

struct ListedEntry {
    std::string Name;
    uint32_t Crc = 0;
    int64_t CompressedSize = 0;
    int64_t UncompressedSize = 0;
    int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};

// The entries as `zipinfo -v` prints them.
std::vector<ListedEntry> ZipInfoEntries(const std::string& zipPath);
// The entries of a loaded directory in the same form.
std::vector<ListedEntry> DirEntries(archive::TSCDirManager& dm);

// Reads the uncompressed data of entry i of a loaded directory (stored or
// deflated, optionally with the traditional cipher); throws on a bad CRC.
std::vector<uint8_t> ReadEntryData(archive::TStream& s, const archive::TDirItem& item,
                                   const std::string& password = "");

std::string RunOk(const std::string& commandLine);  // fails the test on a non-zero exit
std::string Q(const std::string& s);                // shell quoting
// The 7-Zip command of this machine, answering yes to every prompt.
using testsupport::SevenZip;

}  // namespace archivetest
