#pragma once
// TReadBracket: the read bracket (the table's read lock, or the change check
// of an exclusive cursor: TDataCursor::BeginRead/EndRead) around one public
// read of a cursor. An outer operation that already holds the bracket is left
// to end it, so the single-record steps inside a block read do not take it
// again. Lives on the stack of the read; raises what BeginRead raises, with
// the bracket given back.
#include "engine/cursor/cursor/DataCursor.h"

namespace quarry {

class TReadBracket {
public:
    TReadBracket(TDataCursor& cursor, bool& inRead, bool enabled = true)
        : FCursor(cursor), FInRead(inRead), FOwner(enabled && !inRead) {
        if (!FOwner) return;
        FInRead = true;
        try {
            FCursor.BeginRead();
        } catch (...) {
            FInRead = false;
            FCursor.EndRead();
            throw;
        }
    }
    ~TReadBracket() {
        if (!FOwner) return;
        FInRead = false;
        FCursor.EndRead();
    }
    TReadBracket(const TReadBracket&) = delete;
    TReadBracket& operator=(const TReadBracket&) = delete;

private:
    TDataCursor& FCursor;
    bool& FInRead;
    bool FOwner;
};

}  // namespace quarry
