#pragma once
// TCursorTextSource: a table cursor as the expression language sees it when
// TEXTSEARCH, TEXTOCCURS or LASTAUTOINC name one of its columns. Whoever
// resolves a column of the cursor for an expression sets the column's data
// source to this object; the functions then ask the cursor.
//
// Ownership: refers to the cursor, which must outlive it. Threads: the
// cursor's.
#include <cstdint>
#include <string>

#include "engine/expr/ExpressionNames.h"

namespace quarry {

class TDataCursor;

class TCursorTextSource final : public TExpTableSource {
public:
    explicit TCursorTextSource(TDataCursor& cursor) : FCursor(cursor) {}

    std::string TableName() const override;
    bool TextSearch(uint16_t fieldNum, const std::string& fieldName, const char* searchText, int32_t searchLength,
                    const char* valueText, int32_t valueLength) override;
    int32_t TextOccurs(uint16_t fieldNum, const std::string& fieldName, const char* searchText, int32_t searchLength,
                       const char* valueText, int32_t valueLength) override;
    int32_t LastAutoIncID() override;

private:
    TDataCursor& FCursor;
};

}  // namespace quarry
