#pragma once
// The printers of the print system and the current printer. The current
// printer starts as the system's default; choosing a name that is not
// installed leaves the current one. The report engine prints on the current
// printer. Main thread only.
#include <string>
#include <vector>

namespace ui {

class TPrinters {
public:
    std::vector<std::string> Names() const;
    // Index of the current printer in Names(), -1 when there is none.
    int PrinterIndex() const;
    std::string CurrentPrinterName() const;
    // The system's default printer ("" when there is none).
    std::string DefaultPrinterName() const;
    // False, and nothing changes, when no printer of that name is installed.
    bool SelectPrinter(const std::string& name);
    // The job title of the next print job.
    std::string Title;

private:
    mutable std::string current_;
    mutable bool initialised_ = false;
};

TPrinters& Printers();

}  // namespace ui
