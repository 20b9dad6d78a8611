#include "engine/cursor/exchange/TextExchange.h"

#include <algorithm>
#include <cstring>

#include "engine/core/routines/TextForms.h"
#include "engine/expr/ExpressionEvaluator.h"

namespace quarry {

namespace {

// A value buffer with room for the field's bytes and for any text of 512
// characters with its zero.
std::vector<uint8_t> ValueBuffer(const TFieldDefinition& field, const uint8_t* value) {
    std::vector<uint8_t> buffer(std::max<size_t>(field.DataSize, MaxExchangeTextLength + 1) + 40, 0);
    if (value) std::memcpy(buffer.data(), value, field.DataSize);
    return buffer;
}

std::string TextIn(const std::vector<uint8_t>& buffer) {
    const char* p = reinterpret_cast<const char*>(buffer.data());
    return std::string(p, strnlen(p, std::min(buffer.size(), MaxExchangeTextLength)));
}

void PutText(std::vector<uint8_t>& buffer, std::string_view text, size_t limit) {
    std::fill(buffer.begin(), buffer.end(), 0);
    std::memcpy(buffer.data(), text.data(), std::min(text.size(), limit));
}

}  // namespace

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
    std::vector<uint8_t> buffer = ValueBuffer(field, value);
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
    text = text.substr(0, std::min(text.size(), MaxExchangeTextLength));
    value = ValueBuffer(field, nullptr);
    switch (field.DataType) {
        case ftBlob:
            return true;
        case ftString:
            PutText(value, text, field.DataSize > 0 ? field.DataSize - 1u : 0u);
            return true;
        case ftDate:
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
