// The field list of a live result: the driver table's cursor shows exactly the
// result columns, in their order and under their result names. A plain column
// is the table's field (reads and writes reach the table's bytes); an
// expression column is a calculated field of the cursor, computed from the
// column's own expression tree whenever a record is read.
#include <algorithm>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/database/DataTable.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/routines/StringRoutines.h"
#include "engine/sql/prepare/DataQuery.h"

namespace quarry {

void TDataQuery::InstallLiveFieldMapping(TQuerySource& driver) {
    TDataCursor& cursor = *driver.Cursor;
    if (FTree->FSelectAllColumns) {
        cursor.SetDefaultFieldMapping();
        return;
    }
    std::vector<TFieldDefinition> fields;
    std::vector<TExpToken*> expressions;
    for (const auto& column : FResultFields) {
        if (column->IsHidden) continue;
        const TFieldDefinition* origin =
            column->Source == &driver && column->FieldNum > 0 && !column->IsExpression && column->Calculation == rcNone
                ? cursor.DataTable()->GetFieldDefinitionByNumber(column->FieldNum)
                : nullptr;
        TFieldDefinition f = EmptyFieldDefinition();
        if (origin) {
            f = *origin;
            f.FieldOrigin.Set(LeftChars(cursor.TableName() + "." + origin->FieldName.Get(), 100));
            f.OriginFieldNum = origin->FieldNum;
            // A server's clients know its databases by name, not by their folders.
            const TDataDirectory& database = *driver.Directory;
            f.FieldDatabaseOrigin.Set(
                LeftChars(database.DataSession().IsServer() ? database.Name() : database.Directory(), 100));
            expressions.push_back(nullptr);
        } else {
            f.DataType = column->DataType;
            f.SubType = column->SubType == fstAutoInc ? uint8_t(0) : column->SubType;
            if (f.DataType == ftString) f.Length = uint16_t(std::max(column->DataSize - 1, 1));
            else if (f.DataType == ftBytes || f.DataType == ftVarBytes) f.Length = column->DataSize;
            if (f.DataType == ftBCD) f.Decimals = column->DataDecimals;
            f.ExpressionField = 1;
            expressions.push_back(column->Expression);
        }
        f.FieldNum = column->ResultNum;
        f.FieldName.Set(column->ResultName);
        fields.push_back(f);
    }
    const auto count = uint16_t(fields.size());
    cursor.SetFieldMapping(count, std::move(fields), expressions);
}

}  // namespace quarry
