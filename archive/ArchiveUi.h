#pragma once
// The questions the archive component asks its user when no event handler is
// bound: the overwrite confirmation, the password dialog, the per-file failure
// box and the OK/Cancel box. The programs plug in a windowed implementation;
// the default is headless and gives the No, Cancel or Abort answer, and tests
// script the answers. Called on the thread that runs the archive operation.
#include <deque>
#include <memory>
#include <string>

namespace archive {

enum class TOverwriteAnswer { Yes, No, NoToAll, YesToAll, Closed };
enum class TFailureAnswer { Abort, Retry, Ignore };

class IArchiveUi {
public:
    virtual ~IArchiveUi() = default;
    // "Overwrite file ... with ..." with Yes, No, No to All, Yes to All.
    virtual TOverwriteAnswer ConfirmOverwrite(const std::string& text) = 0;
    // The password dialog; false for Cancel. password holds the current value on entry.
    virtual bool AskPassword(const std::string& caption, std::string& password) = 0;
    // The failure box with Abort and Ignore, plus Retry when withRetry.
    virtual TFailureAnswer ProcessFileFailure(const std::string& text, bool withRetry) = 0;
    virtual bool OkCancel(const std::string& text) = 0;
};

// Answers from queues filled by the caller; an empty queue gives No, Cancel or
// Abort. Records the texts it was shown.
class THeadlessArchiveUi : public IArchiveUi {
public:
    TOverwriteAnswer ConfirmOverwrite(const std::string& text) override;
    bool AskPassword(const std::string& caption, std::string& password) override;
    TFailureAnswer ProcessFileFailure(const std::string& text, bool withRetry) override;
    bool OkCancel(const std::string& text) override;

    std::deque<TOverwriteAnswer> OverwriteAnswers;
    std::deque<std::string> Passwords;  // each answer is OK with that text
    std::deque<TFailureAnswer> FailureAnswers;
    std::deque<bool> OkCancelAnswers;
    std::deque<std::string> Shown;  // every text and caption shown, in order
};

// The implementation a new archive object starts with (a shared headless one
// unless the program installs its own).
std::shared_ptr<IArchiveUi> DefaultArchiveUi();
void SetDefaultArchiveUi(std::shared_ptr<IArchiveUi> ui);

}  // namespace archive
