#pragma once
// The events through which an engine dataset reports long table operations
// (index builds, verify, repair, upgrade, copy, optimise, restructure,
// import, export, streams) and asks about values a restructure would drop.
// Each engine callback is given to the cursor or statement only while its
// event is assigned, so that the engine sends nothing nobody listens to.
// Threads: the caller's; the events run inside the operation.
#include <cstdint>
#include <functional>
#include <string>

namespace quarry {

class TQuarryDataSet;

using TProgressEvent = std::function<void(TQuarryDataSet* sender, uint16_t percentDone)>;
using TSteppedProgressEvent =
    std::function<void(TQuarryDataSet* sender, const std::string& step, uint16_t percentDone)>;
using TLogEvent = std::function<void(TQuarryDataSet* sender, const std::string& logMessage)>;
// Cause: the cursor's dlUnknown, dlKeyViolation, dlValidityCheckFail,
// dlFieldDeletion, dlFieldConversion. A false Continue stops the operation
// and leaves the table as it was; StopAsking keeps the answer for the rest.
using TDataLostEvent = std::function<void(TQuarryDataSet* sender, uint8_t cause, const std::string& contextInfo,
                                          bool& doContinue, bool& stopAsking)>;

// The events a table and a query publish alike.
struct TQuarryTableEvents {
    TProgressEvent OnIndexProgress, OnCopyProgress, OnOptimizeProgress, OnAlterProgress;
    TProgressEvent OnImportProgress, OnExportProgress, OnLoadFromStreamProgress, OnSaveToStreamProgress;
    TSteppedProgressEvent OnVerifyProgress, OnRepairProgress, OnUpgradeProgress;
    TLogEvent OnVerifyLog, OnRepairLog, OnUpgradeLog;
    TDataLostEvent OnDataLost;
};

}  // namespace quarry
