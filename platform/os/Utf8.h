#pragma once
// The one UTF-8 encoder of the project: appends the code point's UTF-8 bytes.
// The caller gives a code point below 0x110000 (surrogates are encoded as
// they come; decoders decide what they accept). Pure; any thread.
#include <string>

namespace os {

void AppendUtf8(std::string& out, char32_t codePoint);

}  // namespace os
