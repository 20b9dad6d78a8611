/*
 * Works out backup names, groups a folder's files into tables and builds the texts shown to the
 * user. Grouping and sorting belong together: files are collected under their lower-case stem,
 * then ordered so that a data file comes first, and HasDataFile looks at that first entry alone.
 * Nothing here writes to disk or keeps state between calls.
 */
#include "keelbox/MaintenanceRules.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>

#include "app/rules/DataBackup.h"
#include "app/rules/Places.h"
#include "platform/os/FileSystem.h"
#include "platform/ui/ProgramVersion.h"

namespace keelbox {

namespace {

std::string Lower(std::string text) {
    // The parameter is unsigned char because tolower is undefined for negative values, which bytes
    // above 127 can be as plain char.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string StemOf(const std::string& name) {
    // Only the last extension is cut: "Notes.DAT" gives "notes", "a.b.dat" gives "a.b". Without a
    // dot rfind gives npos and the whole name stays.
    return Lower(name.substr(0, name.rfind('.')));
}

int FileOrder(const std::string& name) {
    const std::string lower = Lower(name);
    if (lower.ends_with(".dat")) return 0;
    if (lower.ends_with(".idx")) return 1;
    return 2;
}

}  // namespace

std::string KeelboxBackupName(const std::string& folder, rtl::TDateTime date) {
    const std::string base = penwick::WithDelimiter(folder);
    // For 5 March 2024 the first try is data03052024_1.zip; if that is taken, _2 follows, and so
    // on. A Stat that fails counts as a free name.
    for (int n = 1;; ++n) {
        int y, m, d;
        rtl::DecodeDate(date, y, m, d);
        char day[16];
        std::snprintf(day, sizeof day, "%02d%02d%04d", m, d, y);
        const std::string name = base + "data" + day + "_" + std::to_string(n) + ".zip";
        os::TFileStat stat;
        // Anything of that name, a dangling link too, takes the number.
        if (!os::FileSystem().Stat(name, stat, false) || stat.Kind == os::TFileKind::Missing) return name;
    }
}

bool TTableFiles::HasDataFile() const {
    // Relies on the order TableFilesIn gives Files; in a list filled any other way the data file
    // could be missed.
    return !Files.empty() && Lower(Files.front()).ends_with(".dat");
}

std::vector<TTableFiles> TableFilesIn(const std::string& folder) {
    std::vector<os::TFolderEntry> entries;
    std::map<std::string, TTableFiles> tables;
    // A folder that cannot be listed gives the same empty result as one without tables.
    if (!os::FileSystem().ListFolder(folder, entries)) return {};
    for (const os::TFolderEntry& entry : entries) {
        if (entry.Stat.Kind != os::TFileKind::Regular || !penwick::IsTableFileName(entry.Name)) continue;
        // "Notes.dat" and "notes.idx" meet in one entry here, while Files keeps each name's own
        // case for opening it later.
        TTableFiles& table = tables[StemOf(entry.Name)];
        table.Table = StemOf(entry.Name);
        table.Files.push_back(entry.Name);
    }
    std::vector<TTableFiles> result;
    for (auto& [name, table] : tables) {
        // Data file, then index, then the rest, with equal ranks by name: "a.blb", "A.idx",
        // "A.dat" become "A.dat", "A.idx", "a.blb".
        std::sort(table.Files.begin(), table.Files.end(), [](const std::string& a, const std::string& b) {
            return FileOrder(a) != FileOrder(b) ? FileOrder(a) < FileOrder(b) : a < b;
        });
        result.push_back(std::move(table));
    }
    return result;
}

std::string GroupedNumber(int64_t value) {
    if (value == 0) return "";
    const bool negative = value < 0;
    const std::string digits = std::to_string(negative ? -value : value);
    std::string text;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A blank goes in where the digits still to come are a multiple of three. For 1234567 that
        // is at i = 1 (six left) and i = 4 (three left). The test on i keeps a number such as
        // 123456 from starting with a blank.
        if (i > 0 && (digits.size() - i) % 3 == 0) text += ' ';
        text += digits[i];
    }
    return negative ? "-" + text : text;
}

std::string QuotedList(const std::vector<std::string>& names) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        // The last name is joined with " and ", earlier ones with a comma; a single name gets
        // neither, and an empty list gives "".
        if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
        text += "\"" + names[i] + "\"";
    }
    return text;
}

std::string RunningWarning() {
    return "It appears that Penwick is also running.\n\nMake sure Penwick is closed before using the command buttons.";
}

std::string MissingTablesText(const std::string& dataFolder) {
    return "The data files in \n\n" + dataFolder +
           "\n\nare missing.  Reinstall  the program or \r\nRestore the data from a backup and try again.";
}

std::string CopyQuestion() {
    return "This copies files from the directory that you select\r\rto your existing data folder.\r\r"
           "This can replace your existing data.  Continue?";
}

std::string CopyFinished(const std::string& sourceFolder, const std::string& dataFolder) {
    return "Finished copying files from \n\n" + sourceFolder + "\n\n to \n\n" + dataFolder;
}

std::string AboutText() {
    return "Keelbox for Penwick\rVersion 3.2.4.0\r\rBacks up, restores, repairs and copies the register's data.\r"
           "Build " + ui::ProgramVersion();
}

}  // namespace keelbox
