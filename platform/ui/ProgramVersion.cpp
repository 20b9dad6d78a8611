/*
 * Hands out the version text that the build compiles in.
 */
#include "platform/ui/ProgramVersion.h"

#ifndef PENWICK_VERSION
#error "the build gives PENWICK_VERSION"
#endif

namespace ui {

std::string ProgramVersion() { return PENWICK_VERSION; }

}  // namespace ui
