#pragma once
// The run-time's conversion error: raised when a text does not convert to the
// value asked for (a date, a time, a number, a Boolean). Callers that expect bad
// input catch it and raise their own error with their own context.
#include "platform/rtl/Exceptions.h"
