#pragma once
// The main window's recurring timer event: posts the open file's recurring
// transactions that have come due (ReoccurPosting.h) and, when the file then
// has unreviewed due items, shows the due list with the timer stopped,
// starting it again however the list ends. A row the posting had to skip is
// reported once in a warning box. Main thread only; runs inside the guard.
#include <string>

#include "platform/rtl/DateTime.h"

namespace ui {
class TIniFile;
}

namespace penwick {

class IRegisterHost;
class TReoccurPoster;

void RecurringTimerTick(IRegisterHost& host, TReoccurPoster& poster, ui::TIniFile& store, rtl::TDateTime today);

// The report of TReoccurPoster that the main window gives it: a warning box.
void ReportSkippedReoccurrence(const std::string& text);

}  // namespace penwick
