/*
 * Runs one extraction on a local archive object and folds two kinds of failure, an entry reported
 * through the callback and an exception from any step, into one result and reason.
 */
#include "archive/ExtractAll.h"

#include <exception>

#include "archive/Satchel.h"

namespace archive {

bool ExtractAllInto(const std::string& archiveFile, const std::string& folder, std::string& reason) {
    bool failed = false;
    try {
        TSatchel zip;
        zip.FileName = archiveFile;
        zip.OpenArchive(fmOpenRead | fmShareDenyWrite);
        zip.BaseDir = folder;
        zip.OnProcessFileFailure = [&](TSCBaseArchiver&, const std::string& file, TSCProcessOperation, int32_t,
                                       int32_t, const std::string& message, TSCAction& action) {
            // Should the abort also surface as an exception, the handler below replaces this
            // reason with its message.
            failed = true;
            reason = file + ": " + message;
            action = fxaAbort;
        };
        zip.ExtractFiles("*.*", kDefaultSearchAttr, "");
        zip.CloseArchive();
    } catch (const std::exception& e) {
        failed = true;
        reason = e.what();
    }
    return !failed;
}

}  // namespace archive
