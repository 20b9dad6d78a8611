#pragma once
// Keeps a table password the user gave for tables of another installation
// (restored from its backup) in the installation settings file, as the
// register program keeps the one it asks for: the value TablePassword of
// section Installation is replaced (the file made when missing), written to
// a side file of mode 0600, synced and renamed over the file.
//
// Errors: rtl::Exception naming the file when it cannot be read or written.
#include <string>

namespace keelbox {

void KeepTablePasswordIn(const std::string& installFile, const std::string& password);

}  // namespace keelbox
