#pragma once
// The tables a restore writes, staged so that a live table is replaced only by
// a complete copy and a failed restore changes no table at all.
//
// Each restored file is written under a staging name beside its table (the
// table file's name + ".restore", which no table listing matches), flushed and
// closed. Only when every listed table of the backup has been read whole does
// ReplaceAll put them in place: per file, the live file (when there is one) is
// renamed to its table file's name + ".replaced", then the staged file to the
// live name; a table whose backup has no BLOB file loses its old BLOB file the
// same way. When any rename fails, every step taken is undone in reverse
// order, so every table is as it was, and the error reaches the caller. After
// the last table the replaced files are deleted. Discard deletes what was
// staged and not put in place.
//
// A file that is open anywhere (this process included) cannot be renamed
// (11013): a restore never replaces a table that someone has open.
//
// Names: only the bare table name is used; the files are made in the
// database's folder (or its in-memory half) under the lower-case names the
// table files have, with the engine's extensions.
//
// Errors: the engine file errors of the staging files and the renames. One
// object belongs to one restore on one thread.
#include <cstdint>
#include <string>
#include <vector>

namespace quarry {

class TDataDirectory;

class TRestoredTables {
public:
    explicit TRestoredTables(TDataDirectory& dataDirectory);
    ~TRestoredTables();  // Discard, swallowing its errors
    TRestoredTables(const TRestoredTables&) = delete;
    TRestoredTables& operator=(const TRestoredTables&) = delete;

    // The live name of a table file in the folder: folder + lower-case table
    // name + extension.
    std::string TableFileName(const std::string& tableName, const std::string& extension) const;
    // Registers the table's file under extension and returns the staging name
    // to write it to.
    std::string StageFile(const std::string& tableName, const std::string& extension);
    // Marks the table as one without a BLOB file.
    void DropFile(const std::string& tableName, const std::string& extension);

    void ReplaceAll();
    void Discard();

    static constexpr const char* StagingSuffix = ".restore";
    static constexpr const char* ReplacedSuffix = ".replaced";

private:
    struct TFile {
        std::string LiveName;
        bool HasNew = false;   // a staged file goes in place
        bool Staged = false;   // the staging file still exists
        bool Aside = false;    // the live file was renamed to LiveName + ReplacedSuffix
        bool Placed = false;   // the staged file is the live one now
    };
    bool Exists(const std::string& name) const;
    void Rename(const std::string& from, const std::string& to) const;
    void Delete(const std::string& name) const;
    void Undo();

    TDataDirectory& FDataDirectory;
    std::vector<TFile> FFiles;
};

}  // namespace quarry
