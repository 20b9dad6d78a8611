#pragma once
// TDBFlagHold: holds one use flag of an engine dataset for a scope (the
// database stays open for it), and clears it again at the end unless it was
// already set. Threads: the dataset's.
#include "engine/components/QuarryDBDataSet.h"

namespace quarry {

class TDBFlagHold {
public:
    TDBFlagHold(TQuarryDBDataSet& dataSet, int flag) : FDataSet(dataSet), FFlag(flag) {
        FWasSet = FDataSet.SetDBFlag(FFlag, true);
    }
    ~TDBFlagHold() {
        if (!FWasSet) FDataSet.SetDBFlag(FFlag, false);
    }
    TDBFlagHold(const TDBFlagHold&) = delete;
    TDBFlagHold& operator=(const TDBFlagHold&) = delete;

private:
    TQuarryDBDataSet& FDataSet;
    int FFlag;
    bool FWasSet = false;
};

}  // namespace quarry
