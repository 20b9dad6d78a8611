/*
 * Asks Qt for the installed printers and remembers one by name as the current printer. The system
 * default is looked up on the first read, unless a successful selection came before it, and is
 * then kept even if the default changes later.
 */
#include "platform/ui/Printers.h"

#include <QPrinterInfo>

namespace ui {

TPrinters& Printers() {
    static TPrinters printers;
    return printers;
}

std::vector<std::string> TPrinters::Names() const {
    std::vector<std::string> names;
    for (const QString& n : QPrinterInfo::availablePrinterNames()) names.push_back(n.toStdString());
    return names;
}

std::string TPrinters::DefaultPrinterName() const { return QPrinterInfo::defaultPrinterName().toStdString(); }

std::string TPrinters::CurrentPrinterName() const {
    if (!initialised_) {
        current_ = DefaultPrinterName();
        initialised_ = true;
    }
    return current_;
}

int TPrinters::PrinterIndex() const {
    std::vector<std::string> names = Names();
    std::string current = CurrentPrinterName();
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == current) return static_cast<int>(i);
    }
    // Reached when the remembered printer is no longer installed, or when there was no default.
    return -1;
}

bool TPrinters::SelectPrinter(const std::string& name) {
    for (const std::string& n : Names()) {
        if (n == name) {
            current_ = name;
            initialised_ = true;
            return true;
        }
    }
    return false;
}

}  // namespace ui
