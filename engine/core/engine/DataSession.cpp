#include "engine/core/engine/DataSession.h"

namespace quarry {

TDataSession::TDataSession(TDataEngine& engine) : FEngine(engine) {}

TDataSession::~TDataSession() = default;

}  // namespace quarry
