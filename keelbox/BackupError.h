#pragma once
// The exception that leaves TBackupFile::RestoreBackup when a backup cannot be
// read on (a volume that cannot be opened, a damaged record, a volume that ends
// early, a name that would write outside the restore folder). Its message is
// meant for the user as it stands.
#include "platform/rtl/Exceptions.h"

#include <string>

namespace keelbox {

class EBackupError : public rtl::Exception {
public:
    explicit EBackupError(const std::string& message) : rtl::Exception(message) {}
};

// Messages of the reader's exceptions.
inline constexpr const char* kCannotReadArchive = "Cannot read archive";
inline constexpr const char* kInvalidArchiveType = "Invalid archive type";
inline constexpr const char* kStreamReadError = "Stream read error";

}  // namespace keelbox
