#pragma once
// Generation of a report's pages (TQuickRep::Prepare): walks the master
// dataset and lays out the bands into the display lists of a page store.
// Raises what the walk or an expression raises; the caller discards the store.
// Main thread only.
#include "platform/report/QRPrinter.h"
#include "platform/report/ReportModel.h"

namespace report {

void GenerateReport(TQuickRep& report, TQRPrinter& store);

}  // namespace report
