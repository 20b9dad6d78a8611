#pragma once
// The running program's version "a.b.c.d", taken from the build's project
// version when it was compiled. Any thread.
#include <string>

namespace ui {

std::string ProgramVersion();

}  // namespace ui
