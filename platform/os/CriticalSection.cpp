#include "platform/os/CriticalSection.h"
