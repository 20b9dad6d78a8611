/*
 * Declares the message constants and the functions that fill and throw them. A text without
 * placeholders can go straight to DatabaseError; one with "%s" goes to DatabaseErrorFmt with its
 * arguments. These are matched by position alone and their count is not checked, so changing the
 * order of placeholders in a text means changing its callers too.
 */
#pragma once
// The framework's error texts and the routine that raises them. Every error is
// rtl::EDatabaseError unless said otherwise; texts with "%s" take one name.
#include <string>

#include "platform/rtl/Exceptions.h"

namespace db {

using rtl::EDatabaseError;

namespace texts {
inline constexpr const char* DataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr const char* DataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr const char* NotEditing = "Dataset is not in edit or insert mode";
inline constexpr const char* DataSetReadOnly = "Cannot modify a read-only dataset";
inline constexpr const char* DataSetEmpty = "Cannot perform this operation on an empty dataset";
inline constexpr const char* FieldReadOnly = "Field '%s' cannot be modified";
inline constexpr const char* FieldNotFound = "Field '%s' not found";
inline constexpr const char* FieldRequired = "Field '%s' must have a value";
inline constexpr const char* CircularDataLink = "Circular data links are not allowed";
inline constexpr const char* RecordNotFound = "Record not found";
inline constexpr const char* NotSupported = "Capability not supported";
// The rejected value comes first, then the field name.
inline constexpr const char* InvalidBoolValue = "'%s' is not a valid boolean value for field '%s'";
inline constexpr const char* UnknownFieldType = "Field '%s' is of an unknown type";
inline constexpr const char* FieldNameMissing = "Field name missing";
inline constexpr const char* IndexNotFound = "Index '%s' not found";
// One placeholder stands for the whole list of fields.
inline constexpr const char* NoIndexForFields = "No index for fields '%s'";
inline constexpr const char* DuplicateIndexName = "Duplicate index name '%s'";
inline constexpr const char* InvalidFieldSize = "Invalid field size";
// Takes the field name, the expected type and the actual type, in that order.
inline constexpr const char* FieldTypeMismatch = "Type mismatch for field '%s', expecting: %s actual: %s";
// Takes four arguments: value, field, lowest and highest, as in 300, Age, 0 and 255.
inline constexpr const char* FieldRangeError = "%s is not a valid value for field '%s'. The allowed range is %s to %s";
inline constexpr const char* FieldAccessError = "Cannot access field '%s' as type %s";
inline constexpr const char* NoDataSet = "Field '%s' has no dataset";
inline constexpr const char* LookupInfoError = "Lookup information for field '%s' is incomplete";
inline constexpr const char* DataSourceChange = "DataSource cannot be changed";
// Raised by TBytes::At, with size, count and offset in that order: At(6, 4) on 8 bytes reports 8,
// 4 and 6.
inline constexpr const char* BufferTooSmall = "Buffer of %s bytes has no room for %s bytes at offset %s";
}  // namespace texts

// The text with each "%s" replaced by the next argument in turn.
std::string FormatText(const char* text, std::initializer_list<std::string> args);
// Being noreturn, it lets a function with a result end in this call without a return statement
// after it.
[[noreturn]] void DatabaseError(const std::string& message);
// Arguments are strings, so numbers are converted first, as TBytes::At does with std::to_string.
[[noreturn]] void DatabaseErrorFmt(const char* text, std::initializer_list<std::string> args);

}  // namespace db
