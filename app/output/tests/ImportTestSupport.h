#pragma once
// Shared by the import and export tests: the user's formats set to a US-style
// "mm/dd/yyyy" with "/" and "." for the test's lifetime, and a reading context.
#include <gtest/gtest.h>

#include "app/output/ImportReaders.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/FormatSettings.h"

namespace penwick::importtest {

class TUsFormats {
public:
    explicit TUsFormats(const char* shortDate = "mm/dd/yyyy", char dateSeparator = '/', char decimal = '.')
        : saved_(rtl::GetFormatSettings()) {
        rtl::TFormatSettings f = saved_;
        f.ShortDateFormat = shortDate;
        f.DateSeparator = dateSeparator;
        f.DecimalSeparator = decimal;
        f.ThousandSeparator = decimal == '.' ? ',' : '.';
        f.CurrencyDecimals = 2;
        rtl::SetFormatSettings(f);
    }
    ~TUsFormats() { rtl::SetFormatSettings(saved_); }

private:
    rtl::TFormatSettings saved_;
};

inline TImportContext Context(const std::string& name = "test.file") {
    TImportContext c;
    c.FileName = name;
    c.Formats = rtl::GetFormatSettings();
    c.Today = rtl::EncodeDate(2026, 12, 17);
    return c;
}

inline rtl::TDateTime D(int y, int m, int d) { return rtl::EncodeDate(y, m, d); }
inline rtl::Currency Cents(int64_t cents) { return cents * (rtl::CurrencyScale / 100); }

}  // namespace penwick::importtest
