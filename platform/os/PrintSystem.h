#pragma once
// What the print system said to the last request this thread made of it.
// The print system's client library is the one Qt's print support loads for
// its printers; this looks at it only when the process has loaded it, and
// never loads it itself. A job handed to a printer is sent when the painter
// ends; a queue that refuses it (stopped, rejecting jobs, removed) answers
// that request with an error that the print support does not pass on.
#include <string>

namespace os {

// True, with the print system's message, when its last request on this
// thread was refused; false when it went through or no request was made
// (the library not loaded). Main thread (the print support's thread).
bool LastPrintRequestRefused(std::string& message);

}  // namespace os
