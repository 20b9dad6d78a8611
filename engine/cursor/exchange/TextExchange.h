#pragma once
// The delimited text of table import and export: single-byte text, one record
// per line, values separated by one delimiter character, an optional first
// line of field names. Values by field type:
//   String          in double quotes, each inner double quote doubled
//   Date/Time/Timestamp  the caller's date format, time format, or both
//                   with a blank between
//   Float, BCD      with the caller's decimal separator
//   BLOB            always empty; ignored on import (NULL)
//   other types     the engine's text form of the value
//   NULL            nothing between the delimiters
// Values are at most 512 characters; longer texts are cut. This file holds
// the conversions of one value; the cursor's ImportTable and ExportTable
// hold the files. Pure functions, thread-safe.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/tables/FieldDefinition.h"

namespace quarry {

inline constexpr size_t MaxExchangeTextLength = 512;
inline constexpr size_t ExchangeBufferSize = 65536;
inline constexpr size_t MaxExchangeColumns = 1024;

struct TTextFormats {
    std::string DateFormat = "yyyy-mm-dd";
    std::string TimeFormat = "hh:mm:ss.zzz ampm";
    char DecSeparator = '.';
    char Delimiter = ',';
};

// "text" with inner double quotes doubled.
std::string QuoteExchangeText(std::string_view text);

// The text of a value (DataSize bytes as the record stores them) for an
// export line, quoted where the type asks for it; false when the value has no
// text form.
bool ExchangeValueToText(const TFieldDefinition& field, const uint8_t* value, const TTextFormats& formats,
                         std::string& text);

// The value bytes (DataSize of them, in the record's form) of an imported
// text; the text is cut to 512 characters first. false when it does not
// convert. A BLOB field has no value from text: false is never given for it,
// the caller stores NULL.
bool ExchangeTextToValue(const TFieldDefinition& field, std::string_view text, const TTextFormats& formats,
                         std::vector<uint8_t>& value);

// The fast forms of the numeric day formats ("yyyy-mm-dd" with '-' or '.'):
// false when the format (or, for text, its exact digits) is not one of them,
// and the general conversion is to be used.
bool PlainDayToText(int32_t dayNumber, std::string_view dateFormat, std::string& text);
bool PlainTextToDay(std::string_view text, std::string_view dateFormat, int32_t& dayNumber);

}  // namespace quarry
