#include "app/main/RegisterStamp.h"

#include <stdexcept>

#include "app/RegisterData.h"
#include "engine/components/QuarryTable.h"
#include "engine/core/database/DataTable.h"
#include "engine/cursor/cursor/DataCursor.h"

namespace penwick {

namespace {

// A table component that lets its cursor's table be asked for the stamp.
class TStampTable : public quarry::TQuarryTable {
public:
    uint32_t Stamp() {
        quarry::TDataCursor* cursor = RealHandle();
        if (cursor == nullptr || cursor->DataTable() == nullptr)
            throw std::runtime_error("The register table is not open.");
        // Under the read lock the table compares its stamp with the file's
        // and takes the file's when it moved.
        cursor->BeginRead();
        struct TEnd {
            quarry::TDataCursor* cursor;
            ~TEnd() { cursor->EndRead(); }
        } end{cursor};
        return cursor->DataTable()->LastDataUpdateStamp();
    }
};

}  // namespace

uint32_t RegisterTableStamp() {
    TStampTable table;
    table.SetDatabaseName(TRegisterData::DatabaseName);
    table.SetTableName("register");
    table.Open();
    return table.Stamp();
}

}  // namespace penwick
