#pragma once
// Unpacks a whole archive into a folder, all or nothing in its report: any
// entry that fails (a damaged entry, a name that would leave the folder, a
// write error) ends the extraction, and the result is false with the reason.
// The folder may then hold part of the archive: the caller removes it. Never
// throws. Any thread that owns the call.
#include <string>

namespace archive {

bool ExtractAllInto(const std::string& archiveFile, const std::string& folder, std::string& reason);

}  // namespace archive
