/*
 * Turns a failed write into a message for the user. The callers differ in what they hold:
 * WriteOrTell runs a function, TellWriteFailure takes an exception caught earlier, and
 * PostKeepingInput posts a row; the wording for each comes from WriteFailureText.
 */
#include "app/forms/WriteFailure.h"

#include <cerrno>

#include "engine/components/QuarryEngineError.h"
#include "platform/db/DataSet.h"
#include "platform/rtl/Exceptions.h"
#include "platform/ui/Dialogs.h"

namespace penwick {

std::string FailureReason(const std::exception& error) {
    const auto* engine = dynamic_cast<const quarry::EQuarryEngineError*>(&error);
    if (engine == nullptr) return error.what();
    // Checked before the engine's code, so that a full disk or a used-up quota gets this advice
    // whatever code came with it.
    if (engine->OSErrorNumber == ENOSPC || engine->OSErrorNumber == EDQUOT)
        return "the disk is full. Make room on it and try again.";
    switch (engine->ErrorCode) {
        case 11013:
            return "the data folder cannot be written (it is read-only, or another program holds the table). (" +
                   engine->ErrorText + ")";
        case 9218: return "writing to the disk failed; the disk may be full. (" + engine->ErrorText + ")";
        case 9479: return "the table is full. (" + engine->ErrorText + ")";
        default: break;
    }
    return engine->ErrorText.empty() ? std::string(error.what()) : engine->ErrorText;
}

std::string WriteFailureText(const std::string& what, const std::exception& error) {
    return what + " was not saved: " + FailureReason(error);
}

bool WriteOrTell(const std::string& what, const std::function<void()>& write) {
    try {
        write();
        return true;
    } catch (...) {
        // An abort is thrown again in there and leaves this function too, so false means that the
        // user has been told.
        TellWriteFailure(what, std::current_exception());
        return false;
    }
}

void TellWriteFailure(const std::string& what, const std::exception_ptr& failure) {
    if (!failure) return;
    try {
        std::rethrow_exception(failure);
    } catch (const rtl::EAbort&) {
        // Caught ahead of std::exception, so that an abort shows no box.
        throw;
    } catch (const std::exception& e) {
        ui::MessageDlg(WriteFailureText(what, e), ui::mtError, ui::Btn(ui::mbOK));
    }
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
        // The row is neither cancelled nor changed here, so the dialog can post it again.
        return false;
    }
}

}  // namespace penwick
