/*
 * Puts the archive component's questions to the user as message boxes and translates the button
 * pressed into the archive's own answer types.
 */
#include "app/rules/ArchiveDialogs.h"

#include <memory>

#include "platform/ui/Dialogs.h"

namespace penwick {

using namespace ui;

archive::TOverwriteAnswer TArchiveDialogs::ConfirmOverwrite(const std::string& text) {
    switch (MessageDlg(text, mtConfirmation, mbYes | mbNo | mbNoToAll | mbYesToAll)) {
        case mrYes: return archive::TOverwriteAnswer::Yes;
        case mrNo: return archive::TOverwriteAnswer::No;
        case mrNoToAll: return archive::TOverwriteAnswer::NoToAll;
        case mrYesToAll: return archive::TOverwriteAnswer::YesToAll;
        // A result that matches none of the four buttons is reported as Closed, not taken for a
        // No.
        default: return archive::TOverwriteAnswer::Closed;
    }
}

bool TArchiveDialogs::AskPassword(const std::string& caption, std::string& password) {
    return Dialogs().PasswordQuery(caption, "Enter password: ", password, 255);
}

archive::TFailureAnswer TArchiveDialogs::ProcessFileFailure(const std::string& text, bool withRetry) {
    TMsgDlgButtons buttons = withRetry ? (mbAbort | mbRetry | mbIgnore) : (mbAbort | mbIgnore);
    switch (MessageDlg(text, mtConfirmation, buttons)) {
        // Retry counts only when it was offered; otherwise the answer falls back to Abort.
        case mrRetry: return withRetry ? archive::TFailureAnswer::Retry : archive::TFailureAnswer::Abort;
        case mrIgnore: return archive::TFailureAnswer::Ignore;
        // Anything but Retry or Ignore stops the operation, including a box dismissed without a
        // choice.
        default: return archive::TFailureAnswer::Abort;
    }
}

bool TArchiveDialogs::OkCancel(const std::string& text) {
    return MessageDlg(text, mtConfirmation, mbOK | mbCancel) == mrOk;
}

void BindArchiveDialogs() { archive::SetDefaultArchiveUi(std::make_shared<TArchiveDialogs>()); }

}  // namespace penwick
