#include "engine/core/EngineConstants.h"
