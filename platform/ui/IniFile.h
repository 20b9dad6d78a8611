#pragma once
// The settings store of the programs: an ini file read and written by our own
// rules (IniDocument.h). Every read looks at the file as it is now; every write
// takes the file's lock (a lock of the file "<name>.lock" beside it, waited for
// at most a few seconds; the system drops it when the process ends, so a
// crashed program leaves no lock behind), re-reads the file, changes the one
// value and replaces the file by a complete new one renamed over it, so that
// windows of one program and two programs never undo each other's writes and
// a crash leaves the old or the new file. Batch gathers the writes of a caller
// that writes many values into one such replacement. A missing file or folder
// reads as empty and is created by the first write. Every value is text
// (UTF-8). Failures to write raise rtl::EFCreateError. Main thread only (no
// member takes a lock of its own beyond the file lock).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/IniDocument.h"

namespace ui {

class TIniFile {
public:
    explicit TIniFile(std::string fileName);
    virtual ~TIniFile() = default;

    const std::string& FileName() const { return fileName_; }

    std::string ReadString(const std::string& section, const std::string& ident, const std::string& def) const;
    void WriteString(const std::string& section, const std::string& ident, const std::string& value);
    // Decimal text; a missing or unreadable value gives def.
    int32_t ReadInteger(const std::string& section, const std::string& ident, int32_t def) const;
    void WriteInteger(const std::string& section, const std::string& ident, int32_t value);
    // An integer other than 0 is true; a missing or unreadable value gives def.
    bool ReadBool(const std::string& section, const std::string& ident, bool def) const;
    void WriteBool(const std::string& section, const std::string& ident, bool value);  // "1" or "0"
    bool ValueExists(const std::string& section, const std::string& ident) const;
    bool SectionExists(const std::string& section) const;
    void EraseSection(const std::string& section);
    void DeleteKey(const std::string& section, const std::string& ident);
    std::vector<std::string> ReadSections() const;
    std::vector<std::string> ReadSection(const std::string& section) const;  // the key names

    // Runs writes with every change of this store gathered, then applies them
    // all at once to the file as it is then (under its lock, one replacement),
    // also when writes throws (the exception goes on). Reads of this store
    // inside see the gathered changes; other stores and programs see them once
    // Batch returns. A Batch inside a Batch joins the outer one.
    void Batch(const std::function<void()>& writes);

protected:
    // The document the reads look at (the file itself by default).
    virtual TIniDocument Load() const;
    // The document a write starts from, read under the file's lock.
    virtual TIniDocument LoadForWrite() const { return ReadDocument(fileName_); }

    static TIniDocument ReadDocument(const std::string& fileName);

private:
    // Runs change on the document under the file's lock and writes it back
    // (gathered instead while a Batch runs, so change owns what it uses).
    void Modify(const std::function<void(TIniDocument&)>& change);
    void Apply(const std::vector<std::function<void(TIniDocument&)>>& changes);
    // What the reads look at: the loaded document with the gathered changes.
    TIniDocument Current() const;

    std::string fileName_;
    bool batching_ = false;
    std::vector<std::function<void(TIniDocument&)>> pending_;
};

// Parses the decimal integer text of a value: blanks around it and a sign
// allowed, nothing else; false when it does not fit 32 bits.
bool TryParseIniInteger(const std::string& text, int32_t& value);

// $XDG_CONFIG_HOME, or ~/.config when it is unset or not absolute; no trailing "/".
std::string UserConfigFolder();
// The folder of the running program, no trailing "/".
std::string ProgramFolder();

// The registry stand-in: the store named "Penwick" lives in
// <config>/penwick/penwick.ini; sections and keys as the callers name them.
class TRegistryIniFile : public TIniFile {
public:
    explicit TRegistryIniFile(const std::string& storeName);
    static std::string FileNameFor(const std::string& storeName);
};

// A store read from the user's copy when it exists and else from a copy in the
// program folder (where an installation may preset values); written to the
// user's copy. The first write starts the user's copy from the program folder's
// copy, so the preset values are not lost by writing another one.
class TFallbackIniFile : public TIniFile {
public:
    TFallbackIniFile(std::string userFile, std::string fallbackFile);
    const std::string& FallbackFileName() const { return fallback_; }

protected:
    TIniDocument Load() const override;
    TIniDocument LoadForWrite() const override;

private:
    std::string fallback_;
};

// The installation's settings (install.ini in the program folder, section
// Installation): written by the setup, read-only to the programs. Values here
// are secrets or addresses; they are never logged or shown.
class TInstallSettings {
public:
    explicit TInstallSettings(std::string fileName = ProgramFolder() + "/install.ini");
    std::string Read(const std::string& ident, const std::string& def = "") const;
    const std::string& FileName() const { return file_.FileName(); }

private:
    TIniFile file_;
};

}  // namespace ui
