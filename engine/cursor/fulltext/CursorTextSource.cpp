/*
 * Answers the expression language's calls about a table column by passing each one, arguments
 * unchanged and unchecked, to the cursor method of the same name, and keeps no state beyond the
 * cursor reference, so results and exceptions are the cursor's own.
 */
#include "engine/cursor/fulltext/CursorTextSource.h"

#include "engine/cursor/cursor/DataCursor.h"

namespace quarry {

std::string TCursorTextSource::TableName() const { return FCursor.TableName(); }

bool TCursorTextSource::TextSearch(uint16_t fieldNum, const std::string& fieldName, const char* searchText,
                                   int32_t searchLength, const char* valueText, int32_t valueLength) {
    return FCursor.TextSearch(fieldNum, fieldName, searchText, searchLength, valueText, valueLength);
}

int32_t TCursorTextSource::TextOccurs(uint16_t fieldNum, const std::string& fieldName, const char* searchText,
                                      int32_t searchLength, const char* valueText, int32_t valueLength) {
    return FCursor.TextOccurs(fieldNum, fieldName, searchText, searchLength, valueText, valueLength);
}

int32_t TCursorTextSource::LastAutoIncID() { return FCursor.LastAutoIncID(); }

}  // namespace quarry
