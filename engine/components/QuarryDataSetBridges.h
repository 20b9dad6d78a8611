#pragma once
// The engine callbacks behind a dataset's table-operation events: each takes
// the dataset as client data, calls its event when assigned, widens the
// engine's 8-bit texts, and reports success to the engine. Used by the
// dataset's exchange routines, the table's maintenance and the query's runs.
#include "engine/components/QuarryDataSet.h"
#include "platform/os/AnsiCodePage.h"

namespace quarry::bridges {

template <TProgressEvent TQuarryTableEvents::*Event>
bool Progress(void* clientData, uint16_t percentDone) {
    auto* dataSet = static_cast<TQuarryDataSet*>(clientData);
    if (dataSet->*Event) (dataSet->*Event)(dataSet, percentDone);
    return true;
}

template <TSteppedProgressEvent TQuarryTableEvents::*Event>
bool SteppedProgress(void* clientData, const std::string& step, uint16_t percentDone) {
    auto* dataSet = static_cast<TQuarryDataSet*>(clientData);
    if (dataSet->*Event) (dataSet->*Event)(dataSet, os::AnsiToUtf8(step), percentDone);
    return true;
}

template <TLogEvent TQuarryTableEvents::*Event>
bool Log(void* clientData, const std::string& logMessage) {
    auto* dataSet = static_cast<TQuarryDataSet*>(clientData);
    if (dataSet->*Event) (dataSet->*Event)(dataSet, os::AnsiToUtf8(logMessage));
    return true;
}

inline bool DataLost(void* clientData, uint8_t cause, const std::string& contextInfo, bool& doContinue,
                     bool& stopAsking) {
    auto* dataSet = static_cast<TQuarryDataSet*>(clientData);
    if (dataSet->OnDataLost) dataSet->OnDataLost(dataSet, cause, os::AnsiToUtf8(contextInfo), doContinue, stopAsking);
    return true;
}

}  // namespace quarry::bridges
