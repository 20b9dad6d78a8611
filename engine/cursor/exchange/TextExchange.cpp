/*
 * Turns one field value into the text of a delimited file and back, choosing the route by the
 * field's type. Dates first try a digit-by-digit path and go to the general date routines when it
 * declines. Times, numbers and the remaining types are converted in place: a buffer is filled with
 * one form, a library routine replaces it by the other, and the result is read from the same
 * bytes. Export works in one buffer per thread, import in the caller's vector, and both get the
 * same size so that either form fits.
 */
#include "engine/cursor/exchange/TextExchange.h"

#include <algorithm>
#include <cstring>

#include "engine/core/routines/TextForms.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "platform/rtl/DateTime.h"

namespace quarry {

namespace {

// A value buffer with room for the field's bytes and for any text of 512
// characters with its zero.
size_t ValueBufferSize(const TFieldDefinition& field) {
    // The larger form decides: a 4-byte field gets max(4, 513) + 40 = 553 bytes, a 2000-byte field
    // 2040.
    return std::max<size_t>(field.DataSize, MaxExchangeTextLength + 1) + 40;
}

// The thread's work buffer for one value, zeroed and holding the value.
std::vector<uint8_t>& ValueBuffer(const TFieldDefinition& field, const uint8_t* value) {
    // Successive calls on a thread return this same vector, so a result must be copied out before
    // the next value is converted. Keeping it between calls saves an allocation per value.
    thread_local std::vector<uint8_t> buffer;
    buffer.assign(ValueBufferSize(field), 0);
    if (value) std::memcpy(buffer.data(), value, field.DataSize);
    return buffer;
}

constexpr int32_t LastDayNumber = 3652059;  // 9999-12-31

// The numeric day formats ("yyyy-mm-dd", "yyyy.mm.dd"): a day is written and
// read digit by digit, as the general formatter and parser do for them,
// without going through the general routines. Any other format, and any text
// that is not exactly four, two and two digits, takes the general way.
bool PlainDayFormat(std::string_view format, char& separator) {
    // The length is tested first, which keeps the later positions in range. Both separators must
    // be equal, so "yyyy-mm.dd" goes the general way.
    if (format.size() != 10 || format.substr(0, 4) != "yyyy" || format.substr(5, 2) != "mm" ||
        format.substr(8, 2) != "dd" || format[4] != format[7] || (format[4] != '-' && format[4] != '.'))
        return false;
    separator = format[4];
    return true;
}

void PutDigits(std::string& text, int value, int digits) {
    char out[4];
    // Fills from the right, which gives leading zeros: 7 with two digits becomes "07". The local
    // array limits digits to 4.
    for (int i = digits - 1; i >= 0; --i, value /= 10) out[i] = char('0' + value % 10);
    text.append(out, size_t(digits));
}

// Does not check the length itself; the caller must know that at + count lies within the text.
// After a false result, value holds only the digits read so far.
bool DigitsAt(std::string_view text, size_t at, size_t count, int& value) {
    value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

bool PlainDayToText(int32_t dayNumber, std::string_view dateFormat, std::string& text) {
    char separator = 0;
    // The upper bound keeps the year within the four digits written below. A refusal leaves text
    // untouched.
    if (!PlainDayFormat(dateFormat, separator) || dayNumber < 1 || dayNumber > LastDayNumber) return false;
    int year = 0, month = 0, day = 0;
    rtl::DecodeDayNumber(dayNumber, year, month, day);
    text.clear();
    PutDigits(text, year, 4);
    text += separator;
    PutDigits(text, month, 2);
    text += separator;
    PutDigits(text, day, 2);
    return true;
}

bool PlainTextToDay(std::string_view text, std::string_view dateFormat, int32_t& dayNumber) {
    char separator = 0;
    if (!PlainDayFormat(dateFormat, separator) || text.size() != 10 || text[4] != separator || text[7] != separator)
        return false;
    int year = 0, month = 0, day = 0;
    // The three parts are read in order and stop at the first non-digit. Whether the numbers form
    // a real day is left to the encoder.
    return DigitsAt(text, 0, 4, year) && DigitsAt(text, 5, 2, month) && DigitsAt(text, 8, 2, day) &&
           rtl::TryEncodeDayNumber(year, month, day, dayNumber);
}

namespace {

std::string TextIn(const std::vector<uint8_t>& buffer) {
    const char* p = reinterpret_cast<const char*>(buffer.data());
    // The search for the zero is bounded, so a text that fills all 512 characters needs none.
    return std::string(p, strnlen(p, std::min(buffer.size(), MaxExchangeTextLength)));
}

void PutText(std::vector<uint8_t>& buffer, std::string_view text, size_t limit) {
    // Clearing first removes the previous content and supplies the closing zero, provided that
    // limit is below the buffer's size. Here 512 is set against at least 553.
    std::fill(buffer.begin(), buffer.end(), 0);
    std::memcpy(buffer.data(), text.data(), std::min(text.size(), limit));
}

}  // namespace

// The text a"b becomes "a""b". An empty text becomes a pair of quotes, which keeps it distinct
// from NULL, written as nothing.
std::string QuoteExchangeText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char c : text) {
        out += c;
        if (c == '"') out += '"';
    }
    out += '"';
    return out;
}

bool ExchangeValueToText(const TFieldDefinition& field, const uint8_t* value, const TTextFormats& formats,
                         std::string& text) {
    text.clear();
    if (field.DataType == ftDate && value) {
        int32_t day = 0;
        std::memcpy(&day, value, sizeof day);
        // A declined fast path leaves text empty, and the date goes on to the general case below.
        if (PlainDayToText(day, formats.DateFormat, text)) return true;
    }
    std::vector<uint8_t>& buffer = ValueBuffer(field, value);
    switch (field.DataType) {
        case ftBlob:
            return true;
        case ftString:
            text = QuoteExchangeText(TextIn(buffer));
            return true;
        case ftDate:
        case ftTime:
        case ftTimestamp:
            if (!DateTimeValueToText(buffer.data(), buffer.size(), field.DataType, formats.DateFormat,
                                     formats.TimeFormat))
                return false;
            text = TextIn(buffer);
            return true;
        case ftFloat:
        case ftBCD:
            if (!NumberValueToText(buffer.data(), buffer.size(), field.DataType, formats.DecSeparator)) return false;
            text = TextIn(buffer);
            return true;
        default:
            // Source and result share the buffer. The target length of 513 is the 512 characters
            // plus the zero.
            if (!ConvertFieldValue(field.DataType, field.DataSize, field.DataDecimals, ftString,
                                   int32_t(MaxExchangeTextLength + 1), 0, buffer.data(), buffer.size()))
                return false;
            text = TextIn(buffer);
            // Raw bytes may hold the delimiter or a quote, which would move
            // every later column of the line: such a text goes in quotes.
            if ((field.DataType == ftBytes || field.DataType == ftVarBytes) &&
                (text.find(formats.Delimiter) != std::string::npos || text.find('"') != std::string::npos ||
                 (!text.empty() && (text.front() == '\'' || text.front() == ' '))))
                text = QuoteExchangeText(text);
            return true;
    }
}

bool ExchangeTextToValue(const TFieldDefinition& field, std::string_view text, const TTextFormats& formats,
                         std::vector<uint8_t>& value) {
    // The cut comes before any conversion, so text.size() + 1 is at most 513 in the calls below.
    text = text.substr(0, std::min(text.size(), MaxExchangeTextLength));
    value.assign(ValueBufferSize(field), 0);
    switch (field.DataType) {
        case ftBlob:
            return true;
        case ftString:
            // The last byte of the field is kept for the zero: a DataSize of 21 takes up to 20
            // characters. The test for 0 stops the subtraction from going below zero.
            PutText(value, text, field.DataSize > 0 ? field.DataSize - 1u : 0u);
            return true;
        case ftDate: {
            int32_t day = 0;
            if (PlainTextToDay(text, formats.DateFormat, day)) {
                // The day is copied only after success. On failure value is still all zero and the
                // general routine starts from the text.
                std::memcpy(value.data(), &day, sizeof day);
                return true;
            }
            [[fallthrough]];
        }
        case ftTime:
        case ftTimestamp:
            PutText(value, text, MaxExchangeTextLength);
            return TextToDateTimeValue(value.data(), field.DataType, formats.DateFormat, formats.TimeFormat);
        case ftFloat:
        case ftBCD:
            PutText(value, text, MaxExchangeTextLength);
            return TextToNumberValue(value.data(), field.DataType, field.DataDecimals, formats.DecSeparator);
        default:
            PutText(value, text, MaxExchangeTextLength);
            return ConvertFieldValue(ftString, int32_t(text.size() + 1), 0, field.DataType, field.DataSize,
                                     field.DataDecimals, value.data(), value.size());
    }
}

}  // namespace quarry
