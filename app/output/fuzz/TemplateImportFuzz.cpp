// Reads the input as an imported check template file. An accepted file must
// give a stream that is accepted again and encodes to the same bytes (what the
// import stores is what the editor reads back); a refused one must say why.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/output/TemplateImport.h"
#include "platform/report/TemplateStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string error;
    if (!penwick::AcceptTemplateFile(bytes, &error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    report::TReportTemplate t;
    if (!report::DecodeTemplate(bytes, t)) std::abort();
    const std::string stored = report::EncodeTemplate(t);
    if (!penwick::AcceptTemplateFile(stored, &error)) std::abort();
    report::TReportTemplate again;
    if (!report::DecodeTemplate(stored, again) || report::EncodeTemplate(again) != stored) {
        std::fprintf(stderr, "template import fuzz: the stored stream does not read back\n");
        std::abort();
    }
    return 0;
}
