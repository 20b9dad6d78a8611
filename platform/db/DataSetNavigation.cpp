// Navigation, counts, bookmarks and the framework's own filter, find and
// locate members of TDataSet.
#include <algorithm>

#include "platform/db/DataSet.h"
#include "platform/db/DataSource.h"
#include "platform/rtl/ScopeGuard.h"

namespace db {

void TDataSet::First() {
    CheckBrowseMode();
    DoBeforeScroll();
    ClearBuffers();
    {
        // Set up before the reads, so that even when one throws, FBOF is set and the links learn
        // that the old window is gone.
        rtl::TFinally restore{[&] {
            FBOF = true;
            DataEvent(deDataSetChange, 0);
        }};
        InternalFirst();
        GetNextRecord();
        GetNextRecords();
    }
    DoAfterScroll();
}

void TDataSet::Last() {
    CheckBrowseMode();
    DoBeforeScroll();
    ClearBuffers();
    {
        // Mirror of First: the last row is read, then the rows before it, and FEOF is set before
        // the links are told.
        rtl::TFinally restore{[&] {
            FEOF = true;
            DataEvent(deDataSetChange, 0);
        }};
        InternalLast();
        GetPriorRecord();
        GetPriorRecords();
    }
    DoAfterScroll();
}

// Moves the active row and returns the signed number of rows really moved. With three rows loaded,
// no more to fetch and the first active, MoveBy(5) steps twice, fails to read a fourth row, sets
// FEOF and returns 2.
int TDataSet::MoveBy(int distance) {
    CheckBrowseMode();
    int result = 0;
    DoBeforeScroll();
    if (!((distance > 0 && !FEOF) || (distance < 0 && !FBOF))) return 0;
    FBOF = false;
    FEOF = false;
    const int oldRecordCount = FRecordCount;
    int scrollDistance = 0;
    // A changed row count makes the links start afresh; otherwise they get the distance by which
    // the rows shifted within the window.
    auto finish = [&] {
        if (FRecordCount != oldRecordCount) DataEvent(deDataSetChange, 0);
        else DataEvent(deDataSetScroll, scrollDistance);
    };
    try {
        while (distance > 0) {
            if (FActiveRecord < FRecordCount - 1) {
                ++FActiveRecord;
            } else {
                // A window with room grows and its rows keep their places (shift 0). A full one
                // gives up a row for each row fetched: from the last of 5 buffers, MoveBy(3)
                // leaves FActiveRecord at 4 and scrollDistance at -3.
                const int shift = FRecordCount < FBufferCount ? 0 : 1;
                if (GetNextRecord()) {
                    scrollDistance -= shift;
                    if (shift == 0) FActiveRecord = FRecordCount - 1;
                } else {
                    FEOF = true;
                    break;
                }
            }
            --distance;
            ++result;
        }
        while (distance < 0) {
            if (FActiveRecord > 0) {
                --FActiveRecord;
            } else {
                const int shift = FRecordCount < FBufferCount ? 0 : 1;
                if (GetPriorRecord()) {
                    scrollDistance += shift;
                    FActiveRecord = 0;
                } else {
                    FBOF = true;
                    break;
                }
            }
            ++distance;
            --result;
        }
    } catch (...) {
        // Steps made before the error have already changed the window, so the links must hear of
        // them before it is rethrown.
        finish();
        throw;
    }
    finish();
    DoAfterScroll();
    return result;
}

bool TDataSet::IsEmpty() const { return Active() && FRecordCount == 0 && FState != dsInsert; }

int TDataSet::RecordCount() {
    if (!Active()) return 0;
    const int count = GetRecordCount();
    // A negative count from the dataset class is reported as 0.
    return count < 0 ? 0 : count;
}

int TDataSet::RecNo() {
    if (!Active()) return 0;
    return GetRecNo();
}

void TDataSet::Refresh() {
    CheckBrowseMode();
    DoBeforeRefresh();
    // Seats the cursor on the active row, the place from which the Resync below starts reading.
    UpdateCursorPos();
    InternalRefresh();
    Resync(TResyncMode{});
    DoAfterRefresh();
}

// Rebuilds the window around the cursor without telling the links, which is left to the caller.
// rmExact demands the current record and throws without it; otherwise the next and then the prior
// record stand in. Returns false, with the buffers cleared, when none can be read.
bool TDataSet::ResyncRing(TResyncMode mode) {
    FLastResyncFromPrior = false;
    FWindowShrunk = false;
    // The buffer just behind the loaded rows is the spare, so FBuffers must hold at least
    // FRecordCount + 1 entries.
    TRecordBuffer spare = FBuffers[static_cast<size_t>(FRecordCount)];
    if (mode.Contains(rmExact)) {
        CursorPosChanged();
        if (GetRecord(spare, gmCurrent, true) != grOK) DatabaseError(texts::RecordNotFound);
    } else if (GetRecord(spare, gmCurrent, false) != grOK) {
        if (GetRecord(spare, gmNext, false) != grOK) {
            if (GetRecord(spare, gmPrior, false) != grOK) {
                ClearBuffers();
                return false;
            }
            // No row at or after the cursor could be read; Delete relies on this to set FEOF.
            FLastResyncFromPrior = true;
        }
    }
    // The number of rows wanted above the current one: half the window when centring, as 5 of 11
    // buffers, else the old FActiveRecord, so that the row keeps its place on screen.
    int count = mode.Contains(rmCenter) ? (FBufferCount - 1) / 2 : FActiveRecord;
    MoveBuffer(FRecordCount, 0);
    ActivateBuffers();
    while (count > 0 && GetPriorRecord()) --count;
    GetNextRecords();
    // Near the end of the set the rows below may not fill the window; the remaining room is filled
    // from above.
    GetPriorRecords();
    return true;
}

void TDataSet::Resync(TResyncMode mode) {
    rtl::TFinally restore{[&] { DataEvent(deDataSetChange, 0); }};
    ResyncRing(mode);
}

// ------------------------------------------------------------------ bookmarks

TBookmark TDataSet::Bookmark() {
    if (!Active() || FRecordCount == 0 || FBookmarkSize <= 0) return {};
    // A new row has a bookmark of its own only if its flag is bfCurrent.
    if (FState == dsInsert && GetBookmarkFlag(ActiveBuffer()) != bfCurrent) return {};
    TBookmark bm(static_cast<size_t>(FBookmarkSize));
    GetBookmarkData(ActiveBuffer(), bm.data());
    return bm;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
    if (bookmark.empty()) return;
    CheckBrowseMode();
    // The dataset class reads BookmarkSize bytes: a bookmark of another size
    // (another dataset's) names no record here.
    if (bookmark.size() != static_cast<size_t>(FBookmarkSize)) DatabaseError(texts::RecordNotFound);
    DoBeforeScroll();
    InternalGotoBookmark(bookmark.data());
    // rmExact makes a vanished record an error instead of landing on its neighbour.
    Resync(TResyncMode{rmExact, rmCenter});
    DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark&) { return false; }

// Two empty bookmarks are equal, and an empty one sorts after a filled one. Filled ones are
// compared by content, which need not follow record order.
int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
    if (a.empty() && b.empty()) return 0;
    if (a.empty()) return 1;
    if (b.empty()) return -1;
    return a < b ? -1 : (a == b ? 0 : 1);
}

// ------------------------------------------------------------------ find and locate

bool TDataSet::FindRecord(bool, bool) { DatabaseError(texts::NotSupported); }

bool TDataSet::Locate(const std::string&, const Variant&, TLocateOptions) { DatabaseError(texts::NotSupported); }

Variant TDataSet::Lookup(const std::string&, const Variant&, const std::string&) {
    DatabaseError(texts::NotSupported);
}

// Rereads the current row alone and marks the window as shrunk; the neighbours are not read. On
// false the loaded rows have not been moved, and Post falls back to ResyncRing.
bool TDataSet::ResyncCurrentOnly() {
    FLastResyncFromPrior = false;
    TRecordBuffer spare = FBuffers[static_cast<size_t>(FRecordCount)];
    if (GetRecord(spare, gmCurrent, false) != grOK) return false;
    MoveBuffer(FRecordCount, 0);
    ActivateBuffers();
    FWindowShrunk = true;
    return true;
}

}  // namespace db
