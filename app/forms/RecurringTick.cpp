/*
 * Handles one tick of the recurring timer: the posting comes first, so the check for unreviewed
 * items already sees its result.
 */
#include "app/forms/RecurringTick.h"

#include <string>

#include "app/forms/RegisterHost.h"
#include "app/rules/ReoccurPosting.h"
#include "app/forms/frmDueu.h"
#include "platform/rtl/ScopeGuard.h"
#include "platform/ui/Dialogs.h"

namespace penwick {

void RecurringTimerTick(IRegisterHost& host, TReoccurPoster& poster, ui::TIniFile& store, rtl::TDateTime today) {
    poster.PostDue(today);
    if (!poster.HasUnreviewedDue()) return;
    host.StopTimer();
    // Set up only once the timer is stopped, so the early return above never starts it.
    rtl::TFinally restart{[&host] { host.StartTimer(); }};
    ShowDueList(host, store);
}

void ReportSkippedReoccurrence(const std::string& text) {
    ui::MessageDlg(text, ui::mtWarning, ui::Btn(ui::mbOK));
}

}  // namespace penwick
