#include "engine/core/database/RestoredTables.h"

#include <exception>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/files/EngineFile.h"
#include "engine/core/files/FileRegistry.h"

namespace quarry {

namespace {

std::string LowerName(const std::string& name) {
    std::string lower = name;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return lower;
}

}  // namespace

TRestoredTables::TRestoredTables(TDataDirectory& dataDirectory) : FDataDirectory(dataDirectory) {}

TRestoredTables::~TRestoredTables() {
    try {
        Discard();
    } catch (...) {
        // a staging file that cannot go is left beside the table; no table changes
    }
}

std::string TRestoredTables::TableFileName(const std::string& tableName, const std::string& extension) const {
    return FDataDirectory.Directory() + LowerName(tableName + extension);
}

std::string TRestoredTables::StageFile(const std::string& tableName, const std::string& extension) {
    TFile file;
    file.LiveName = TableFileName(tableName, extension);
    file.HasNew = true;
    file.Staged = true;
    FFiles.push_back(file);
    return file.LiveName + StagingSuffix;
}

void TRestoredTables::DropFile(const std::string& tableName, const std::string& extension) {
    TFile file;
    file.LiveName = TableFileName(tableName, extension);
    if (Exists(file.LiveName)) FFiles.push_back(file);
}

bool TRestoredTables::Exists(const std::string& name) const {
    return FDataDirectory.DataEngine().FileRegistry().FileExists(name, FDataDirectory.InMemory(), false);
}

void TRestoredTables::Rename(const std::string& from, const std::string& to) const {
    TEngineFile file;
    file.SetInMemory(FDataDirectory.InMemory());
    file.SetFileName(from);
    file.RenameFile(to);
}

void TRestoredTables::Delete(const std::string& name) const {
    TEngineFile file;
    file.SetInMemory(FDataDirectory.InMemory());
    file.SetFileName(name);
    file.DeleteFile();
}

void TRestoredTables::ReplaceAll() {
    try {
        for (TFile& file : FFiles) {
            const std::string replaced = file.LiveName + ReplacedSuffix;
            if (Exists(file.LiveName)) {
                // What an interrupted restore left under the name goes first.
                if (Exists(replaced)) Delete(replaced);
                Rename(file.LiveName, replaced);
                file.Aside = true;
            }
            if (file.HasNew) {
                Rename(file.LiveName + StagingSuffix, file.LiveName);
                file.Staged = false;
                file.Placed = true;
            }
        }
    } catch (...) {
        Undo();
        throw;
    }
    for (TFile& file : FFiles) {
        if (!file.Aside) continue;
        try {
            Delete(file.LiveName + ReplacedSuffix);
        } catch (...) {
            // the restore is complete; the old copy stays beside the table
        }
        file.Aside = false;
    }
    FFiles.clear();
}

void TRestoredTables::Undo() {
    for (auto it = FFiles.rbegin(); it != FFiles.rend(); ++it) {
        try {
            if (it->Placed) {
                Rename(it->LiveName, it->LiveName + StagingSuffix);
                it->Placed = false;
                it->Staged = true;
            }
            if (it->Aside) {
                Rename(it->LiveName + ReplacedSuffix, it->LiveName);
                it->Aside = false;
            }
        } catch (...) {
            // the first error is the one the caller learns of
        }
    }
}

void TRestoredTables::Discard() {
    std::exception_ptr failure;
    for (TFile& file : FFiles) {
        if (!file.Staged) continue;
        file.Staged = false;
        const std::string staged = file.LiveName + StagingSuffix;
        try {
            if (Exists(staged)) Delete(staged);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    FFiles.clear();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace quarry
