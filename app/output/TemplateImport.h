#pragma once
// What the import of a ".ctf" file accepts: a template stream within the
// stream limit that the designer reads. Anything else is refused with the
// reason, so that no empty template is stored for it.
// No state; any thread.
#include <string>

namespace penwick {

// True when bytes are a check template; else false and *error says why.
bool AcceptTemplateFile(const std::string& bytes, std::string* error);

}  // namespace penwick
