#pragma once
// The archive component's questions when no handler is bound, as the
// program's boxes (confirmation type) and its password dialog, all through
// ui::IDialogs. The program installs it at start (BindArchiveDialogs), so that
// the archive needs nothing of the user interface. Main thread only.
#include "archive/ArchiveUi.h"

namespace penwick {

class TArchiveDialogs : public archive::IArchiveUi {
public:
    archive::TOverwriteAnswer ConfirmOverwrite(const std::string& text) override;
    // Caption as given, the label "Enter password: ", at most 255 characters.
    bool AskPassword(const std::string& caption, std::string& password) override;
    archive::TFailureAnswer ProcessFileFailure(const std::string& text, bool withRetry) override;
    bool OkCancel(const std::string& text) override;
};

// Makes TArchiveDialogs the archive component's default questions.
void BindArchiveDialogs();

}  // namespace penwick
