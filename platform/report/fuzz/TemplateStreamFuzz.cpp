// Loads the input as a template stream. Loading may refuse it (false); a
// loaded template must encode and load again to the same bytes. Anything
// else (a crash, an exception, a leak) is a fault.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/report/TemplateStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    report::TReportTemplate t;
    if (!report::DecodeTemplate(bytes, t)) return 0;
    const std::string once = report::EncodeTemplate(t);
    report::TReportTemplate again;
    if (!report::DecodeTemplate(once, again) || report::EncodeTemplate(again) != once) std::abort();
    std::vector<std::unique_ptr<report::TQRPrintable>> elements;
    report::DecodeElements(bytes, elements);
    return 0;
}
