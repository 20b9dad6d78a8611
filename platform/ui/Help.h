#pragma once
// Help as HTML pages: the help file "dir/penwick.chm" names the folder
// "dir/penwick.help/" beside it, holding index.html and one page per context,
// "<context>.html". ShowHelpContext opens that page, or index.html when it is
// missing, in the desktop's browser; a missing folder shows "The help file %s
// cannot be opened." (error, OK). Context 0 opens the contents.
#include <cstdint>
#include <functional>
#include <string>

namespace ui {

// The folder of a help file name ("a/penwick.chm" -> "a/penwick.help").
std::string HelpFolder(const std::string& helpFile);
// The page a context opens, or "" when the folder is missing.
std::string HelpPage(const std::string& helpFile, int32_t context);
void ShowHelpContext(const std::string& helpFile, int32_t context);

// Opens an address in the desktop's browser; tests replace it. Returns the one replaced.
using TUrlOpener = std::function<bool(const std::string& url)>;
TUrlOpener SetUrlOpener(TUrlOpener opener);
bool OpenUrl(const std::string& url);

}  // namespace ui
