/*
 * Answers the archive's questions from prepared queues, and holds the process-wide implementation
 * that new users fetch. Each question is recorded in Shown before its queue is looked at, so
 * unanswered ones are recorded too.
 */
#include "archive/ArchiveUi.h"

#include <mutex>

namespace archive {

TOverwriteAnswer THeadlessArchiveUi::ConfirmOverwrite(const std::string& text) {
    Shown.push_back(text);
    if (OverwriteAnswers.empty()) return TOverwriteAnswer::No;
    TOverwriteAnswer a = OverwriteAnswers.front();
    OverwriteAnswers.pop_front();
    return a;
}

bool THeadlessArchiveUi::AskPassword(const std::string& caption, std::string& password) {
    Shown.push_back(caption);
    if (Passwords.empty()) return false;
    password = Passwords.front();
    Passwords.pop_front();
    return true;
}

TFailureAnswer THeadlessArchiveUi::ProcessFileFailure(const std::string& text, bool withRetry) {
    Shown.push_back(text);
    if (FailureAnswers.empty()) return TFailureAnswer::Abort;
    TFailureAnswer a = FailureAnswers.front();
    FailureAnswers.pop_front();
    // A scripted Retry is used up even where the question did not offer it, and then counts as
    // Abort.
    if (a == TFailureAnswer::Retry && !withRetry) return TFailureAnswer::Abort;
    return a;
}

bool THeadlessArchiveUi::OkCancel(const std::string& text) {
    Shown.push_back(text);
    if (OkCancelAnswers.empty()) return false;
    bool a = OkCancelAnswers.front();
    OkCancelAnswers.pop_front();
    return a;
}

namespace {
std::mutex gUiLock;
// Built on first use, so it exists even when another unit's static initialiser asks for it.
// Callers hold gUiLock.
std::shared_ptr<IArchiveUi>& UiSlot() {
    static std::shared_ptr<IArchiveUi> ui = std::make_shared<THeadlessArchiveUi>();
    return ui;
}
}  // namespace

// The caller gets its own share, which stays valid after SetDefaultArchiveUi installs another
// object.
std::shared_ptr<IArchiveUi> DefaultArchiveUi() {
    std::lock_guard<std::mutex> g(gUiLock);
    return UiSlot();
}

void SetDefaultArchiveUi(std::shared_ptr<IArchiveUi> ui) {
    std::lock_guard<std::mutex> g(gUiLock);
    // A null pointer brings back a new headless object, so the slot is never empty.
    UiSlot() = ui ? std::move(ui) : std::make_shared<THeadlessArchiveUi>();
}

}  // namespace archive
