#pragma once
// The update stamps, as they stand on disk, of the tables the register's rows
// and totals are made of: the register itself, the pay types (a "Void" pay
// type adds nothing to a balance) and the files (the beginning balance).
// Every write of a table by any program advances its stamp, so stamps that
// moved between two readings say a table changed meanwhile. Reading a stamp
// opens a cursor on the table of database "PW" and takes the table's read
// lock, under which the table brings its stamp in from the file.
// Errors: the engine's. Main thread only.
#include <array>
#include <cstdint>

namespace penwick {

using TRegisterStamps = std::array<uint32_t, 3>;

TRegisterStamps RegisterTableStamps();

}  // namespace penwick
