#pragma once
// Keeping the table password the user typed (in the register program or in
// the maintenance program) for a data folder whose tables
// do not open with the installation's (a folder of another installation, a
// restored backup): the installation settings file is rewritten with the new
// TablePassword and the other values as they were. The file is written beside
// itself with mode 0600, synced and renamed over the old one, so a failure
// leaves the old file whole. The value is a secret: no error names it.
// Errors: rtl::Exception naming the file when it cannot be read or written.
#include <string>

namespace penwick {

void KeepTablePassword(const std::string& installFile, const std::string& password);

}  // namespace penwick
