#pragma once
// The text of an import file: read whole through the file system, at most
// MaxFileBytes; decoded as UTF-16 or UTF-8 when it begins with a byte-order
// mark, as UTF-8 when it is valid UTF-8, otherwise in the ANSI code page; and
// split into lines at CR LF, LF or CR. Errors: EImportError naming the file
// when it cannot be read or is too large, or naming the line that is longer
// than MaxLineBytes. Main thread or any: pure but for the file read.
#include <string>
#include <vector>

#include "app/output/ImportRows.h"

namespace penwick {

// Bytes as UTF-8 text, by the rule above.
std::string DecodeImportText(const std::string& bytes);
// UTF-8 text as lines; limits.MaxLineBytes bounds each (file names the file).
std::vector<std::string> SplitImportLines(const std::string& text, const std::string& file,
                                          const TImportLimits& limits);
// The file's decoded text.
std::string LoadImportText(const std::string& path, const TImportLimits& limits);
std::vector<std::string> LoadImportLines(const std::string& path, const TImportLimits& limits);

// Blanks and control characters off both ends, as the readers trim.
std::string TrimText(const std::string& text);

}  // namespace penwick
