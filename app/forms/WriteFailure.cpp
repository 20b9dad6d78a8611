#include "app/forms/WriteFailure.h"

#include <cerrno>

#include "engine/components/QuarryEngineError.h"
#include "platform/db/DataSet.h"
#include "platform/rtl/Exceptions.h"
#include "platform/ui/Dialogs.h"

namespace penwick {

std::string WriteFailureText(const std::string& what, const std::exception& error) {
    const std::string lead = what + " was not saved: ";
    const auto* engine = dynamic_cast<const quarry::EQuarryEngineError*>(&error);
    if (engine == nullptr) return lead + error.what();
    if (engine->OSErrorNumber == ENOSPC || engine->OSErrorNumber == EDQUOT)
        return lead + "the disk is full. Make room on it and try again.";
    switch (engine->ErrorCode) {
        case 11013:
            return lead + "the data folder cannot be written (it is read-only, or another program holds the " +
                   "table). (" + engine->ErrorText + ")";
        case 9218: return lead + "writing to the disk failed; the disk may be full. (" + engine->ErrorText + ")";
        case 9479: return lead + "the table is full. (" + engine->ErrorText + ")";
        default: break;
    }
    return lead + (engine->ErrorText.empty() ? std::string(error.what()) : engine->ErrorText);
}

bool PostKeepingInput(db::TDataSet& row, const std::string& what) {
    try {
        row.Post();
        return true;
    } catch (const rtl::EAbort&) {
        throw;
    } catch (const std::exception& e) {
        ui::MessageDlg(WriteFailureText(what, e) + "\n\nWhat you typed is still in the dialog.", ui::mtError,
                       ui::Btn(ui::mbOK));
        return false;
    }
}

}  // namespace penwick
