#pragma once
// The bridges of the engine's record trigger and write-error callbacks: they
// find or make the session, database and record components of the engine
// objects involved and raise the engine component's events. A before-trigger
// leaves the record in the edit state, so that what its handler writes goes
// into the engine's record buffer and is written; the matching after-trigger
// (or a handler's exception) ends the edit. A trigger handler's exception
// that is not an engine error reaches the engine as error 11314 naming the
// table; a write-error handler's exception is not converted.
// Threads: the thread of the write.
#include "engine/components/QuarryEngine.h"

namespace quarry {

class TQuarryRecord;

// The record component cached on a cursor (made on first use, freed with it).
TQuarryRecord& RecordComponentFor(TDataCursor& cursor);

// The bridges the component instance hands trigger and error callbacks to.
IQuarryRecordEvents& RecordEventsBridge();

}  // namespace quarry
