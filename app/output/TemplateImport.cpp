/*
 * Checks template bytes by size first, then by a trial decode whose result is dropped and whose
 * error text passes through.
 */
#include "app/output/TemplateImport.h"

#include "platform/report/TemplateStream.h"

namespace penwick {

bool AcceptTemplateFile(const std::string& bytes, std::string* error) {
    if (bytes.size() > report::kMaxTemplateBytes) {
        if (error) *error = "it is larger than a template can be";
        return false;
    }
    report::TReportTemplate probe;
    return report::DecodeTemplate(bytes, probe, error);
}

}  // namespace penwick
