// The archive component's questions as the program's boxes.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/rules/ArchiveDialogs.h"
#include "platform/ui/ScriptedDialogs.h"

using namespace ui;
using penwick::TArchiveDialogs;

namespace {

// Puts scripted dialogs in place of the current ones for the length of a test and restores the
// former ones at its end, even when the test leaves early. The test queues an answer, calls
// TArchiveDialogs and checks both the translated result and the recorded call, which holds the
// box's text and buttons.
struct ScriptedScope {
    std::shared_ptr<TScriptedDialogs> dialogs = std::make_shared<TScriptedDialogs>();
    std::shared_ptr<IDialogs> previous;
    ScriptedScope() { previous = SetDialogs(dialogs); }
    ~ScriptedScope() { SetDialogs(previous); }
};

}  // namespace

TEST(ArchiveDialogs, AnswersMapOntoTheArchiveQuestions) {
    ScriptedScope s;
    TArchiveDialogs boxes;
    struct Case {
        TModalResult answer;
        archive::TOverwriteAnswer expected;
    };
    const Case cases[] = {{mrYes, archive::TOverwriteAnswer::Yes},
                          {mrNo, archive::TOverwriteAnswer::No},
                          {mrNoToAll, archive::TOverwriteAnswer::NoToAll},
                          {mrYesToAll, archive::TOverwriteAnswer::YesToAll},
                          {mrCancel, archive::TOverwriteAnswer::Closed}};
    for (const Case& c : cases) {
        s.dialogs->Answer(c.answer);
        EXPECT_EQ(boxes.ConfirmOverwrite("Overwrite file \"a\" with \"b\""), c.expected);
    }
    // front is the call of the first case; its button list is the full set offered for an
    // overwrite.
    EXPECT_EQ(s.dialogs->Calls.front(),
              "MessageBox Confirm|Overwrite file \"a\" with \"b\"|&Yes,&No,N&o to All,Yes to &All");
    s.dialogs->Answer(mrRetry);
    EXPECT_EQ(boxes.ProcessFileFailure("x", true), archive::TFailureAnswer::Retry);
    EXPECT_EQ(s.dialogs->Calls.back(), "MessageBox Confirm|x|&Abort,&Retry,&Ignore");
    s.dialogs->Answer(mrIgnore);
    // With false as second argument the box offers no Retry, as the recorded buttons show.
    EXPECT_EQ(boxes.ProcessFileFailure("y", false), archive::TFailureAnswer::Ignore);
    EXPECT_EQ(s.dialogs->Calls.back(), "MessageBox Confirm|y|&Abort,&Ignore");
    // The queued answers are used up by now, so this box gets none and must come out as Abort,
    // although Retry was on offer.
    EXPECT_EQ(boxes.ProcessFileFailure("closed", true), archive::TFailureAnswer::Abort);
    std::string password = "old";
    // 300 characters go in and 255 come back, the same limit that the recorded query carries.
    s.dialogs->AnswerText(std::string(300, 'p'));
    EXPECT_TRUE(boxes.AskPassword("Password for \"a.zip\"", password));
    EXPECT_EQ(password.size(), 255u);
    EXPECT_EQ(s.dialogs->Calls.back(), "PasswordQuery Password for \"a.zip\"|Enter password: |255");
    // Again nothing is queued, so the query counts as dismissed and returns false.
    EXPECT_FALSE(boxes.AskPassword("Password for \"a.zip\"", password));
}
