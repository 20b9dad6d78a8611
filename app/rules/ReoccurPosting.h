#pragma once
// The posting of recurring transactions into due rows, as the main window's
// timer runs it at every tick (RecurringTick.h), with the record filters and
// the new-row handler it relies on.
//
// InstallRecurringFilters gives the register's tables their rules once, after
// the data object is made: tblReoccur shows the rows of the open file and the
// rows without a file; tblDue is filtered to the open file's unreviewed rows,
// and a new due row gets its key and Reviewed false.
//
// TReoccurPoster::PostDue walks tblReoccur and, for every row, writes one due
// row for each period whose date (less the row's days-before allowance, which
// counts for the first period only) has come by today, moving the row's next
// date on period by period; a "Once" row is deleted after its due row. A
// catch-up after a long absence writes all its periods in the same pass. A
// row without a file posts into the open file, so its due rows are seen. A
// row whose next date is missing, or whose Repeat is none of the known values,
// is left as it is and reported once for the life of the poster (through the
// report callback), never looped on. The whole pass is one transaction of
// "PW": a failure rolls it back, the tables are refreshed and the error goes
// on to the caller; the next tick starts over from the rows as they were.
//
// Errors: the engine's. Threads: main thread only; the tables must be open.
#include <functional>
#include <set>
#include <string>

#include "platform/rtl/DateTime.h"

namespace penwick {

class TRegisterData;

void InstallRecurringFilters(TRegisterData& data);

class TReoccurPoster {
public:
    using TReport = std::function<void(const std::string& text)>;
    explicit TReoccurPoster(TRegisterData& data, TReport report = {});

    // today: the date of the tick (its time of day is ignored). Returns the
    // number of due rows written.
    int PostDue(rtl::TDateTime today);
    // Whether the open file has due rows the user has not reviewed.
    bool HasUnreviewedDue();

private:
    int PostRow(const std::string& reoccurID, rtl::TDateTime today);
    void WriteDueRow();
    void Report(const std::string& reoccurID, const std::string& text);

    TRegisterData& data_;
    TReport report_;
    std::set<std::string> reported_;
};

}  // namespace penwick
