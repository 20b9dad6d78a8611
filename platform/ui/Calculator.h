#pragma once
// The calculator command. The command is General\Calculator of the settings
// store (words split at blanks, the first one the program), else the first of
// gnome-calculator, kcalc, galculator and xcalc found on the path. It is
// started detached, without a shell (os::StartDetached). When it cannot be
// started the error box says "There is a problem executing Calculator." and,
// after a carriage return, "Use Add/Remove Programs in Control Panel to
// Install it.". Main thread only.
#include <string>
#include <vector>

namespace ui {

class TIniFile;

// The words of the command to run; empty when none is set or found.
std::vector<std::string> CalculatorCommand(const TIniFile* settings);
// Starts it; false (after the error box) when it cannot be started.
bool StartCalculator(const TIniFile* settings);

}  // namespace ui
