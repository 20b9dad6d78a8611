// Reads the input as a text file (byte-order marks, ANSI or UTF-16), as comma
// text and as date and time texts. A list read from a file must give itself
// back through Text; comma text written from a list must read back as the
// same list; the date and time readers only answer, never raise.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/rtl/DateTimeText.h"
#include "platform/rtl/Strings.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "string list fuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    rtl::TMemoryStream stream;
    stream.WriteBuffer(data, static_cast<int64_t>(size));
    stream.SetPosition(0);
    rtl::TStringList file;
    file.LoadFromStream(stream);
    rtl::TStringList again;
    again.SetText(file.Text());
    if (again.ToVector() != file.ToVector()) Fail("Text does not read back");

    const std::string text(reinterpret_cast<const char*>(data), size);
    rtl::TStringList items;
    items.SetCommaText(text);
    rtl::TStringList back;
    back.SetCommaText(items.CommaText());
    if (back.ToVector() != items.ToVector()) Fail("CommaText does not read back");

    rtl::TFormatSettings settings;
    settings.DateSeparator = '/';
    settings.ShortDateFormat = size % 2 ? "m/d/yyyy" : "yyyy/mm/dd";
    rtl::TDateTime value = 0;
    if (rtl::TryStrToDate(text, value, settings) && !(value >= -693594 && value <= 2958466)) Fail("date range");
    if (rtl::TryStrToTime(text, value, settings) && !(value >= 0 && value < 1)) Fail("time range");
    rtl::TryStrToDateTime(text, value, settings);
    return 0;
}
