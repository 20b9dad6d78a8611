#pragma once
// The update stamp of the register's table as it stands on disk: every write
// of the table by any program advances it, so a stamp that moved between two
// readings says the table changed meanwhile. Reading it opens a cursor on the
// table of database "PW" and reads one record under the table's read lock,
// which brings the stamp in from the file. Errors: the engine's. Main thread
// only.
#include <cstdint>

namespace penwick {

uint32_t RegisterTableStamp();

}  // namespace penwick
