#pragma once
// The exception that leaves TBackupFile::RestoreBackup when a backup cannot be
// read on (a volume that cannot be opened, a damaged record, a volume that ends
// early, a name that would write outside the restore folder). Its message is
// meant for the user as it stands.
#include <stdexcept>
#include <string>

namespace keelbox {

class EBackupError : public std::runtime_error {
public:
    explicit EBackupError(const std::string& message) : std::runtime_error(message) {}
};

// Messages of the reader's exceptions.
inline constexpr const char* kCannotReadArchive = "Cannot read archive";
inline constexpr const char* kInvalidArchiveType = "Invalid archive type";
inline constexpr const char* kStreamReadError = "Stream read error";

}  // namespace keelbox
