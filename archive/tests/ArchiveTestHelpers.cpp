/*
 * Gives tests two views of an archive in the same ListedEntry form, one parsed from zipinfo's
 * output and one taken from the program's own directory, so that they can be compared. It also
 * reads an entry's data back from the stream, using zlib directly to inflate it and checking the
 * CRC.
 */
#include "ArchiveTestHelpers.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <sstream>

#include "archive/Crc32.h"
#include "archive/TraditionalCrypt.h"
#include "tests/support/TestSupport.h"

namespace archivetest {

using namespace archive;

std::string Q(const std::string& s) { return testsupport::ShellQuote(s); }

// A failing command marks the test as failed but does not stop it; the caller still gets the
// output.
std::string RunOk(const std::string& commandLine) {
    testsupport::CommandResult r = testsupport::RunCommand(commandLine);
    EXPECT_EQ(r.exitCode, 0) << commandLine << "\n" << r.output;
    return r.output;
}

// Returns an empty string both when the key is absent and when only spaces follow it, so callers
// take empty as "not this line".
static std::string After(const std::string& line, const std::string& key) {
    size_t p = line.find(key);
    if (p == std::string::npos) return "";
    std::string v = line.substr(p + key.size());
    size_t a = v.find_first_not_of(' ');
    return a == std::string::npos ? "" : v.substr(a);
}

std::vector<ListedEntry> ZipInfoEntries(const std::string& zipPath) {
    std::string out = RunOk("zipinfo -v " + Q(zipPath) + " 2>&1");
    std::vector<ListedEntry> list;
    std::istringstream in(out);
    std::string line;
    int state = 0;  // 1: after the header line, waiting for the name
    static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    while (std::getline(in, line)) {
        if (line.rfind("Central directory entry #", 0) == 0) {
            list.emplace_back();
            state = 1;
            continue;
        }
        if (list.empty()) continue;
        ListedEntry& e = list.back();
        if (state == 1) {
            // Rules, blank lines and the notice about extra bytes may stand between an entry's
            // header and its name.
            if (line.rfind("---", 0) == 0 || line.empty() || line.find("There are an extra") != std::string::npos)
                continue;
            // The name is printed behind two spaces of indent.
            e.Name = line.substr(2);
            state = 2;
            continue;
        }
        std::string v;
        // The first key found decides the line. The compressed-size key begins with two spaces
        // because without them it would also be found inside "uncompressed size:".
        if (!(v = After(line, "file last modified on (DOS date/time):")).empty()) {
            char mon[8] = {0};
            std::sscanf(v.c_str(), "%d %3s %d %d:%d:%d", &e.Year, mon, &e.Day, &e.Hour, &e.Minute, &e.Second);
            for (int m = 0; m < 12; ++m)
                if (std::strcmp(mon, kMonths[m]) == 0) e.Month = m + 1;
        } else if (!(v = After(line, "32-bit CRC value (hex):")).empty()) {
            e.Crc = static_cast<uint32_t>(std::stoul(v, nullptr, 16));
        } else if (!(v = After(line, "  compressed size:")).empty()) {
            e.CompressedSize = std::stoll(v);
        } else if (!(v = After(line, "uncompressed size:")).empty()) {
            e.UncompressedSize = std::stoll(v);
        }
    }
    return list;
}

std::vector<ListedEntry> DirEntries(TSCDirManager& dm) {
    std::vector<ListedEntry> list;
    for (int i = 0; i < dm.CDir.Count(); ++i) {
        const TDirItem& it = dm.CDir.ItemsPtr(i);
        ListedEntry e;
        e.Name = it.Name;
        e.Crc = it.CentralDir.crc32;
        e.CompressedSize = it.CompressedSize();
        e.UncompressedSize = it.UncompressedSize();
        uint16_t d = it.CentralDir.lastModDate, t = it.CentralDir.lastModTime;
        // The DOS date packs years since 1980, month and day into 7, 4 and 5 bits: 22639 gives 44,
        // 3 and 15, which is 15 March 2024. Seconds are stored halved, so they come out even.
        e.Year = 1980 + (d >> 9);
        e.Month = (d >> 5) & 15;
        e.Day = d & 31;
        e.Hour = t >> 11;
        e.Minute = (t >> 5) & 63;
        e.Second = (t & 31) * 2;
        list.push_back(e);
    }
    return list;
}

// Throws when the password, the deflate data or the CRC is wrong.
std::vector<uint8_t> ReadEntryData(TStream& s, const TDirItem& item, const std::string& password) {
    s.SetPosition(item.LocalHeaderOffset());
    uint8_t h[30];
    s.ReadBuffer(h, 30);
    TSCZipLocalHeader lh = DecodeLocalHeader(h);
    // The local header's own lengths are used, since its extra field may differ from the central
    // record's.
    s.Seek(lh.nameLength + lh.extraLength, soCurrent);
    int64_t comp = item.CompressedSize();
    TTraditionalKeys keys;
    if (item.CentralDir.genPurposeFlag & kFlagEncrypted) {
        if (!CheckTraditionalHeader(s, password, keys, item.CentralDir.crc32, item.CentralDir.lastModTime,
                                    item.CentralDir.genPurposeFlag))
            throw std::runtime_error("password check failed");
        // The 12-byte encryption header counts in the compressed size, but the password check has
        // already read it from the stream.
        comp -= 12;
    }
    std::vector<uint8_t> data(static_cast<size_t>(comp));
    s.ReadBuffer(data.data(), comp);
    if (item.CentralDir.genPurposeFlag & kFlagEncrypted) DecryptTraditionalBuffer(data.data(), data.size(), keys);
    std::vector<uint8_t> out;
    if (item.CentralDir.compMethod == 0) {
        out = data;
    } else {
        // The spare byte gives inflate a valid output buffer even for an entry of size zero.
        out.resize(static_cast<size_t>(item.UncompressedSize()) + 1);
        z_stream z{};
        // Negative window bits select raw deflate, as ZIP stores it without a zlib header.
        inflateInit2(&z, -15);
        z.next_in = data.data();
        z.avail_in = static_cast<uInt>(data.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        int r = inflate(&z, Z_FINISH);
        inflateEnd(&z);
        // One call must reach the end of the data; a cut stream stops short of it and is refused.
        if (r != Z_STREAM_END) throw std::runtime_error("inflate failed");
        out.resize(z.total_out);
    }
    if (Crc32Of(out.data(), out.size()) != item.CentralDir.crc32) throw std::runtime_error("CRC mismatch");
    return out;
}

}  // namespace archivetest
