#include "app/main/RegisterStamp.h"

#include <stdexcept>
#include <string>

#include "app/rules/RegisterData.h"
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
            throw std::runtime_error("The table " + TableName() + " is not open.");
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

uint32_t TableStamp(const char* name) {
    TStampTable table;
    table.SetDatabaseName(TRegisterData::DatabaseName);
    table.SetTableName(name);
    table.Open();
    return table.Stamp();
}

}  // namespace

TRegisterStamps RegisterTableStamps() {
    return {TableStamp("register"), TableStamp("paytype"), TableStamp("file")};
}

}  // namespace penwick
