#pragma once
// Names of files as the engine writes them and as the file system keeps them.
//
// The engine's names are 8-bit text in the ANSI code page (windows-1252 unless a
// codec for another code page is installed); the file system's names are UTF-8.
// Every call of the layer that takes or gives a name converts at this edge.
//
// Names are found without regard to case: a path whose exact spelling does not
// exist is resolved component by component against the folder's entries, letters
// compared case-insensitively (ASCII and the letters of windows-1252). When two
// entries differ only in case the one first in byte order is taken, so the
// choice is stable. Names are never cut: a name too long fails the call.
//
// All functions are safe from any thread; SetFileNameCodec is meant to be called
// once at start, before other threads use the layer.
#include <string>

namespace os {

struct TFileNameCodec {
    // ANSI text -> UTF-8 file-system name.
    std::string (*ToNative)(const std::string& ansi) = nullptr;
    // UTF-8 file-system name -> ANSI text; false when a character has no ANSI form.
    bool (*FromNative)(const std::string& native, std::string& ansi) = nullptr;
};

// Installs a codec for another ANSI code page; a codec with null members puts
// the built-in windows-1252 conversion back.
void SetFileNameCodec(const TFileNameCodec& codec);

std::string AnsiToNativeName(const std::string& ansi);
bool NativeToAnsiName(const std::string& native, std::string& ansi);

// The built-in windows-1252 conversion (the default codec).
std::string Windows1252ToUtf8(const std::string& text);
bool Utf8ToWindows1252(const std::string& text, std::string& result);

// UTF-8 names equal without regard to case.
bool SameNativeNameNoCase(const std::string& a, const std::string& b);

// The existing path that a native path names without regard to case. Returns
// true and sets resolved when every component exists; otherwise false, with
// resolved = the existing folders resolved and the rest as given (the name a
// new file gets).
bool ResolveNativePath(const std::string& path, std::string& resolved);

// A Windows file mask ("*" any run, "?" one character, "*.*" everything)
// matched against a UTF-8 name without regard to case.
bool MatchFileMask(const std::string& name, const std::string& mask);

}  // namespace os
